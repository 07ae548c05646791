// The installer's main dialog (template 102): never shown, it only carries the timers that
// start the installation and end the program, and owns the installation's windows.
#pragma once

#include <windows.h>

#include "InstallerText.h"

// Runs the main dialog modally until the installation has run and timer 202 ended it.
INT_PTR RunInstallerMainDlg(HINSTANCE hInstance, VqxTextSource getText);
