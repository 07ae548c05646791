/*
 * These functions keep no state and work only on the caller's text and buffers. Lengths are
 * measured before anything is compared or copied, so each step stays within characters known to
 * exist. A result that does not fit is refused with false, except in ToolProcessName, which
 * shortens it.
 */
#include "RemovalRules.h"

#include <wchar.h>

#include "VqxLayout.h"

namespace {

// Ids, folders and extensions compare without regard to letter case, over cch characters that
// the caller knows are there.
bool EqualNoCase(const WCHAR* a, const WCHAR* b, size_t cch)
{
    return _wcsnicmp(a, b, cch) == 0;
}

bool CopyText(const WCHAR* text, size_t cch, WCHAR* out, DWORD cchOut)
{
    // The extra one is the terminator: a buffer of 4 takes 3 characters. On false, out is left
    // untouched.
    if (cch + 1 > cchOut) {
        return false;
    }
    wmemcpy(out, text, cch);
    out[cch] = L'\0';
    return true;
}

} // namespace

RunMode ChooseRunMode(int argc, const wchar_t* const* argv)
{
    switch (argc) {
    case 0:
    case 1:
        return RunMode::Interactive;
    case 2:
        // The switch may stand anywhere in the argument, but its case counts: "-inst" gives
        // SecondRun.
        return wcsstr(argv[1], vqx::kUninstallerSwitch) ? RunMode::Silent : RunMode::SecondRun;
    default:
        return RunMode::None;
    }
}

bool SecondRunShowsDialog(const wchar_t* argument)
{
    return !argument || !wcsstr(argument, vqx::kUninstallerAfterNoDialog);
}

bool MatchesMixerHardwareId(const WCHAR* ids, DWORD cchIds, const WCHAR* suffix)
{
    if (!ids) {
        return false;
    }
    // Only the first id counts; it ends at its NUL or at the end of what was read.
    const size_t cchId = wcsnlen(ids, cchIds);
    const size_t cchPrefix = wcslen(vqx::kMixerHardwareIdPrefix);
    if (cchId < cchPrefix || !EqualNoCase(ids, vqx::kMixerHardwareIdPrefix, cchPrefix)) {
        return false;
    }
    const size_t cchSuffix = suffix ? wcslen(suffix) : 0;
    if (cchSuffix == 0) {
        return true;
    }
    // The revision characters are skipped uncompared, so one suffix matches every revision of the
    // interface.
    const size_t suffixAt = cchPrefix + vqx::kHardwareIdRevisionChars;
    return cchId >= suffixAt + cchSuffix && EqualNoCase(ids + suffixAt, suffix, cchSuffix);
}

bool StoreInfName(const WCHAR* audioDriver, const WCHAR* windowsDir, WCHAR* name, DWORD cchName)
{
    if (!audioDriver || !windowsDir || cchName == 0) {
        return false;
    }
    // From here on each refusal leaves name empty.
    name[0] = L'\0';
    size_t cchWindows = wcslen(windowsDir);
    if (cchWindows > 0 && windowsDir[cchWindows - 1] == L'\\') {
        --cchWindows;
    }
    const size_t cchStore = wcslen(vqx::kInfStoreSuffix);
    const size_t cchValue = wcslen(audioDriver);
    // With C:\Windows (10) and \inf (4), the separator is at 14 and the name starts at 15. The
    // length test below comes first, so the comparisons stay inside audioDriver.
    const size_t nameAt = cchWindows + cchStore + 1;
    if (cchValue <= nameAt || !EqualNoCase(audioDriver, windowsDir, cchWindows) ||
        !EqualNoCase(audioDriver + cchWindows, vqx::kInfStoreSuffix, cchStore) ||
        audioDriver[nameAt - 1] != L'\\') {
        return false;
    }
    // A plain file name in that folder, no deeper and no other stream or device.
    const WCHAR* file = audioDriver + nameAt;
    if (wcspbrk(file, L"\\/:*?\"<>|") || wcscmp(file, L".") == 0 || wcscmp(file, L"..") == 0) {
        return false;
    }
    const size_t cchFile = cchValue - nameAt;
    const size_t cchExtension = wcslen(vqx::kInfFileExtension);
    // A bare extension with no stem is refused too.
    if (cchFile <= cchExtension ||
        !EqualNoCase(file + cchFile - cchExtension, vqx::kInfFileExtension, cchExtension)) {
        return false;
    }
    return CopyText(file, cchFile, name, cchName);
}

void ToolProcessName(const WCHAR* file, bool windows2000, WCHAR* name, DWORD cchName)
{
    if (cchName == 0) {
        return;
    }
    size_t cch = wcslen(file);
    if (windows2000 && cch > vqx::kWin2000ProcessNameChars) {
        cch = vqx::kWin2000ProcessNameChars;
    }
    // A short buffer cuts the name further, leaving room for the terminator.
    if (cch + 1 > cchName) {
        cch = cchName - 1;
    }
    wmemcpy(name, file, cch);
    name[cch] = L'\0';
    CharUpperW(name);
}

bool JoinPath(const WCHAR* folder, const WCHAR* name, WCHAR* path, DWORD cchPath)
{
    size_t cchFolder = wcslen(folder);
    if (cchFolder > 0 && folder[cchFolder - 1] == L'\\') {
        --cchFolder;
    }
    const size_t cchName = wcslen(name);
    if (cchFolder + 1 + cchName + 1 > cchPath) {
        return false;
    }
    wmemcpy(path, folder, cchFolder);
    path[cchFolder] = L'\\';
    wmemcpy(path + cchFolder + 1, name, cchName);
    path[cchFolder + 1 + cchName] = L'\0';
    return true;
}
