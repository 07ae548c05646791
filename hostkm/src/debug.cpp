/*
 * debug.cpp - debug output, assertions, breakpoints and bug checks.
 */
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hostkm
{
namespace
{

int g_debugPrint = -1; // -1: not decided yet (the environment decides)

bool DebugPrintEnabled()
{
    detail::PlatformGuard guard;
    if (g_debugPrint < 0)
    {
        const char* setting = getenv("HOSTKM_DBGPRINT");
        g_debugPrint = setting && strcmp(setting, "0") != 0 ? 1 : 0;
    }
    return g_debugPrint == 1;
}

// Windows' ULONG and LONG are printed with %lu and %ld, which on the host name 64-bit types;
// the driver's format strings are translated for the host (%I64 becomes %ll, %ws and %S
// become %ls).
std::string HostFormat(const char* format)
{
    std::string text;
    for (const char* p = format; *p; ++p)
    {
        text += *p;
        if (*p != '%')
        {
            continue;
        }
        if (p[1] == '%')
        {
            text += *++p;
            continue;
        }
        while (p[1] && strchr("-+ #0123456789.*", p[1]))
        {
            text += *++p;
        }
        if (p[1] == 'I' && p[2] == '6' && p[3] == '4')
        {
            text += "ll";
            p += 3;
        }
        else if (p[1] == 'l' && p[2] != 'l' && p[2] != 's' && p[2] != 'c')
        {
            ++p; // a single l on an integer: drop it
        }
        else if (p[1] == 'w' && (p[2] == 's' || p[2] == 'c'))
        {
            text += 'l'; // %ws, %wc: wide
            ++p;
        }
        else if (p[1] == 'w' && p[2] == 'Z')
        {
            text += 'p'; // a UNICODE_STRING: shown by address
            p += 2;
        }
        else if (p[1] == 'S')
        {
            text += "ls";
            ++p;
        }
    }
    return text;
}

void Print(const char* format, va_list args)
{
    if (!DebugPrintEnabled())
    {
        return;
    }
    std::string hostFormat = HostFormat(format);
    fprintf(stderr, "[%10.4f ms] ", static_cast<double>(Now()) / kMillisecond);
    vfprintf(stderr, hostFormat.c_str(), args);
}

} // namespace

void EnableDebugPrint(bool enable)
{
    g_debugPrint = enable ? 1 : 0;
}

} // namespace hostkm

using namespace hostkm;

extern "C" ULONG DbgPrint(PCSTR Format, ...)
{
    va_list args;
    va_start(args, Format);
    Print(Format, args);
    va_end(args);
    return STATUS_SUCCESS;
}

extern "C" ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
{
    UNREFERENCED_PARAMETER(ComponentId);
    UNREFERENCED_PARAMETER(Level);
    va_list args;
    va_start(args, Format);
    Print(Format, args);
    va_end(args);
    return STATUS_SUCCESS;
}

extern "C" void DbgBreakPoint(void)
{
    Report(ViolationKind::BugCheck, "DbgBreakPoint reached");
}

extern "C" void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3,
                             ULONG_PTR P4)
{
    Halt(ViolationKind::BugCheck, "KeBugCheckEx(%#x, %#lx, %#lx, %#lx, %#lx)", BugCheckCode,
         static_cast<unsigned long>(P1), static_cast<unsigned long>(P2),
         static_cast<unsigned long>(P3), static_cast<unsigned long>(P4));
}

extern "C" void HostKmAssertFailed(PCSTR Expression, PCSTR File, ULONG Line)
{
    Report(ViolationKind::Assertion, "ASSERT(%s) failed at %s:%u", Expression, File, Line);
}

extern "C" void HostKmPagedCodeCheck(PCSTR File, ULONG Line)
{
    if (KeGetCurrentIrql() > APC_LEVEL)
    {
        Report(ViolationKind::Irql, "pageable code at %s:%u runs at IRQL %u", File, Line,
               KeGetCurrentIrql());
    }
}
