// The settings codecs: the 48-byte record (every field at its offset, loaded through the
// store and saved back) and the smart settings file's text (values, the lines it cannot use,
// and edits that keep every other line).
#include "settings_test_support.h"
#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include "settings/smart_settings_text.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {
// Copies the four bytes of value into the record at offset in host byte order, so a test can set
// an int32 field without knowing how the record lays it out; offset plus 4 must stay within the
// record.
void PutInt32(SettingsRecord& r, size_t offset, int32_t value) {
    std::memcpy(&r.bytes[offset], &value, 4); // the targets are little-endian
}
// Mirror of PutInt32: reads back the four bytes at offset, so saved int32 fields can be checked
// without going through the store's load path.
int32_t GetInt32(const SettingsRecord& r, size_t offset) {
    int32_t value;
    std::memcpy(&value, &r.bytes[offset], 4);
    return value;
}

// Each test starts from a store loaded with an empty record, so fields set by an earlier test do
// not leak in. The running flag is not reset this way, because loading never touches it; tests
// that care set it themselves.
class SettingsRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ApplySettingsRecord(SettingsRecord{}); }
};
} // namespace

// Each named offset gets a value unlike its neighbours', so a field read from the wrong byte shows
// up. Booleans take 1, 7, 0x80 and 0xFF as true, so any non-zero byte counts.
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
    // A negative delay checks that the int32 is read as signed rather than unsigned.
    PutInt32(r, kStartDelay, -5);
    r.bytes[kIdleTracking] = 0;
    // On disk the release delay is a whole int32, but the store holds it as a float, which the
    // test checks both ways below.
    PutInt32(r, kReleaseDelay, 2);
    PutInt32(r, kPeriodic, 0);
    PutInt32(r, kFourQuaters, 12345678);
    r.bytes[kReserved28] = 3;
    // A double with a large exponent and a negative sign goes into the reserved bytes. It is
    // compared by bit pattern, so any conversion on the way through would show.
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
    // Expected bits are taken from the same double, so the comparison holds on any host byte order
    // that PutInt32 also uses.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    EXPECT_EQ(CurrentSettings().reserved32Bits, bits);
    EXPECT_EQ(CurrentSettings().reserved40, 0xA5); // raw, not folded to 1
    EXPECT_TRUE(CurrentSettings().globalProcessesEnabled);
}

// The running byte is written on save but ignored on load. Two passes with opposite values show
// that the store keeps whatever SetRunning gave it in either direction.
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

// Uses raw offsets 42 and 12 with opposite values, so the two fields cannot be sharing one byte.
TEST_F(SettingsRecordTest, GlobalProcessesAndIdleTrackingAreDistinctBytes) {
    SettingsRecord r;
    r.bytes[42] = 1;
    r.bytes[12] = 0;
    ApplySettingsRecord(r);
    EXPECT_TRUE(CurrentSettings().globalProcessesEnabled);
    EXPECT_FALSE(CurrentSettings().idleTracking);
}

// Every field is set through the store's setters and then saved, to check where each lands and
// that gap bytes come out zero. reserved3 is not set here, so it keeps the false that SetUp gave
// it.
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
    // The int32 extremes must be saved as given, with no clamping.
    SetPeriodicMinutes(INT32_MIN);
    SetFourQuatersMinutes(INT32_MAX);
    SetReserved28(true);
    const double reserved = 3.5;
    uint64_t reservedBits;
    std::memcpy(&reservedBits, &reserved, 8);
    SetReserved32Bits(reservedBits);
    SetReserved40(0x42);
    // Running is set before saving because the saved record does carry it, even though loading
    // skips it.
    SetRunning(1);
    SetGlobalProcessesEnabled(true);

    const SettingsRecord r = CollectSettingsRecord();

    const uint8_t expectedBytes[] = {1, 0, 1, 0, 1, 1, 0, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.bytes[i], expectedBytes[i]) << "byte " << i;
    EXPECT_EQ(GetInt32(r, kStartDelay), 3);
    EXPECT_EQ(r.bytes[kIdleTracking], 1);
    // Bytes 13 to 15 follow the idle-tracking byte and must be written as zero; OR-ing them checks
    // all three at once.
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
    // Bytes 43 to 47, after the global-processes byte, are the tail of the 48-byte record and must
    // be zero.
    for (size_t i = 43; i < 48; ++i)
        EXPECT_EQ(r.bytes[i], 0) << "byte " << i;
}

TEST_F(SettingsRecordTest, ReleaseDelayIsStoredAsFloatAndSavedTruncated) {
    // Works on a copy of the settings so a fractional float can be stored directly; the int32
    // setter could not express 2.9.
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
    // INT32_MIN is exactly -2^31, which a float holds without rounding, so it comes back
    // unchanged.
    SetReleaseDelayMinutes(INT32_MIN);
    EXPECT_EQ(CurrentSettings().ReleaseDelayWholeMinutes(), INT32_MIN);
}

// FromBytes copies as many bytes as are present, up to the record size, and zero-fills the rest. A
// 5-byte file leaves bytes 5 to 47 at zero, and an empty input gives an all-zero record.
TEST_F(SettingsRecordTest, ShortAndLongInputsUseTheBytesPresent) {
    const uint8_t shortFile[] = {1, 1, 0, 0, 1};
    SettingsRecord r = SettingsRecord::FromBytes(shortFile, sizeof shortFile);
    EXPECT_EQ(r.bytes[0], 1);
    EXPECT_EQ(r.bytes[4], 1);
    for (size_t i = 5; i < kSettingsRecordSize; ++i)
        ASSERT_EQ(r.bytes[i], 0);
    EXPECT_EQ(r.RunningByte(), 0);

    // Each byte holds its own index, so the value read back names the offset it came from. For
    // example, RunningByte returning 41 means running sits at offset 41.
    uint8_t longFile[100];
    for (size_t i = 0; i < sizeof longFile; ++i)
        longFile[i] = static_cast<uint8_t>(i);
    r = SettingsRecord::FromBytes(longFile, sizeof longFile);
    EXPECT_EQ(r.bytes[47], 47);
    EXPECT_EQ(r.RunningByte(), 41);

    r = SettingsRecord::FromBytes(nullptr, 0);
    EXPECT_EQ(r.bytes, SettingsRecord{}.bytes);
}

// With every byte at 0xFF, each int32 field reads as -1 in two's complement, while reserved40 is
// kept raw. Saving then writes 1 for booleans and 0 for gap bytes, but keeps 0xFF for reserved40.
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

namespace {
using wire::smart::kBackoff;
using wire::smart::kLoad;
using wire::smart::kNeverTrim;
using wire::smart::kPauseWhile;
using wire::smart::kSmart;
using wire::smart::kTakeback;
using Problem = SmartLineProblem;

// Widens each char to a wchar_t one for one, which gives the right text only for ASCII input.
std::wstring Wide(const std::string& ascii) {
    return {ascii.begin(), ascii.end()};
}

// A list of count names, "p0.exe, p1.exe, ...", each padded with x to width characters.
std::string Names(size_t count, size_t width = 6) {
    std::string list;
    for (size_t i = 0; i < count; ++i) {
        std::string name = "p" + std::to_string(i);
        // Pads with x only while the name plus ".exe" is shorter than width. Names(1, 65) gives
        // "p0", then 59 x, then ".exe", 65 characters in all. With the default width, "p10.exe"
        // gets no padding and is 7 characters.
        name += std::string(width > name.size() + 4 ? width - name.size() - 4 : 0, 'x') + ".exe";
        list += (i ? ", " : "") + name;
    }
    return list;
}

} // namespace

// Each case pairs a text with the values it must parse to and the problems, by kind and 1-based
// line, in the order they are reported. Smart's arguments are smart, load, takeback and backoff,
// with the defaults 80, 75 and 60 filling the rest. Keys ignore case and surrounding blanks, a
// leading UTF-8 mark is skipped, ";" and "#" lines are comments, and "yes" counts as on. The
// ranges the cases probe are 1 to 100 for load, 1 to 100 for takeback, and 5 to 1440 for backoff.
TEST(SmartSettingsText, ValuesAndTheLinesThatCannotBeUsed) {
    const struct {
        std::string text;
        SmartSettings values;
        std::vector<std::pair<Problem, size_t>> problems; // kind, line
    } cases[] = {
        {"", Smart(false), {}},
        {"\xEF\xBB\xBFSmart = ON\r\n", Smart(true), {}},
        {"smart-load=90", Smart(false, 90), {}},
        {"  SMART-TAKEBACK \t=  50 \t\r\nsmart-backoff = 1440\n", Smart(false, 80, 50, 1440), {}},
        {"; smart = on\r\n# smart = on\r\n\r\n \t\r\n", Smart(false), {}},
        {"smart = yes\nsmart-load = 1\nsmart-takeback = 100\nsmart-backoff = 5\n",
         Smart(true, 1, 100, 5),
         {}},
        {"smart-load = 250\n", Smart(false), {{Problem::OutOfRange, 1}}},
        {"smart-load = 0\nsmart-backoff = 4\nsmart-takeback = -5\n",
         Smart(false),
         {{Problem::OutOfRange, 1}, {Problem::OutOfRange, 2}, {Problem::OutOfRange, 3}}},
        {"smart-backoff = 99999999999999999999\n", Smart(false), {{Problem::OutOfRange, 1}}},
        {"smart = maybe\nsmart = on ; comment\n",
         Smart(false),
         {{Problem::NotOnOff, 1}, {Problem::Repeated, 2}}},
        {"smart-load = 8o\r\nsmart-takeback =\r\nsmart-backoff = 60 min\r\n",
         Smart(false),
         {{Problem::NotNumber, 1}, {Problem::NotNumber, 2}, {Problem::NotNumber, 3}}},
        {"[smart]\nsmart on\nsmrt = on\n= on\nsmart-load = 90\n",
         Smart(false, 90),
         {{Problem::NotKeyValue, 1},
          {Problem::NotKeyValue, 2},
          {Problem::UnknownKey, 3},
          {Problem::UnknownKey, 4}}},
        // The first line of a key counts, a bad one too.
        {"smart = on\nsmart = off\n", Smart(true), {{Problem::Repeated, 2}}},
        {"smart-load = 250\nsmart-load = 90\n",
         Smart(false),
         {{Problem::OutOfRange, 1}, {Problem::Repeated, 2}}},
        // Lists: names separated by commas or semicolons, blanks around them and empty ones
        // ignored, a name given twice (in any case) kept once; a list that is none is empty.
        {"never-trim = game.exe, obs64.exe\nPAUSE-WHILE=steam.exe\n",
         WithLists(Smart(false), L"game.exe, obs64.exe", L"steam.exe"),
         {}},
        {"never-trim =\t game.exe;obs64.exe ,, \r\npause-while =\r\n",
         WithLists(Smart(false), L"game.exe, obs64.exe"),
         {}},
        {"never-trim = Game.EXE, game.exe, GAME.exe, my game.exe\n",
         WithLists(Smart(false), L"Game.EXE, my game.exe"),
         {}},
        {"never-trim = C:\\Games\\game.exe\npause-while = obs64.exe, a/b.exe\n",
         Smart(false),
         {{Problem::NotProgramList, 1}, {Problem::NotProgramList, 2}}},
        {"never-trim = a*.exe\npause-while = a|b.exe\nnever-trim = game.exe\n",
         Smart(false),
         {{Problem::NotProgramList, 1}, {Problem::NotProgramList, 2}, {Problem::Repeated, 3}}},
        {"never-trim = ..\npause-while = x\x01y.exe\n",
         Smart(false),
         {{Problem::NotProgramList, 1}, {Problem::NotProgramList, 2}}},
        {"never-trim = " + Names(1, 65) + "\npause-while = " + Names(1, 64) + "\n",
         WithLists(Smart(false), L"", Wide(Names(1, 64))),
         {{Problem::NotProgramList, 1}}},
        {"never-trim = " + Names(33) + ", p0.exe\npause-while = " + Names(32) + ", P1.EXE\n",
         WithLists(Smart(false), L"", Wide(Names(32))),
         {{Problem::TooLongList, 1}}},
        // 1024 characters in all, as the list is written ("a, b"), then one more.
        {"never-trim = " + Names(16, 62) + "xx\npause-while = " + Names(16, 62) + "xx, a\n",
         WithLists(Smart(false), Wide(Names(16, 62) + "xx")),
         {{Problem::TooLongList, 2}}},
        // Bytes that are not UTF-8 (a file saved as "ANSI"); UTF-8 beyond ASCII is kept.
        {"never-trim = spi\xE9l.exe\npause-while = \xE6\xB8\xB8\xE6\x88\x8F.exe, "
         "\xF0\x9F\x98\x80.exe\n",
         WithLists(Smart(false), L"", L"\u6E38\u620F.exe, \U0001F600.exe"),
         {{Problem::NotText, 1}}},
    };
    // A bad line leaves its key at the default, which is why the expected values are mostly
    // defaults. None of these cases reaches the problem cap, so moreProblems must stay zero.
    for (const auto& c : cases) {
        const SmartSettingsText parsed = ParseSmartSettingsText(c.text);
        EXPECT_EQ(parsed.values, c.values) << c.text << DescribeSmartSettings(parsed.values);
        // ASSERT stops the whole test on a count mismatch, before the indexed loop below could
        // read past the shorter list.
        ASSERT_EQ(parsed.problems.size(), c.problems.size()) << c.text;
        for (size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_EQ(parsed.problems[i].kind, c.problems[i].first) << c.text << " #" << i;
            EXPECT_EQ(parsed.problems[i].lineNumber, c.problems[i].second) << c.text << " #" << i;
        }
        EXPECT_EQ(parsed.moreProblems, 0u);
    }
}

// Checks the text of the last problem each case reports. The quoted line drops the mark, the outer
// blanks and the line end, and is cut to its first 60 characters plus "...". For example,
// "smart-load = " is 13 characters, followed by 47 nines. A quoted name is cut the same way at 40
// characters.
TEST(SmartSettingsText, ProblemsAreNamedAsTheEventLogShowsThem) {
    const struct {
        std::string text;
        std::wstring description;
    } cases[] = {
        {"smart = on\n\nsmart-load = 250\r\n",
         L"line 3 \"smart-load = 250\": out of range 1-100, using 80"},
        {"smart-backoff = 3", L"line 1 \"smart-backoff = 3\": out of range 5-1440, using 60"},
        {"\xEF\xBB\xBF  smart = maybe  \r\n",
         L"line 1 \"smart = maybe\": not on or off, using off"},
        {"smart-takeback = x", L"line 1 \"smart-takeback = x\": not a whole number, using 75"},
        {"smart\n", L"line 1 \"smart\": not a key = value line, ignored"},
        {"smart-lod = 90\n", L"line 1 \"smart-lod = 90\": unknown key, ignored"},
        {"smart = on\nsmart = off\n", L"line 2 \"smart = off\": repeats line 1, ignored"},
        // Not UTF-8, or a control character: one replacement character each.
        {"x\xC3\x28\x01 = 1\n", L"line 1 \"x\uFFFD(\uFFFD = 1\": unknown key, ignored"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80 = 1",
         L"line 1 \"\u20AC\U0001F600 = 1\": unknown key, ignored"},
        {"smart-load = " + std::string(100, '9'), L"line 1 \"smart-load = " +
                                                      std::wstring(47, L'9') +
                                                      L"...\": out of range 1-100, using 80"},
        {"never-trim = C:\\Games\\game.exe",
         L"line 1 \"never-trim = C:\\Games\\game.exe\": not a list of program names "
         L"(\"C:\\Games\\game.exe\" is a path, not a program's name (game.exe)), using none"},
        {"pause-while = obs.exe, a?.exe",
         L"line 1 \"pause-while = obs.exe, a?.exe\": not a list of program names (\"a?.exe\" "
         L"holds ?, which no program's name holds), using none"},
        {"pause-while = x\ty\x02.exe",
         L"line 1 \"pause-while = x\ty\uFFFD.exe\": not a list of program names "
         L"(\"x\ty\uFFFD.exe\" holds a control character), using none"},
        {"never-trim = " + Names(1, 70), L"line 1 \"never-trim = p0" + std::wstring(45, L'x') +
                                             L"...\": not a list of program names (\"p0" +
                                             std::wstring(38, L'x') +
                                             L"...\" is longer than 64 characters), using none"},
        {"never-trim = " + Names(33),
         L"line 1 \"never-trim = p0.exe, p1.exe, p2.exe, p3.exe, p4.exe, p5.exe,...\": more "
         L"than 32 names, using none"},
        {"never-trim = " + Names(17, 62), L"line 1 \"never-trim = p0" + std::wstring(45, L'x') +
                                              L"...\": more than 1024 characters, using none"},
        {"never-trim = x\xFF.exe",
         L"line 1 \"never-trim = x\uFFFD.exe\": not UTF-8 text (save the file as UTF-8 or "
         L"Unicode), using none"},
    };
    for (const auto& c : cases) {
        const SmartSettingsText parsed = ParseSmartSettingsText(c.text);
        ASSERT_FALSE(parsed.problems.empty()) << c.text;
        EXPECT_EQ(DescribeSmartSettingsProblem(parsed.problems.back()), c.description) << c.text;
    }
    // The description names every key in a fixed order, including smart-priority and
    // pause-fullscreen, which Smart leaves on. An empty list is written as "never-trim =" with no
    // trailing blank.
    EXPECT_EQ(DescribeSmartSettings(Smart(true, 90, 50, 120)),
              "smart = on, smart-load = 90, smart-takeback = 50, smart-backoff = 120, "
              "smart-priority = on, pause-fullscreen = on, never-trim =, pause-while =");
    // A list given with ";" is described with ", " between names. The description is a narrow
    // string, so the é comes out as its UTF-8 bytes.
    EXPECT_EQ(DescribeSmartSettings(WithLists(Smart(false), L"game.exe;jeu\u00E9.exe", L"a.exe")),
              "smart = off, smart-load = 80, smart-takeback = 75, smart-backoff = 60, "
              "smart-priority = on, pause-fullscreen = on, never-trim = game.exe, jeu\xC3\xA9.exe, "
              "pause-while = a.exe");
}

TEST(SmartSettingsText, ReadsNoMoreThanItsBoundAndNamesOnlySoManyLines) {
    // A key past the bound is not read, nor the line the bound cuts.
    const std::string comment = "; " + std::string(wire::kSmartFileMaxBytes - 20, 'x') + "\n";
    std::string large = comment + "smart-load = 90\nsmart = on\n";
    SmartSettingsText parsed = ParseSmartSettingsText(large);
    EXPECT_EQ(parsed.values, Smart(false, 90)) << "the line within the bound is read";
    ASSERT_EQ(parsed.problems.size(), 1u);
    EXPECT_EQ(parsed.problems[0].kind, Problem::TooLarge);
    EXPECT_EQ(parsed.problems[0].lineNumber, 3u);
    EXPECT_EQ(DescribeSmartSettingsProblem(parsed.problems[0]),
              L"line 3: the file is larger than 65536 bytes, the rest is not read");
    large = comment + "smart-backoff = 120" + std::string(20, ' ') + "\n";
    parsed = ParseSmartSettingsText(large);
    EXPECT_EQ(parsed.values, Smart(false)) << "a line cut by the bound is not taken";
    EXPECT_EQ(parsed.problems.at(0).lineNumber, 2u);

    std::string bad;
    for (int i = 0; i < 20; ++i)
        bad += "nonsense\n";
    parsed = ParseSmartSettingsText(bad + "smart = on\n");
    EXPECT_TRUE(parsed.values.smart);
    EXPECT_EQ(parsed.problems.size(), kMaxSmartProblems);
    EXPECT_EQ(parsed.moreProblems, 20 - kMaxSmartProblems);
    EXPECT_EQ(DescribeMoreSmartSettingsProblems(4), L"4 more lines that cannot be used");
}

// An edit rewrites only the first line holding the key, in lower case as "key = value", keeping
// that line's own end and every other byte. A missing key is appended. A last line with no end
// first gets the file's line end, and a file with no line end at all gets CRLF.
TEST(SmartSettingsText, AnEditChangesTheKeysLineAloneOrAppendsIt) {
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string text;
        wire::smart::Key key;
        int32_t value;
        std::string edited;
    } cases[] = {
        {"; mine\r\nsmart-load = 250\r\nfoo\r\n", kLoad, 90,
         "; mine\r\nsmart-load = 90\r\nfoo\r\n"},
        {"a\nSMART=OFF", kSmart, 1, "a\nsmart = on"},
        {bom + "  smart = off  \r\nsmart = off\r\n", kSmart, 1,
         bom + "smart = on\r\nsmart = off\r\n"},
        {"x = 1\n", kBackoff, 120, "x = 1\nsmart-backoff = 120\n"},
        {"x = 1\r\n# y", kTakeback, 50, "x = 1\r\n# y\r\nsmart-takeback = 50\r\n"},
        {"x = 1", kTakeback, 50, "x = 1\r\nsmart-takeback = 50\r\n"},
        {"x = 1\r", kTakeback, 50, "x = 1\rsmart-takeback = 50\r"},
        {"x = 1\r\ny = 2\r", kTakeback, 50, "x = 1\r\ny = 2\r\nsmart-takeback = 50\r\n"},
        // A value out of range writes the default.
        {"smart-load = 90\n", kLoad, 101, "smart-load = 80\n"},
    };
    // Runs each single-key edit and compares the whole edited text, so any stray change to other
    // lines fails.
    for (const auto& c : cases)
        EXPECT_EQ(WithSmartSetting(c.text, c.key, c.value), c.edited) << c.text;
    const struct {
        std::string text;
        wire::smart::ListKey key;
        std::wstring names;
        std::string edited;
    } lists[] = {
        {"; mine\r\nnever-trim = x.exe\r\nfoo\r\n", kNeverTrim, L" game.exe;obs64.exe,GAME.EXE",
         "; mine\r\nnever-trim = game.exe, obs64.exe\r\nfoo\r\n"},
        {"never-trim = x.exe\n  Pause-While = C:\\a.exe  \n# end", kPauseWhile, L"\u00E9.exe",
         "never-trim = x.exe\npause-while = \xC3\xA9.exe\n# end"},
        {"never-trim = x.exe\n", kNeverTrim, L"", "never-trim =\n"},
        {"a\n", kPauseWhile, L"", "a\npause-while =\n"},
        // A text that is no list writes the list empty.
        {"a\n", kNeverTrim, L"C:\\a.exe", "a\nnever-trim =\n"},
    };
    // Runs each list edit and compares the whole text. A list that is not valid, such as a path,
    // is written as an empty list.
    for (const auto& c : lists)
        EXPECT_EQ(WithSmartList(c.text, c.key, c.names), c.edited) << c.text;

    // A new file names the keys in comments, then holds the one set.
    const std::string created = WithSmartSetting("", kSmart, 1);
    // "\r\nsmart = on\r\n" is 14 characters, so finding it at size - 14 proves the set line is the
    // file's last and ends in CRLF.
    EXPECT_EQ(created.rfind("\r\nsmart = on\r\n"), created.size() - 14) << created;
    for (const char* comment :
         {"\r\n;   smart-backoff     5 to 1440 minutes (default 60)\r\n",
          "\r\n;   pause-fullscreen  on or off (default on)\r\n",
          "\r\n;   never-trim        program names, separated by commas (default none)\r\n",
          "\r\n;   pause-while       program names, separated by commas (default none)\r\n"})
        EXPECT_NE(created.find(comment), std::string::npos) << created;
    EXPECT_EQ(ParseSmartSettingsText(created).values, Smart(true));
    // The created file parses with no problems, so every comment line it adds must be read as a
    // comment.
    EXPECT_TRUE(ParseSmartSettingsText(created).problems.empty());

    // Only the keys whose value changes: a bad line whose key keeps its value stays.
    const std::string text = "smart-load = 250\n; note\nsmart = off\nsmart-backoff = 60\n";
    EXPECT_EQ(WithSmartSettings(text, Smart(true, 80, 40, 60)),
              "smart-load = 250\n; note\nsmart = on\nsmart-backoff = 60\nsmart-takeback = 40\n");
    EXPECT_EQ(WithSmartSettings(text, Smart(false)), text);
    // The same for the lists: a bad list line stays while its list stays empty.
    const std::string listed = "never-trim = C:\\x.exe\npause-while = a.exe, b.exe\n";
    EXPECT_EQ(WithSmartSettings(listed, WithLists(Smart(false), L"", L" a.exe;b.exe,")), listed);
    EXPECT_EQ(WithSmartSettings(listed, WithLists(Smart(false), L"", L"b.exe")),
              "never-trim = C:\\x.exe\npause-while = b.exe\n");
    EXPECT_EQ(WithSmartSettings(listed, WithLists(Smart(false), L"x.exe", L"a.exe, b.exe")),
              "never-trim = x.exe\npause-while = a.exe, b.exe\n");
}

namespace {
// The order must match names[] below, which is indexed by int(encoding).
enum class Encoding { Utf8, Utf8Mark, Utf16Le, Utf16Be };

// ASCII text as a file in that encoding, with its mark.
std::string InEncoding(Encoding encoding, const std::string& ascii) {
    // For UTF-16, a zero byte goes beside each char, which encodes ASCII only. Both marked
    // encodings and UTF-16 prepend their mark, so empty input gives the mark alone.
    switch (encoding) {
    case Encoding::Utf8:
        return ascii;
    case Encoding::Utf8Mark:
        return "\xEF\xBB\xBF" + ascii;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        const bool little = encoding == Encoding::Utf16Le;
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : ascii)
            out += little ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    }
    }
    return ascii;
}
} // namespace

// Notepad and its kin save the file as UTF-8 with or without a mark, or as UTF-16 with one,
// with CRLF, LF or CR line ends: every key is read, an edit keeps every other line, and what
// it writes is in the file's own encoding and line ends.
TEST(SmartSettingsText, EveryEncodingAndLineEndIsReadAndKeptByAnEdit) {
    const char* const names[] = {"UTF-8", "UTF-8 with its mark", "UTF-16 LE", "UTF-16 BE"};
    for (Encoding encoding :
         {Encoding::Utf8, Encoding::Utf8Mark, Encoding::Utf16Le, Encoding::Utf16Be}) {
        // The trace names the line end as 0 for CRLF, or by its char code (10 or 13) for a lone
        // one.
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            SCOPED_TRACE(std::string(names[int(encoding)]) + ", line end " +
                         std::to_string(end.size() == 2 ? 0 : int(end[0])));
            // Builds a file from lines, each ended with the current line end, in the current
            // encoding.
            const auto file = [&](const std::vector<std::string>& lines) {
                std::string text;
                for (const std::string& line : lines)
                    text += line + end;
                return InEncoding(encoding, text);
            };
            const std::string text =
                file({"; mine", "smart-load = 90", "smart-takeback = 50", "smart-backoff = 120"});
            const SmartSettingsText parsed = ParseSmartSettingsText(text);
            EXPECT_EQ(parsed.values, Smart(false, 90, 50, 120));
            EXPECT_TRUE(parsed.problems.empty());
            // Smart is missing from the file, so it is appended in the file's encoding and line
            // end. Takeback is then changed in place, leaving the other lines' bytes as they were.
            const std::string on = WithSmartSetting(text, kSmart, 1);
            EXPECT_EQ(on, file({"; mine", "smart-load = 90", "smart-takeback = 50",
                                "smart-backoff = 120", "smart = on"}));
            EXPECT_EQ(WithSmartSetting(on, kTakeback, 40),
                      file({"; mine", "smart-load = 90", "smart-takeback = 40",
                            "smart-backoff = 120", "smart = on"}));
            EXPECT_EQ(ParseSmartSettingsText(on).values, Smart(true, 90, 50, 120));
        }
        // A file of its mark alone gets the comments and the line, in CRLF lines.
        const std::string mark = InEncoding(encoding, "");
        const std::string created = WithSmartSetting(mark, kLoad, 95);
        // The expected last line is encoded and then stripped of the mark, which InEncoding adds
        // to every marked text.
        const std::string line = InEncoding(encoding, "smart-load = 95\r\n").substr(mark.size());
        EXPECT_EQ(created.substr(0, mark.size()), mark);
        EXPECT_EQ(created.substr(created.size() - line.size()), line);
        EXPECT_EQ(ParseSmartSettingsText(created).values, Smart(false, 95));
        EXPECT_TRUE(ParseSmartSettingsText(created).problems.empty());
    }
    // Beyond ASCII in UTF-16, a character that needs two units among them; a UTF-16 file cut
    // after half a unit reads and grows as if the unit were whole.
    const char cafeBytes[] = "\xFF\xFEs\0m\0a\0r\0t\0=\0\xE9\0\x3D\xD8\x00\xDE";
    const std::string cafe(cafeBytes, sizeof cafeBytes - 1);
    const SmartSettingsText french = ParseSmartSettingsText(cafe);
    ASSERT_EQ(french.problems.size(), 1u);
    EXPECT_EQ(DescribeSmartSettingsProblem(french.problems[0]),
              L"line 1 \"smart=\u00E9\U0001F600\": not on or off, using off");
    // A list beyond ASCII is written in the file's encoding and read back exactly; a UTF-16
    // file's names are read as they are.
    const std::wstring list = L"jeu\u00E9.exe, \u6E38\u620F.exe, \U0001F600.exe";
    for (Encoding encoding :
         {Encoding::Utf8, Encoding::Utf8Mark, Encoding::Utf16Le, Encoding::Utf16Be}) {
        SCOPED_TRACE(names[int(encoding)]);
        const std::string text = InEncoding(encoding, "; mine\r\nnever-trim = x.exe\r\n# end\r\n");
        // The edited list must parse back exactly, keep the head and tail bytes, and turn back
        // into the original text when x.exe is written again.
        const std::string edited = WithSmartList(text, kNeverTrim, list);
        EXPECT_EQ(ParseSmartSettingsText(edited).values, WithLists(Smart(false), list));
        const std::string head = InEncoding(encoding, "; mine\r\n");
        // The tail is encoded on its own and stripped of the mark, so it can be compared against
        // the end of the edited file.
        const std::string tail =
            InEncoding(encoding, "\r\n# end\r\n").substr(InEncoding(encoding, "").size());
        EXPECT_EQ(edited.substr(0, head.size()), head);
        EXPECT_EQ(edited.substr(edited.size() - tail.size()), tail);
        EXPECT_EQ(WithSmartList(edited, kNeverTrim, L"x.exe"), text) << "every other byte kept";
    }
    // In UTF-16, names need no ".exe", and non-ASCII names come through as they are.
    const char gameBytes[] = "\xFF\xFEp\0a\0u\0s\0e\0-\0w\0h\0i\0l\0e\0=\0\xE9\0,\0"
                             "\x38\x6E\x2F\x62\x3D\xD8\x00\xDE";
    EXPECT_EQ(ParseSmartSettingsText(std::string(gameBytes, sizeof gameBytes - 1)).values,
              WithLists(Smart(false), L"", L"\u00E9, \u6E38\u622F\U0001F600"));
    // One byte past the last whole unit: the half unit is read as "0", giving 90. The edit writes
    // it back as a whole unit, and since the file had no line end, it adds CRLF before the new
    // line.
    const std::string cut = InEncoding(Encoding::Utf16Le, "smart-load = 9") + "0";
    EXPECT_EQ(ParseSmartSettingsText(cut).values, Smart(false, 90));
    const std::string grown = WithSmartSetting(cut, kSmart, 1);
    EXPECT_EQ(grown, InEncoding(Encoding::Utf16Le, "smart-load = 90\r\nsmart = on\r\n"));
}

// Records the smart flag the observer reads at each SmartMode notice. Because the lambda captures
// nothing, the vector is static. Each notice sees the new value, so the store reports the change
// only after storing it.
TEST(SmartSettingsStore, HoldsValuesWithinRangeAndReportsTheSwitch) {
    // The switch as each notice found it: told once the new value can be read.
    static std::vector<bool> heard;
    SetSettingChangeObserver([](WatchedSetting changed) {
        if (changed == WatchedSetting::SmartMode)
            heard.push_back(CurrentSmartSettings().smart);
    });
    // Sets a known starting point and discards any notice it causes, so only the calls below are
    // recorded.
    StoreSmartSettings(Smart(false));
    heard.clear();
    StoreSmartSettings(Smart(false, 90, 50, 120));
    EXPECT_TRUE(heard.empty()) << "only the switch is watched";
    EXPECT_EQ(CurrentSmartSettings(), Smart(false, 90, 50, 120));
    // 101, 0 and 4 are each out of range, so all three fall back to their defaults, while smart
    // turning on raises one notice.
    StoreSmartSettings(Smart(true, 101, 0, 4));
    EXPECT_EQ(CurrentSmartSettings(), Smart(true)) << "out of range: the defaults";
    // Smart is already on, so this call raises no notice: heard ends up with just one true.
    SetSmartMode(true);
    // 100 and 1 sit at the edges of their ranges and are kept, but 1441 is above backoff's 1440
    // and becomes the default 60.
    SetSmartLoadPercent(100);
    SetSmartTakebackPercent(1);
    SetSmartBackoffMinutes(1441);
    EXPECT_EQ(CurrentSmartSettings(), Smart(true, 100, 1, 60));
    SetSmartMode(false);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    // The observer and the settings are reset so that later tests start without this test's state.
    SetSettingChangeObserver(nullptr);
    StoreSmartSettings(SmartSettings{});
}
