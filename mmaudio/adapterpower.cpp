/*
 * adapterpower.cpp - IAdapterPowerManagement of the adapter common object.
 */
#include "adaptercommon.h"

/*
 * PowerChangeState - follows the device power state. On return to D0 the transfers of the
 * active group are set up afresh (the old ones drained while the device slept) and the 1 ms
 * system timer is requested again. PASSIVE_LEVEL.
 */
STDMETHODIMP_(void) CAdapterCommon::PowerChangeState(POWER_STATE NewState)
{
    const DEVICE_POWER_STATE NewDeviceState = NewState.DeviceState;
    CStateLock Lock(&m_StateMutex);
    if (NewDeviceState == m_DevicePowerState)
    {
        return;
    }

    switch (NewDeviceState)
    {
    case PowerDeviceD0:
        // A device that lost power is back in its default setting and rate.
        SetDevicePowerState(PowerDeviceD0);
        m_ulSelectedAlternateSetting = NO_ALTERNATE_SETTING;
        m_ulDeviceSampleRate = 0;
        if (m_lActiveStream != NO_ACTIVE_STREAM)
        {
            const LONG lActiveStream = m_lActiveStream;
            if (m_pTransferSet)
            {
                // The transfers still on the pipe took frames that never went out: the streams
                // go on from the last frame that did.
                StopTransfers();
                const ULONG ulBase = GroupBase(ULONG(lActiveStream));
                KIRQL OldIrql;
                KeAcquireSpinLock(&m_SpinLock, &OldIrql);
                for (ULONG ulStream = ulBase; ulStream < ulBase + STREAMS_PER_GROUP; ulStream++)
                {
                    RewindUnsent(ulStream, m_ulUnsentTransfers);
                }
                KeReleaseSpinLock(&m_SpinLock, OldIrql);
            }
            ResumeTransfers(ULONG(lActiveStream));
        }
        ExSetTimerResolution(10000, TRUE);
        break;

    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
        // Transfers completing meanwhile are not sent again.
        SetDevicePowerState(NewDeviceState);
        break;

    default:
        break;
    }
}

/*
 * SetDevicePowerState - the state the completions judge by, under the spin lock they read it
 * under. Below DISPATCH_LEVEL.
 */
void CAdapterCommon::SetDevicePowerState(DEVICE_POWER_STATE NewState)
{
    KIRQL OldIrql;
    KeAcquireSpinLock(&m_SpinLock, &OldIrql);
    m_DevicePowerState = NewState;
    KeReleaseSpinLock(&m_SpinLock, OldIrql);
}

STDMETHODIMP_(NTSTATUS) CAdapterCommon::QueryPowerChangeState(POWER_STATE NewStateQuery)
{
    UNREFERENCED_PARAMETER(NewStateQuery);
    return STATUS_SUCCESS;
}

/*
 * QueryDeviceCapabilities - a removable-anywhere USB function: no wake, no latencies, and a
 * surprise removal is fine. PASSIVE_LEVEL.
 */
STDMETHODIMP_(NTSTATUS) CAdapterCommon::QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps)
{
    static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "the capabilities record is 64 bytes");
    PowerDeviceCaps->Size = sizeof(DEVICE_CAPABILITIES);
    PowerDeviceCaps->Version = 1;
    PowerDeviceCaps->SystemWake = PowerSystemUnspecified;
    PowerDeviceCaps->DeviceWake = PowerDeviceUnspecified;
    PowerDeviceCaps->D1Latency = 0;
    PowerDeviceCaps->D2Latency = 0;
    PowerDeviceCaps->D3Latency = 0;
    PowerDeviceCaps->LockSupported = FALSE;
    PowerDeviceCaps->EjectSupported = FALSE;
    PowerDeviceCaps->Removable = FALSE;
    PowerDeviceCaps->DockDevice = FALSE;
    PowerDeviceCaps->UniqueID = FALSE;
    PowerDeviceCaps->SilentInstall = FALSE;
    PowerDeviceCaps->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}
