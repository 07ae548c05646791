// Registry routines of the installer's steps. Each returns 0 for success and -1 for failure.
// Key paths are relative to the root key given.
#pragma once

#include <windows.h>

// Succeeds when parentPath\name exists already or was created under the existing parentPath.
int EnsureSubKey(LPCWSTR parentPath, HKEY hRoot, LPCWSTR name);

// Writes text as REG_SZ (terminating NUL included) as valueName (nullptr: the default value) of
// the existing key path; the key is not created.
int SetExistingKeyString(LPCWSTR path, HKEY hRoot, LPCWSTR text, LPCWSTR valueName);

// Reads valueName (nullptr: the default value) of key path into buffer, only when the stored
// size is not larger than cbCapacity bytes. The value's type is not examined.
int ReadRegValueBounded(LPCWSTR path, HKEY hRoot, LPCWSTR valueName, void* buffer,
                        DWORD cbCapacity);

// Deletes parentPath\name with all its subkeys, and nothing outside it. Fails when name is empty
// or the key does not exist, and when the key could not be deleted as a whole (what could be
// deleted is gone). Works without recursion and closes every handle it opens.
int DeleteKeyTree(LPCWSTR name, HKEY hRoot, LPCWSTR parentPath);
