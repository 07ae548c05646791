/*
 * servicegroup.cpp - PcNewServiceGroup: a service group passes every service request on to its
 * members. Delayed service runs from a kernel timer's DPC, as PortCls's does.
 */
#include <hostkm/pcadapter.h>
#include <hostkm/sim.h>

#include <algorithm>
#include <vector>

namespace hostkm
{
namespace detail
{
void CountServiceGroup();
}

namespace
{

// The members of a service group. A round of service goes through the list that was current when
// it began, holding it: a member that joins or leaves meanwhile makes a new list, and the old one
// keeps its members referenced, and serviced in the rounds that hold it, until the last such round
// ends. Without a change (at every timer tick and completion) a round costs no reference counting
// of its members.
class MemberList
{
public:
    MemberList() = default;
    MemberList(const MemberList&) = delete;
    MemberList& operator=(const MemberList&) = delete;

    // A copy with a reference of its own on every member.
    MemberList* Copy() const
    {
        auto* copy = new MemberList();
        copy->m_Sinks = m_Sinks;
        for (PSERVICESINK pSink : copy->m_Sinks)
        {
            pSink->AddRef();
        }
        return copy;
    }

    // The list's holders: the group while the list is current, and every round going through it.
    void Hold() { ++m_ulHolders; }
    void Drop()
    {
        if (--m_ulHolders == 0)
        {
            delete this;
        }
    }
    bool Shared() const { return m_ulHolders > 1; }

    std::vector<PSERVICESINK>& Sinks() { return m_Sinks; } // counted

private:
    ~MemberList()
    {
        for (PSERVICESINK pSink : m_Sinks)
        {
            pSink->Release();
        }
    }

    ULONG m_ulHolders = 1;
    std::vector<PSERVICESINK> m_Sinks;
};

class CServiceGroup final : public IServiceGroup
{
public:
    CServiceGroup() : m_pMembers(new MemberList())
    {
        KeInitializeTimer(&m_Timer);
        KeInitializeDpc(&m_Dpc, DelayedService, this);
    }
    ~CServiceGroup()
    {
        KeCancelTimer(&m_Timer);
        KeRemoveQueueDpc(&m_Dpc);
        m_pMembers->Drop();
    }

    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID InterfaceId, PVOID* Object) override
    {
        if (InterfaceId == IID_IUnknown || InterfaceId == IID_IServiceSink ||
            InterfaceId == IID_IServiceGroup)
        {
            *Object = static_cast<IServiceGroup*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ulRefs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG ulRefs = --m_ulRefs;
        if (ulRefs == 0)
        {
            delete this;
        }
        return ulRefs;
    }

    STDMETHODIMP_(void) RequestService() override
    {
        // Nothing of the group is read after the members' calls: one of them may release it.
        MemberList* pMembers = m_pMembers;
        pMembers->Hold();
        for (PSERVICESINK pSink : pMembers->Sinks())
        {
            pSink->RequestService();
        }
        pMembers->Drop();
    }
    STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK ServiceSink) override
    {
        if (!ServiceSink)
        {
            return STATUS_INVALID_PARAMETER;
        }
        ServiceSink->AddRef();
        Writable().push_back(ServiceSink);
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(void) RemoveMember(PSERVICESINK ServiceSink) override
    {
        auto& Sinks = m_pMembers->Sinks();
        if (std::find(Sinks.begin(), Sinks.end(), ServiceSink) == Sinks.end())
        {
            return;
        }
        auto& Members = Writable();
        Members.erase(std::find(Members.begin(), Members.end(), ServiceSink));
        ServiceSink->Release();
    }
    STDMETHODIMP_(void) SupportDelayedService() override { m_bDelayed = true; }
    STDMETHODIMP_(void) RequestDelayedService(ULONGLONG ullDelay) override
    {
        if (!m_bDelayed)
        {
            Report(ViolationKind::Platform,
                   "RequestDelayedService on a service group without SupportDelayedService");
            return;
        }
        LARGE_INTEGER DueTime;
        DueTime.QuadPart = LONGLONG(ullDelay);
        KeSetTimer(&m_Timer, DueTime, &m_Dpc);
    }
    STDMETHODIMP_(void) CancelDelayedService() override { KeCancelTimer(&m_Timer); }

private:
    static void DelayedService(PKDPC, PVOID Context, PVOID, PVOID)
    {
        static_cast<CServiceGroup*>(Context)->RequestService();
    }

    // The current members, to be changed: a new list when a round goes through the current one.
    std::vector<PSERVICESINK>& Writable()
    {
        if (m_pMembers->Shared())
        {
            MemberList* pCopy = m_pMembers->Copy();
            m_pMembers->Drop();
            m_pMembers = pCopy;
        }
        return m_pMembers->Sinks();
    }

    ULONG m_ulRefs = 1;
    bool m_bDelayed = false;
    MemberList* m_pMembers; // held
    KTIMER m_Timer;
    KDPC m_Dpc;
};

} // namespace
} // namespace hostkm

extern "C" NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown)
{
    if (!OutServiceGroup)
    {
        return STATUS_INVALID_PARAMETER;
    }
    *OutServiceGroup = nullptr;
    if (OuterUnknown)
    {
        return STATUS_INVALID_PARAMETER; // PortCls's service groups are never aggregated
    }
    if (!NT_SUCCESS(hostkm::PortClsFaults().NewServiceGroup))
    {
        return hostkm::PortClsFaults().NewServiceGroup;
    }
    *OutServiceGroup = new hostkm::CServiceGroup();
    hostkm::detail::CountServiceGroup();
    return STATUS_SUCCESS;
}
