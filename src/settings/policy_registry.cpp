#include "settings/policy_registry.h"

PolicyKeys g_policyKeys = {HKEY_LOCAL_MACHINE, wire::policy::kKey, HKEY_CURRENT_USER,
                           wire::policy::kKey};

namespace {
// A handle of an open key, closed at the end of its scope.
class OpenKey {
public:
    OpenKey(HKEY root, const wchar_t* subkey) noexcept {
        if (::RegOpenKeyExW(root, subkey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &m_key) !=
            ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~OpenKey() {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    [[nodiscard]] HKEY Get() const noexcept { return m_key; }

private:
    HKEY m_key = nullptr;
};

RawPolicyValue ReadValue(HKEY key, const char* name) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    RawPolicyValue value;
    // Most values are a DWORD or a short list; a longer one says how long it is, and one
    // longer than any list may be is refused by its size, unread.
    value.data.resize(256);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(value.data.size());
        const LSTATUS status =
            ::RegQueryValueExW(key, wide.c_str(), nullptr, &type, value.data.data(), &size);
        if (status == ERROR_MORE_DATA && size > kMaxPolicyValueBytes) {
            value.present = true;
            value.type = type;
            value.data.clear();
            value.sizeUnread = size;
            return value;
        }
        if (status == ERROR_MORE_DATA) {
            value.data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS)
            break;
        value.present = true;
        value.type = type;
        value.data.resize(size);
        return value;
    }
    return {};
}
} // namespace

RawPolicyKey ReadPolicyKey(HKEY root, const wchar_t* subkey) {
    RawPolicyKey values;
    const OpenKey key(root, subkey);
    if (!key.Get())
        return values;
    for (size_t option = 0; option < wire::policy::kOptionCount; ++option)
        values[option] = ReadValue(key.Get(), wire::policy::kOptions[option].valueName);
    return values;
}

PolicyDecision ReadPolicy() {
    return DecidePolicy(ReadPolicyKey(g_policyKeys.machineRoot, g_policyKeys.machineKey),
                        ReadPolicyKey(g_policyKeys.userRoot, g_policyKeys.userKey));
}
