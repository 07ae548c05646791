/*
 * report.cpp - where violations go: the report hook, or stderr and abort without one. On a machine
 * of several processors any of them may report; reports are delivered one at a time, and a fatal
 * one wakes every wait, so that the others stop too.
 */
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace hostkm
{
namespace
{

// Turns a formatted violation into a call of the report hook, or into a line on stderr and abort
// when no hook is set. Report and Halt both format first and then go through Deliver, which counts
// the violation under the platform guard. Report returns to its caller after the hook, while Halt
// also sets the halted flag and throws SimulationHalted to unwind the calling code. The flag and
// the count stay until ResetReports, which leaves the hook in place.
ReportHook g_reportHook;
size_t g_violationCount;
bool g_halted;

std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    // The measuring pass uses up an argument list, so it works on a copy and leaves args for the
    // writing pass.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
    {
        // The size includes the terminator, which lands on the string's own: a text of 6
        // characters passes 7. A failed measurement gives a negative length and an empty text.
        vsnprintf(text.data(), text.size() + 1, format, args);
    }
    return text;
}

void Deliver(ViolationKind kind, bool fatal, std::string message)
{
    detail::PlatformGuard guard;
    ++g_violationCount;
    if (fatal)
    {
        // Set before the wake-up, so that a woken thread that checks Halted() sees it.
        g_halted = true;
        if (detail::OnSeveralProcessors())
        {
            detail::PlatformChanged().notify_all();
        }
    }
    Violation violation{kind, fatal, std::move(message)};
    if (g_reportHook)
    {
        g_reportHook(violation);
        return;
    }
    fprintf(stderr, "hostkm: %s violation: %s\n", ViolationKindName(kind),
            violation.message.c_str());
    abort();
}

} // namespace

const char* ViolationKindName(ViolationKind kind)
{
    switch (kind)
    {
    case ViolationKind::Irql:
        return "IRQL";
    case ViolationKind::Memory:
        return "memory";
    case ViolationKind::Leak:
        return "leak";
    case ViolationKind::Wait:
        return "wait";
    case ViolationKind::Irp:
        return "IRP";
    case ViolationKind::Object:
        return "kernel object";
    case ViolationKind::Device:
        return "device object";
    case ViolationKind::Registry:
        return "registry";
    case ViolationKind::Assertion:
        return "assertion";
    case ViolationKind::BugCheck:
        return "bug check";
    case ViolationKind::Platform:
        return "platform";
    }
    return "unknown";
}

ReportHook SetReportHook(ReportHook hook)
{
    detail::PlatformGuard guard;
    // The old hook goes back to the caller, who can restore it later; setting an empty one brings
    // back stderr and abort.
    ReportHook previous = std::move(g_reportHook);
    g_reportHook = std::move(hook);
    return previous;
}

void Report(ViolationKind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    Deliver(kind, false, std::move(message));
}

void Halt(ViolationKind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = FormatV(format, args);
    va_end(args);
    // Copied rather than moved, since the exception below carries the same text.
    Deliver(kind, true, message);
    throw SimulationHalted(message);
}

size_t ViolationCount()
{
    detail::PlatformGuard guard;
    return g_violationCount;
}

bool Halted()
{
    detail::PlatformGuard guard;
    return g_halted;
}

namespace detail
{

void ResetReports()
{
    g_violationCount = 0;
    g_halted = false;
}

} // namespace detail
} // namespace hostkm
