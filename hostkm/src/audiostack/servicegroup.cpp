/*
 * servicegroup.cpp - PortCls service groups: a set of service sinks that one request services
 * together. A miniport's stream notifies its port through one (IPortWaveCyclic::Notify), and the
 * port's pins are its members.
 */
#include <hostkm/audiostack.h>
#include <hostkm/sim.h>

#include <algorithm>
#include <vector>

namespace hostkm
{
namespace
{

class CServiceGroup final : public IServiceGroup
{
public:
    ~CServiceGroup()
    {
        CancelDelayedService();
        for (PSERVICESINK member : m_members)
        {
            member->Release();
        }
    }

    STDMETHODIMP_(NTSTATUS) QueryInterface(REFIID iid, PVOID* object) override
    {
        if (iid == IID_IUnknown || iid == IID_IServiceSink || iid == IID_IServiceGroup)
        {
            *object = static_cast<IServiceGroup*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG refs = --m_refs;
        if (refs == 0)
        {
            delete this;
        }
        return refs;
    }

    // Services every member, in the order they joined. A member may leave meanwhile.
    STDMETHODIMP_(void) RequestService() override
    {
        std::vector<PSERVICESINK> members = m_members;
        for (PSERVICESINK member : members)
        {
            member->AddRef();
        }
        for (PSERVICESINK member : members)
        {
            if (std::find(m_members.begin(), m_members.end(), member) != m_members.end())
            {
                member->RequestService();
            }
            member->Release();
        }
    }
    STDMETHODIMP_(NTSTATUS) AddMember(PSERVICESINK sink) override
    {
        if (sink == nullptr)
        {
            return STATUS_INVALID_PARAMETER;
        }
        sink->AddRef();
        m_members.push_back(sink);
        return STATUS_SUCCESS;
    }
    STDMETHODIMP_(void) RemoveMember(PSERVICESINK sink) override
    {
        auto it = std::find(m_members.begin(), m_members.end(), sink);
        if (it != m_members.end())
        {
            m_members.erase(it);
            sink->Release();
        }
    }
    STDMETHODIMP_(void) SupportDelayedService() override { m_bDelayed = true; }
    STDMETHODIMP_(void) RequestDelayedService(ULONGLONG ullDelay) override
    {
        CancelDelayedService();
        // A negative (relative) delay in 100-ns units, as a kernel timer's due time.
        Time delay = static_cast<Time>(-static_cast<LONGLONG>(ullDelay));
        m_delayedEvent = ScheduleAfter(delay, [this] {
            m_delayedEvent = EventId();
            RunAtDispatch([this] { RequestService(); });
        });
    }
    STDMETHODIMP_(void) CancelDelayedService() override
    {
        if (m_delayedEvent.IsValid())
        {
            Cancel(m_delayedEvent);
            m_delayedEvent = EventId();
        }
    }

private:
    ULONG m_refs = 1;
    std::vector<PSERVICESINK> m_members;  // counted
    bool m_bDelayed = false;
    EventId m_delayedEvent;
};

}  // namespace

NTSTATUS NewServiceGroup(PSERVICEGROUP* outServiceGroup)
{
    *outServiceGroup = new CServiceGroup();
    return STATUS_SUCCESS;
}

}  // namespace hostkm

/*
 * PcNewServiceGroup - a new, empty service group with one reference. Aggregation is not
 * supported, as in PortCls.
 */
extern "C" NTSTATUS PcNewServiceGroup(PSERVICEGROUP* OutServiceGroup, PUNKNOWN OuterUnknown)
{
    if (OutServiceGroup == nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    *OutServiceGroup = nullptr;
    if (OuterUnknown != nullptr)
    {
        return STATUS_INVALID_PARAMETER;
    }
    return hostkm::NewServiceGroup(OutServiceGroup);
}
