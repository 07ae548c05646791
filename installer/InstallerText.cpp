/*
 * Looks up numbered texts and formats them into buffers of fixed size. FormatText walks the
 * pattern once and passes each piece to Append, which moves a shared write position and drops what
 * no longer fits. How an argument prints is decided by its TextArgument, not by the specifier, so
 * a mismatched translation cannot cause a number to be read as a pointer.
 */
#include "InstallerText.h"

#include "VqxLayout.h"

#include <wchar.h>

namespace {

// Appends text to out[*pUsed..], keeping room for the terminating NUL.
void Append(LPWSTR out, size_t cchOut, size_t* pUsed, LPCWSTR text, size_t cchText)
{
    // With cchOut 4, three characters are stored at most, and index 3 stays free for the NUL.
    for (size_t i = 0; i < cchText && *pUsed + 1 < cchOut; ++i) {
        out[(*pUsed)++] = text[i];
    }
}

void AppendArgument(LPWSTR out, size_t cchOut, size_t* pUsed, const TextArgument& arg)
{
    if (arg.isNumber) {
        // The longest int, -2147483648, takes 11 characters and its NUL.
        WCHAR digits[16];
        const int cch = swprintf(digits, 16, L"%d", arg.number);
        Append(out, cchOut, pUsed, digits, cch > 0 ? static_cast<size_t>(cch) : 0);
    } else if (arg.text) {
        Append(out, cchOut, pUsed, arg.text, wcslen(arg.text));
    }
}

} // namespace

LPCWSTR LoadInstallerText(VqxTextSource getText, int textNumber)
{
    LPCWSTR text = getText ? getText(textNumber) : nullptr;
    return text ? text : L"";
}

void FormatText(LPCWSTR pattern, const TextArgument* args, size_t argCount, LPWSTR out,
                size_t cchOut)
{
    if (!out || cchOut == 0) {
        return;
    }
    size_t used = 0;
    size_t nextArg = 0;
    for (LPCWSTR p = pattern ? pattern : L""; *p;) {
        if (*p != L'%') {
            Append(out, cchOut, &used, p++, 1);
            continue;
        }
        if (p[1] == L'%') {
            Append(out, cchOut, &used, p, 1);
            p += 2;
            continue;
        }
        LPCWSTR q = p + 1;
        // The test of *q is needed because wcschr also finds the terminating NUL of its set, which
        // would carry the scan past the end of the pattern.
        while (*q && wcschr(L"-+ #0123456789", *q)) {
            ++q;
        }
        while (*q == L'l' || *q == L'h') {
            ++q;
        }
        if (*q && wcschr(L"sdiu", *q)) {
            if (nextArg < argCount) {
                AppendArgument(out, cchOut, &used, args[nextArg]);
            }
            ++nextArg;
            p = q + 1;
        } else {
            // Copies just the percent sign and resumes right after it: "50% off" comes out
            // unchanged, since the o after the skipped space is no specifier.
            Append(out, cchOut, &used, p++, 1);
        }
    }
    out[used] = L'\0';
}

void FormatModelText(VqxTextSource getText, int textNumber, LPWSTR out, size_t cchOut)
{
    const TextArgument model = { false, 0, vqx::kModelName };
    FormatText(LoadInstallerText(getText, textNumber), &model, 1, out, cchOut);
}
