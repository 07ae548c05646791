/*
 * client.cpp - the client model: an application or the audio engine rendering in periods.
 */
#include <hostkm/audiostack.h>
#include <hostkm/sim.h>

#include "../internal.h"

#include <vector>

namespace hostkm
{

AudioClient::AudioClient(RenderPin* pin, const ClientOptions& options, AudioSource source)
    : m_pPin(pin), m_options(options), m_source(std::move(source)), m_rng(options.seed ? options.seed : 1)
{
    if (m_options.periodMs == 0)
    {
        m_options.periodMs = 1;
    }
    if (m_options.queuePeriods == 0)
    {
        m_options.queuePeriods = 1;
    }
}

AudioClient::~AudioClient()
{
    if (m_eventId != 0)
    {
        Cancel(EventId(m_eventId));
    }
}

// First byte of period `period` in the client's stream: whole frames, rounded down.
uint64_t AudioClient::PeriodStart(uint64_t period) const
{
    uint64_t frames = period * m_options.periodMs * m_pPin->SampleRate() / 1000;
    return frames * m_pPin->FrameBytes();
}

ULONG AudioClient::PeriodBytes(uint64_t period) const
{
    return static_cast<ULONG>(PeriodStart(period + 1) - PeriodStart(period));
}

/*
 * DeliverNext - hands the next period to the pin, or skips it when it is to be missing.
 */
bool AudioClient::DeliverNext()
{
    uint64_t period = m_ullNextPeriod++;
    if (m_options.missingPeriods.count(period) != 0)
    {
        m_ullMissing++;
        return false;
    }
    ULONG bytes = PeriodBytes(period);
    // Rendered straight into the pin's queue.
    m_source(m_pPin->Extend(bytes), bytes, PeriodStart(period));
    m_delivered.push_back(period);
    m_ullDeliveredBytes += bytes;
    uint64_t inFlight = m_pPin->SuppliedBytes() - std::min(m_pPin->SuppliedBytes(), m_pPin->PlayedBytes());
    m_ullMaxInFlight = std::max(m_ullMaxInFlight, inFlight);
    return true;
}

NTSTATUS AudioClient::Start()
{
    for (ULONG i = 0; i < m_options.queuePeriods; i++)
    {
        DeliverNext();
    }
    NTSTATUS status = m_pPin->SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status))
    {
        return status;
    }
    m_bRunning = true;
    m_ullStartTime = Now();
    m_ullWakes = 0;
    m_ullLastDeliveryTime = m_ullStartTime;
    ScheduleWake();
    return STATUS_SUCCESS;
}

NTSTATUS AudioClient::Stop()
{
    m_bRunning = false;
    if (m_eventId != 0)
    {
        Cancel(EventId(m_eventId));
        m_eventId = 0;
    }
    return m_pPin->SetState(KSSTATE_STOP);
}

/*
 * ScheduleWake - the next wake-up: every period after the start, delayed by the jitter drawn for
 * it and by the lateness asked for the period it delivers, and never before the previous one.
 */
void AudioClient::ScheduleWake()
{
    uint64_t wake = ++m_ullWakes;
    Time at = m_ullStartTime + wake * m_options.periodMs * kMillisecond;
    if (m_options.jitterMs != 0)
    {
        m_rng = m_rng * 1664525u + 1013904223u;
        at += (m_rng >> 8) % (m_options.jitterMs * kMillisecond + 1);
    }
    auto late = m_options.latePeriods.find(m_ullNextPeriod);
    if (late != m_options.latePeriods.end())
    {
        at += late->second * kMillisecond;
    }
    at = std::max<Time>(at, m_ullLastDeliveryTime);
    m_eventId = detail::ScheduleRoutine(at, &AudioClient::WakeRoutine, this).Value();
}

void AudioClient::WakeRoutine(void* context)
{
    static_cast<AudioClient*>(context)->Wake();
}

void AudioClient::Wake()
{
    m_eventId = 0;
    if (!m_bRunning)
    {
        return;
    }
    m_ullLastDeliveryTime = Now();
    uint64_t inFlight = m_pPin->SuppliedBytes() - std::min(m_pPin->SuppliedBytes(), m_pPin->PlayedBytes());
    // Like the audio engine, fill what the queue has room for: after a late period the queue is
    // topped up again at once.
    for (;;)
    {
        const ULONG bytes = PeriodBytes(m_ullNextPeriod);
        if (inFlight + bytes > static_cast<uint64_t>(m_options.queuePeriods) * bytes)
        {
            break;
        }
        if (DeliverNext())
        {
            inFlight += bytes;
        }
    }
    ScheduleWake();
}

}  // namespace hostkm
