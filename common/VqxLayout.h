// Installation layout of the VQX-7100 driver package: the one table of product constants,
// package files, folders, registry keys and values, hardware ids and named objects that every
// user-mode program of the package agrees on. Programs take their literals from here only.
//
// All paths and keys are meant in the 32-bit view a WOW64 process sees, unless they name
// Sysnative. Key paths are relative to the root key given in their comment.
#pragma once

#include <windows.h>

namespace vqx {

// ---- Product constants ----------------------------------------------------------------------
inline constexpr WCHAR kModelName[]            = L"VQX-7100";
inline constexpr WCHAR kMakerFolder[]          = L"Tamarok";
inline constexpr WCHAR kPublisher[]            = L"Tamarok Corporation.";
inline constexpr WCHAR kDisplayName[]          = L"Tamarok VQX-7100 Driver";
inline constexpr WCHAR kDeviceDescription[]    = L"TAMAROK VQX-7100";
inline constexpr WCHAR kAsioDriverName[]       = L"TAMAROK VQX-7100 ASIO Driver";
inline constexpr WCHAR kAsioDescription[]      = L"TAMAROK VQX-7100 ASIO";
inline constexpr WCHAR kAsioClassIdText[]      = L"{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}";
inline constexpr GUID  kAsioClassId =
    { 0x5b8e2f47, 0xa93c, 0x4e10, { 0xb6, 0xd2, 0x1c, 0x7f, 0x04, 0xe9, 0xa8, 0x35 } };
inline constexpr WCHAR kAsioThreadingModel[]   = L"Apartment";
inline constexpr WCHAR kMixerHardwareIdPrefix[] = L"USB\\Vid_2f1a&Pid_0b3c";
// The hardware ids of the mixer's two interfaces at the first firmware's revision. The INF files
// bind the driver to the audio function, which Windows names after interface 0 (Id0), and to the
// same id without the revision (kAudioFunctionAnyRevisionId) for other firmware revisions;
// devices of interface 1 come only from earlier packages, which bound it too.
inline constexpr WCHAR kAudioInterfaceHardwareId0[] = L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_00";
inline constexpr WCHAR kAudioInterfaceHardwareId1[] = L"USB\\Vid_2f1a&Pid_0b3c&Rev_0100&MI_01";
inline constexpr WCHAR kAudioFunctionAnyRevisionId[] = L"USB\\Vid_2f1a&Pid_0b3c&MI_00";
// The Windows setup class of media devices ({4D36E96C-E325-11CE-BFC1-08002BE10318}).
inline constexpr GUID  kMediaClassGuid =
    { 0x4d36e96c, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };
inline constexpr WCHAR kMediaClassGuidText[]   = L"{4D36E96C-E325-11CE-BFC1-08002BE10318}";
inline constexpr WCHAR kUninstallerTempCopy[]  = L"12345.exe";
inline constexpr WCHAR kInstallerSwitch[]      = L"-VQS";
inline constexpr WCHAR kUninstallerSwitch[]    = L"-INST";
inline constexpr WCHAR kUninstallerAfter[]     = L"after";
inline constexpr WCHAR kUninstallerAfterNoDialog[] = L"afterNoDialog";

// ---- Package files (all lie beside the installer) --------------------------------------------
inline constexpr WCHAR kInstallerFile[]        = L"Install_VQX-7100.exe";
inline constexpr WCHAR kLanguageLibraryFile[]  = L"VqxInstRes.dll";
inline constexpr WCHAR kUninstallerFile[]      = L"Uninstall_VQX-7100.exe";
inline constexpr WCHAR kAsioConfigFile[]       = L"VQX-7100_ASIO_Config.exe";
inline constexpr WCHAR kVersionUtilityFile[]   = L"VQX-7100_Version.exe";
inline constexpr WCHAR kAsioLibraryFile[]      = L"VQX-7100_ASIO.dll";
inline constexpr WCHAR kDriverFile32[]         = L"VQX-7100Audio.sys";
inline constexpr WCHAR kDriverFile64[]         = L"VQX-7100Audio64.sys";
inline constexpr WCHAR kInfFile32[]            = L"VQX-7100Audio.inf";
inline constexpr WCHAR kInfFile64[]            = L"VQX-7100Audio64.inf";

// ---- Folders, as suffixes appended to the folder Windows reports ------------------------------
// [Program Files] + kMakerSubfolder + kModelSubfolder = program folder (CSIDL_PROGRAM_FILES);
// [Common Programs] + the same two levels = menu folder (CSIDL_COMMON_PROGRAMS).
inline constexpr WCHAR kMakerSubfolder[]       = L"\\Tamarok";
inline constexpr WCHAR kModelSubfolder[]       = L"\\VQX-7100";
// [Windows] + this = the installed ASIO library (and, lower-cased, its COM registration).
inline constexpr WCHAR kAsioLibrarySuffix[]    = L"\\System32\\VQX-7100_ASIO.dll";
// [Windows] + these = the kernel driver on 32-bit Windows, and on 64-bit Windows as the 32-bit
// installer reaches the native drivers folder.
inline constexpr WCHAR kDriverSuffix32[]       = L"\\System32\\Drivers\\VQX-7100Audio.sys";
inline constexpr WCHAR kDriverSuffix64[]       = L"\\Sysnative\\Drivers\\VQX-7100Audio64.sys";
inline constexpr WCHAR kShortcutExtension[]    = L".lnk";
// The temporary INF of the XP family: its name is a temporary file name with this extension in
// place of the last three characters ("tmp").
inline constexpr WCHAR kInfExtension[]         = L"inf";
// The INF key whose files the XP-family path copies itself, and empties in the INF it installs.
inline constexpr WCHAR kInfCopyFilesKey[]      = L"CopyFiles";
// Where the installer reads its own ProductVersion (English, code page 0).
inline constexpr WCHAR kProductVersionQuery[]  = L"\\StringFileInfo\\04090000\\ProductVersion";

// Path buffers of every program hold this many characters.
inline constexpr DWORD kPathChars = MAX_PATH;

// ---- Registry ---------------------------------------------------------------------------------
// HKEY_LOCAL_MACHINE: the entry in Windows' list of installed programs.
inline constexpr WCHAR kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VQX-7100";
inline constexpr WCHAR kValueUninstallString[] = L"UninstallString";
inline constexpr WCHAR kValueDisplayIcon[]     = L"DisplayIcon";
inline constexpr WCHAR kValueDisplayName[]     = L"DisplayName";
inline constexpr WCHAR kValuePublisher[]       = L"Publisher";
inline constexpr WCHAR kValueDisplayVersion[]  = L"DisplayVersion";

// HKEY_LOCAL_MACHINE: the product key.
inline constexpr WCHAR kProductKey[]           = L"Software\\Tamarok\\VQX-7100";
inline constexpr WCHAR kValueAsioConfig[]      = L"AsioConfig";       // REG_SZ
inline constexpr WCHAR kValueAudioDriver[]     = L"AudioDriver";      // REG_MULTI_SZ
inline constexpr WCHAR kValueInstallLanguage[] = L"InstallLanguage";  // REG_DWORD, a LANGID

// HKEY_CLASSES_ROOT: the ASIO library's COM class, "CLSID\{...}" with subkey InprocServer32.
inline constexpr WCHAR kClsidKey[]             = L"CLSID";
inline constexpr WCHAR kInprocServer32Key[]    = L"InprocServer32";
inline constexpr WCHAR kValueThreadingModel[]  = L"ThreadingModel";

// HKEY_LOCAL_MACHINE: the ASIO driver list and this driver's entry in it.
inline constexpr WCHAR kSoftwareKey[]          = L"SOFTWARE";
inline constexpr WCHAR kAsioKeyName[]          = L"ASIO";
inline constexpr WCHAR kAsioKey[]              = L"SOFTWARE\\ASIO";
inline constexpr WCHAR kAsioDriverKey[]        = L"SOFTWARE\\ASIO\\TAMAROK VQX-7100 ASIO Driver";
inline constexpr WCHAR kValueAsioClsid[]       = L"CLSID";
inline constexpr WCHAR kValueAsioDescription[] = L"Description";

// ---- What the uninstaller removes -------------------------------------------------------------
// The Windows setup class of USB devices ({36FC9E60-C465-11CF-8056-444553540000}), where the
// mixer's composite device lives; its two audio interfaces live in the Media class.
inline constexpr GUID  kUsbClassGuid =
    { 0x36fc9e60, 0xc465, 0x11cf, { 0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00 } };
// A mixer interface's hardware id continues after kMixerHardwareIdPrefix with its revision part
// ("&Rev_0100&", this many characters) and then names the interface.
inline constexpr UINT  kHardwareIdRevisionChars = 10;
inline constexpr WCHAR kInterfaceSuffix0[]     = L"MI_00";
inline constexpr WCHAR kInterfaceSuffix1[]     = L"MI_01";
// Windows 2000 reports at most this many characters of a process's executable name.
inline constexpr UINT  kWin2000ProcessNameChars = 15;
// [Windows] + this = the Windows INF store, which AudioDriver names a file of.
inline constexpr WCHAR kInfStoreSuffix[]       = L"\\inf";
inline constexpr WCHAR kInfFileExtension[]     = L".inf";
inline constexpr WCHAR kPnfFileExtension[]     = L".pnf";
// [Windows] + this = the native drivers folder of 64-bit Windows while file-system redirection
// is switched off.
inline constexpr WCHAR kDriverSuffix64Native[] = L"\\System32\\Drivers\\VQX-7100Audio64.sys";

// ---- Named objects ---------------------------------------------------------------------------
inline constexpr WCHAR kUninstallerMutex[]     = L"Global\\NTVQX-7100UN";
inline constexpr WCHAR kAsioConfigMutex[]      = L"Global\\NTVQX-7100_ASIO_SETTING";
inline constexpr WCHAR kAsioInUseMutex[]       = L"Global\\NTVQX-7100_ASIO";

} // namespace vqx
