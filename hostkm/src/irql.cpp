/*
 * irql.cpp - the processor's interrupt request level.
 *
 * There is one processor. Lowering the IRQL below DISPATCH_LEVEL delivers the DPCs queued
 * meanwhile, as the DPC software interrupt would. Each thread has an IRQL of its own: the threads
 * beside the test's keep theirs while they wait, and on a machine of several processors each
 * thread stands for the processor it runs on.
 */
#include "internal.h"

namespace hostkm
{
namespace detail
{
__thread KIRQL t_irql = PASSIVE_LEVEL;
} // namespace detail
using detail::t_irql;

void RunAtDispatch(const std::function<void()>& fn)
{
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    fn();
    KeLowerIrql(oldIrql);
}

namespace detail
{

bool RequireIrqlAtMost(KIRQL maximum, const char* routine)
{
    if (t_irql <= maximum)
    {
        return true;
    }
    Report(ViolationKind::Irql, "%s called at IRQL %u; it must be called at IRQL <= %u", routine,
           t_irql, maximum);
    return false;
}

void ResetIrql()
{
    t_irql = PASSIVE_LEVEL;
}

void CheckIrqlAtEnd()
{
    if (t_irql != PASSIVE_LEVEL)
    {
        Report(ViolationKind::Irql, "the test ended at IRQL %u instead of PASSIVE_LEVEL", t_irql);
        t_irql = PASSIVE_LEVEL;
    }
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

extern "C" KIRQL KeGetCurrentIrql(void)
{
    return detail::Irql();
}

extern "C" KIRQL KfRaiseIrql(KIRQL NewIrql)
{
    KIRQL oldIrql = detail::Irql();
    if (NewIrql < oldIrql)
    {
        Report(ViolationKind::Irql, "KeRaiseIrql to IRQL %u from the higher IRQL %u", NewIrql,
               oldIrql);
        return oldIrql;
    }
    detail::SetIrql(NewIrql);
    return oldIrql;
}

extern "C" void KeLowerIrql(KIRQL NewIrql)
{
    KIRQL current = detail::Irql();
    if (NewIrql > current)
    {
        Report(ViolationKind::Irql, "KeLowerIrql to IRQL %u from the lower IRQL %u", NewIrql,
               current);
        return;
    }
    detail::SetIrql(NewIrql);
    if (NewIrql < DISPATCH_LEVEL)
    {
        detail::DeliverDpcs();
    }
}

extern "C" KIRQL KeRaiseIrqlToDpcLevel(void)
{
    return KfRaiseIrql(DISPATCH_LEVEL);
}
