// The settings record and smart mode's file as tarnwellctl reads, writes and reports them.
#include "ctl_command_line.h"
#include "ctl_fields.h"
#include "ctl_policy.h"
#include "ctl_report.h"
#include "ctl_text.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

using namespace ctl;

namespace {
// Fills byte i with 0xA0 + i; for 60 bytes that gives 0xA0 to 0xDB, all distinct and non-zero, so
// a stray write or a zeroed byte stands out.
std::vector<uint8_t> Patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    return bytes;
}

// Only number is set; every other FieldValue member keeps its default.
FieldValue Number(int32_t number) {
    FieldValue value;
    value.number = number;
    return value;
}

// Matches a substring in any line, for report lines whose position the test does not pin.
bool Contains(const std::vector<std::wstring>& lines, const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
        return line.find(text) != std::wstring::npos;
    });
}
} // namespace

// Each field's width follows from its kind: 4 bytes for Minutes, 8 for Real, and 1 for anything
// else. For example, periodic at 20 covers bytes 20 to 23, so fourquaters can start at 24. The
// check fails if any two fields share a byte or a field runs past kRecordSize.
TEST(CtlFields, LayoutAndCommandCodesMatchTheRecordAndTheProtocol) {
    const struct {
        const wchar_t* name;
        size_t offset;
        uint32_t code;
    } expected[] = {
        {L"firefox", 0, 0},
        {L"tweetdeck", 1, 6},
        {L"reserved2", 2, 7},
        {L"reserved3", 3, 8},
        {L"itunes", 4, 9},
        {L"songbird", 5, 10},
        {L"without-firefox", 6, 11},
        {L"start-delay", 8, 13},
        {L"idle", 12, 12},
        {L"release-delay", 16, 16},
        {L"periodic", 20, 14},
        {L"fourquaters", 24, 15},
        {L"reserved28", 28, 0},
        {L"reserved32", 32, 0},
        {L"reserved40", 40, 0},
        {L"running", 41, 3},
        {L"global-processes", 42, 0},
    };
    // Matching the count means a field added to the table without a row here fails the test.
    ASSERT_EQ(AllFields().size(), std::size(expected));
    std::set<size_t> used;
    for (const auto& e : expected) {
        const Field* field = FindField(e.name);
        ASSERT_TRUE(field) << e.name;
        EXPECT_EQ(field->offset, e.offset) << e.name;
        EXPECT_EQ(field->code, e.code) << e.name;
        const size_t width = field->kind == FieldKind::Minutes ? 4
                             : field->kind == FieldKind::Real  ? 8
                                                               : 1;
        EXPECT_LE(field->offset + width, kRecordSize) << e.name;
        for (size_t i = 0; i < width; ++i)
            EXPECT_TRUE(used.insert(field->offset + i).second) << e.name << " overlaps";
    }
    // Lookup ignores case, and both an unknown name and an empty name give nullptr.
    EXPECT_EQ(FindField(L"PERIODIC"), FindField(L"periodic"));
    EXPECT_EQ(FindField(L"nosuch"), nullptr);
    EXPECT_EQ(FindField(L""), nullptr);
}

// A switch takes exactly the five on words and five off words, in any case. Anything else,
// including a leading blank, an empty string or another number, is refused with an error that
// names the field.
TEST(CtlFields, SwitchValuesAreOnOffWordsOnly) {
    const Field& field = *FindField(L"tweetdeck");
    FieldValue value;
    for (const wchar_t* on : {L"on", L"ON", L"1", L"true", L"yes"}) {
        // A null error pointer is allowed when the caller does not need the message.
        ASSERT_TRUE(ParseFieldValue(field, on, value, nullptr)) << on;
        EXPECT_EQ(value.number, 1) << on;
    }
    for (const wchar_t* off : {L"off", L"Off", L"0", L"false", L"no"}) {
        ASSERT_TRUE(ParseFieldValue(field, off, value, nullptr)) << off;
        EXPECT_EQ(value.number, 0) << off;
    }
    std::wstring error;
    for (const wchar_t* bad : {L"2", L"", L"onn", L" on", L"-1"}) {
        EXPECT_FALSE(ParseFieldValue(field, bad, value, &error)) << bad;
        EXPECT_NE(error.find(L"tweetdeck takes on or off"), std::wstring::npos) << error;
    }
}

// Minute counts must be whole decimal numbers within the field's range. The two delay fields
// accept 0, but no minute field accepts a negative value.
TEST(CtlFields, MinuteCountsAreCheckedAgainstTheirRanges) {
    FieldValue value;
    std::wstring error;
    // Periods of 0 would release every 10 ms; delays of 0 mean a default.
    EXPECT_FALSE(ParseFieldValue(*FindField(L"periodic"), L"0", value, &error));
    EXPECT_NE(error.find(L"1 to 35791"), std::wstring::npos) << error;
    EXPECT_FALSE(ParseFieldValue(*FindField(L"fourquaters"), L"0", value, nullptr));
    EXPECT_TRUE(ParseFieldValue(*FindField(L"start-delay"), L"0", value, nullptr));
    EXPECT_TRUE(ParseFieldValue(*FindField(L"release-delay"), L"0", value, nullptr));
    EXPECT_FALSE(ParseFieldValue(*FindField(L"start-delay"), L"-1", value, nullptr));

    const Field& periodic = *FindField(L"periodic");
    ASSERT_TRUE(ParseFieldValue(periodic, L"1", value, nullptr));
    EXPECT_EQ(value.number, 1);
    // A leading '+' is accepted, and 35791 is both the largest value accepted and kMaxMinutes.
    ASSERT_TRUE(ParseFieldValue(periodic, L"+35791", value, nullptr));
    EXPECT_EQ(value.number, kMaxMinutes);
    // Refused inputs include 4294967297, which is 2^32+1 and would read as 1 if parsing wrapped,
    // along with a huge number, a trailing letter, a decimal, a leading blank, an empty string, a
    // lone sign and hex.
    for (const wchar_t* bad : {L"35792", L"4294967297", L"99999999999999999999999", L"5x", L"5.5",
                               L" 5", L"", L"-", L"0x10"})
        EXPECT_FALSE(ParseFieldValue(periodic, bad, value, nullptr)) << bad;

    // A one-byte number field takes 0 to 255.
    const Field& byte40 = *FindField(L"reserved40");
    EXPECT_TRUE(ParseFieldValue(byte40, L"255", value, nullptr));
    EXPECT_FALSE(ParseFieldValue(byte40, L"256", value, nullptr));

    // A Real takes a finite decimal number. nan, inf, a value that overflows a double, a comma
    // decimal, an empty string and a trailing blank are all refused.
    const Field& real = *FindField(L"reserved32");
    ASSERT_TRUE(ParseFieldValue(real, L"-0.25", value, nullptr));
    EXPECT_EQ(value.real, -0.25);
    for (const wchar_t* bad : {L"nan", L"inf", L"1e400", L"1,5", L"", L"0.5 "})
        EXPECT_FALSE(ParseFieldValue(real, bad, value, nullptr)) << bad;
}

// For every field, WriteField must change only the bytes inside the field's own width and keep the
// record's length, even when the record is longer than the 48-byte record.
TEST(CtlFields, WritingAFieldKeepsEveryOtherByte) {
    for (const Field& field : AllFields()) {
        std::vector<uint8_t> record = Patterned(60); // longer than 48: the tail stays too
        const std::vector<uint8_t> before = record;
        // Switch fields get 1 because writing normalizes them to 0 or 1, and every other field
        // gets 7. real is also set, so Real fields receive 1.5 from the same value.
        FieldValue value = Number(field.kind == FieldKind::Switch ? 1 : 7);
        value.real = 1.5;
        WriteField(record, field, value);
        ASSERT_EQ(record.size(), 60u) << field.name;
        const size_t width = field.kind == FieldKind::Minutes ? 4
                             : field.kind == FieldKind::Real  ? 8
                                                              : 1;
        for (size_t i = 0; i < record.size(); ++i) {
            if (i < field.offset || i >= field.offset + width) {
                EXPECT_EQ(record[i], before[i]) << field.name << " byte " << i;
            }
        }
        // Reading the field back must return what was written, which checks that the encoding and
        // decoding agree.
        const FieldValue back = ReadField(record, field);
        if (field.kind == FieldKind::Real)
            EXPECT_EQ(back.real, 1.5) << field.name;
        else
            EXPECT_EQ(back.number, value.number) << field.name;
    }
}

TEST(CtlFields, EncodingIsLittleEndianAndShortRecordsReadAsZeros) {
    std::vector<uint8_t> record;
    // Writing into an empty record pads it to kRecordSize first. -5 as an int32 is 0xFFFFFFFB, so
    // its low byte lands at offset 8 and the high 0xFF at offset 11.
    WriteField(record, *FindField(L"start-delay"), Number(-5));
    ASSERT_EQ(record.size(), kRecordSize) << "a short record is padded to 48";
    EXPECT_EQ(record[8], 0xFB);
    EXPECT_EQ(record[11], 0xFF);
    EXPECT_EQ(ReadField(record, *FindField(L"start-delay")).number, -5);
    // Little-endian: 0x01020304 is stored as 04 03 02 01 in bytes 20 to 23.
    WriteField(record, *FindField(L"periodic"), Number(0x01020304));
    EXPECT_EQ(record[20], 0x04);
    EXPECT_EQ(record[23], 0x01);

    // A 22-byte file holds only the low half of the PeriodicRAM count.
    std::vector<uint8_t> shortRecord(record.begin(), record.begin() + 22);
    // Bytes past the end read as 0, so with only bytes 20 and 21 present the count reads as
    // 0x0304.
    EXPECT_EQ(ReadField(shortRecord, *FindField(L"periodic")).number, 0x0304);
    // running at byte 41 lies past the 22-byte end, so it reads as 0.
    EXPECT_EQ(ReadField(shortRecord, *FindField(L"running")).number, 0);
    EXPECT_EQ(ReadField({}, *FindField(L"reserved32")).real, 0.0);

    // Switches are written as 0 or 1 but read back raw, so odd bytes can be reported.
    std::vector<uint8_t> odd(kRecordSize, 0);
    odd[1] = 7;
    // Reading a switch returns the raw byte, while formatting shows any non-zero byte as on.
    EXPECT_EQ(ReadField(odd, *FindField(L"tweetdeck")).number, 7);
    EXPECT_EQ(FormatFieldValue(*FindField(L"tweetdeck"), ReadField(odd, *FindField(L"tweetdeck"))),
              L"on");
    WriteField(odd, *FindField(L"tweetdeck"), Number(7));
    // Writing normalizes the switch to 1.
    EXPECT_EQ(odd[1], 1);
    EXPECT_EQ(CommandArgument(*FindField(L"idle"), Number(0)), 0);
    EXPECT_EQ(CommandArgument(*FindField(L"idle"), Number(1)), 1);
    EXPECT_EQ(CommandArgument(*FindField(L"release-delay"), Number(30)), 30);
}

// The default record has exactly four non-zero bytes; all the others, spare bytes included, are
// zero.
TEST(CtlFields, DefaultRecordKeepsTarnwellRunningWithoutFirefox) {
    const std::vector<uint8_t> record = DefaultRecord();
    ASSERT_EQ(record.size(), kRecordSize);
    std::vector<uint8_t> expected(kRecordSize, 0);
    expected[0] = 1;  // Firefox
    expected[6] = 1;  // run without Firefox
    expected[20] = 1; // PeriodicRAM, minutes
    expected[24] = 3; // FourQuatersRAM, minutes
    EXPECT_EQ(record, expected);
}

// FormatReal prints the shortest text that parses back to the same double, so 0.1 prints as "0.1"
// and one third survives the round trip exactly.
TEST(CtlText, RealsPrintShortAndReadBackExactly) {
    EXPECT_EQ(FormatReal(0.0), L"0");
    EXPECT_EQ(FormatReal(1.5), L"1.5");
    EXPECT_EQ(FormatReal(0.1), L"0.1");
    EXPECT_EQ(FormatReal(-1e300), L"-1e+300");
    const double third = 1.0 / 3.0;
    FieldValue value;
    ASSERT_TRUE(ParseFieldValue(*FindField(L"reserved32"), FormatReal(third), value, nullptr));
    EXPECT_EQ(value.real, third);
}

// The report has one padded line per field, giving the name, the value and the byte offset, with a
// note in parentheses for odd or special values. A final line lists the spare bytes that are not
// zero.
TEST(CtlReport, StatusLinesExplainOddAndDefaultValues) {
    std::vector<uint8_t> record = DefaultRecord();
    record[2] = 9;  // a switch byte other than 0 or 1
    record[13] = 1; // spare bytes
    record[47] = 255;
    WriteField(record, *FindField(L"periodic"), Number(-3));
    const std::vector<std::wstring> lines = DescribeRecord(record);
    // The count is one line per field plus the spare-bytes line.
    ASSERT_EQ(lines.size(), AllFields().size() + 1);
    EXPECT_EQ(lines[0], L"  firefox           on      byte 0");
    EXPECT_TRUE(Contains(lines, L"reserved2         on      byte 2   (byte value 9)"));
    EXPECT_TRUE(Contains(lines, L"start-delay       0       byte 8   (half a second)"));
    EXPECT_TRUE(Contains(lines, L"release-delay     0       byte 16  (15 seconds)"));
    EXPECT_TRUE(Contains(lines, L"periodic          -3      byte 20  (outside 1..35791)"));
    EXPECT_TRUE(Contains(lines, L"running           off     byte 41  (a running Tarnwell ends"));
    EXPECT_EQ(lines.back(), L"  spare bytes not 0: 13, 47 (Tarnwell ignores them)");

    // A record of exactly 48 bytes gets no size line; shorter and longer sizes each get their own
    // explanation.
    EXPECT_EQ(DescribeRecordSize(48), L"");
    EXPECT_EQ(DescribeRecordSize(0), L"0 bytes, not 48: the missing bytes load as 0");
    EXPECT_EQ(DescribeRecordSize(60), L"60 bytes, not 48: Tarnwell reads only the first 48");
    // An empty file reports every field as Tarnwell loads it: 0.
    EXPECT_TRUE(Contains(DescribeRecord({}), L"firefox           off"));
}

// The eight smart keys are always listed in a fixed order, each with its source ("line N" or
// "(default)"), followed by one line per file line that could not be used. An out-of-range value
// keeps its line number but shows the default that is used instead.
TEST(CtlReport, StatusShowsSmartModeAsTarnwellTakesItAndTheLinesItCannotUse) {
    EXPECT_EQ(
        DescribeSmartSettingsFile(""),
        (std::vector<std::wstring>{
            L"  smart             off     (default)", L"  smart-load        80      (default)",
            L"  smart-takeback    75      (default)", L"  smart-backoff     60      (default)",
            L"  smart-priority    on      (default)", L"  pause-fullscreen  on      (default)",
            L"  never-trim        (none)  (default)", L"  pause-while       (none)  (default)"}));
    EXPECT_EQ(
        DescribeSmartSettingsFile("smart = on\r\nsmart-load = 250\r\nsmart-backoff=240\r\n"),
        (std::vector<std::wstring>{
            L"  smart             on      line 1", L"  smart-load        80      line 2",
            L"  smart-takeback    75      (default)", L"  smart-backoff     240     line 3",
            L"  smart-priority    on      (default)", L"  pause-fullscreen  on      (default)",
            L"  never-trim        (none)  (default)", L"  pause-while       (none)  (default)",
            L"  line 2 \"smart-load = 250\": out of range 1-100, using 80"}));
    // The lists as Tarnwell takes them (names beyond ASCII too), a list that is none empty.
    const std::vector<std::wstring> lists =
        DescribeSmartSettingsFile("\xEF\xBB\xBFpause-while = Game.exe;jeu\xC3\xA9.exe,GAME.EXE\r\n"
                                  "never-trim = D:\\obs64.exe\r\n");
    // A leading UTF-8 byte order mark is skipped, and names beyond ASCII are read as UTF-8.
    // GAME.EXE is dropped as a case-only duplicate of Game.exe, and the one refused line adds the
    // extra line counted here.
    ASSERT_EQ(lists.size(), SmartFields().size() + 1);
    // A line that names a path leaves the list at none while still citing that line as its source.
    EXPECT_EQ(lists[6], L"  never-trim        (none)  line 2");
    EXPECT_EQ(lists[7], L"  pause-while       Game.exe, jeu\u00E9.exe line 1");
    EXPECT_EQ(lists[8], L"  line 2 \"never-trim = D:\\obs64.exe\": not a list of program names "
                        L"(\"D:\\obs64.exe\" is a path, not a program's name (obs64.exe)), using "
                        L"none");
    // A value out of range prints as what Tarnwell takes.
    EXPECT_EQ(FormatFieldValue(*FindSmartField(L"smart-load"), Number(250)), L"80");
    EXPECT_EQ(FormatFieldValue(*FindSmartField(L"smart"), Number(1)), L"on");
    // The record's fields and the smart keys are looked up in separate tables, and neither finds
    // the other's names.
    EXPECT_EQ(FindSmartField(L"periodic"), nullptr);
    EXPECT_EQ(FindField(L"smart"), nullptr);
}

namespace {
// Builds a policy with one option set, found by comparing valueName across every option; a name
// that matches none leaves the policy empty.
SettingsPolicy PolicyOf(const char* name, int32_t number, PolicyScope scope = PolicyScope::Machine,
                        const std::wstring& text = L"") {
    SettingsPolicy policy;
    for (size_t option = 0; option < wire::policy::kOptionCount; ++option)
        if (std::strcmp(wire::policy::kOptions[option].valueName, name) == 0)
            policy.values[option] = {scope, number, text};
    return policy;
}
} // namespace

// Each field a user chooses, and each smart mode key, is the policy value of that name; the
// bytes Tarnwell keeps for others (reserved, running) are no policy's.
TEST(CtlPolicy, EachFieldAndKeyHasItsPolicyValueAndTheKeptBytesNone) {
    // An empty value string marks a field that no policy value governs.
    const struct {
        const wchar_t* field;
        const char* value; // "": none
    } expected[] = {
        {L"firefox", "FirefoxEnabled"},     {L"tweetdeck", "TweetDeckEnabled"},
        {L"reserved2", ""},                 {L"reserved3", ""},
        {L"itunes", "iTunesEnabled"},       {L"songbird", "SongbirdEnabled"},
        {L"without-firefox", "RunWithoutFirefox"}, {L"start-delay", "StartDelayMinutes"},
        {L"idle", "IdleTracking"},          {L"release-delay", "ReleaseDelayMinutes"},
        {L"periodic", "PeriodicMinutes"},   {L"fourquaters", "FourQuatersMinutes"},
        {L"reserved28", ""},                {L"reserved32", ""},
        {L"reserved40", ""},                {L"running", ""},
        {L"global-processes", "GlobalProcessesEnabled"},
        {L"smart", "SmartMode"},            {L"smart-load", "SmartLoadPercent"},
        {L"smart-takeback", "SmartTakebackPercent"}, {L"smart-backoff", "SmartBackoffMinutes"},
        {L"smart-priority", "SmartMemoryPriority"}, {L"pause-fullscreen", "PauseFullscreen"},
    };
    for (const auto& e : expected) {
        const Field* field = FindField(e.field);
        if (!field)
            field = FindSmartField(e.field);
        ASSERT_NE(field, nullptr) << e.field;
        // PolicyOptionOf returns kOptionCount to mean that no option applies.
        const size_t option = PolicyOptionOf(*field);
        if (!*e.value) {
            EXPECT_EQ(option, wire::policy::kOptionCount) << e.field;
            continue;
        }
        ASSERT_LT(option, wire::policy::kOptionCount) << e.field;
        EXPECT_STREQ(wire::policy::kOptions[option].valueName, e.value) << e.field;
        // The range tarnwellctl takes is the one the policy takes.
        if (field->kind != FieldKind::Switch) {
            EXPECT_EQ(field->minValue, wire::policy::kOptions[option].minValue) << e.field;
            EXPECT_EQ(field->maxValue, wire::policy::kOptions[option].maxValue) << e.field;
        }
    }
    // PolicyOptionOfCode maps a command code to its policy option, and code 0 and reserved codes
    // map to none.
    EXPECT_STREQ(wire::policy::kOptions[PolicyOptionOfCode(wire::kCodeEventLogging)].valueName,
                 "EventLogging");
    EXPECT_EQ(PolicyOptionOfCode(wire::kCodeReserved2), wire::policy::kOptionCount);
    EXPECT_EQ(PolicyOptionOfCode(0), wire::policy::kOptionCount);
}

TEST(CtlPolicy, StatusAndRefusalsNameThePolicysValueWhereItLiesAndWhatTheFileSays) {
    std::vector<uint8_t> record = DefaultRecord();
    WriteField(record, *FindField(L"periodic"), Number(30));
    // PolicyOf defaults to Machine scope, so this value reports under HKLM, while the User-scoped
    // smart-load value reports under HKCU.
    SettingsPolicy policy = PolicyOf("PeriodicMinutes", 10);
    policy.values[wire::policy::OptionOf(wire::policy::Setting::SmartKey, wire::smart::kLoad)] = {
        PolicyScope::User, 50, L""};
    const std::vector<std::wstring> lines = DescribeRecord(record, policy);
    // A field set by policy shows the policy's value and the registry path, with the file's own
    // value in parentheses.
    EXPECT_TRUE(Contains(lines, L"  periodic          10      policy   "
                                L"HKLM\\Software\\Policies\\Tarnwell\\PeriodicMinutes (file: 30)"));
    EXPECT_EQ(lines[0], L"  firefox           on      byte 0") << "the others as the file has them";
    const std::vector<std::wstring> smart = DescribeSmartSettingsFile("smart-load = 90\n", policy);
    EXPECT_EQ(smart[1], L"  smart-load        50      policy   "
                        L"HKCU\\Software\\Policies\\Tarnwell\\SmartLoadPercent (file: 90, line 1)");
    EXPECT_EQ(smart[0], L"  smart             off     (default)");

    // The refusal names the field, the policy path and its value, and says that nothing was
    // changed.
    EXPECT_EQ(PolicyRefusal(L"periodic", policy, wire::policy::OptionOf(wire::policy::Setting::Periodic)),
              L"periodic is set by your administrator's policy, "
              L"HKLM\\Software\\Policies\\Tarnwell\\PeriodicMinutes = 10: nothing changed (the "
              L"policy's value holds until the administrator removes it)");

    PolicyDecision decision;
    decision.policy = PolicyOf("EventLogging", 0, PolicyScope::User);
    decision.policy.values[wire::policy::OptionOf(wire::policy::Setting::SmartList,
                                                  wire::smart::kNeverTrim)] = {
        PolicyScope::Machine, 0, L"game.exe"};
    // The raw value is present, of DWORD type, and its four zero bytes give 0, which is below the
    // 1 to 35791 range, so it becomes an OutOfRange problem.
    RawPolicyValue bad{true, wire::policy::kRegDword, {0, 0, 0, 0}};
    decision.problems.push_back({PolicyScope::Machine, wire::policy::OptionOf(wire::policy::Setting::Periodic),
                                 PolicyProblemKind::OutOfRange, bad});
    // Set values are listed first, each with its hive and with list text quoted, and then each
    // problem is listed with its raw value, the range and "ignored".
    EXPECT_EQ(DescribePolicyValues(decision),
              (std::vector<std::wstring>{
                  L"  EventLogging            off     HKCU",
                  L"  NeverTrimPrograms       \"game.exe\" HKLM",
                  L"  HKLM\\Software\\Policies\\Tarnwell\\PeriodicMinutes = 0: out of range "
                  L"1-35791, ignored"}));
    // A decision with no values and no problems gives no lines at all.
    EXPECT_TRUE(DescribePolicyValues(PolicyDecision{}).empty());
    // The help text documents exit code 4 for an option that a policy sets.
    EXPECT_NE(HelpText().find(L"4 the administrator's\npolicy sets the option"), std::wstring::npos);
}
