// The second run, from the temporary copy: once the first run has ended, removes the uninstaller
// itself, the program folder and the ASIO driver library, reports the outcome and, after a
// success, deletes the product key.
#pragma once

void RunSecondRun(bool showDialog);
