// The installation, run once from the hidden main dialog's first timer tick.
#pragma once

#include <windows.h>

#include "InstallerText.h"

// The whole installation: the questions and warnings, the removal of a previous installation,
// the copies and registrations, the driver package, and the final report. hOwner (the hidden
// main dialog) owns every window it opens; getText supplies the texts.
void RunInstallSequence(HWND hOwner, VqxTextSource getText);
