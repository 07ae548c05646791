// The uninstaller's texts: its own string tables, in the language the installation recorded.
#pragma once

#include <windows.h>

// Longest text the uninstaller shows (wsprintfW's limit).
constexpr int kTextChars = 1024;

// Chooses the string-table language from InstallLanguage (English when the value is missing,
// unknown, or names a language the program carries no table for). Called once at start.
void SelectTextLanguage();

// Text number id of the chosen language into buffer; empty when the text is empty.
void LoadText(UINT id, LPWSTR buffer, int cchBuffer);

// True when the chosen language's text 107 is not empty: its dialogs use the GUI font.
bool TextLanguageSwitchesFont();
