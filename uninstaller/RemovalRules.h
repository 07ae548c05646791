// The uninstaller's rules that decide from text alone: its mode from the command line, which
// devices are the mixer's, which INF the installation recorded, the names of the running tools.
// Kept apart from the Windows calls that act on them, so that each rule is tested on its own.
#pragma once

#include <windows.h>

enum class RunMode
{
    Interactive,  // no argument: Windows' list of installed programs asks for a removal
    Silent,       // one argument containing "-INST": the installer removes a previous installation
    SecondRun,    // any other single argument: the temporary copy, "after" or "afterNoDialog"
    None,         // two or more arguments: nothing is done
};

// The mode from the arguments as the C run-time parses the command line (argv[0] the program).
RunMode ChooseRunMode(int argc, const wchar_t* const* argv);

// Whether the second run shows its end dialog: unless its argument contains "afterNoDialog".
bool SecondRunShowsDialog(const wchar_t* argument);

// Whether a device's hardware ids (a multi-string of cchIds characters, as read; not
// necessarily terminated) start with the mixer's prefix, ignoring case, and, when suffix is not
// empty, name that interface after the revision part. An id too short for either never matches,
// and nothing past cchIds is read.
bool MatchesMixerHardwareId(const WCHAR* ids, DWORD cchIds, const WCHAR* suffix);

// The file name of the INF that AudioDriver records, provided the value names an INF file
// directly in the Windows INF store (windowsDir + "\inf\" + name.inf); false for any other
// path, so that a changed value cannot make the uninstaller delete or uninstall another file.
bool StoreInfName(const WCHAR* audioDriver, const WCHAR* windowsDir, WCHAR* name, DWORD cchName);

// The executable name of a tool as the uninstaller compares it with running processes: upper
// case, and on Windows 2000, which reports only the first 15 characters, cut to those.
void ToolProcessName(const WCHAR* file, bool windows2000, WCHAR* name, DWORD cchName);

// folder + "\" + name into path (a trailing backslash of folder is not doubled); false when it
// does not fit.
bool JoinPath(const WCHAR* folder, const WCHAR* name, WCHAR* path, DWORD cchPath);
