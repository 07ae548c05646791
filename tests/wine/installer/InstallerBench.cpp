// vqx_installer_bench.exe: the device entries the installer's Wine tests plant in a prefix (a
// plugged-in mixer, stale interface devices) and take away again.
//
//   device add HWID DESCRIPTION CLASS            a device entry (Wine counts every one present)
//   device remove HWID                           removes every entry whose first id is HWID
//   device count HWID [present]                  prints how many entries have that first id
#include <windows.h>
#include <setupapi.h>

#include <stdio.h>
#include <string>
#include <vector>
#include <wchar.h>

namespace {

// Gives exit status 2, the status for a wrong command line; a device call that fails gives 1
// instead.
int Usage()
{
    fwprintf(stderr, L"usage: vqx_installer_bench device add HWID DESCRIPTION CLASS |"
                     L" device remove HWID | device count HWID [present]\n");
    return 2;
}

// Returns the first entry of the device's id list. The property holds several NUL-terminated
// strings in a row, and building the result from a plain pointer stops at the first NUL. A device
// without the property, or one that cannot be read, gives an empty text.
std::wstring FirstHardwareId(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    DWORD cb = 0;
    // Called without a buffer only to learn the size in bytes; its own failure is expected, so cb
    // is tested instead of the result.
    SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, nullptr, nullptr, 0, &cb);
    if (cb == 0) {
        return L"";
    }
    // The four extra zero bytes are two WCHARs beyond what the read may fill, so the text ends
    // even if the stored data has no terminator.
    std::vector<BYTE> buffer(cb + 4, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_HARDWAREID, nullptr, buffer.data(),
                                           cb, nullptr)) {
        return L"";
    }
    return reinterpret_cast<LPCWSTR>(buffer.data());
}

int AddDevice(LPCWSTR hardwareId, LPCWSTR description, LPCWSTR classText)
{
    GUID classGuid = {};
    std::wstring classCopy = classText;
    if (CLSIDFromString(&classCopy[0], &classGuid) != S_OK) {
        fwprintf(stderr, L"bad class %ls\n", classText);
        return 2;
    }
    HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return 1;
    }
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    std::wstring ids = hardwareId;
    // A hardware id property is a list closed by an empty string, so two NULs are part of the
    // data. An id of 6 characters becomes 8 WCHARs, and cbIds is 16.
    ids.append(2, L'\0');
    const DWORD cbIds = static_cast<DWORD>(ids.size() * sizeof(WCHAR));
    const DWORD cbDescription = static_cast<DWORD>((wcslen(description) + 1) * sizeof(WCHAR));
    // DICD_GENERATE_ID makes VQXBENCH only the stem of a generated instance id, so adding the same
    // HWID again makes a further entry. The chain stops at the first failure, and registration
    // comes last so that the entry already has its id and description by then.
    BOOL ok = SetupDiCreateDeviceInfoW(set, L"VQXBENCH", &classGuid, nullptr, nullptr,
                                       DICD_GENERATE_ID, &device) &&
              SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                                reinterpret_cast<const BYTE*>(ids.data()), cbIds) &&
              SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC,
                                                reinterpret_cast<const BYTE*>(description),
                                                cbDescription) &&
              SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
    WCHAR instance[MAX_PATH] = L"";
    // Read before the set is destroyed, because device is only meaningful together with its set.
    SetupDiGetDeviceInstanceIdW(set, &device, instance, MAX_PATH, nullptr);
    SetupDiDestroyDeviceInfoList(set);
    if (!ok) {
        fwprintf(stderr, L"cannot add %ls: error %lu\n", hardwareId, GetLastError());
        return 1;
    }
    wprintf(L"%ls\n", instance);
    return 0;
}

// Walks every device entry (or only the present ones) whose first hardware id is hardwareId.
template <class Action>
int ForEachDevice(LPCWSTR hardwareId, DWORD flags, Action action)
{
    // Without DIGCF_PRESENT in flags the list also holds devices that are registered but not
    // plugged in.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | flags);
    if (set == INVALID_HANDLE_VALUE) {
        // Keeps a failed listing apart from one with no match, which gives 0; wmain turns the
        // negative number into exit status 1.
        return -1;
    }
    int count = 0;
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        // Ids are compared without regard to letter case. Only the first id counts, so a device
        // that has hardwareId further down its list is passed over.
        if (_wcsicmp(FirstHardwareId(set, &device).c_str(), hardwareId) == 0) {
            action(set, &device);
            ++count;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Four arguments guarantee argv[3] for all three verbs; each verb then checks its own exact
    // count, and what fits none ends in Usage.
    if (argc >= 4 && wcscmp(argv[1], L"device") == 0) {
        const std::wstring verb = argv[2];
        if (verb == L"add" && argc == 6) {
            return AddDevice(argv[3], argv[4], argv[5]);
        }
        if (verb == L"remove" && argc == 4) {
            const int removed = ForEachDevice(argv[3], 0,
                                              [](HDEVINFO set, SP_DEVINFO_DATA* device) {
                                                  SetupDiRemoveDevice(set, device);
                                              });
            wprintf(L"%d\n", removed);
            return removed < 0 ? 1 : 0;
        }
        if (verb == L"count" && (argc == 4 || argc == 5)) {
            const DWORD flags = (argc == 5 && wcscmp(argv[4], L"present") == 0) ? DIGCF_PRESENT : 0;
            // The action is empty because ForEachDevice does the counting itself.
            const int count = ForEachDevice(argv[3], flags, [](HDEVINFO, SP_DEVINFO_DATA*) {});
            wprintf(L"%d\n", count);
            return count < 0 ? 1 : 0;
        }
    }
    return Usage();
}
