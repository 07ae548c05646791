/*
 * Reads the tests' environment variables; number and folder lookups both go through EnvText.
 */
#include "TestEnvironment.h"

#include <wchar.h>

std::wstring EnvText(LPCWSTR name)
{
    WCHAR buffer[1024];
    const DWORD cch = GetEnvironmentVariableW(name, buffer, 1024);
    // On a short buffer the call returns the size needed, so an overlong value reads as empty.
    if (cch == 0 || cch >= 1024) {
        return std::wstring();
    }
    return std::wstring(buffer, cch);
}

long EnvNumber(LPCWSTR name, long fallback)
{
    const std::wstring text = EnvText(name);
    if (text.empty()) {
        return fallback;
    }
    return wcstol(text.c_str(), nullptr, 0);
}

std::wstring PackageDir()
{
    return EnvText(L"VQX_PACKAGE_DIR");
}
