// File and folder helpers of both runs. Paths are kPathChars characters.
#pragma once

#include <windows.h>

// base + suffix (a suffix from the layout, starting with a backslash) into path; false when it
// does not fit.
bool AppendPath(LPCWSTR base, LPCWSTR suffix, LPWSTR path);

// The program folder, [Program Files]\Tamarok\VQX-7100.
bool ProgramFolder(LPWSTR folder);

// Clears the file's attributes but the archive bit (a read-only file can then go) and deletes
// it; true when it was deleted.
bool ForceDeleteFile(LPCWSTR path);

// Deletes every file of the folder (not its subfolders).
void DeleteFolderFiles(LPCWSTR folder);

// True when the folder holds nothing but "." and "..", or cannot be listed.
bool FolderIsEmptyOrUnlistable(LPCWSTR folder);
