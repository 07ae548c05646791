/*
 * hostkm/pcadapter.h - PortCls's adapter side on the host, and the Plug and Play manager that
 * drives it.
 *
 * PortCls keeps one record per adapter device (PcAdapterDevice, reachable from the functional
 * device object): the start routine, the extension size, the subdevices and physical
 * connections registered, the power-management interface and the device power state. Tests
 * read it to see what the driver registered, and set faults to make the registration calls
 * fail.
 *
 * The Plug and Play manager loads a driver (its DriverEntry), adds devices for physical device
 * objects, and sends the Plug and Play and power requests a device's life is made of. Tear-down
 * (stop, surprise removal, removal) releases the ports and the power-management interface as
 * PortCls does, so that the adapter's last references go with them.
 *
 * Everything runs at PASSIVE_LEVEL on the simulation's one thread.
 */
#ifndef HOSTKM_PCADAPTER_H
#define HOSTKM_PCADAPTER_H

#include <portcls.h>

#include <map>
#include <string>
#include <vector>

namespace hostkm
{

struct PcSubdeviceRecord
{
    std::wstring Name;
    PUNKNOWN Port;       // counted by PortCls until tear-down
};

struct PcConnectionRecord
{
    std::wstring From;   // subdevice names
    ULONG FromPin;
    std::wstring To;
    ULONG ToPin;
};

class PcAdapterDevice
{
public:
    PDEVICE_OBJECT FunctionalDeviceObject = nullptr;
    PDEVICE_OBJECT PhysicalDeviceObject = nullptr;
    PDEVICE_OBJECT LowerDeviceObject = nullptr;
    PCPFNSTARTDEVICE StartDevice = nullptr;
    ULONG MaxObjects = 0;
    ULONG ExtensionSize = 0;

    std::vector<PcSubdeviceRecord> Subdevices;
    std::vector<PcConnectionRecord> Connections;
    PADAPTERPOWERMANAGEMENT PowerManagement = nullptr; // counted until tear-down
    // Every port made while the device started, registered or not (counted until tear-down).
    std::vector<PUNKNOWN> CreatedPorts;

    bool Started = false;
    bool SurpriseRemoved = false;
    NTSTATUS StartStatus = STATUS_PENDING;       // of the last start request
    DEVICE_POWER_STATE DevicePowerState = PowerDeviceD0;
    // Requests PortCls got that are not Plug and Play or power, by major function.
    std::map<UCHAR, ULONG> OtherRequests;

    const PcSubdeviceRecord* Find(const std::wstring& Name) const;
    std::vector<std::wstring> SubdeviceNames() const;
    // Releases the ports (each letting go of its miniport first) and the power-management
    // interface.
    void TearDown();
};

// PortCls's record of the adapter device behind a functional device object, or null.
PcAdapterDevice* PcAdapterDeviceOf(PDEVICE_OBJECT FunctionalDeviceObject);
// The adapter device PortCls made for a physical device object, or null.
PcAdapterDevice* PcAdapterDeviceFor(PDEVICE_OBJECT PhysicalDeviceObject);

/*
 * Faults of the registration calls, cleared by the simulation's Reset.
 */
struct PcFaults
{
    // PcNewPort fails on these calls (1 = the first call since Reset).
    std::map<ULONG, NTSTATUS> NewPort;
    // PcRegisterSubdevice fails for these names.
    std::map<std::wstring, NTSTATUS> RegisterSubdevice;
    // PcRegisterPhysicalConnection fails for connections from these subdevices.
    std::map<std::wstring, NTSTATUS> RegisterConnectionFrom;
    NTSTATUS RegisterPowerManagement = STATUS_SUCCESS;
    // PcNewServiceGroup fails with this status (as it would for want of memory).
    NTSTATUS NewServiceGroup = STATUS_SUCCESS;
};
PcFaults& PortClsFaults();
// Calls of PcNewPort and PcNewServiceGroup since Reset.
ULONG PcNewPortCalls();
ULONG PcServiceGroupsCreated();

/*
 * The Plug and Play manager for one driver.
 */
class PnpManager
{
public:
    // Creates the driver object and calls DriverEntry.
    explicit PnpManager(PDRIVER_INITIALIZE DriverEntry, const wchar_t* ServiceName = L"VQX7100");
    // Removes every device still present.
    ~PnpManager();
    PnpManager(const PnpManager&) = delete;
    PnpManager& operator=(const PnpManager&) = delete;

    NTSTATUS EntryStatus() const { return m_EntryStatus; }
    PDRIVER_OBJECT DriverObject() const { return m_pDriverObject; }

    // The driver's AddDevice for a physical device object; the new functional device object
    // goes to *Fdo.
    NTSTATUS AddDevice(PDEVICE_OBJECT Pdo, PDEVICE_OBJECT* Fdo = nullptr);
    NTSTATUS Start(PDEVICE_OBJECT Fdo);
    NTSTATUS Stop(PDEVICE_OBJECT Fdo);
    NTSTATUS SurpriseRemove(PDEVICE_OBJECT Fdo);
    // The device object is gone afterwards.
    NTSTATUS Remove(PDEVICE_OBJECT Fdo);
    NTSTATUS SetDevicePower(PDEVICE_OBJECT Fdo, DEVICE_POWER_STATE State);
    NTSTATUS QueryDevicePower(PDEVICE_OBJECT Fdo, DEVICE_POWER_STATE State);
    NTSTATUS QueryCapabilities(PDEVICE_OBJECT Fdo, DEVICE_CAPABILITIES* Capabilities);
    // Any other Plug and Play request with no parameters.
    NTSTATUS SendPnp(PDEVICE_OBJECT Fdo, UCHAR MinorFunction);

private:
    NTSTATUS Send(PDEVICE_OBJECT Fdo, UCHAR MajorFunction, UCHAR MinorFunction,
                  void (*Setup)(PIO_STACK_LOCATION, void*), void* Context);

    PDRIVER_OBJECT m_pDriverObject = nullptr;
    UNICODE_STRING m_RegistryPath = {};
    std::wstring m_RegistryPathText;
    NTSTATUS m_EntryStatus = STATUS_PENDING;
    std::vector<PDEVICE_OBJECT> m_Devices;
};

} // namespace hostkm

#endif /* HOSTKM_PCADAPTER_H */
