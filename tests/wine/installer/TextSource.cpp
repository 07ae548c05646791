/*
 * Answers text requests from a fixed table, except for kTestMessage, which gives the pointer last
 * stored by SetTestMessage; a number not listed gives nullptr.
 */
#include "TextSource.h"

namespace {

LPCWSTR g_message = nullptr;

struct FixedText
{
    int number;
    LPCWSTR text;
};

const FixedText kTexts[] = {
    { 1, L"Tahoma" },
    { 109, L"OK 109" },
    { 110, L"Cancel 110" },
    { 111, L"Install 111" },
    { 112, L"Cancel 112" },
    { 113, L"OK 113" },
};

} // namespace

void SetTestMessage(LPCWSTR message)
{
    // Only the pointer is kept, so the text must outlive its use.
    g_message = message;
}

LPCWSTR WINAPI TestText(int textNumber)
{
    if (textNumber == kTestMessage) {
        return g_message;
    }
    for (const FixedText& text : kTexts) {
        if (text.number == textNumber) {
            return text.text;
        }
    }
    return nullptr;
}
