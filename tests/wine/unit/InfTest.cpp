// The driver package's INF files, read with SetupAPI as Windows reads them.
#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>

#include <set>
#include <string>
#include <vector>

#include "TestEnvironment.h"
#include "VqxLayout.h"

namespace {

// One architecture's INF, the driver it installs and the models section it must lead to. The tests
// run once for each entry of the table below.
struct InfCase
{
    LPCWSTR infFile;
    LPCWSTR driverFile;
    LPCWSTR modelsSection;
};

const InfCase kInfCases[] = {
    { vqx::kInfFile32, vqx::kDriverFile32, L"Tamarok" },
    { vqx::kInfFile64, vqx::kDriverFile64, L"Tamarok.NTamd64" },
};

// A field that is missing, or that does not fit in 512 characters with its terminator, comes back
// empty, so callers cannot tell either from a field that is really empty.
std::wstring Field(INFCONTEXT* pContext, DWORD index)
{
    WCHAR text[512];
    if (!SetupGetStringFieldW(pContext, index, text, 512, nullptr)) {
        return std::wstring();
    }
    return text;
}

// Every line of a section, each as its list of fields: index 0 is the key (empty on lines
// without one), the fields follow from index 1.
std::vector<std::vector<std::wstring>> Lines(HINF hInf, LPCWSTR section)
{
    std::vector<std::vector<std::wstring>> lines;
    INFCONTEXT context;
    // A missing section gives an empty list, not a failure here; callers notice it through their
    // checks on sizes and collected values.
    if (!SetupFindFirstLineW(hInf, section, nullptr, &context)) {
        return lines;
    }
    do {
        std::vector<std::wstring> fields;
        const DWORD count = SetupGetFieldCount(&context);
        // SetupGetFieldCount leaves out the key at index 0, so the loop runs up to and including
        // the count: a line with a count of 2 gives three entries.
        for (DWORD i = 0; i <= count; ++i) {
            fields.push_back(Field(&context, i));
        }
        lines.push_back(fields);
    } while (SetupFindNextLine(&context, &context));
    return lines;
}

// Returns the whole value side of the keyed line as one string, with its fields joined by commas,
// or an empty string when the section or key is not found.
std::wstring LineText(HINF hInf, LPCWSTR section, LPCWSTR key)
{
    WCHAR text[512];
    if (!SetupGetLineTextW(nullptr, hInf, section, key, text, 512, nullptr)) {
        return std::wstring();
    }
    return text;
}

// Opens the INF afresh for each test and closes it afterwards. GoogleTest runs TearDown even when
// an assertion in SetUp has failed, which is why the handle starts as INVALID_HANDLE_VALUE and is
// tested before it is closed.
class Inf : public ::testing::TestWithParam<InfCase>
{
protected:
    void SetUp() override
    {
        m_path = PackageDir() + L"\\" + GetParam().infFile;
        UINT errorLine = 0;
        m_hInf = SetupOpenInfFileW(m_path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
        ASSERT_NE(INVALID_HANDLE_VALUE, m_hInf) << "error " << GetLastError() << " at line " << errorLine;
    }
    void TearDown() override
    {
        if (m_hInf != INVALID_HANDLE_VALUE) {
            SetupCloseInfFile(m_hInf);
        }
    }

    std::wstring m_path;
    HINF m_hInf = INVALID_HANDLE_VALUE;
};

TEST_P(Inf, VersionSectionNamesTheMediaClassAndThePackageVersion)
{
    WCHAR className[64];
    GUID classGuid = {};
    ASSERT_TRUE(SetupDiGetINFClassW(m_path.c_str(), &classGuid, className, 64, nullptr));
    EXPECT_STREQ(L"MEDIA", className);
    EXPECT_TRUE(IsEqualGUID(vqx::kMediaClassGuid, classGuid));
    EXPECT_EQ(L"Tamarok", LineText(m_hInf, L"Version", L"Provider"));
    const std::wstring driverVer = LineText(m_hInf, L"Version", L"DriverVer");
    const std::wstring version = EnvText(L"VQX_EXPECT_DRIVER_VERSION");
    ASSERT_FALSE(version.empty());
    // DriverVer holds a date, a comma and the version, and only the part after the comma is
    // compared. Without a comma, npos + 1 wraps to 0 and the whole string is compared.
    EXPECT_EQ(version, driverVer.substr(driverVer.find(L',') + 1)) << driverVer;
}

TEST_P(Inf, ModelBindsTheAudioFunctionAtThisRevisionThenAtAnyWithTheDeviceDescription)
{
    const auto manufacturer = Lines(m_hInf, L"Manufacturer");
    ASSERT_EQ(1u, manufacturer.size());
    std::wstring models = manufacturer[0].at(1);
    // Field 1 is the base name of the models section and field 2, if present, the platform
    // decoration. For x64, "Tamarok" and "NTamd64" join to "Tamarok.NTamd64"; with no second field
    // the name stays "Tamarok".
    if (manufacturer[0].size() > 2) {
        models += L"." + manufacturer[0][2];
    }
    EXPECT_EQ(GetParam().modelsSection, models);
    // The revision-specific id, and below it the same function at any revision.
    std::vector<std::wstring> ids;
    for (const auto& line : Lines(m_hInf, models.c_str())) {
        EXPECT_EQ(vqx::kDeviceDescription, line.at(0));
        EXPECT_EQ(L"VQX.Install", line.at(1));
        ids.push_back(line.at(2));
    }
    // Comparing vectors checks the order too: the revision-specific id has to come first, and a
    // third model line would fail.
    EXPECT_EQ((std::vector<std::wstring>{ vqx::kAudioInterfaceHardwareId0, vqx::kAudioFunctionAnyRevisionId }), ids);
}

TEST_P(Inf, HardwareKeyGetsTheThreeSettingsAtTheirDefaults)
{
    const auto hw = Lines(m_hInf, L"VQX.Install.HW");
    ASSERT_EQ(1u, hw.size());
    ASSERT_EQ(L"AddReg", hw[0].at(0));
    std::set<std::wstring> values;
    for (const auto& line : Lines(m_hInf, hw[0].at(1).c_str())) {
        // An AddReg line is root, subkey, value name, flags and data at indexes 1 to 5, and the
        // empty key at index 0 makes six. HKR with an empty subkey is the device's own hardware
        // key.
        ASSERT_EQ(6u, line.size());
        EXPECT_EQ(L"HKR", line[1]);
        EXPECT_EQ(L"", line[2]) << "the hardware key itself";
        EXPECT_EQ(L"0x00010001", line[4]) << "REG_DWORD";
        values.insert(line[3] + L"=" + line[5]);
    }
    // The set ignores the order of the lines, but a missing, additional or changed value makes it
    // differ.
    EXPECT_EQ((std::set<std::wstring>{ L"MaxChannel=3", L"InterfaceNo=1", L"AlternateSettingNo=2" }), values);
}

TEST_P(Inf, TwelveSubdevicesHaveInterfacesWithFriendlyNames)
{
    const std::wstring audio = L"{6994AD04-93EF-11D0-A3CC-00A0C9223196}";
    const std::wstring render = L"{65E8773E-8F56-11D0-A3B9-00A0C9223196}";
    const std::wstring topology = L"{DDA54A40-1E4C-11D1-A050-405705C10000}";
    std::set<std::wstring> seen;
    std::set<std::wstring> friendlyNames;
    for (const auto& line : Lines(m_hInf, L"VQX.Install.Interfaces")) {
        ASSERT_EQ(L"AddInterface", line.at(0));
        const std::wstring& category = line.at(1);
        const std::wstring& name = line.at(2);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Names without the prefix are held to the topology category.
        const bool wave = name.rfind(L"Wave", 0) == 0;
        EXPECT_TRUE(category == audio || category == (wave ? render : topology)) << name;
        seen.insert(name + L" " + category);
        // Two steps lead to the registry values: field 3 of the AddInterface line names a section,
        // and field 1 of each line there names the section that holds the values.
        for (const auto& add : Lines(m_hInf, line.at(3).c_str())) {
            for (const auto& reg : Lines(m_hInf, add.at(1).c_str())) {
                if (reg.at(3) == L"FriendlyName") {
                    friendlyNames.insert(reg.at(5));
                } else {
                    EXPECT_EQ(L"CLSID", reg.at(3));
                    EXPECT_EQ(L"{17CCA71B-ECD7-11D0-B908-00A0C9223196}", reg.at(5));
                }
            }
        }
    }
    for (int n = 1; n <= 6; ++n) {
        const std::wstring waveName = L"Wave" + std::to_wstring(n);
        const std::wstring topologyName = L"Topology" + std::to_wstring(n);
        EXPECT_EQ(1u, seen.count(waveName + L" " + audio)) << waveName;
        EXPECT_EQ(1u, seen.count(waveName + L" " + render)) << waveName;
        EXPECT_EQ(1u, seen.count(topologyName + L" " + audio)) << topologyName;
        EXPECT_EQ(1u, seen.count(topologyName + L" " + topology)) << topologyName;
    }
    // Six numbers, two kinds of subdevice and two categories each make 24 pairs. As the loop has
    // found each of these, an equal size means that no other pair is present.
    EXPECT_EQ(24u, seen.size());
    // The set merges equal names, so the two interfaces of one subdevice may share a name, while
    // two subdevices with the same name would bring the count below 12.
    EXPECT_EQ(12u, friendlyNames.size()) << "every subdevice has a name of its own";
}

TEST_P(Inf, ServiceRunsTheDriverOfItsArchitecture)
{
    const auto services = Lines(m_hInf, L"VQX.Install.Services");
    ASSERT_EQ(1u, services.size());
    EXPECT_EQ(L"AddService", services[0].at(0));
    EXPECT_EQ(L"0x00000002", services[0].at(2)) << "SPSVCINST_ASSOCSERVICE";
    const std::wstring section = services[0].at(3);
    EXPECT_EQ(L"1", LineText(m_hInf, section.c_str(), L"ServiceType"));
    const std::wstring binary = LineText(m_hInf, section.c_str(), L"ServiceBinary");
    // Only the end of the path is compared, because the directory before it may be written in more
    // than one way. The leading backslash keeps a longer file name with the same ending from
    // matching.
    const std::wstring expectedTail = std::wstring(L"\\") + GetParam().driverFile;
    // Needed before the subtraction in the next check: a shorter path would make the unsigned
    // difference wrap, and substr would throw.
    ASSERT_GE(binary.size(), expectedTail.size());
    EXPECT_EQ(expectedTail, binary.substr(binary.size() - expectedTail.size()));
}

struct ScanResult
{
    std::vector<std::wstring> sources;
    std::vector<std::wstring> targets;
};

// Receives one call for each queued file and appends to both lists together, so equal indexes
// belong to the same file. The paths are copied because SetupAPI owns the strings, and NO_ERROR
// lets the scan go on.
UINT CALLBACK CollectQueuedFile(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR)
{
    if (notification == SPFILENOTIFY_QUEUESCAN_EX) {
        auto* pResult = static_cast<ScanResult*>(context);
        const auto* pPaths = reinterpret_cast<const FILEPATHS_W*>(param1);
        pResult->sources.push_back(pPaths->Source ? pPaths->Source : L"");
        pResult->targets.push_back(pPaths->Target ? pPaths->Target : L"");
    }
    return NO_ERROR;
}

TEST_P(Inf, CopyFilesResolveAgainstThePackageFolder)
{
    // The queue is filled and scanned but never committed, so the test learns where the driver
    // would go without copying it.
    HSPFILEQ hQueue = SetupOpenFileQueue();
    ASSERT_NE(INVALID_HANDLE_VALUE, hQueue);
    ASSERT_TRUE(SetupInstallFilesFromInfSectionW(m_hInf, nullptr, hQueue, L"VQX.Install",
                                                 PackageDir().c_str(), 0))
        << GetLastError();
    ScanResult result;
    DWORD scanResult = 0;
    EXPECT_TRUE(SetupScanFileQueueW(hQueue, SPQ_SCAN_USE_CALLBACKEX, nullptr, CollectQueuedFile,
                                    &result, &scanResult));
    SetupCloseFileQueue(hQueue);

    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_EQ(1u, result.sources.size());
    const std::wstring source = PackageDir() + L"\\" + GetParam().driverFile;
    // Paths are compared without regard to case, as Windows file names are.
    EXPECT_EQ(0, lstrcmpiW(source.c_str(), result.sources[0].c_str())) << result.sources[0];
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(result.sources[0].c_str()))
        << "the driver file is not in the package folder";
    const std::wstring target = std::wstring(system) + L"\\drivers\\" + GetParam().driverFile;
    EXPECT_EQ(0, lstrcmpiW(target.c_str(), result.targets[0].c_str())) << result.targets[0];
}

TEST_P(Inf, StagesIntoTheInfStore)
{
    WCHAR destination[MAX_PATH] = L"";
    PWSTR fileName = nullptr;
    ASSERT_TRUE(SetupCopyOEMInfW(m_path.c_str(), nullptr, SPOST_PATH, 0, destination, MAX_PATH,
                                 nullptr, &fileName))
        << GetLastError();
    WCHAR windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring store = std::wstring(windows) + L"\\inf\\";
    // Only the store's folder is compared, over the length of that prefix, because the system
    // picks the file name that follows it.
    EXPECT_EQ(0, _wcsnicmp(store.c_str(), destination, store.size())) << destination;
    WIN32_FILE_ATTRIBUTE_DATA staged = {};
    WIN32_FILE_ATTRIBUTE_DATA original = {};
    ASSERT_TRUE(GetFileAttributesExW(destination, GetFileExInfoStandard, &staged));
    ASSERT_TRUE(GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &original));
    EXPECT_EQ(original.nFileSizeLow, staged.nFileSizeLow);

    // Staging the same file again finds it in the store under the same name.
    WCHAR again[MAX_PATH] = L"";
    ASSERT_TRUE(SetupCopyOEMInfW(m_path.c_str(), nullptr, SPOST_PATH, 0, again, MAX_PATH, nullptr, nullptr));
    EXPECT_EQ(0, lstrcmpiW(destination, again));
}

INSTANTIATE_TEST_SUITE_P(Package, Inf, ::testing::ValuesIn(kInfCases),
                         [](const ::testing::TestParamInfo<InfCase>& info) {
                             // Names the runs by position, so the 32-bit entry has to stay first
                             // in kInfCases.
                             return info.index == 0 ? "x86" : "x64";
                         });

} // namespace
