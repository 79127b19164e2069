// The 48-byte settings record of "gZpo.dat" and its mapping to the settings store.
// No Windows calls here, so the codec also builds natively for sanitizers and fuzzing.
#pragma once
#include "settings/settings_store.h"
#include "wire/orva_wire.h"
#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kSettingsRecordSize = wire::kRecordSize;

struct SettingsRecord {
    std::array<uint8_t, kSettingsRecordSize> bytes{};

    // Up to 48 bytes of a file; missing bytes read as 0, bytes past 48 are ignored.
    static SettingsRecord FromBytes(const uint8_t* data, size_t size) noexcept;
    [[nodiscard]] uint8_t RunningByte() const noexcept { return bytes[wire::record::kRunning]; }
};

// The fields of the record over settings: every loaded field is replaced; the running byte is
// never loaded (it is what other parties tell us), so `running` stays as it was.
[[nodiscard]] Settings DecodeSettingsRecord(const SettingsRecord& record, Settings settings);
// Every field into a zeroed record, the running byte included.
[[nodiscard]] SettingsRecord EncodeSettingsRecord(const Settings& settings);
// The options a user chooses (the five targets, run without Firefox, the delays and the
// intervals, idle tracking) into record as a save writes them; every other byte stays as it
// is: the reserved fields, the running byte, the bytes no field uses.
void PutUserSettings(const Settings& settings, SettingsRecord& record);
// The options a user chooses that differ between from and to: the settings window's edits
// (from what it showed to what it holds) over values that may have moved since it showed them.
// Into settings, the others as settings has them; into record, only those options' bytes.
[[nodiscard]] Settings WithUserChanges(Settings settings, const Settings& from, const Settings& to);
void PutUserChanges(const Settings& from, const Settings& to, SettingsRecord& record);

// The same against the store: a load (every field at once) and the record a save writes, both
// of the user's own values (CurrentUserSettings), beneath any policy.
void ApplySettingsRecord(const SettingsRecord& record);
[[nodiscard]] SettingsRecord CollectSettingsRecord();
