#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include <cstring>

namespace {
int32_t ReadInt32(const SettingsRecord& r, size_t offset) {
    const uint32_t value = uint32_t(r.bytes[offset]) | uint32_t(r.bytes[offset + 1]) << 8 |
                           uint32_t(r.bytes[offset + 2]) << 16 | uint32_t(r.bytes[offset + 3]) << 24;
    int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

void WriteInt32(SettingsRecord& r, size_t offset, int32_t value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (size_t i = 0; i < 4; ++i)
        r.bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

uint64_t ReadBits64(const SettingsRecord& r, size_t offset) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8; ++i)
        bits |= uint64_t(r.bytes[offset + i]) << (8 * i);
    return bits;
}

void WriteBits64(SettingsRecord& r, size_t offset, uint64_t bits) {
    for (size_t i = 0; i < 8; ++i)
        r.bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

bool ReadBool(const SettingsRecord& r, size_t offset) { return r.bytes[offset] != 0; }
void WriteBool(SettingsRecord& r, size_t offset, bool value) { r.bytes[offset] = value ? 1 : 0; }
} // namespace

SettingsRecord SettingsRecord::FromBytes(const uint8_t* data, size_t size) noexcept {
    SettingsRecord record;
    if (data && size)
        std::memcpy(record.bytes.data(), data, size < kSettingsRecordSize ? size : kSettingsRecordSize);
    return record;
}

void ApplySettingsRecord(const SettingsRecord& r) {
    using namespace record_offset;
    SetFirefoxEnabled(ReadBool(r, kFirefox));
    SetTweetDeckEnabled(ReadBool(r, kTweetDeck));
    SetReserved2(ReadBool(r, kReserved2));
    SetReserved3(ReadBool(r, kReserved3));
    SetiTunesEnabled(ReadBool(r, kiTunes));
    SetSongbirdEnabled(ReadBool(r, kSongbird));
    SetRunWithoutFirefox(ReadBool(r, kRunWithoutFirefox));
    SetStartDelayMinutes(ReadInt32(r, kStartDelay));
    SetIdleTracking(ReadBool(r, kIdleTracking));
    SetReleaseDelayMinutes(ReadInt32(r, kReleaseDelay));
    SetPeriodicMinutes(ReadInt32(r, kPeriodic));
    SetFourQuatersMinutes(ReadInt32(r, kFourQuaters));
    SetReserved28(ReadBool(r, kReserved28));
    SetReserved32Bits(ReadBits64(r, kReserved32)); // a double, moved as its bits
    SetReserved40(r.bytes[kReserved40]);
    // The running byte is what other parties tell us; it is checked, never loaded.
    SetGlobalProcessesEnabled(ReadBool(r, kGlobalProcesses));
}

SettingsRecord CollectSettingsRecord() {
    using namespace record_offset;
    SettingsRecord r;
    WriteBool(r, kFirefox, GetFirefoxEnabled());
    WriteBool(r, kTweetDeck, GetTweetDeckEnabled());
    WriteBool(r, kReserved2, GetReserved2());
    WriteBool(r, kReserved3, GetReserved3());
    WriteBool(r, kiTunes, GetiTunesEnabled());
    WriteBool(r, kSongbird, GetSongbirdEnabled());
    WriteBool(r, kRunWithoutFirefox, GetRunWithoutFirefox());
    WriteInt32(r, kStartDelay, GetStartDelayMinutes());
    WriteBool(r, kIdleTracking, GetIdleTracking());
    WriteInt32(r, kReleaseDelay, GetReleaseDelayMinutes());
    WriteInt32(r, kPeriodic, GetPeriodicMinutes());
    WriteInt32(r, kFourQuaters, GetFourQuatersMinutes());
    WriteBool(r, kReserved28, GetReserved28());
    WriteBits64(r, kReserved32, GetReserved32Bits());
    r.bytes[kReserved40] = GetReserved40();
    r.bytes[kRunning] = GetRunning();
    WriteBool(r, kGlobalProcesses, GetGlobalProcessesEnabled());
    return r;
}
