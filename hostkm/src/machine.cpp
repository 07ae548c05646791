/*
 * machine.cpp - the life of the simulated machine: reset between tests, and the checks made at
 * the end of each.
 */
#include "internal.h"

namespace hostkm
{
namespace
{

std::vector<std::function<void()>>& ResetHandlers()
{
    static std::vector<std::function<void()>> s_handlers;
    return s_handlers;
}

std::vector<std::function<void()>>& EndOfTestChecks()
{
    static std::vector<std::function<void()>> s_checks;
    return s_checks;
}

} // namespace

void AtReset(std::function<void()> fn)
{
    ResetHandlers().push_back(std::move(fn));
}

void AtEndOfTest(std::function<void()> fn)
{
    EndOfTestChecks().push_back(std::move(fn));
}

void Reset()
{
    // A machine of several processors goes back to one: every processor is joined.
    SetMultiprocessor(false);
    // Threads beside the test's unwind first: they may stand inside any part.
    detail::ResetThreads();
    // The other parts first: they may still hold kernel objects that the kernel is about to drop.
    for (auto& handler : ResetHandlers())
    {
        handler();
    }
    detail::ResetScheduler();
    detail::ResetDpcs();
    detail::ResetTimers();
    detail::ResetSync();
    detail::ResetIrps();
    detail::ResetRegistry();
    detail::ResetDevices();
    detail::ResetPool();
    detail::ResetIrql();
    detail::ResetSystem();
    detail::ResetReports();
}

size_t CheckEndOfTest()
{
    // The checks look at a machine at rest: one processor, every other one joined.
    SetMultiprocessor(false);
    size_t before = ViolationCount();
    for (auto& check : EndOfTestChecks())
    {
        check();
    }
    detail::CheckIrqlAtEnd();
    if (!Halted())
    {
        detail::CheckThreadsAtEnd();
        detail::CheckSyncAtEnd();
        detail::CheckRegistryAtEnd();
        detail::CheckPoolAtEnd();
    }
    return ViolationCount() - before;
}

} // namespace hostkm
