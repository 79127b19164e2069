// The administrator's policy in the registry (wire/policy_wire.h): each value of the list as
// it is found under the machine's and the user's key. tarnwellctl reads with this same code,
// so that it names exactly the policy Tarnwell takes.
#pragma once
#include "settings/settings_policy.h"
#include <windows.h>

// Where the policy lies: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, each under
// wire::policy::kKey. Tests point them at keys of their own.
struct PolicyKeys {
    HKEY machineRoot;
    const wchar_t* machineKey;
    HKEY userRoot;
    const wchar_t* userKey;
};
extern PolicyKeys g_policyKeys;

// Every value of the list under root\subkey, read in the registry's 64-bit view (where Group
// Policy writes on 64-bit Windows; the 32-bit build asks for it too). A key that is not there
// holds none.
[[nodiscard]] RawPolicyKey ReadPolicyKey(HKEY root, const wchar_t* subkey);
// Both keys of g_policyKeys, decided (DecidePolicy).
[[nodiscard]] PolicyDecision ReadPolicy();
