// The installer's texts: numbered texts of the language library, formatted safely.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "ProgramFolder.h"  // VqxTextSource: ordinal 1 of the language library, or a stand-in

// Characters of a formatted message; longer texts are cut, never overflow.
inline constexpr size_t kMessageChars = 2048;

// One argument of a message text: a number or a text.
struct TextArgument
{
    bool isNumber;
    int number;
    LPCWSTR text;
};

// Text number n, or the empty text when the library has none.
LPCWSTR LoadInstallerText(VqxTextSource getText, int textNumber);

// Formats pattern into out (cchOut characters, always NUL-terminated, cut when too long). The
// texts are translations, so they are never trusted to match the arguments: %s, %d, %i and %u
// (with flags, width and the l/h modifiers ignored) each print the next argument as it is, a
// number in decimal and a text as text; a specifier with no argument left prints nothing; %%
// prints %; anything else is copied as it stands.
void FormatText(LPCWSTR pattern, const TextArgument* args, size_t argCount, LPWSTR out,
                size_t cchOut);

// Text n formatted with the model name as its one argument (the message dialogs' texts).
void FormatModelText(VqxTextSource getText, int textNumber, LPWSTR out, size_t cchOut);
