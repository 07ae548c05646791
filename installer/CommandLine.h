// The installer's one switch: "-VQS" has the language chosen without asking.
#pragma once

#include <windows.h>

// TRUE when the process has exactly one argument besides the program name (argumentCount is
// argc, the program name included) and the raw command line contains -VQS, letter case
// counting. Everything else on the command line is ignored.
BOOL IsSilentLanguageSwitch(LPCWSTR rawCommandLine, int argumentCount);
