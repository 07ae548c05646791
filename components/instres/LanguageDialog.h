// Ordinal 8's dialog.
#pragma once

#include <windows.h>

// Runs the language selection dialog modally; OK sets the installation's language and returns
// 1, Cancel, Escape and the close box return 0 and change nothing.
int ShowLanguageDialog(LPCWSTR modelName);
