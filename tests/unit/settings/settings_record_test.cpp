// The 48-byte record: every field at its offset, loaded through the store and saved back.
#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {
void PutInt32(SettingsRecord& r, size_t offset, int32_t value) {
    std::memcpy(&r.bytes[offset], &value, 4); // the targets are little-endian
}
int32_t GetInt32(const SettingsRecord& r, size_t offset) {
    int32_t value;
    std::memcpy(&value, &r.bytes[offset], 4);
    return value;
}

class SettingsRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ApplySettingsRecord(SettingsRecord{}); }
};
} // namespace

TEST_F(SettingsRecordTest, LoadsEveryFieldFromItsOffset) {
    using namespace wire::record;
    SettingsRecord r;
    r.bytes[kFirefox] = 1;
    r.bytes[kTweetDeck] = 7; // any non-zero byte is set
    r.bytes[kReserved2] = 0;
    r.bytes[kReserved3] = 0x80;
    r.bytes[kiTunes] = 1;
    r.bytes[kSongbird] = 0;
    r.bytes[kRunWithoutFirefox] = 0xFF;
    PutInt32(r, kStartDelay, -5);
    r.bytes[kIdleTracking] = 0;
    PutInt32(r, kReleaseDelay, 2);
    PutInt32(r, kPeriodic, 0);
    PutInt32(r, kFourQuaters, 12345678);
    r.bytes[kReserved28] = 3;
    const double d = -1.25e300;
    std::memcpy(&r.bytes[kReserved32], &d, 8);
    r.bytes[kReserved40] = 0xA5;
    r.bytes[kGlobalProcesses] = 1;

    ApplySettingsRecord(r);

    EXPECT_TRUE(CurrentSettings().firefoxEnabled);
    EXPECT_TRUE(CurrentSettings().tweetDeckEnabled);
    EXPECT_FALSE(CurrentSettings().reserved2);
    EXPECT_TRUE(CurrentSettings().reserved3);
    EXPECT_TRUE(CurrentSettings().iTunesEnabled);
    EXPECT_FALSE(CurrentSettings().songbirdEnabled);
    EXPECT_TRUE(CurrentSettings().runWithoutFirefox);
    EXPECT_EQ(CurrentSettings().startDelayMinutes, -5);
    EXPECT_FALSE(CurrentSettings().idleTracking);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), 2);
    EXPECT_FLOAT_EQ(CurrentSettings().releaseDelayMinutes, 2.0f);
    EXPECT_EQ(CurrentSettings().periodicMinutes, 0);
    EXPECT_EQ(CurrentSettings().fourQuatersMinutes, 12345678);
    EXPECT_TRUE(CurrentSettings().reserved28);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    EXPECT_EQ(CurrentSettings().reserved32Bits, bits);
    EXPECT_EQ(CurrentSettings().reserved40, 0xA5); // raw, not folded to 1
    EXPECT_TRUE(CurrentSettings().globalProcessesEnabled);
}

TEST_F(SettingsRecordTest, RunningByteIsNeverLoaded) {
    SetRunning(1);
    SettingsRecord r;
    r.bytes[wire::record::kRunning] = 0;
    ApplySettingsRecord(r);
    EXPECT_EQ(CurrentSettings().running, 1);
    SetRunning(0);
    r.bytes[wire::record::kRunning] = 1;
    ApplySettingsRecord(r);
    EXPECT_EQ(CurrentSettings().running, 0);
}

TEST_F(SettingsRecordTest, GlobalProcessesAndIdleTrackingAreDistinctBytes) {
    SettingsRecord r;
    r.bytes[42] = 1;
    r.bytes[12] = 0;
    ApplySettingsRecord(r);
    EXPECT_TRUE(CurrentSettings().globalProcessesEnabled);
    EXPECT_FALSE(CurrentSettings().idleTracking);
}

TEST_F(SettingsRecordTest, SavedRecordHoldsFieldsAtOffsetsAndZeroReservedBytes) {
    using namespace wire::record;
    SetFirefoxEnabled(true);
    SetTweetDeckEnabled(false);
    SetReserved2(true);
    SetiTunesEnabled(true);
    SetSongbirdEnabled(true);
    SetRunWithoutFirefox(false);
    SetStartDelayMinutes(3);
    SetIdleTracking(true);
    SetReleaseDelayMinutes(-7);
    SetPeriodicMinutes(INT32_MIN);
    SetFourQuatersMinutes(INT32_MAX);
    SetReserved28(true);
    const double reserved = 3.5;
    uint64_t reservedBits;
    std::memcpy(&reservedBits, &reserved, 8);
    SetReserved32Bits(reservedBits);
    SetReserved40(0x42);
    SetRunning(1);
    SetGlobalProcessesEnabled(true);

    const SettingsRecord r = CollectSettingsRecord();

    const uint8_t expectedBytes[] = {1, 0, 1, 0, 1, 1, 0, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bytes[i], expectedBytes[i]) << "byte " << i;
    EXPECT_EQ(GetInt32(r, kStartDelay), 3);
    EXPECT_EQ(r.bytes[kIdleTracking], 1);
    EXPECT_EQ(r.bytes[13] | r.bytes[14] | r.bytes[15], 0);
    EXPECT_EQ(GetInt32(r, kReleaseDelay), -7);
    EXPECT_EQ(GetInt32(r, kPeriodic), INT32_MIN);
    EXPECT_EQ(GetInt32(r, kFourQuaters), INT32_MAX);
    EXPECT_EQ(r.bytes[kReserved28], 1);
    EXPECT_EQ(r.bytes[29] | r.bytes[30] | r.bytes[31], 0);
    double d;
    std::memcpy(&d, &r.bytes[kReserved32], 8);
    EXPECT_DOUBLE_EQ(d, 3.5);
    EXPECT_EQ(r.bytes[kReserved40], 0x42);
    EXPECT_EQ(r.bytes[kRunning], 1);
    EXPECT_EQ(r.bytes[kGlobalProcesses], 1);
    for (size_t i = 43; i < 48; ++i)
        EXPECT_EQ(r.bytes[i], 0) << "byte " << i;
}

TEST_F(SettingsRecordTest, ReleaseDelayIsStoredAsFloatAndSavedTruncated) {
    Settings settings = CurrentSettings();
    settings.releaseDelayMinutes = 2.9f;
    StoreSettings(settings);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), 2);
    EXPECT_EQ(GetInt32(CollectSettingsRecord(), wire::record::kReleaseDelay), 2);
    settings.releaseDelayMinutes = -2.9f;
    StoreSettings(settings);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), -2);
    // INT32_MAX does not fit a float exactly: it rounds to 2^31, which must not overflow back.
    SetReleaseDelayMinutes(INT32_MAX);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), INT32_MAX);
    SetReleaseDelayMinutes(INT32_MIN);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), INT32_MIN);
}

TEST_F(SettingsRecordTest, ShortAndLongInputsUseTheBytesPresent) {
    const uint8_t shortFile[] = {1, 1, 0, 0, 1};
    SettingsRecord r = SettingsRecord::FromBytes(shortFile, sizeof shortFile);
    EXPECT_EQ(r.bytes[0], 1);
    EXPECT_EQ(r.bytes[4], 1);
    for (size_t i = 5; i < kSettingsRecordSize; ++i)
        ASSERT_EQ(r.bytes[i], 0);
    EXPECT_EQ(r.RunningByte(), 0);

    uint8_t longFile[100];
    for (size_t i = 0; i < sizeof longFile; ++i)
        longFile[i] = static_cast<uint8_t>(i);
    r = SettingsRecord::FromBytes(longFile, sizeof longFile);
    EXPECT_EQ(r.bytes[47], 47);
    EXPECT_EQ(r.RunningByte(), 41);

    r = SettingsRecord::FromBytes(nullptr, 0);
    EXPECT_EQ(r.bytes, SettingsRecord{}.bytes);
}

TEST_F(SettingsRecordTest, AllOnesRecordLoadsAndSavesCanonically) {
    SettingsRecord r;
    r.bytes.fill(0xFF);
    ApplySettingsRecord(r);
    EXPECT_EQ(CurrentSettings().startDelayMinutes, -1);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), -1);
    EXPECT_EQ(CurrentSettings().reserved40, 0xFF);
    SetRunning(1);
    const SettingsRecord saved = CollectSettingsRecord();
    // Booleans come back as 1, reserved gaps as 0.
    EXPECT_EQ(saved.bytes[0], 1);
    EXPECT_EQ(saved.bytes[7], 0);
    EXPECT_EQ(saved.bytes[13], 0);
    EXPECT_EQ(saved.bytes[40], 0xFF);
    EXPECT_EQ(saved.bytes[47], 0);
}
