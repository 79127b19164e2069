/*
 * Converts between the kSettingsRecordSize-byte record of gZpo.dat and Settings, storing each
 * field little-endian at its wire::record offset. DecodeSettingsRecord and EncodeSettingsRecord
 * cover the whole record, reserved bytes included. PutUserSettings writes only the fields a user
 * edits. WithUserChanges and PutUserChanges carry over just the fields that differ between two
 * Settings, so values written elsewhere in the untouched fields survive. ApplySettingsRecord
 * decodes over the current user settings and stores the result.
 */
#include "settings/settings_record.h"
#include <cstring>

namespace {
// The bytes are assembled as unsigned and then copied bit for bit into int32_t, so FF FF FF FF
// reads as -1 without a signed shift.
int32_t ReadInt32(const SettingsRecord& r, size_t offset) {
    const uint32_t value = uint32_t(r.bytes[offset]) | uint32_t(r.bytes[offset + 1]) << 8 |
                           uint32_t(r.bytes[offset + 2]) << 16 | uint32_t(r.bytes[offset + 3]) << 24;
    int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// The inverse of ReadInt32: -2 is written as FE FF FF FF.
void WriteInt32(SettingsRecord& r, size_t offset, int32_t value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (size_t i = 0; i < 4; ++i)
        r.bytes[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The eight bytes are kept as raw bits and given no meaning.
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

// Any nonzero byte reads as true, and WriteBool writes only 1 or 0, so a byte of 2 comes back as 1
// after a round trip.
bool ReadBool(const SettingsRecord& r, size_t offset) { return r.bytes[offset] != 0; }
void WriteBool(SettingsRecord& r, size_t offset, bool value) { r.bytes[offset] = value ? 1 : 0; }
} // namespace

SettingsRecord SettingsRecord::FromBytes(const uint8_t* data, size_t size) noexcept {
    SettingsRecord record;
    // At most kSettingsRecordSize bytes are copied; null or zero-size input copies nothing, and
    // bytes a short input lacks keep a new record's values.
    if (data && size)
        std::memcpy(record.bytes.data(), data, size < kSettingsRecordSize ? size : kSettingsRecordSize);
    return record;
}

// Fields the record does not decode, running among them, keep the values passed in as s.
Settings DecodeSettingsRecord(const SettingsRecord& r, Settings s) {
    namespace at = wire::record;
    s.firefoxEnabled = ReadBool(r, at::kFirefox);
    s.tweetDeckEnabled = ReadBool(r, at::kTweetDeck);
    s.reserved2 = ReadBool(r, at::kReserved2);
    s.reserved3 = ReadBool(r, at::kReserved3);
    s.iTunesEnabled = ReadBool(r, at::kiTunes);
    s.songbirdEnabled = ReadBool(r, at::kSongbird);
    s.runWithoutFirefox = ReadBool(r, at::kRunWithoutFirefox);
    s.startDelayMinutes = ReadInt32(r, at::kStartDelay);
    s.idleTracking = ReadBool(r, at::kIdleTracking);
    // The file keeps whole minutes as an int32, so a decoded delay never has a fraction.
    s.releaseDelayMinutes = static_cast<float>(ReadInt32(r, at::kReleaseDelay));
    s.periodicMinutes = ReadInt32(r, at::kPeriodic);
    s.fourQuatersMinutes = ReadInt32(r, at::kFourQuaters);
    s.reserved28 = ReadBool(r, at::kReserved28);
    s.reserved32Bits = ReadBits64(r, at::kReserved32);
    s.reserved40 = r.bytes[at::kReserved40];
    s.globalProcessesEnabled = ReadBool(r, at::kGlobalProcesses);
    return s;
}

// Reserved bytes and the running byte of r are left as they were.
void PutUserSettings(const Settings& s, SettingsRecord& r) {
    namespace at = wire::record;
    WriteBool(r, at::kFirefox, s.firefoxEnabled);
    WriteBool(r, at::kTweetDeck, s.tweetDeckEnabled);
    WriteBool(r, at::kiTunes, s.iTunesEnabled);
    WriteBool(r, at::kSongbird, s.songbirdEnabled);
    WriteBool(r, at::kRunWithoutFirefox, s.runWithoutFirefox);
    WriteInt32(r, at::kStartDelay, s.startDelayMinutes);
    WriteBool(r, at::kIdleTracking, s.idleTracking);
    // The delay is written as whole minutes, the same value WithUserChanges compares.
    WriteInt32(r, at::kReleaseDelay, s.ReleaseDelayWholeMinutes());
    WriteInt32(r, at::kPeriodic, s.periodicMinutes);
    WriteInt32(r, at::kFourQuaters, s.fourQuatersMinutes);
    WriteBool(r, at::kGlobalProcesses, s.globalProcessesEnabled);
}

// A field is taken from to only where to differs from from: with from and to both at periodic 10
// and settings at 20, settings keeps 20; with to at 15, it gets 15.
Settings WithUserChanges(Settings settings, const Settings& from, const Settings& to) {
    const auto take = [&](auto Settings::*field) {
        if (from.*field != to.*field)
            settings.*field = to.*field;
    };
    take(&Settings::firefoxEnabled);
    take(&Settings::tweetDeckEnabled);
    take(&Settings::iTunesEnabled);
    take(&Settings::songbirdEnabled);
    take(&Settings::runWithoutFirefox);
    take(&Settings::startDelayMinutes);
    take(&Settings::idleTracking);
    // Whole minutes are what every reader takes and what the file keeps.
    if (from.ReleaseDelayWholeMinutes() != to.ReleaseDelayWholeMinutes())
        settings.releaseDelayMinutes = to.releaseDelayMinutes;
    take(&Settings::periodicMinutes);
    take(&Settings::fourQuatersMinutes);
    take(&Settings::globalProcessesEnabled);
    return settings;
}

void PutUserChanges(const Settings& from, const Settings& to, SettingsRecord& record) {
    namespace at = wire::record;
    struct Span {
        size_t offset, size;
    };
    // The same fields PutUserSettings writes, with their sizes in bytes.
    static constexpr Span kUserFields[] = {
        {at::kFirefox, 1},      {at::kTweetDeck, 1},         {at::kiTunes, 1},
        {at::kSongbird, 1},     {at::kRunWithoutFirefox, 1}, {at::kStartDelay, 4},
        {at::kIdleTracking, 1}, {at::kReleaseDelay, 4},      {at::kPeriodic, 4},
        {at::kFourQuaters, 4},  {at::kGlobalProcesses, 1}};
    // These two are scratch encodings, used only for the byte comparison; record itself receives
    // only the spans that differ.
    SettingsRecord before, after;
    PutUserSettings(from, before);
    PutUserSettings(to, after);
    // Whole fields: a count whose low byte alone changed still replaces all four of another
    // program's bytes.
    for (const Span& field : kUserFields)
        if (std::memcmp(&before.bytes[field.offset], &after.bytes[field.offset], field.size) != 0)
            std::memcpy(&record.bytes[field.offset], &after.bytes[field.offset], field.size);
}

SettingsRecord EncodeSettingsRecord(const Settings& s) {
    namespace at = wire::record;
    // Starts from a new record, so bytes that no field covers keep a new record's values.
    SettingsRecord r;
    PutUserSettings(s, r);
    WriteBool(r, at::kReserved2, s.reserved2);
    WriteBool(r, at::kReserved3, s.reserved3);
    WriteBool(r, at::kReserved28, s.reserved28);
    WriteBits64(r, at::kReserved32, s.reserved32Bits);
    r.bytes[at::kReserved40] = s.reserved40;
    // The running byte is written from Settings as is, though DecodeSettingsRecord never reads it
    // back.
    r.bytes[at::kRunning] = s.running;
    return r;
}

void ApplySettingsRecord(const SettingsRecord& record) {
    // Only the main thread writes the store, so nothing can change between the two steps.
    StoreSettings(DecodeSettingsRecord(record, CurrentUserSettings()));
}

// The user's own values: a value the administrator's policy sets never reaches the file.
SettingsRecord CollectSettingsRecord() { return EncodeSettingsRecord(CurrentUserSettings()); }
