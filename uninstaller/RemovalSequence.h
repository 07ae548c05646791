// The first run's work: stops the tools, removes the mixer's devices, the driver package, the
// registry entries, the Start-menu folder, the tools and the kernel driver file, and starts the
// temporary copy that finishes the removal.
#pragma once

// silent: the installer started the uninstaller; it only decides the temporary copy's argument
// ("afterNoDialog" rather than "after"). No step reports a failure; each goes on to the next.
void RunRemovalSequence(bool silent);
