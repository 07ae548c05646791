/*
 * rtl.cpp - the run-time library routines of the kernel that the driver uses.
 */
#include "internal.h"

#include <cwchar>
#include <cwctype>

// Implements memory comparison and counted-string routines on plain host memory. The string
// routines work on UNICODE_STRING, whose lengths are in bytes while its buffer is indexed in
// characters, so they divide by sizeof(WCHAR) to index. Initialising only points at the caller's
// text, whereas copying writes into a buffer the destination already has.
extern "C" SIZE_T RtlCompareMemory(const void* Source1, const void* Source2, SIZE_T Length)
{
    auto a = static_cast<const UCHAR*>(Source1);
    auto b = static_cast<const UCHAR*>(Source2);
    SIZE_T equal = 0;
    // Stops at the first difference, so the result is the length of the equal prefix: "abcd"
    // against "abxd" gives 2, and a full match gives Length.
    while (equal < Length && a[equal] == b[equal])
    {
        ++equal;
    }
    return equal;
}

extern "C" void RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString)
{
    if (!SourceString)
    {
        DestinationString->Length = 0;
        DestinationString->MaximumLength = 0;
        DestinationString->Buffer = nullptr;
        return;
    }
    size_t bytes = wcslen(SourceString) * sizeof(WCHAR);
    // A UNICODE_STRING counts bytes in 16 bits; the maximum leaves room for the terminator.
    const size_t limit = 0xfffe - sizeof(WCHAR);
    if (bytes > limit)
    {
        bytes = limit;
    }
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    // The text is not copied, so the source must outlive the string.
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

extern "C" BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                                         BOOLEAN CaseInSensitive)
{
    // Lengths are compared first, so the loop can index both buffers with one count.
    if (String1->Length != String2->Length)
    {
        return FALSE;
    }
    size_t count = String1->Length / sizeof(WCHAR);
    for (size_t i = 0; i < count; ++i)
    {
        wchar_t a = String1->Buffer[i];
        wchar_t b = String2->Buffer[i];
        if (CaseInSensitive)
        {
            a = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(a)));
            b = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(b)));
        }
        if (a != b)
        {
            return FALSE;
        }
    }
    return TRUE;
}

extern "C" void RtlCopyUnicodeString(PUNICODE_STRING DestinationString,
                                     PCUNICODE_STRING SourceString)
{
    if (!SourceString)
    {
        DestinationString->Length = 0;
        return;
    }
    // A source longer than the destination's capacity is cut off without a status to tell the
    // caller.
    USHORT bytes = SourceString->Length < DestinationString->MaximumLength
                       ? SourceString->Length
                       : DestinationString->MaximumLength;
    memmove(DestinationString->Buffer, SourceString->Buffer, bytes);
    DestinationString->Length = bytes;
    // The terminator is written only if it fits: with 2-byte characters and a maximum of 8, 6
    // copied bytes get one at index 3, while 8 get none.
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength)
    {
        DestinationString->Buffer[bytes / sizeof(WCHAR)] = L'\0';
    }
}
