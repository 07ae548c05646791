// Registry routines shared by the programs of the package. Each reports by its result only.
#pragma once

#include <windows.h>

// Reads a string value into buffer (capacity in bytes). Returns TRUE only when the value was
// read; the text in buffer is then always NUL-terminated (a stored value that fills the buffer
// without a terminator of its own is refused rather than returned unterminated).
BOOL ReadRegString(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, LPWSTR buffer, DWORD cbBuffer);

// Creates or opens the key (non-volatile, full access) and writes text as REG_SZ, terminating
// NUL included. TRUE when the write succeeded.
BOOL WriteRegString(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR text);

// As WriteRegString, but REG_MULTI_SZ of one string: text followed by two NULs, stored as twice
// the character count plus 4 bytes. The caller's buffer already ends in two NULs.
BOOL WriteRegMultiString(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR text);

// Creates or opens the key and writes a REG_DWORD.
BOOL WriteRegDword(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, DWORD value);

// Reads a REG_DWORD; FALSE when the key or the value is missing or of another type or size.
BOOL ReadRegDword(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName, DWORD* pValue);

// Deletes one value of an existing key (the key stays). TRUE when the value was deleted.
BOOL DeleteRegValue(HKEY hRoot, LPCWSTR subKey, LPCWSTR valueName);
