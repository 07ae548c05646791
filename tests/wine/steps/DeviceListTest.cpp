// The presence test and the removals, against device entries made in the prefix's device list.
#include <gtest/gtest.h>

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "DeviceList.h"
#include "StepsTestSupport.h"
#include "VqxLayout.h"

namespace {

// Some other setup class, for devices the Media-class removal must not see.
const GUID kOtherClass = { 0x4d36e97d, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };  // System

// One device entry: its setup class, its hardware-id property as stored (bytes; empty for none)
// and its description (nullptr for none).
struct FakeDevice
{
    const char* name;   // instance id under ROOT\VQXTEST
    const GUID* classGuid;
    std::vector<BYTE> hardwareIds;
    const wchar_t* description;
};

// A hardware-id property as Windows stores it: the ids, each ended by a NUL, and one NUL more.
std::vector<BYTE> Ids(std::initializer_list<const wchar_t*> ids)
{
    // The NULs are added as single characters because appending a C string stops at its
    // terminator. The ids "A" and "BC" give A, NUL, B, C, NUL, NUL: six characters, twelve bytes.
    // An empty list gives one lone NUL.
    std::wstring text;
    for (const wchar_t* id : ids) {
        text += id;
        text += L'\0';
    }
    text += L'\0';
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(bytes, bytes + text.size() * sizeof(wchar_t));
}

// The raw bytes of a text, with no terminator, cut to cb bytes (an odd size cuts a character).
std::vector<BYTE> Unterminated(const wchar_t* text, size_t cb)
{
    // Reads cb bytes straight from the text, so cb must not exceed the text's array, terminator
    // included.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    return std::vector<BYTE>(bytes, bytes + cb);
}

const std::wstring kMi00 = vqx::kAudioInterfaceHardwareId0;
const std::wstring kMi01 = vqx::kAudioInterfaceHardwareId1;
// Carries no interface number: the mixer's prefix matches it, but the removal table expects
// neither removal to take it.
const std::wstring kComposite = std::wstring(vqx::kMixerHardwareIdPrefix) + L"&Rev_0100";

SP_DEVINFO_DATA DeviceRecord()
{
    // SetupAPI checks cbSize before it uses the record and fails the call when it is not set.
    SP_DEVINFO_DATA data = {};
    data.cbSize = sizeof(data);
    return data;
}

std::wstring InstanceId(const char* name)
{
    // Widens the name one char at a time, which is right for plain ASCII names only.
    return L"ROOT\\VQXTEST\\" + std::wstring(name, name + strlen(name));
}

std::wstring Lower(std::wstring text)
{
    // Works in place on the by-value copy, so the caller's string keeps its case.
    CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// Makes device entries in the prefix and removes what is left of them at the end.
class DeviceList : public ::testing::Test
{
protected:
    // Entries that the test already removed fail to open and are skipped. GoogleTest runs this
    // after a failed assertion too, so a broken test does not leave its registered devices to the
    // next one.
    void TearDown() override
    {
        for (const std::wstring& id : m_made) {
            HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
            SP_DEVINFO_DATA data = DeviceRecord();
            if (SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &data)) {
                SetupDiRemoveDevice(set, &data);
            }
            SetupDiDestroyDeviceInfoList(set);
        }
    }

    // The order matters: the element is created, given its properties, then registered. An
    // unregistered element goes away with its set, so only registration makes it last for the code
    // under test. A failed ASSERT here leaves Make alone, and the calling test goes on.
    void Make(const FakeDevice& device)
    {
        const std::wstring id = InstanceId(device.name);
        HDEVINFO set = SetupDiCreateDeviceInfoList(device.classGuid, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, set);
        SP_DEVINFO_DATA data = DeviceRecord();
        // With no creation flags the id is taken as the complete instance id, so two devices of
        // one name cannot exist together. That is why the second identical device in the removal
        // table has a name of its own.
        ASSERT_TRUE(SetupDiCreateDeviceInfoW(set, id.c_str(), device.classGuid, nullptr, nullptr, 0, &data))
            << device.name << ": error " << GetLastError();
        // An empty list leaves the property unset, which is a different case from a stored
        // property holding an empty id.
        if (!device.hardwareIds.empty()) {
            EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID,
                                                          device.hardwareIds.data(),
                                                          static_cast<DWORD>(device.hardwareIds.size())))
                << device.name << ": error " << GetLastError();
        }
        if (device.description) {
            // The size is in bytes and counts the terminator: "TAMAROK VQX-7100" has 16
            // characters, so 34 bytes are stored.
            EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(
                set, &data, SPDRP_DEVICEDESC, reinterpret_cast<const BYTE*>(device.description),
                static_cast<DWORD>((wcslen(device.description) + 1) * sizeof(wchar_t))));
        }
        ASSERT_TRUE(SetupDiRegisterDeviceInfo(set, &data, 0, nullptr, nullptr, nullptr))
            << device.name << ": error " << GetLastError();
        SetupDiDestroyDeviceInfoList(set);
        m_made.push_back(id);
    }

    // Asks SetupAPI for the instance id directly, without the class, hardware id or description,
    // so the answer does not rest on the matching that the tests examine.
    static bool Exists(const FakeDevice& device)
    {
        const std::wstring id = InstanceId(device.name);
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        SP_DEVINFO_DATA data = DeviceRecord();
        const bool exists = SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &data) != FALSE;
        SetupDiDestroyDeviceInfoList(set);
        return exists;
    }

    // Instance ids of the entries registered by Make, including those a test has since removed.
    std::vector<std::wstring> m_made;
};

// ---- The presence test ------------------------------------------------------------------------

struct PresenceCase
{
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<FakeDevice> devices;
    bool connected;
};

// DeviceList already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Presence : public DeviceList, public ::testing::WithParamInterface<PresenceCase>
{
};

TEST_P(Presence, IsMixerConnected)
{
    // A mixer entry already in the prefix would fail the negative cases and let the positive ones
    // pass without their own device.
    ASSERT_FALSE(IsMixerConnected()) << "the prefix holds a mixer before the test";
    for (const FakeDevice& device : GetParam().devices) {
        Make(device);
    }
    EXPECT_EQ(GetParam().connected, IsMixerConnected() != FALSE);
}

// 21 characters and a terminator, 44 bytes in all. The cases below cut it to 42 bytes (the exact
// prefix), 43 (the prefix and half a character), 40 (one character short) and 41 (20 characters
// and a half). Only the first two hold the whole prefix.
const wchar_t kPrefixOnly[] = L"USB\\Vid_2f1a&Pid_0b3c";

// The cases fix these rules: the setup class does not matter, letter case does not matter, only
// the first hardware id counts, and a fitting description without an id is not enough.
// "other_device" differs from the mixer in the last digit of its product id alone.
const PresenceCase kPresenceCases[] = {
    { "nothing", {}, false },
    { "composite", { { "composite", &kOtherClass, Ids({ kComposite.c_str() }), L"USB Composite Device" } }, true },
    { "interface", { { "mi00", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), nullptr } }, true },
    { "lower_case", { { "lower", &kOtherClass, Ids({ Lower(kComposite).c_str() }), nullptr } }, true },
    { "upper_case", { { "upper", &kOtherClass, Ids({ L"USB\\VID_2F1A&PID_0B3C&REV_0100" }), nullptr } }, true },
    { "no_hardware_id", { { "noid", &kOtherClass, {}, L"TAMAROK VQX-7100" } }, false },
    { "other_device", { { "other", &kOtherClass, Ids({ L"USB\\Vid_2f1a&Pid_0b3d&Rev_0100" }), nullptr } }, false },
    { "mixer_as_second_id", { { "second", &kOtherClass, Ids({ L"USB\\Class_01", kComposite.c_str() }), nullptr } }, false },
    { "beside_others",
      { { "noid", &kOtherClass, {}, nullptr },
        { "other", &kOtherClass, Ids({ L"PCI\\VEN_8086&DEV_1234" }), nullptr },
        { "mi01", &vqx::kMediaClassGuid, Ids({ kMi01.c_str() }), nullptr } }, true },
    // The stored property need not end in NULs, nor be a whole number of characters: the
    // prefix is compared over what is there, and no further.
    { "unterminated_prefix", { { "exact", &kOtherClass, Unterminated(kPrefixOnly, sizeof(kPrefixOnly) - 2), nullptr } }, true },
    { "unterminated_odd_size", { { "odd", &kOtherClass, Unterminated(kPrefixOnly, sizeof(kPrefixOnly) - 1), nullptr } }, true },
    { "unterminated_short", { { "short", &kOtherClass, Unterminated(kPrefixOnly, sizeof(kPrefixOnly) - 4), nullptr } }, false },
    { "unterminated_short_odd", { { "shortodd", &kOtherClass, Unterminated(kPrefixOnly, sizeof(kPrefixOnly) - 3), nullptr } }, false },
};

INSTANTIATE_TEST_SUITE_P(Devices, Presence, ::testing::ValuesIn(kPresenceCases),
                         [](const ::testing::TestParamInfo<PresenceCase>& info) {
                             // Gives readable names such as
                             // Devices/Presence.IsMixerConnected/composite in place of an index.
                             return std::string(info.param.name);
                         });

// ---- The removals -----------------------------------------------------------------------------

// Every kind of device entry the removals must tell apart, and which routine takes which.
struct RemovalDevice
{
    FakeDevice device;
    bool byIdAndDescription;  // taken by RemoveDevicesByIdAndDescription(MI_00, "TAMAROK VQX-7100")
    bool audioInterfaces;     // taken by RemoveAudioInterfaceDevices
};

// The two flags differ where the rules differ. The first removal ignores the class but wants the
// MI_00 id and the whole description in its exact case, so one trailing space spares a device. The
// second ignores the description but wants the Media class and MI_00 or MI_01. Both ignore the
// case of the id and look at the first id only.
std::vector<RemovalDevice> RemovalDevices()
{
    const wchar_t* desc = vqx::kDeviceDescription;
    return {
        { { "media_mi00", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), desc }, true, true },
        { { "media_mi00_again", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), desc }, true, true },
        { { "media_mi00_lower_id", &vqx::kMediaClassGuid, Ids({ Lower(kMi00).c_str() }), desc }, true, true },
        { { "media_mi00_lower_desc", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), L"tamarok vqx-7100" }, false, true },
        { { "media_mi00_longer_desc", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), L"TAMAROK VQX-7100 " }, false, true },
        { { "media_mi00_no_desc", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), nullptr }, false, true },
        { { "media_mi01", &vqx::kMediaClassGuid, Ids({ kMi01.c_str() }), desc }, false, true },
        { { "other_mi00", &kOtherClass, Ids({ kMi00.c_str() }), desc }, true, false },
        { { "other_mi01", &kOtherClass, Ids({ kMi01.c_str() }), desc }, false, false },
        { { "media_composite", &vqx::kMediaClassGuid, Ids({ kComposite.c_str() }), desc }, false, false },
        { { "media_mi02", &vqx::kMediaClassGuid, Ids({ L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_02" }), desc }, false, false },
        { { "media_second_id", &vqx::kMediaClassGuid, Ids({ L"USB\\Class_01", kMi00.c_str() }), desc }, false, false },
        { { "media_no_id", &vqx::kMediaClassGuid, {}, desc }, false, false },
        { { "media_other", &vqx::kMediaClassGuid, Ids({ L"USB\\Vid_1234&Pid_5678&MI_00" }), desc }, false, false },
    };
}

TEST_F(DeviceList, RemoveDevicesByIdAndDescriptionTakesTheExactDescriptionOnly)
{
    const auto devices = RemovalDevices();
    // The whole table is in place before the call, so one pass must take several matches and step
    // over the entries between them.
    for (const RemovalDevice& entry : devices) {
        Make(entry.device);
    }
    EXPECT_TRUE(RemoveDevicesByIdAndDescription(nullptr, nullptr, vqx::kAudioInterfaceHardwareId0,
                                                vqx::kDeviceDescription));
    for (const RemovalDevice& entry : devices) {
        EXPECT_EQ(!entry.byIdAndDescription, Exists(entry.device)) << entry.device.name;
    }
}

TEST_F(DeviceList, RemoveAudioInterfaceDevicesTakesBothInterfacesOfTheMediaClass)
{
    const auto devices = RemovalDevices();
    for (const RemovalDevice& entry : devices) {
        Make(entry.device);
    }
    EXPECT_TRUE(RemoveAudioInterfaceDevices());
    for (const RemovalDevice& entry : devices) {
        // A taken device must be gone and any other must still be there, so removing too much
        // fails as surely as removing too little.
        EXPECT_EQ(!entry.audioInterfaces, Exists(entry.device)) << entry.device.name;
    }
}

TEST_F(DeviceList, HardwareIdStartsWithComparesTheFirstIdOverThePrefix)
{
    // The stored id is in lower case while the prefixes passed below are not, so the matches also
    // show that case is ignored.
    Make({ "probe", &kOtherClass, Ids({ Lower(kMi00).c_str(), L"USB\\Class_01" }), nullptr });
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA data = DeviceRecord();
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, L"ROOT\\VQXTEST\\probe", nullptr, 0, &data));
    EXPECT_TRUE(HardwareIdStartsWith(set, &data, vqx::kMixerHardwareIdPrefix));
    EXPECT_TRUE(HardwareIdStartsWith(set, &data, vqx::kAudioInterfaceHardwareId0));
    EXPECT_FALSE(HardwareIdStartsWith(set, &data, vqx::kAudioInterfaceHardwareId1));
    // This id is stored, but in second place, so it must not match.
    EXPECT_FALSE(HardwareIdStartsWith(set, &data, L"USB\\Class_01"));
    EXPECT_FALSE(HardwareIdStartsWith(set, &data, (kMi00 + L"\\extra").c_str())) << "longer than the id";
    SetupDiDestroyDeviceInfoList(set);
}

// An unexpected error while a hardware id is read: the presence test gives up with "not plugged
// in", and the removals take no device whose id they could not read.
BOOL WINAPI PropertyReadFails(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD)
{
    // A general failure, unlike the errors SetupAPI gives for a buffer that is too small or a
    // property that is not there, which are ordinary answers while reading ids.
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

TEST_F(DeviceList, AnUnreadableHardwareIdMatchesNothing)
{
    // Class, id and description suit both removals, so only the failed read can spare this entry.
    const FakeDevice mixer = { "unreadable", &vqx::kMediaClassGuid, Ids({ kMi00.c_str() }), vqx::kDeviceDescription };
    Make(mixer);
    // Shows that the entry is found while reads work; without this the later "not connected" would
    // prove nothing.
    ASSERT_TRUE(IsMixerConnected());
    {
        ImportPatch patch("setupapi.dll", "SetupDiGetDeviceRegistryPropertyW",
                          reinterpret_cast<void*>(PropertyReadFails));
        ASSERT_TRUE(patch.patched());
        EXPECT_FALSE(IsMixerConnected());
        // TRUE here does not mean that a device was removed: passing over an unreadable entry
        // still counts as success.
        EXPECT_TRUE(RemoveDevicesByIdAndDescription(nullptr, nullptr, vqx::kAudioInterfaceHardwareId0,
                                                    vqx::kDeviceDescription));
        EXPECT_TRUE(RemoveAudioInterfaceDevices());
    }
    EXPECT_TRUE(Exists(mixer));
}

} // namespace
