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

class CServiceGroup final : public IServiceGroup
{
public:
    CServiceGroup()
    {
        KeInitializeTimer(&m_Timer);
        KeInitializeDpc(&m_Dpc, DelayedService, this);
    }
    ~CServiceGroup()
    {
        KeCancelTimer(&m_Timer);
        KeRemoveQueueDpc(&m_Dpc);
        for (PSERVICESINK pSink : m_Members)
        {
            pSink->Release();
        }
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
        // Members may leave while being serviced; work on a counted copy, on the stack for the
        // few members a group has (this runs at every timer tick and completion).
        PSERVICESINK Local[8];
        std::vector<PSERVICESINK> Many;
        PSERVICESINK* Members = Local;
        const size_t Count = m_Members.size();
        if (Count > sizeof(Local) / sizeof(Local[0]))
        {
            Many = m_Members;
            Members = Many.data();
        }
        else
        {
            std::copy(m_Members.begin(), m_Members.end(), Local);
        }
        for (size_t i = 0; i < Count; i++)
        {
            Members[i]->AddRef();
        }
        for (size_t i = 0; i < Count; i++)
        {
            Members[i]->RequestService();
            Members[i]->Release();
        }
    }
    STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK ServiceSink) override
    {
        if (!ServiceSink)
        {
            return STATUS_INVALID_PARAMETER;
        }
        ServiceSink->AddRef();
        m_Members.push_back(ServiceSink);
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(void) RemoveMember(PSERVICESINK ServiceSink) override
    {
        auto it = std::find(m_Members.begin(), m_Members.end(), ServiceSink);
        if (it != m_Members.end())
        {
            m_Members.erase(it);
            ServiceSink->Release();
        }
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

    ULONG m_ulRefs = 1;
    bool m_bDelayed = false;
    std::vector<PSERVICESINK> m_Members; // counted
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
