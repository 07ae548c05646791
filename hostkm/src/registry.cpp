/*
 * registry.cpp - the Plug and Play registry keys of physical device objects.
 *
 * Each PDO has a hardware key (PLUGPLAY_REGKEY_DEVICE) and a software key
 * (PLUGPLAY_REGKEY_DRIVER) whose values a test sets. Value names compare without regard to case,
 * as in the registry. Handles are counted: one left open at the end of a test is a leak.
 */
#include "internal.h"

#include <cwchar>
#include <cwctype>
#include <iterator>
#include <map>
#include <string>

namespace hostkm
{
namespace
{

// Keeps an in-memory registry for physical device objects and serves the kernel's open, query and
// close calls from it. The setters fill g_keys, which maps a device and key type to values under
// upper-cased names, and can plant failure statuses for opening a key or reading a value. Opening
// a key records a handle that stands for a device and key type, not for the key's contents, so
// each query looks the key up afresh and sees later changes. Resetting clears the keys, planted
// failures and handles together.
struct Value
{
    ULONG type = REG_NONE;
    std::vector<UCHAR> data;
    // When this is an error status, ZwQueryValueKey returns it in place of the data. Setting data
    // leaves it as it is; deleting the value drops it.
    NTSTATUS failure = STATUS_SUCCESS;
};

struct KeyId
{
    PDEVICE_OBJECT pdo;
    ULONG keyType;
    bool operator<(const KeyId& other) const
    {
        // Orders by device first and by key type within a device, so the two keys of one PDO are
        // distinct map entries.
        return pdo != other.pdo ? pdo < other.pdo : keyType < other.keyType;
    }
};

using Key = std::map<std::wstring, Value>; // by upper-cased name

std::map<KeyId, Key> g_keys;
// Held per device, so a planted failure applies to both the hardware and the software key.
std::map<PDEVICE_OBJECT, NTSTATUS> g_openFailures;
std::map<HANDLE, KeyId> g_handles;
ULONG_PTR g_nextHandle;

std::wstring Folded(const wchar_t* text, size_t length)
{
    std::wstring folded(text, length);
    for (wchar_t& c : folded)
    {
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    }
    return folded;
}

std::wstring Folded(const wchar_t* text)
{
    return Folded(text, wcslen(text));
}

// Drops the hardware-profile flag, so a key opened with PLUGPLAY_REGKEY_CURRENT_HWPROFILE is the
// same key as without it.
ULONG KeyTypeOf(ULONG keyType)
{
    return keyType & (PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_DRIVER);
}

bool IsValidKeyType(ULONG keyType)
{
    ULONG base = KeyTypeOf(keyType);
    // Exactly one of the two key bits must be set: both together make a base equal to neither
    // constant and are refused, as is a bit outside the three known flags.
    return (base == PLUGPLAY_REGKEY_DEVICE || base == PLUGPLAY_REGKEY_DRIVER) &&
           (keyType & ~(PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_DRIVER |
                        PLUGPLAY_REGKEY_CURRENT_HWPROFILE)) == 0;
}

// Creates the key and the value when they are absent, so it serves the setters only; a fresh value
// has type REG_NONE, which a query treats as not there. The reference stays valid until the value
// is erased, since map nodes do not move.
Value& ValueOf(PDEVICE_OBJECT pdo, const wchar_t* name, ULONG keyType)
{
    return g_keys[KeyId{pdo, KeyTypeOf(keyType)}][Folded(name)];
}

bool CheckPdo(PDEVICE_OBJECT pdo, const char* routine)
{
    if (!IsPhysicalDevice(pdo))
    {
        Report(ViolationKind::Registry, "%s on %p, which is not a physical device object", routine,
               static_cast<void*>(pdo));
        return false;
    }
    return true;
}

// Writes the fixed part and the data of one value-information structure, as ZwQueryValueKey
// does: too small for the fixed part is STATUS_BUFFER_TOO_SMALL, too small for the rest
// STATUS_BUFFER_OVERFLOW (fixed part written), and ResultLength always tells the size needed.
NTSTATUS CopyOut(const void* fixedPart, ULONG fixedLength, const void* rest, ULONG restLength,
                 PVOID buffer, ULONG length, PULONG resultLength)
{
    // A REG_DWORD as partial information has a fixed part of 12 bytes and 4 of data, so 16 are
    // needed: a length of 8 is too small and writes nothing, 12 gets the fixed part and the
    // overflow status, 16 gets it all.
    ULONG needed = fixedLength + restLength;
    *resultLength = needed;
    if (length < fixedLength)
    {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(buffer, fixedPart, fixedLength);
    if (length < needed)
    {
        return STATUS_BUFFER_OVERFLOW;
    }
    // Empty data may come with a null pointer, which memcpy must not be given even for zero bytes.
    if (restLength)
    {
        memcpy(static_cast<PUCHAR>(buffer) + fixedLength, rest, restLength);
    }
    return STATUS_SUCCESS;
}

} // namespace

void SetDeviceRegistryValue(PDEVICE_OBJECT pdo, const wchar_t* name, ULONG type, const void* data,
                            ULONG size, ULONG keyType)
{
    if (!CheckPdo(pdo, "SetDeviceRegistryValue"))
    {
        return;
    }
    Value& value = ValueOf(pdo, name, keyType);
    value.type = type;
    // The bytes are copied, so the caller's buffer need not outlive the call; earlier data is
    // replaced.
    value.data.assign(static_cast<const UCHAR*>(data), static_cast<const UCHAR*>(data) + size);
}

void SetDeviceRegistryDword(PDEVICE_OBJECT pdo, const wchar_t* name, ULONG value, ULONG keyType)
{
    SetDeviceRegistryValue(pdo, name, REG_DWORD, &value, sizeof(value), keyType);
}

void DeleteDeviceRegistryValue(PDEVICE_OBJECT pdo, const wchar_t* name, ULONG keyType)
{
    // Uses find rather than ValueOf, so that deleting from a key that does not exist does not
    // create it.
    auto key = g_keys.find(KeyId{pdo, KeyTypeOf(keyType)});
    if (key != g_keys.end())
    {
        key->second.erase(Folded(name));
    }
}

void FailDeviceRegistryKey(PDEVICE_OBJECT pdo, NTSTATUS status)
{
    // A success status lifts the planted failure.
    if (NT_SUCCESS(status))
    {
        g_openFailures.erase(pdo);
    }
    else
    {
        g_openFailures[pdo] = status;
    }
}

void FailDeviceRegistryValue(PDEVICE_OBJECT pdo, const wchar_t* name, NTSTATUS status,
                             ULONG keyType)
{
    if (CheckPdo(pdo, "FailDeviceRegistryValue"))
    {
        // May create a value without data; ZwQueryValueKey still reports the failure for it.
        ValueOf(pdo, name, keyType).failure = status;
    }
}

size_t OpenHandleCount()
{
    return g_handles.size();
}

namespace detail
{

// Open handles are left in place, so they still count as leaks; a query through one finds no key
// and returns STATUS_OBJECT_NAME_NOT_FOUND.
void ForgetDeviceRegistry(PDEVICE_OBJECT deviceObject)
{
    for (auto it = g_keys.begin(); it != g_keys.end();)
    {
        it = it->first.pdo == deviceObject ? g_keys.erase(it) : std::next(it);
    }
    g_openFailures.erase(deviceObject);
}

void ResetRegistry()
{
    g_keys.clear();
    g_openFailures.clear();
    g_handles.clear();
    g_nextHandle = 0;
}

void CheckRegistryAtEnd()
{
    for (const auto& entry : g_handles)
    {
        Report(ViolationKind::Leak,
               "registry handle %p of device %p is still open at the end of "
               "the test",
               entry.first, static_cast<void*>(entry.second.pdo));
    }
    // Cleared once reported, so a second check does not report the same handles again.
    g_handles.clear();
}

} // namespace detail
} // namespace hostkm

using namespace hostkm;

/*
 * IoOpenDeviceRegistryKey - a handle to a PDO's hardware or software key. PASSIVE_LEVEL.
 */
extern "C" NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                            ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey)
{
    UNREFERENCED_PARAMETER(DesiredAccess);
    if (!detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey"))
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // Only a PDO has Plug and Play keys; the I/O manager refuses any other device object.
    if (!IsPhysicalDevice(DeviceObject))
    {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!IsValidKeyType(DevInstKeyType))
    {
        return STATUS_INVALID_PARAMETER;
    }
    // Looked up after the argument checks, so a planted failure does not hide a wrong device or
    // key type.
    auto failure = g_openFailures.find(DeviceObject);
    if (failure != g_openFailures.end())
    {
        return failure->second;
    }
    // The counter only grows until ResetRegistry, so a closed handle's value is not given out
    // again and its later use is caught. The first handle is 0x80000004, the next 0x80000008.
    g_nextHandle += 4;
    HANDLE handle = reinterpret_cast<HANDLE>(0x80000000u + g_nextHandle);
    g_handles[handle] = KeyId{DeviceObject, KeyTypeOf(DevInstKeyType)};
    *DevInstRegKey = handle;
    return STATUS_SUCCESS;
}

/*
 * ZwQueryValueKey - one value of an open key, as basic or partial information. PASSIVE_LEVEL.
 */
extern "C" NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                    KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                    PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    if (!detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey"))
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto handle = g_handles.find(KeyHandle);
    if (handle == g_handles.end())
    {
        Report(ViolationKind::Registry, "ZwQueryValueKey with %p, which is not an open key",
               KeyHandle);
        return STATUS_INVALID_HANDLE;
    }
    if (!ValueName || !ResultLength || (Length && !KeyValueInformation))
    {
        Report(ViolationKind::Registry, "ZwQueryValueKey without a value name, a result length "
                                        "or a buffer");
        return STATUS_INVALID_PARAMETER;
    }
    auto key = g_keys.find(handle->second);
    const Value* value = nullptr;
    if (key != g_keys.end())
    {
        // ValueName counts bytes and need not be terminated, so the length is passed in
        // characters: 10 bytes of 2-byte characters give 5. Folding matches the upper-cased map
        // keys.
        auto it = key->second.find(
            Folded(ValueName->Buffer ? ValueName->Buffer : L"", ValueName->Length / sizeof(WCHAR)));
        // A failure set on a value that was never given data still stands for the value.
        if (it != key->second.end() &&
            (it->second.type != REG_NONE || !NT_SUCCESS(it->second.failure)))
        {
            value = &it->second;
        }
    }
    if (!value)
    {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (!NT_SUCCESS(value->failure))
    {
        return value->failure;
    }
    ULONG dataLength = static_cast<ULONG>(value->data.size());
    switch (KeyValueInformationClass)
    {
    case KeyValuePartialInformation: {
        KEY_VALUE_PARTIAL_INFORMATION fixed = {};
        fixed.Type = value->type;
        fixed.DataLength = dataLength;
        // FIELD_OFFSET rather than sizeof, as the data starts right at the Data member and sizeof
        // would count that member and any padding too.
        return CopyOut(&fixed, FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data),
                       value->data.data(), dataLength, KeyValueInformation, Length, ResultLength);
    }
    case KeyValueBasicInformation: {
        KEY_VALUE_BASIC_INFORMATION fixed = {};
        fixed.Type = value->type;
        // The name goes back as the caller spelled it, not in the upper-cased form it is stored
        // under.
        fixed.NameLength = ValueName->Length;
        return CopyOut(&fixed, FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name), ValueName->Buffer,
                       ValueName->Length, KeyValueInformation, Length, ResultLength);
    }
    default:
        Report(ViolationKind::Registry,
               "ZwQueryValueKey with information class %d, which the "
               "host platform does not provide",
               static_cast<int>(KeyValueInformationClass));
        return STATUS_INVALID_PARAMETER;
    }
}

extern "C" NTSTATUS ZwClose(HANDLE Handle)
{
    if (!detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose"))
    {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (g_handles.erase(Handle) == 0)
    {
        Report(ViolationKind::Registry, "ZwClose of %p, which is not an open handle", Handle);
        return STATUS_INVALID_HANDLE;
    }
    return STATUS_SUCCESS;
}
