/*
 * settings.cpp - the device settings, read once from the mixer's hardware key.
 */
#include "adaptercommon.h"

/*
 * QueryDwordValue - reads a value of at most 4 bytes as a 32-bit number (shorter data are
 * zero-extended). FALSE when the value is missing, unreadable or longer than 4 bytes.
 * PASSIVE_LEVEL.
 */
static BOOLEAN QueryDwordValue(HANDLE hKey, PCWSTR pszName, PULONG pulValue)
{
    // Room for the header and exactly four bytes of data: longer values do not fit.
    union
    {
        KEY_VALUE_PARTIAL_INFORMATION Information;
        UCHAR Bytes[FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data) + sizeof(ULONG)];
    } Buffer;
    RtlZeroMemory(&Buffer, sizeof(Buffer));

    UNICODE_STRING ValueName;
    RtlInitUnicodeString(&ValueName, pszName);
    ULONG cbResult = 0;
    NTSTATUS ntStatus = ZwQueryValueKey(hKey, &ValueName, KeyValuePartialInformation, &Buffer,
                                        sizeof(Buffer), &cbResult);
    if (!NT_SUCCESS(ntStatus) || Buffer.Information.DataLength > sizeof(ULONG))
    {
        return FALSE;
    }
    ULONG ulValue = 0;
    RtlCopyMemory(&ulValue, Buffer.Information.Data, Buffer.Information.DataLength);
    *pulValue = ulValue;
    return TRUE;
}

/*
 * ReadSettings - "MaxChannel", "InterfaceNo" and "AlternateSettingNo" from the device's hardware
 * key; what cannot be read keeps its default. A channel count outside the range the frame and
 * the transfer buffers can hold is ignored too. PASSIVE_LEVEL.
 */
void CAdapterCommon::ReadSettings(PDEVICE_OBJECT PhysicalDeviceObject)
{
    HANDLE hKey = NULL;
    NTSTATUS ntStatus = IoOpenDeviceRegistryKey(PhysicalDeviceObject, PLUGPLAY_REGKEY_DEVICE,
                                                KEY_READ, &hKey);
    if (!NT_SUCCESS(ntStatus))
    {
        return;
    }

    ULONG ulValue = 0;
    if (QueryDwordValue(hKey, L"MaxChannel", &ulValue))
    {
        if (ulValue >= MIN_MAX_CHANNEL && ulValue <= LIMIT_MAX_CHANNEL)
        {
            m_ulMaxChannel = ulValue;
        }
        else
        {
            MM_TRACE("MaxChannel %lu ignored\n", ulValue);
        }
    }
    if (QueryDwordValue(hKey, L"InterfaceNo", &ulValue))
    {
        m_ulInterfaceNumber = ulValue;
    }
    if (QueryDwordValue(hKey, L"AlternateSettingNo", &ulValue))
    {
        m_ulAlternateSetting = ulValue;
    }
    ZwClose(hKey);
}
