// The ASIO driver library, registered the way the installer registers it and created the way
// the settings program creates it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <string.h>

#include <string>

#include "AsioSettings.h"
#include "TestEnvironment.h"
#include "VqxAsioLibrary.h"
#include "VqxLayout.h"
#include "VqxRegistry.h"

namespace {

// Exercises the driver library through COM as a host would, with the real registration in place.
// The suite's setup copies and registers the library once, and each test then starts with COM
// initialized and the per-user settings key removed. Tests create the object, call its interface,
// and finish by releasing it, often checking that the count reaches zero. Whether the driver
// counts as in use is asked from a second process, because the mark is a named mutex other
// programs look for. The last tests call the library's exported functions directly.
class Asio : public ::testing::Test
{
protected:
    // Copies the library into the 32-bit System32 folder and writes the COM class and the ASIO
    // driver entry, as a 32-bit installer does.
    static void SetUpTestSuite()
    {
        WCHAR windows[MAX_PATH];
        GetWindowsDirectoryW(windows, MAX_PATH);
        std::wstring target = std::wstring(windows) + vqx::kAsioLibrarySuffix;
        const std::wstring source = PackageDir() + L"\\" + vqx::kAsioLibraryFile;
        // A failure is only remembered here; SetUp then reports it in every test of the suite. The
        // && chain below skips the registry once a step has failed.
        s_registered = CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
        // Done after the copy, so the file is created with the original spelling and only the
        // registered path is in lower case.
        CharLowerW(&target[0]);

        const std::wstring classKey = std::wstring(vqx::kClsidKey) + L"\\" + vqx::kAsioClassIdText;
        const std::wstring serverKey = classKey + L"\\" + vqx::kInprocServer32Key;
        s_registered = s_registered &&
            WriteRegString(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr, vqx::kAsioDescription) &&
            WriteRegString(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr, target.c_str()) &&
            WriteRegString(HKEY_CLASSES_ROOT, serverKey.c_str(), vqx::kValueThreadingModel,
                           vqx::kAsioThreadingModel) &&
            WriteRegString(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioClsid,
                           vqx::kAsioClassIdText) &&
            WriteRegString(HKEY_LOCAL_MACHINE, vqx::kAsioDriverKey, vqx::kValueAsioDescription,
                           vqx::kAsioDescription);
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_registered) << "could not install and register the library";
        // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this
        // thread; that too has to be balanced by the call in TearDown.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // The result is ignored because the key is usually absent. Removing it keeps one test's
        // settings from reaching the next.
        RegDeleteTreeW(HKEY_CURRENT_USER, vqx::kAsioSettingsKey);
    }

    void TearDown() override { CoUninitialize(); }

    // Goes through the registration, so COM loads the copy in the Windows folder and not the one
    // in the package. The caller owns the returned reference.
    static HRESULT Create(IAsioDriver** ppDriver)
    {
        // The class id doubles as the interface id, as ASIO hosts and the settings program ask.
        return CoCreateInstance(vqx::kAsioClassId, nullptr, CLSCTX_INPROC_SERVER, vqx::kAsioClassId,
                                reinterpret_cast<void**>(ppDriver));
    }

    // Whether another process, opening the mutex as the settings program does, finds the driver
    // in use: this program run again with only the probe below.
    enum class InUse { No, Yes, ProbeFailed };
    // Exit code 10 means Yes and 11 means No. Everything else is ProbeFailed, including the 0 or 1
    // gtest itself would return if the probe did not run to its end, so a broken probe cannot pass
    // for an answer.
    static InUse InUseSeenFromAnotherProcess()
    {
        WCHAR exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The probe has the DISABLED_ prefix to stay out of normal runs, hence the extra switch.
        // The filter selects no test of the Asio suite, so the child does not run that suite's
        // setup and leaves the registered library alone.
        std::wstring commandLine = std::wstring(L"\"") + exe +
            L"\" --gtest_also_run_disabled_tests --gtest_filter=AsioProbe.DISABLED_OpenInUseMutex";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        // Handles are not inherited, so the child can reach the mutex by its name only.
        if (!CreateProcessW(exe, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            return InUse::ProbeFailed;
        }
        DWORD exitCode = 0;
        // The exit code is read only after the process has ended within 30 seconds; before that it
        // would be a placeholder for a running process.
        const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0 &&
                           GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (!ended) {
            return InUse::ProbeFailed;
        }
        return exitCode == kProbeInUse ? InUse::Yes : exitCode == kProbeFree ? InUse::No
                                                                             : InUse::ProbeFailed;
    }

    // Reads the raw registry value, where LoadAsioSettings replaces values out of range; tests use
    // it to see what is really stored.
    static bool ReadSetting(LPCWSTR name, DWORD* pValue)
    {
        return ReadRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, name, pValue) != FALSE;
    }

    static bool s_registered;

public:
    // Public because the probe is a plain test outside this fixture and needs the same two codes.
    static constexpr DWORD kProbeInUse = 10;
    static constexpr DWORD kProbeFree = 11;
};

bool Asio::s_registered = false;

// The probe's half of InUseSeenFromAnotherProcess; its exit code is the answer.
TEST(AsioProbe, DISABLED_OpenInUseMutex)
{
    // Opens and does not create: creating the mutex would make the probe itself the reason it
    // exists.
    HANDLE hMutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, vqx::kAsioInUseMutex);
    const DWORD error = GetLastError();
    if (hMutex) {
        CloseHandle(hMutex);
        // Leaves at once, before gtest can finish and set an exit code of its own.
        ExitProcess(Asio::kProbeInUse);
    }
    // Only a missing mutex counts as free. Another error, such as denied access, ends with 1 and
    // is reported as a failed probe.
    ExitProcess(error == ERROR_FILE_NOT_FOUND ? Asio::kProbeFree : 1);
}

// Calls an interface slot the way an ASIO host compiled for 32-bit Windows does, independently
// of how this program declares the interface: the object in ECX, one argument pushed, the callee
// expected to pop it. Reports the slot's answer and how far the stack pointer moved.
long CallSlotAsHost(void* pObject, unsigned slot, void* argument, long* pStackMoved)
{
    // The object's first pointer leads to its table of functions, and the slot is an index into
    // that table.
    void* const pfn = (*static_cast<void***>(pObject))[slot];
    long result;
    long moved;
    // A separate variable because ECX is both input and output here: the called function may
    // change it, and the compiler has to know.
    void* object = pObject;
    // ESI keeps the stack pointer from before the push, and called functions preserve it. With the
    // stack at 0x1000, the push moves it to 0x0FFC; a callee that pops its argument returns at
    // 0x1000 and the difference is 0, one that does not gives -4. The last move restores the stack
    // in either case, so a wrong convention is reported instead of crashing the test.
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[argument]\n\t"
        "call *%[pfn]\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%esi, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=d"(moved), "+c"(object)
        : [pfn] "b"(pfn), [argument] "D"(argument)
        : "esi", "memory", "cc");
    *pStackMoved = moved;
    return result;
}

TEST_F(Asio, CreationMakesThePerUserKeyWithDefaultsAndTakesNoMutex)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    ASSERT_NE(nullptr, pDriver);

    // The starting values 0 and 99 are both outside the accepted ranges, so a read that stored
    // nothing cannot pass for a default.
    DWORD blockNum = 0;
    DWORD bitResolution = 99;
    EXPECT_TRUE(ReadSetting(vqx::kValueBlockNum, &blockNum));
    EXPECT_TRUE(ReadSetting(vqx::kValueBitResolution, &bitResolution));
    EXPECT_EQ(vqx::kBlockNumDefault, blockNum);
    EXPECT_EQ(vqx::kBitResolutionDefault, bitResolution);
    EXPECT_EQ(InUse::No, InUseSeenFromAnotherProcess())
        << "creating the object alone must not mark the driver in use";

    // A count of zero shows that creation handed out exactly one reference.
    EXPECT_EQ(0u, pDriver->Release());
}

TEST_F(Asio, InUseFromInitUntilTheLastRelease)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    // init answers 1 for success, unlike most other calls, which return an error code.
    EXPECT_EQ(1, pDriver->init(nullptr));
    EXPECT_EQ(InUse::Yes, InUseSeenFromAnotherProcess());
    EXPECT_EQ(1, pDriver->init(nullptr)) << "a second init";
    EXPECT_EQ(vqx::kAseOk, pDriver->stop());
    EXPECT_EQ(InUse::Yes, InUseSeenFromAnotherProcess()) << "still used until released";

    // This pair brings the count to two and back to one; the mark must follow the last release and
    // not simply any release.
    pDriver->AddRef();
    pDriver->Release();
    EXPECT_EQ(InUse::Yes, InUseSeenFromAnotherProcess()) << "a reference is left";
    EXPECT_EQ(0u, pDriver->Release());
    // A named mutex exists as long as one handle to it is open. If the second init had opened
    // another handle that was not closed, the probe would still find it here.
    EXPECT_EQ(InUse::No, InUseSeenFromAnotherProcess()) << "left marked in use (a leaked handle?)";
}

TEST_F(Asio, HostCallsWithTheirConventionAndAnyWindowHandle)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    char name[64] = {};
    char message[160] = {};
    // Slots 0 to 2 belong to IUnknown, so init is slot 3. The expected result -1 means "do not
    // compare", for functions that return nothing and leave an arbitrary value in the register.
    struct { unsigned slot; void* argument; long result; } cases[] = {
        { 3, reinterpret_cast<void*>(0x12345678), 1 },  // init with a handle that is no pointer
        { 3, nullptr, 1 },
        { 4, name, -1 },                                // getDriverName: result not looked at
        { 6, message, -1 },                             // getErrorMessage
    };
    for (const auto& c : cases) {
        // Starts at a value other than 0, so the check below cannot succeed by accident.
        long moved = 99;
        const long result = CallSlotAsHost(pDriver, c.slot, c.argument, &moved);
        if (c.result != -1) {
            EXPECT_EQ(c.result, result) << "slot " << c.slot;
        }
        EXPECT_EQ(0, moved) << "slot " << c.slot << " must pop its argument";
    }
    EXPECT_STREQ("TAMAROK VQX-7100 ASIO", name);
    EXPECT_NE('\0', message[0]);
    // Shows that init, reached through the raw slot, really took effect.
    EXPECT_EQ(InUse::Yes, InUseSeenFromAnotherProcess());
    EXPECT_EQ(0u, pDriver->Release());
}

TEST_F(Asio, TextsStayWithinTheHostsBuffers)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    ASSERT_EQ(1, pDriver->init(nullptr));
    long channels[2];
    // Provokes a failure on purpose, so that getErrorMessage has something to report.
    const long answer = pDriver->getChannels(&channels[0], &channels[1]);  // leaves an error behind
    EXPECT_EQ(vqx::kAseNotPresent, answer);

    struct { const char* what; size_t size; void (IAsioDriver::*get)(char*); } cases[] = {
        { "getDriverName", vqx::kAsioDriverNameSize, &IAsioDriver::getDriverName },
        { "getErrorMessage", vqx::kAsioErrorMessageSize, &IAsioDriver::getErrorMessage },
    };
    for (const auto& c : cases) {
        char buffer[512];
        // The filler makes any byte written beyond the permitted size visible in the loop below.
        memset(buffer, 0x5A, sizeof(buffer));
        (pDriver->*c.get)(buffer);
        // The search covers only the permitted size, so the terminating NUL has to fit inside it.
        // A NUL at the very first byte means the text is empty, which is refused as well.
        const void* pEnd = memchr(buffer, '\0', c.size);
        EXPECT_NE(nullptr, pEnd) << c.what << ": no NUL within " << c.size << " bytes";
        EXPECT_NE(buffer, pEnd) << c.what << ": empty";
        for (size_t i = c.size; i < sizeof(buffer); ++i) {
            // ASSERT ends the test at the first stray byte instead of printing a failure for each
            // one after it.
            ASSERT_EQ(0x5A, static_cast<unsigned char>(buffer[i])) << c.what << " wrote byte " << i;
        }
        (pDriver->*c.get)(nullptr);  // nothing to write to: nothing happens
    }
    EXPECT_EQ(1, pDriver->getDriverVersion());
    EXPECT_EQ(0u, pDriver->Release());
}

TEST_F(Asio, ReportsTheStoredBufferSizeWithTheirRanges)
{
    // Accepted are block numbers 1 to 64 and bit resolutions 0 and 1. Each value is judged on its
    // own: 65 with 1 becomes 4 with 1, while 0 with 2 becomes 4 with 0.
    struct { DWORD blockNum; DWORD bitResolution; DWORD expectBlockNum; DWORD expectBitResolution; } cases[] = {
        { 1, 0, 1, 0 }, { 64, 1, 64, 1 }, { 16, 1, 16, 1 },
        { 0, 2, 4, 0 }, { 65, 1, 4, 1 }, { 0xFFFFFFFF, 0xFFFFFFFF, 4, 0 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBlockNum, c.blockNum));
        ASSERT_TRUE(WriteRegDword(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBitResolution, c.bitResolution));
        // Checks the settings code linked into this program first, then the library's answer for
        // the same stored values, since both must apply the same ranges.
        const vqx::AsioSettings settings = LoadAsioSettings();
        EXPECT_EQ(c.expectBlockNum, settings.blockNum) << c.blockNum;
        EXPECT_EQ(c.expectBitResolution, settings.bitResolution) << c.bitResolution;

        IAsioDriver* pDriver = nullptr;
        ASSERT_EQ(S_OK, Create(&pDriver));
        ASSERT_EQ(1, pDriver->init(nullptr));
        long sizes[4] = { -1, -1, -1, -1 };
        EXPECT_EQ(vqx::kAseOk, pDriver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]));
        // One block is 64 samples, so a stored 16 gives 1024 and a refused 65 gives 4 * 64 = 256.
        // Minimum, maximum and preferred size are equal, which is why the granularity is 0.
        const long samples = static_cast<long>(c.expectBlockNum * 64);
        EXPECT_EQ(samples, sizes[0]) << c.blockNum;
        EXPECT_EQ(samples, sizes[1]) << c.blockNum;
        EXPECT_EQ(samples, sizes[2]) << c.blockNum;
        EXPECT_EQ(0, sizes[3]) << c.blockNum;
        pDriver->Release();

        DWORD stored = 0;
        EXPECT_TRUE(ReadSetting(vqx::kValueBlockNum, &stored));
        EXPECT_EQ(c.blockNum, stored) << "the library does not rewrite what the user stored";
    }
}

TEST_F(Asio, AnExistingKeyWithoutValuesGivesDefaultsAndIsLeftAsItIs)
{
    // Stores the number as text, which creates the key but gives the value the wrong type. It must
    // count as missing: the sizes below follow the default and not the 8.
    ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, vqx::kAsioSettingsKey, vqx::kValueBlockNum, L"8"));
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    const vqx::AsioSettings settings = LoadAsioSettings();
    EXPECT_EQ(vqx::kBlockNumDefault, settings.blockNum);
    EXPECT_EQ(vqx::kBitResolutionDefault, settings.bitResolution);
    long sizes[4] = {};
    EXPECT_EQ(vqx::kAseOk, pDriver->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]));
    EXPECT_EQ(static_cast<long>(vqx::kBlockNumDefault * 64), sizes[2]);
    pDriver->Release();
    DWORD value = 0;
    // The defaults are written only when the library creates the key itself; here the key existed,
    // so the missing value stays missing.
    EXPECT_FALSE(ReadSetting(vqx::kValueBitResolution, &value));
}

// Without an audio path every audio request is refused as not present, and a missing pointer is
// refused before anything is written.
TEST_F(Asio, AudioRequestsAreRefusedAndMissingPointersNeverWritten)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    ASSERT_EQ(1, pDriver->init(nullptr));
    // The 7s are markers: the loop checks them after every call, so a refused request that still
    // wrote a result is noticed.
    long a = 7;
    long b = 7;
    long c = 7;
    double rate = 7.0;
    char opaque[64];
    // Lambdas without captures convert to plain function pointers, which gives calls with
    // different parameters one common form. disposeBuffers differs from its neighbours in
    // answering with an invalid mode, as no buffers were ever created.
    struct { const char* what; long expected; long (*call)(IAsioDriver*, long*, long*, long*, double*, void*); } cases[] = {
        { "start", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->start(); } },
        { "getLatencies", vqx::kAseNotPresent, [](IAsioDriver* p, long* x, long* y, long*, double*, void*) { return p->getLatencies(x, y); } },
        { "canSampleRate", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->canSampleRate(48000.0); } },
        { "setSampleRate", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->setSampleRate(44100.0); } },
        { "getSampleRate", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double* r, void*) { return p->getSampleRate(r); } },
        { "setClockSource", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->setClockSource(0); } },
        { "getSamplePosition", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->getSamplePosition(o, o); } },
        { "getChannelInfo", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->getChannelInfo(o); } },
        { "createBuffers", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->createBuffers(o, 2, 256, o); } },
        { "disposeBuffers", vqx::kAseInvalidMode, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->disposeBuffers(); } },
        { "controlPanel", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->controlPanel(); } },
        { "future", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->future(1, o); } },
        { "outputReady", vqx::kAseNotPresent, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->outputReady(); } },
        { "getLatencies(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long* x, long*, long*, double*, void*) { return p->getLatencies(x, nullptr); } },
        { "getChannels(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long*, long* y, long*, double*, void*) { return p->getChannels(nullptr, y); } },
        { "getBufferSize(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long* x, long* y, long* z, double*, void*) { return p->getBufferSize(x, y, z, nullptr); } },
        { "getSampleRate(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->getSampleRate(nullptr); } },
        { "getClockSources(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->getClockSources(o, nullptr); } },
        { "getSamplePosition(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->getSamplePosition(o, nullptr); } },
        { "getChannelInfo(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long*, long*, long*, double*, void*) { return p->getChannelInfo(nullptr); } },
        { "createBuffers(null)", vqx::kAseInvalidParameter, [](IAsioDriver* p, long*, long*, long*, double*, void* o) { return p->createBuffers(o, 2, 256, nullptr); } },
    };
    for (const auto& t : cases) {
        // Refilled before each call, so a failure is blamed on the call that wrote and not on a
        // later one.
        memset(opaque, 0x5A, sizeof(opaque));
        EXPECT_EQ(t.expected, t.call(pDriver, &a, &b, &c, &rate, opaque)) << t.what;
        EXPECT_EQ(7, a) << t.what;
        EXPECT_EQ(7, b) << t.what;
        EXPECT_EQ(7, c) << t.what;
        EXPECT_EQ(7.0, rate) << t.what;
        for (unsigned char byte : opaque) {
            ASSERT_EQ(0x5A, byte) << t.what;
        }
    }

    // No channels and no clock sources: hosts that read the counts whatever the answer see
    // none (a host passes its array's capacity in the clock count and reads it back).
    EXPECT_EQ(vqx::kAseNotPresent, pDriver->getChannels(&a, &b));
    EXPECT_EQ(0, a);
    EXPECT_EQ(0, b);
    long clockCount = 4;
    memset(opaque, 0x5A, sizeof(opaque));
    EXPECT_EQ(vqx::kAseNotPresent, pDriver->getClockSources(opaque, &clockCount));
    EXPECT_EQ(0, clockCount) << "the host's capacity left as the count of clock sources";
    for (unsigned char byte : opaque) {
        ASSERT_EQ(0x5A, byte) << "getClockSources wrote into the host's array";
    }
    EXPECT_EQ(0u, pDriver->Release());
}

TEST_F(Asio, AnswersOnlyItsInterfacesAndRefusesAggregation)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    IUnknown* pUnknown = nullptr;
    EXPECT_EQ(S_OK, pDriver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)));
    // COM identifies an object by its IUnknown pointer; here it has to be the same address as the
    // driver interface.
    EXPECT_EQ(static_cast<IUnknown*>(pDriver), pUnknown);
    pUnknown->Release();
    // Starts as a non-null marker, because a refused QueryInterface has to set the pointer to null
    // rather than leave it alone.
    void* pOther = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, pDriver->QueryInterface(IID_IClassFactory, &pOther));
    EXPECT_EQ(nullptr, pOther);
    EXPECT_EQ(0u, pDriver->Release());

    IUnknown* pOuter = reinterpret_cast<IUnknown*>(pDriver);  // never called: refused first
    void* pAggregated = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(vqx::kAsioClassId, pOuter, CLSCTX_INPROC_SERVER,
                                                      IID_IUnknown, &pAggregated));
}

TEST_F(Asio, UnloadsWhenTheLastObjectIsReleased)
{
    IAsioDriver* pDriver = nullptr;
    ASSERT_EQ(S_OK, Create(&pDriver));
    // GetModuleHandleW adds no reference to the library, so this look-up does not itself keep it
    // loaded.
    HMODULE hLibrary = GetModuleHandleW(vqx::kAsioLibraryFile);
    ASSERT_NE(nullptr, hLibrary);
    using CanUnloadFn = HRESULT (WINAPI*)();
    // The step through a plain function pointer type avoids the compiler's warning about casting
    // between unrelated function types.
    auto pfnCanUnload = reinterpret_cast<CanUnloadFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hLibrary, "DllCanUnloadNow")));
    ASSERT_NE(nullptr, pfnCanUnload);
    EXPECT_EQ(S_FALSE, pfnCanUnload());
    // A delay of 0 asks COM to unload unused libraries at once instead of after its usual waiting
    // time, so the next check is meaningful immediately.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_NE(nullptr, GetModuleHandleW(vqx::kAsioLibraryFile)) << "unloaded while in use";

    pDriver->Release();
    // Has to be called before the libraries are freed, since the function pointer leads into the
    // library and is invalid once it is unloaded.
    EXPECT_EQ(S_OK, pfnCanUnload());
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(nullptr, GetModuleHandleW(vqx::kAsioLibraryFile));
}

TEST_F(Asio, ClassObjectOnlyForItsClass)
{
    // Loads the package's own copy and calls its export directly, without COM's registration in
    // between.
    const std::wstring path = PackageDir() + L"\\" + vqx::kAsioLibraryFile;
    HMODULE hLibrary = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, hLibrary);
    using GetClassObjectFn = HRESULT (WINAPI*)(REFCLSID, REFIID, void**);
    auto pfnGetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hLibrary, "DllGetClassObject")));
    ASSERT_NE(nullptr, pfnGetClassObject);
    void* pv = reinterpret_cast<void*>(1);
    // Uses an unrelated GUID as the class id. The refusal must also clear the output pointer,
    // which starts as a non-null marker.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, pfnGetClassObject(vqx::kMediaClassGuid, IID_IClassFactory, &pv));
    EXPECT_EQ(nullptr, pv);
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(S_OK, pfnGetClassObject(vqx::kAsioClassId, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
    IUnknown* pObject = nullptr;
    EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pObject)));
    // The driver object is no class factory, so creation has to fail on the requested interface
    // even though the class is right.
    EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(nullptr, IID_IClassFactory, &pv));
    // Both objects run code inside the library, so they are released before FreeLibrary may unload
    // it.
    pObject->Release();
    pFactory->Release();
    FreeLibrary(hLibrary);
}

} // namespace
