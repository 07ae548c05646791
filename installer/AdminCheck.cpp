/*
 * Tells whether the process runs with active administrator rights and can shut the system down.
 * The group check comes first, and only if it passes is the shutdown privilege enabled, so a TRUE
 * result also leaves that privilege switched on in the process token. Every failed call on the way
 * gives FALSE.
 */
#include "AdminCheck.h"

#include <stdlib.h>

namespace {

// TRUE when the token's group list holds the Administrators group, enabled and not deny-only.
BOOL HasEnabledAdministratorsGroup(HANDLE hToken, PSID pAdministrators)
{
    DWORD cbGroups = 0;
    // This first call is expected to fail; it is made to learn the buffer size.
    GetTokenInformation(hToken, TokenGroups, nullptr, 0, &cbGroups);
    if (cbGroups == 0) {
        return FALSE;
    }
    auto* pGroups = static_cast<TOKEN_GROUPS*>(calloc(1, cbGroups));
    if (!pGroups) {
        return FALSE;
    }
    BOOL enabled = FALSE;
    if (GetTokenInformation(hToken, TokenGroups, pGroups, cbGroups, &cbGroups)) {
        for (DWORD i = 0; i < pGroups->GroupCount; ++i) {
            if (EqualSid(pGroups->Groups[i].Sid, pAdministrators)) {
                const DWORD attributes = pGroups->Groups[i].Attributes;
                // Under UAC an unelevated administrator's token lists the group as deny-only, so
                // finding the SID is not enough.
                enabled = (attributes & SE_GROUP_ENABLED) &&
                          !(attributes & SE_GROUP_USE_FOR_DENY_ONLY);
                break;
            }
        }
    }
    free(pGroups);
    return enabled;
}

// AdjustTokenPrivileges answers TRUE with ERROR_NOT_ALL_ASSIGNED when the token lacks the
// privilege: only ERROR_SUCCESS means it is enabled.
BOOL EnableShutdownPrivilege(HANDLE hToken)
{
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        return FALSE;
    }
    // A known error is set beforehand, so ERROR_SUCCESS below can only come from
    // AdjustTokenPrivileges.
    SetLastError(ERROR_GEN_FAILURE);
    return AdjustTokenPrivileges(hToken, FALSE, &privileges, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

} // namespace

BOOL IsAdminWithShutdownPrivilege()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID pAdministrators = nullptr;
    // The two sub-authorities form the well-known SID S-1-5-32-544.
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &pAdministrators)) {
        return FALSE;
    }
    BOOL result = FALSE;
    HANDLE hToken = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, &hToken)) {
        result = HasEnabledAdministratorsGroup(hToken, pAdministrators) &&
                 EnableShutdownPrivilege(hToken);
        CloseHandle(hToken);
    }
    FreeSid(pAdministrators);
    return result;
}
