// Helpers the tests of the administrator's policy share: registry values as the policy's
// reader finds them, and policy keys of a test's own.
#pragma once
#include "settings/policy_registry.h"
#include "settings/settings_policy.h"
#include <windows.h>
#include <cstring>
#include <string>

inline RawPolicyValue Dword(uint32_t value) {
    return {true,
            REG_DWORD,
            {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
}

inline RawPolicyValue Text(const std::wstring& text, uint32_t type = REG_SZ) {
    RawPolicyValue value{true, type, {}};
    for (const wchar_t c : text + L'\0') {
        value.data.push_back(uint8_t(c));
        value.data.push_back(uint8_t(c >> 8));
    }
    return value;
}

// Policy keys of this test's own, under HKEY_CURRENT_USER, that g_policyKeys points at while
// it lives; removed with everything in them at its end, whatever the test did.
class ScratchPolicyKeys {
public:
    ScratchPolicyKeys()
        : m_root(L"Software\\TarnwellTests\\Policy-" + std::to_wstring(::GetCurrentProcessId())),
          m_machine(m_root + L"\\Machine"), m_user(m_root + L"\\User"), m_saved(g_policyKeys) {
        g_policyKeys = {HKEY_CURRENT_USER, m_machine.c_str(), HKEY_CURRENT_USER, m_user.c_str()};
    }
    ~ScratchPolicyKeys() {
        g_policyKeys = m_saved;
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_root.c_str());
    }
    ScratchPolicyKeys(const ScratchPolicyKeys&) = delete;
    ScratchPolicyKeys& operator=(const ScratchPolicyKeys&) = delete;

    bool Set(bool machine, const char* name, const RawPolicyValue& value) const {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, (machine ? m_machine : m_user).c_str(), 0, nullptr,
                              0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                              nullptr) != ERROR_SUCCESS)
            return false;
        const std::wstring wide(name, name + std::strlen(name));
        const bool set = ::RegSetValueExW(key, wide.c_str(), 0, value.type, value.data.data(),
                                          static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        return set;
    }
    void Remove(bool machine, const char* name) const {
        const std::wstring wide(name, name + std::strlen(name));
        ::RegDeleteKeyValueW(HKEY_CURRENT_USER, (machine ? m_machine : m_user).c_str(),
                             wide.c_str());
    }

private:
    std::wstring m_root, m_machine, m_user;
    PolicyKeys m_saved;
};
