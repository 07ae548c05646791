/*
 * settings_test.cpp - the device settings from the mixer's hardware key.
 */
#include "startup_fixture.h"

#include <functional>
#include <ostream>
#include <vector>

namespace
{

// One row of the table: Arrange prepares the device's registry before the driver sees it, and the
// three numbers are what the adapter must report after a start that succeeds.
struct SettingsCase
{
    // Becomes the tail of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* Name;
    std::function<void(PDEVICE_OBJECT Pdo)> Arrange;
    // The count in force after the start's own checks, which can differ from the stored one: a
    // stored 16 ends as 3.
    ULONG MaxChannel;
    ULONG InterfaceNumber;
    ULONG AlternateSetting;
};

// Test names carry the case name, not the bytes of the case.
inline void PrintTo(const SettingsCase& Case, std::ostream* pStream)
{
    *pStream << Case.Name;
}

void SetDword(PDEVICE_OBJECT Pdo, const wchar_t* Name, ULONG Value)
{
    hostkm::SetDeviceRegistryDword(Pdo, Name, Value);
}

std::vector<SettingsCase> Cases()
{
    return {
        {"NoValues", [](PDEVICE_OBJECT) {}, 3, 1, 2},
        {"ValuesRead",
         [](PDEVICE_OBJECT Pdo) {
             SetDword(Pdo, L"MaxChannel", 4);
             SetDword(Pdo, L"InterfaceNo", 7);
             SetDword(Pdo, L"AlternateSettingNo", 9);
         },
         4, 7, 9},
        {"LongerThanFourBytesIgnored",
         [](PDEVICE_OBJECT Pdo) {
             // Eight bytes here and five below: five is the shortest length over the limit, so a
             // check that is off by one shows up. The value 5 differs from both defaults, 3 and 1.
             const ULONGLONG ullValue = 5;
             hostkm::SetDeviceRegistryValue(Pdo, L"MaxChannel", REG_BINARY, &ullValue, sizeof(ullValue));
             hostkm::SetDeviceRegistryValue(Pdo, L"InterfaceNo", REG_BINARY, &ullValue, 5);
         },
         3, 1, 2},
        {"ShortValueWidened",
         [](PDEVICE_OBJECT Pdo) {
             // A single byte must come back as the whole number 3, with nothing stray in the upper
             // bytes. As 3 differs from the default 2, the result also proves that the value was
             // read.
             const UCHAR ucValue = 3;
             hostkm::SetDeviceRegistryValue(Pdo, L"AlternateSettingNo", REG_BINARY, &ucValue, 1);
         },
         3, 1, 3},
        {"UnreadableValueKeepsDefault",
         [](PDEVICE_OBJECT Pdo) {
             SetDword(Pdo, L"MaxChannel", 5);
             hostkm::FailDeviceRegistryValue(Pdo, L"MaxChannel", STATUS_INSUFFICIENT_RESOURCES);
         },
         3, 1, 2},
        {"KeyThatCannotBeOpened",
         [](PDEVICE_OBJECT Pdo) {
             SetDword(Pdo, L"MaxChannel", 5);
             hostkm::FailDeviceRegistryKey(Pdo, STATUS_OBJECT_NAME_NOT_FOUND);
         },
         3, 1, 2},
        // Interface numbers are bytes: a wider value names no interface (and -1 not every one).
        {"InterfaceNumberBeyondAByte", [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"InterfaceNo", 0x101); },
         3, 0x101, 2},
        {"InterfaceNumberAllOnes",
         [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"InterfaceNo", 0xFFFFFFFF); }, 3, 0xFFFFFFFF, 2},
        // Channel counts the frame or the buffers cannot hold are ignored.
        {"MaxChannelZero", [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"MaxChannel", 0); }, 3, 1, 2},
        {"MaxChannelTwo", [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"MaxChannel", 2); }, 3, 1, 2},
        // Sixteen is read, but the mixer's pipe cannot carry it: the start falls back to three.
        {"MaxChannelSixteen", [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"MaxChannel", 16); }, 3, 1, 2},
        {"MaxChannelSeventeen", [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"MaxChannel", 17); }, 3, 1, 2},
        {"MaxChannelHuge", [](PDEVICE_OBJECT Pdo) { SetDword(Pdo, L"MaxChannel", 0xFFFFFFFF); }, 3, 1, 2},
    };
}

class SettingsTest : public StartupTest, public ::testing::WithParamInterface<SettingsCase>
{
};

} // namespace

TEST_P(SettingsTest, ReadOnceAtInit)
{
    const SettingsCase& Case = GetParam();
    hostkm::VirtualMixer& Mixer = NewMixer();
    // The settings are read while the device is added and started, so the registry has to be
    // arranged before that.
    Case.Arrange(Mixer.DeviceObject());
    PDEVICE_OBJECT pFdo = AddAndStart(Mixer);

    CAdapterCommon* pAdapter = AdapterOf(pFdo);
    ASSERT_NE(nullptr, pAdapter);
    EXPECT_EQ(Case.MaxChannel, pAdapter->MaxChannel());
    EXPECT_EQ(Case.InterfaceNumber, pAdapter->InterfaceNumber());
    EXPECT_EQ(Case.AlternateSetting, pAdapter->AlternateSetting());
    // The buffer follows the channel count in force: 3 channels give 8640 bytes, 4 give 11520.
    EXPECT_EQ(Case.MaxChannel * 2880, pAdapter->TransferBufferSize());

    // The configuration selected the interface the settings name, when the device has it.
    const auto Selects = Mixer.RequestsOf(hostkm::MixerRequest::SelectConfiguration);
    ASSERT_EQ(1u, Selects.size());
    // The standard mixer has settings 2 and 3 on interface 1. For a pair such as 7 and 9 the
    // configuration is still selected, but with no interface in the request, and the start
    // succeeds.
    const bool bKnown =
        Case.InterfaceNumber == 1 && (Case.AlternateSetting == 2 || Case.AlternateSetting == 3);
    EXPECT_EQ(bKnown ? 1u : 0u, Selects[0].InterfaceCount);
    if (bKnown)
    {
        EXPECT_EQ(1, Selects[0].InterfaceNumber);
        EXPECT_EQ(Case.AlternateSetting, Selects[0].AlternateSetting);
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, SettingsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SettingsCase>& Info) {
                             return std::string(Info.param.Name);
                         });
