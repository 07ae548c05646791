// What the package fixes about its ASIO driver library, VQX-7100_ASIO.dll: a 32-bit in-process
// COM server of class kAsioClassId (apartment threaded), created with that class id used again
// as the interface id, which answers with the ASIO driver interface (IAsioDriver below). It holds
// kAsioInUseMutex from an application's init until it releases the object, and keeps its settings
// per user under HKEY_CURRENT_USER kAsioSettingsKey.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "VqxLayout.h"

namespace vqx {

inline constexpr WCHAR kAsioSettingsKey[]      = L"Software\\VQX-7100 ASIO";
// The same key as the settings program opens it, one level at a time under kSoftwareKey.
inline constexpr WCHAR kAsioSettingsSubkey[]   = L"VQX-7100 ASIO";

// REG_DWORD: buffer size in blocks of 64 samples.
inline constexpr WCHAR kValueBlockNum[]        = L"blockNum";
inline constexpr DWORD kBlockNumMin            = 1;
inline constexpr DWORD kBlockNumMax            = 64;
inline constexpr DWORD kBlockNumDefault        = 4;
inline constexpr DWORD kSamplesPerBlock        = 64;

// REG_DWORD: 0 = 16 bit, 1 = 24 bit.
inline constexpr WCHAR kValueBitResolution[]   = L"bitResolution";
inline constexpr DWORD kBitResolution16        = 0;
inline constexpr DWORD kBitResolution24        = 1;
inline constexpr DWORD kBitResolutionDefault   = kBitResolution16;

// The version utility compares the library's ProductVersion, looked up under one of these.
inline constexpr WCHAR kVersionBlockUnicode[]  = L"\\StringFileInfo\\040904B0\\ProductVersion";
inline constexpr WCHAR kVersionBlockNeutral[]  = L"\\StringFileInfo\\04090000\\ProductVersion";

// The ASIO driver registration convention as ASIO hosts read it, with the ANSI registry calls:
// HKEY_LOCAL_MACHINE kAsioListKeyA holds one subkey per driver with the string values
// kValueAsioClsidA and kValueAsioDescriptionA; the subkey kInprocServer32KeyA of the class id's
// key under HKEY_CLASSES_ROOT kClsidKeyA names the driver's library in its default value.
inline constexpr char  kAsioListKeyA[]          = "software\\asio";
inline constexpr char  kValueAsioClsidA[]       = "clsid";
inline constexpr char  kValueAsioDescriptionA[] = "description";
inline constexpr char  kClsidKeyA[]             = "clsid";
inline constexpr char  kInprocServer32KeyA[]    = "InprocServer32";
inline constexpr char  kAsioDescriptionA[]      = "TAMAROK VQX-7100 ASIO";

// The settings as the library uses them: read from the per-user key, each value outside its
// range (or missing, or not a REG_DWORD) replaced by its default.
struct AsioSettings
{
    DWORD blockNum;
    DWORD bitResolution;
};

inline DWORD SanitizeBlockNum(DWORD value)
{
    return (value >= kBlockNumMin && value <= kBlockNumMax) ? value : kBlockNumDefault;
}

inline DWORD SanitizeBitResolution(DWORD value)
{
    return (value == kBitResolution16 || value == kBitResolution24) ? value : kBitResolutionDefault;
}

} // namespace vqx

// The ASIO driver interface, answered for the class id used as interface id. Every ASIO host
// program on the machine creates the object from the machine's ASIO driver list and calls the
// slots after IUnknown's three with the member-call convention of 32-bit Windows C++, thiscall
// (object in ECX, arguments on the stack, callee pops): the slot order and the convention are
// what hosts are compiled against and must never change.
//
// How this library behaves: it carries no audio path of its own (the mixer plays through its
// Windows audio devices), so it is honest about that and safe for any host:
//  - init succeeds and never touches sysHandle; it marks the driver in use (kAsioInUseMutex, one
//    handle per object however often init is called) and reads the settings. The mark goes with
//    the object's last Release, when the host is done with the driver.
//  - getDriverName gives the ASIO list description, getDriverVersion 1, getBufferSize the
//    blockNum setting in samples as minimum, maximum and preferred size (granularity 0).
//  - Everything that needs an audio path (channels, latencies, sample rates, clocks, positions,
//    buffers, start, control panel, future selectors, outputReady) answers kAseNotPresent, and
//    getErrorMessage says why; getChannels also reports 0 inputs and 0 outputs. stop has nothing
//    to stop and answers kAseOk; disposeBuffers has nothing to dispose and answers kAseInvalidMode.
//  - A null pointer argument answers kAseInvalidParameter and nothing is written.
//  - Texts are written within their fixed sizes (kAsioDriverNameSize, kAsioErrorMessageSize,
//    NUL included) and always terminated.
#define VQX_ASIO_CALL __attribute__((thiscall))

namespace vqx {

// Results of the driver interface (ASIOError; init's ASIOBool is 1 true, 0 false).
inline constexpr long kAseOk               = 0;
inline constexpr long kAseSuccess          = 0x3f4847a0;  // future: the selector is supported
inline constexpr long kAseNotPresent       = -1000;
inline constexpr long kAseHwMalfunction    = -999;
inline constexpr long kAseInvalidParameter = -998;
inline constexpr long kAseInvalidMode      = -997;
inline constexpr long kAseSpNotAdvancing   = -996;
inline constexpr long kAseNoClock          = -995;
inline constexpr long kAseNoMemory         = -994;

inline constexpr size_t kAsioDriverNameSize   = 32;   // getDriverName's buffer, NUL included
inline constexpr size_t kAsioErrorMessageSize = 124;  // getErrorMessage's buffer, NUL included

} // namespace vqx

struct IAsioDriver : public IUnknown
{
    virtual long VQX_ASIO_CALL init(void* sysHandle) = 0;                                      // 3
    virtual void VQX_ASIO_CALL getDriverName(char* name) = 0;                                  // 4
    virtual long VQX_ASIO_CALL getDriverVersion() = 0;                                         // 5
    virtual void VQX_ASIO_CALL getErrorMessage(char* string) = 0;                              // 6
    virtual long VQX_ASIO_CALL start() = 0;                                                    // 7
    virtual long VQX_ASIO_CALL stop() = 0;                                                     // 8
    virtual long VQX_ASIO_CALL getChannels(long* numInputChannels, long* numOutputChannels) = 0;  // 9
    virtual long VQX_ASIO_CALL getLatencies(long* inputLatency, long* outputLatency) = 0;     // 10
    virtual long VQX_ASIO_CALL getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                             long* granularity) = 0;                           // 11
    virtual long VQX_ASIO_CALL canSampleRate(double sampleRate) = 0;                           // 12
    virtual long VQX_ASIO_CALL getSampleRate(double* sampleRate) = 0;                          // 13
    virtual long VQX_ASIO_CALL setSampleRate(double sampleRate) = 0;                           // 14
    virtual long VQX_ASIO_CALL getClockSources(void* clocks, long* numSources) = 0;            // 15
    virtual long VQX_ASIO_CALL setClockSource(long reference) = 0;                             // 16
    virtual long VQX_ASIO_CALL getSamplePosition(void* samplePosition, void* timeStamp) = 0;   // 17
    virtual long VQX_ASIO_CALL getChannelInfo(void* info) = 0;                                 // 18
    virtual long VQX_ASIO_CALL createBuffers(void* bufferInfos, long numChannels, long bufferSize,
                                             void* callbacks) = 0;                             // 19
    virtual long VQX_ASIO_CALL disposeBuffers() = 0;                                           // 20
    virtual long VQX_ASIO_CALL controlPanel() = 0;                                             // 21
    virtual long VQX_ASIO_CALL future(long selector, void* opt) = 0;                           // 22
    virtual long VQX_ASIO_CALL outputReady() = 0;                                              // 23
};
