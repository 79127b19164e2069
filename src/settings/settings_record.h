// The 48-byte settings record of "gZpo.dat" and its mapping to the settings store.
// No Windows calls here, so the codec also builds natively for sanitizers and fuzzing.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kSettingsRecordSize = 48;

struct SettingsRecord {
    std::array<uint8_t, kSettingsRecordSize> bytes{};

    // Up to 48 bytes of a file; missing bytes read as 0, bytes past 48 are ignored.
    static SettingsRecord FromBytes(const uint8_t* data, size_t size) noexcept;
    [[nodiscard]] uint8_t RunningByte() const noexcept { return bytes[41]; }
};

// Field offsets within the record.
namespace record_offset {
constexpr size_t kFirefox = 0, kTweetDeck = 1, kReserved2 = 2, kReserved3 = 3, kiTunes = 4,
                 kSongbird = 5, kRunWithoutFirefox = 6, kStartDelay = 8, kIdleTracking = 12,
                 kReleaseDelay = 16, kPeriodic = 20, kFourQuaters = 24, kReserved28 = 28,
                 kReserved32 = 32, kReserved40 = 40, kRunning = 41, kGlobalProcesses = 42;
} // namespace record_offset

// Passes every loaded field to its setter in record order. Byte 41 is not applied.
void ApplySettingsRecord(const SettingsRecord& record);
// Every field through its getter into a zeroed record, the running byte included.
SettingsRecord CollectSettingsRecord();
