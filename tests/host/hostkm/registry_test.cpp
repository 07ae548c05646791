/*
 * registry_test.cpp - the device hardware key: opening, reading values, closing.
 */
#include <hostkm/test.h>

namespace
{

using namespace hostkm;

// Reads values from a simulated device's hardware key the way a driver does: open a handle for the
// physical device, query by name, close. SetUp creates the device, the tests put values or
// failures on it, and Open hands out a key that the caller must close. The checks cover what is
// written to the buffer for each length, which status a failure gives, and how a handle left open
// or closed twice is reported.
class RegistryTest : public test::KernelTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, before the device is created.
        KernelTest::SetUp();
        m_pdo = CreatePhysicalDevice();
    }

    HANDLE Open()
    {
        HANDLE key = nullptr;
        EXPECT_EQ(IoOpenDeviceRegistryKey(m_pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key),
                  STATUS_SUCCESS);
        return key;
    }

    PDEVICE_OBJECT m_pdo = nullptr;
};

// A buffer with room for a KEY_VALUE_PARTIAL_INFORMATION and some data.
union PartialBuffer {
    KEY_VALUE_PARTIAL_INFORMATION info;
    // The same storage seen as bytes, so that tests can look at single offsets. The fixed part
    // takes the first 12 bytes and the data starts at offset 12.
    UCHAR bytes[64];
};

TEST_F(RegistryTest, PartialInformationFollowsTheBufferSize)
{
    SetDeviceRegistryDword(m_pdo, L"MaxChannel", 5);
    const ULONGLONG wide = 0x1122334455667788ull;
    SetDeviceRegistryValue(m_pdo, L"Wide", REG_QWORD, &wide, sizeof(wide));
    // The full size is 12 bytes of fixed part plus the data: 16 for a DWORD, 20 for the QWORD. At
    // least 12 bytes but less than the full size gives an overflow with the fixed part written; 11
    // or 0 bytes is too small and writes nothing. The needed size is returned in both cases, but
    // not for a missing value.
    struct Case
    {
        const wchar_t* name;
        ULONG length;
        NTSTATUS status;
        ULONG resultLength;
        bool fixedPartWritten;
    } cases[] = {
        {L"MaxChannel", 16, STATUS_SUCCESS, 16, true},
        {L"maxchannel", 20, STATUS_SUCCESS, 16, true}, // names ignore case
        {L"MaxChannel", 15, STATUS_BUFFER_OVERFLOW, 16, true},
        {L"MaxChannel", 11, STATUS_BUFFER_TOO_SMALL, 16, false},
        {L"MaxChannel", 0, STATUS_BUFFER_TOO_SMALL, 16, false},
        {L"Wide", 16, STATUS_BUFFER_OVERFLOW, 20, true},
        {L"Missing", 16, STATUS_OBJECT_NAME_NOT_FOUND, 0xFFFF, false},
    };
    HANDLE key = Open();
    for (const Case& c : cases)
    {
        PartialBuffer buffer;
        // The fill pattern makes untouched bytes recognisable in the checks below.
        memset(&buffer, 0xEE, sizeof(buffer));
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, c.name);
        // A starting value that no row needs as a size, so the missing value can be seen to leave
        // it alone.
        ULONG resultLength = 0xFFFF;
        // Length 0 goes with a null buffer, the usual way to ask for the needed size.
        EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation,
                                  c.length ? &buffer : nullptr, c.length, &resultLength),
                  c.status)
            << "length " << c.length;
        EXPECT_EQ(resultLength, c.resultLength) << "length " << c.length;
        if (c.fixedPartWritten)
        {
            EXPECT_EQ(buffer.info.TitleIndex, 0u);
        }
        else
        {
            EXPECT_EQ(buffer.info.TitleIndex, 0xEEEEEEEEu);
        }
        if (c.status == STATUS_SUCCESS)
        {
            EXPECT_EQ(buffer.info.Type, static_cast<ULONG>(REG_DWORD));
            EXPECT_EQ(buffer.info.DataLength, 4u);
            EXPECT_EQ(*reinterpret_cast<ULONG*>(buffer.info.Data), 5u);
            // Offset 16 is the first byte after the DWORD. The row with 20 bytes has room there,
            // so this catches a write past the data.
            EXPECT_EQ(buffer.bytes[16], 0xEE); // nothing beyond the data
        }
        if (c.status == STATUS_BUFFER_OVERFLOW)
        {
            // Offset 12 is the first data byte: data that does not fit whole is not copied in
            // part.
            EXPECT_EQ(buffer.bytes[12], 0xEE); // the fixed part only
        }
    }
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(RegistryTest, OpeningFailsForOtherDeviceObjectsAndOnDemand)
{
    PDRIVER_OBJECT driver = CreateDriverObject(L"func");
    // A function device object, not a physical one, and so without a hardware key to open.
    PDEVICE_OBJECT fdo = CreateDeviceObject(driver, 0, false);
    HANDLE key = nullptr;
    EXPECT_EQ(IoOpenDeviceRegistryKey(fdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(IoOpenDeviceRegistryKey(m_pdo, 0, KEY_READ, &key), STATUS_INVALID_PARAMETER);

    FailDeviceRegistryKey(m_pdo, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(IoOpenDeviceRegistryKey(m_pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // STATUS_SUCCESS lifts the failure again, so the next open works.
    FailDeviceRegistryKey(m_pdo, STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(Open()), STATUS_SUCCESS);
    // Failed opens leave no handle behind, and the one that succeeded has been closed.
    EXPECT_EQ(OpenHandleCount(), 0u);
}

TEST_F(RegistryTest, AValueMadeUnreadableFailsWithTheGivenStatus)
{
    SetDeviceRegistryDword(m_pdo, L"InterfaceNo", 1);
    // The value exists, so the status seen later comes from the injected failure. It affects only
    // this value: the key itself still opens.
    FailDeviceRegistryValue(m_pdo, L"InterfaceNo", STATUS_INSUFFICIENT_RESOURCES);
    HANDLE key = Open();
    PartialBuffer buffer;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, L"InterfaceNo");
    ULONG resultLength;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, &buffer, sizeof(buffer),
                              &resultLength),
              STATUS_INSUFFICIENT_RESOURCES);
    ZwClose(key);
}

TEST_F(RegistryTest, HandlesLeftOpenAndBadClosesAreReported)
{
    HANDLE key = Open();
    // One recorder spans both steps, first the leak found by the check and then the close of a
    // handle that is no longer open.
    test::ViolationRecorder recorder;
    EXPECT_EQ(CheckEndOfTest(), 1u);
    EXPECT_TRUE(recorder.Saw(ViolationKind::Leak, "registry handle")) << recorder.Summary();
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE); // the check closed it
    EXPECT_TRUE(recorder.Saw(ViolationKind::Registry, "not an open handle")) << recorder.Summary();
}

} // namespace
