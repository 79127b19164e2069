// The settings record and smart mode's file as tarnwellctl reads, writes and reports them,
// and the release ledger as it shows it.
#include "ctl_fields.h"
#include "ctl_ledger.h"
#include "ctl_report.h"
#include "ctl_text.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

using namespace ctl;

namespace {
std::vector<uint8_t> Patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    return bytes;
}

FieldValue Number(int32_t number) {
    FieldValue value;
    value.number = number;
    return value;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
        return line.find(text) != std::wstring::npos;
    });
}
} // namespace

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
    EXPECT_EQ(FindField(L"PERIODIC"), FindField(L"periodic"));
    EXPECT_EQ(FindField(L"nosuch"), nullptr);
    EXPECT_EQ(FindField(L""), nullptr);
}

TEST(CtlFields, SwitchValuesAreOnOffWordsOnly) {
    const Field& field = *FindField(L"tweetdeck");
    FieldValue value;
    for (const wchar_t* on : {L"on", L"ON", L"1", L"true", L"yes"}) {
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
    ASSERT_TRUE(ParseFieldValue(periodic, L"+35791", value, nullptr));
    EXPECT_EQ(value.number, kMaxMinutes);
    for (const wchar_t* bad : {L"35792", L"4294967297", L"99999999999999999999999", L"5x", L"5.5",
                               L" 5", L"", L"-", L"0x10"})
        EXPECT_FALSE(ParseFieldValue(periodic, bad, value, nullptr)) << bad;

    const Field& byte40 = *FindField(L"reserved40");
    EXPECT_TRUE(ParseFieldValue(byte40, L"255", value, nullptr));
    EXPECT_FALSE(ParseFieldValue(byte40, L"256", value, nullptr));

    const Field& real = *FindField(L"reserved32");
    ASSERT_TRUE(ParseFieldValue(real, L"-0.25", value, nullptr));
    EXPECT_EQ(value.real, -0.25);
    for (const wchar_t* bad : {L"nan", L"inf", L"1e400", L"1,5", L"", L"0.5 "})
        EXPECT_FALSE(ParseFieldValue(real, bad, value, nullptr)) << bad;
}

TEST(CtlFields, WritingAFieldKeepsEveryOtherByte) {
    for (const Field& field : AllFields()) {
        std::vector<uint8_t> record = Patterned(60); // longer than 48: the tail stays too
        const std::vector<uint8_t> before = record;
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
        const FieldValue back = ReadField(record, field);
        if (field.kind == FieldKind::Real)
            EXPECT_EQ(back.real, 1.5) << field.name;
        else
            EXPECT_EQ(back.number, value.number) << field.name;
    }
}

TEST(CtlFields, EncodingIsLittleEndianAndShortRecordsReadAsZeros) {
    std::vector<uint8_t> record;
    WriteField(record, *FindField(L"start-delay"), Number(-5));
    ASSERT_EQ(record.size(), kRecordSize) << "a short record is padded to 48";
    EXPECT_EQ(record[8], 0xFB);
    EXPECT_EQ(record[11], 0xFF);
    EXPECT_EQ(ReadField(record, *FindField(L"start-delay")).number, -5);
    WriteField(record, *FindField(L"periodic"), Number(0x01020304));
    EXPECT_EQ(record[20], 0x04);
    EXPECT_EQ(record[23], 0x01);

    // A 22-byte file holds only the low half of the PeriodicRAM count.
    std::vector<uint8_t> shortRecord(record.begin(), record.begin() + 22);
    EXPECT_EQ(ReadField(shortRecord, *FindField(L"periodic")).number, 0x0304);
    EXPECT_EQ(ReadField(shortRecord, *FindField(L"running")).number, 0);
    EXPECT_EQ(ReadField({}, *FindField(L"reserved32")).real, 0.0);

    // Switches are written as 0 or 1 but read back raw, so odd bytes can be reported.
    std::vector<uint8_t> odd(kRecordSize, 0);
    odd[1] = 7;
    EXPECT_EQ(ReadField(odd, *FindField(L"tweetdeck")).number, 7);
    EXPECT_EQ(FormatFieldValue(*FindField(L"tweetdeck"), ReadField(odd, *FindField(L"tweetdeck"))),
              L"on");
    WriteField(odd, *FindField(L"tweetdeck"), Number(7));
    EXPECT_EQ(odd[1], 1);
    EXPECT_EQ(CommandArgument(*FindField(L"idle"), Number(0)), 0);
    EXPECT_EQ(CommandArgument(*FindField(L"idle"), Number(1)), 1);
    EXPECT_EQ(CommandArgument(*FindField(L"release-delay"), Number(30)), 30);
}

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

TEST(CtlReport, StatusLinesExplainOddAndDefaultValues) {
    std::vector<uint8_t> record = DefaultRecord();
    record[2] = 9;  // a switch byte other than 0 or 1
    record[13] = 1; // spare bytes
    record[47] = 255;
    WriteField(record, *FindField(L"periodic"), Number(-3));
    const std::vector<std::wstring> lines = DescribeRecord(record);
    ASSERT_EQ(lines.size(), AllFields().size() + 1);
    EXPECT_EQ(lines[0], L"  firefox           on      byte 0");
    EXPECT_TRUE(Contains(lines, L"reserved2         on      byte 2   (byte value 9)"));
    EXPECT_TRUE(Contains(lines, L"start-delay       0       byte 8   (half a second)"));
    EXPECT_TRUE(Contains(lines, L"release-delay     0       byte 16  (15 seconds)"));
    EXPECT_TRUE(Contains(lines, L"periodic          -3      byte 20  (outside 1..35791)"));
    EXPECT_TRUE(Contains(lines, L"running           off     byte 41  (a running Tarnwell ends"));
    EXPECT_EQ(lines.back(), L"  spare bytes not 0: 13, 47 (Tarnwell ignores them)");

    EXPECT_EQ(DescribeRecordSize(48), L"");
    EXPECT_EQ(DescribeRecordSize(0), L"0 bytes, not 48: the missing bytes load as 0");
    EXPECT_EQ(DescribeRecordSize(60), L"60 bytes, not 48: Tarnwell reads only the first 48");
    // An empty file reports every field as Tarnwell loads it: 0.
    EXPECT_TRUE(Contains(DescribeRecord({}), L"firefox           off"));
}

TEST(CtlReport, StatusShowsSmartModeAsTarnwellTakesItAndTheLinesItCannotUse) {
    EXPECT_EQ(DescribeSmartSettingsFile(""),
              (std::vector<std::wstring>{L"  smart             off     (default)",
                                         L"  smart-load        80      (default)",
                                         L"  smart-takeback    75      (default)",
                                         L"  smart-backoff     60      (default)"}));
    EXPECT_EQ(DescribeSmartSettingsFile("smart = on\r\nsmart-load = 250\r\nsmart-backoff=240\r\n"),
              (std::vector<std::wstring>{
                  L"  smart             on      line 1", L"  smart-load        80      line 2",
                  L"  smart-takeback    75      (default)", L"  smart-backoff     240     line 3",
                  L"  line 2 \"smart-load = 250\": out of range 1-100, using 80"}));
    // A value out of range prints as what Tarnwell takes.
    EXPECT_EQ(FormatFieldValue(*FindSmartField(L"smart-load"), Number(250)), L"80");
    EXPECT_EQ(FormatFieldValue(*FindSmartField(L"smart"), Number(1)), L"on");
    EXPECT_EQ(FindSmartField(L"periodic"), nullptr);
    EXPECT_EQ(FindField(L"smart"), nullptr);
}

namespace {
void SetText(char16_t* to, const std::u16string& text) {
    std::copy(text.begin(), text.end(), to);
    to[text.size()] = u'\0';
}

uint64_t SameTime(uint64_t time) { return time; }

// Two releases kept of eighteen: a file change whose plug-in host could not be read before
// its trim, and a refused trim 15 s after the start whose process ended before its minute.
std::unique_ptr<wire::ReleaseLedger> SampleLedger() {
    auto ledger = std::make_unique<wire::ReleaseLedger>();
    wire::LedgerHeader& h = ledger->header;
    h.magic = wire::kLedgerMagic;
    h.version = wire::kLedgerVersion;
    h.headerBytes = sizeof(wire::LedgerHeader);
    h.writerProcessId = 4242;
    h.releaseCapacity = wire::kLedgerReleases;
    h.processCapacity = wire::kLedgerProcessesPerRelease;
    h.releaseBytes = sizeof(wire::LedgerRelease);
    h.releasesSinceStart = 18;
    h.startTime = 134411256000000000ull; // 2026-12-07 14:00:00 UTC
    h.totals = {701497344, -1048576, 65000, 5, 2, 2, 1};
    ledger->releases[5].serial = 99; // a slot no release of these owns

    wire::LedgerRelease& change = ledger->releases[0];
    change.serial = 17;
    change.cause = wire::kCauseFileChange;
    change.time = 134411257312500000ull; // 14:02:11.25
    SetText(change.detail, u"C:\\places.sqlite-journal");
    change.processCount = 2;
    change.notRecorded = 2;
    wire::LedgerProcess& firefox = change.processes[0];
    SetText(firefox.name, u"firefox.exe");
    firefox.processId = 4120;
    firefox.flags = wire::kReadBefore | wire::kReadAfter | wire::kReadLater;
    firefox.workingSetBefore = 851850000; // 812.38 MB
    firefox.workingSetAfter = 149946368;  // 143 MB
    firefox.workingSetLater = 421632410;
    firefox.pageFaultsBefore = 900;
    firefox.pageFaultsAfter = 1000;
    firefox.pageFaultsLater = 66000;
    firefox.laterMs = 60012;
    wire::LedgerProcess& plugin = change.processes[1];
    SetText(plugin.name, u"plugin-container.exe");
    plugin.processId = 4200;
    plugin.flags = wire::kReadAfter | wire::kLaterPending;
    plugin.workingSetAfter = 10485760;

    wire::LedgerRelease& start = ledger->releases[1];
    start.serial = 18;
    start.cause = wire::kCauseAfterStart;
    start.causeNumber = 15;
    start.time = 134411257460000000ull; // 14:02:26
    start.processCount = 1;
    wire::LedgerProcess& refused = start.processes[0];
    SetText(refused.name, u"firefox.exe");
    refused.processId = 4120;
    refused.flags = wire::kReadBefore | wire::kReadAfter | wire::kTrimFailed | wire::kProcessEnded;
    refused.workingSetBefore = refused.workingSetAfter = 149946368;
    // The global pass ran ahead of it: one line, however many processes it reached.
    start.globalTrimmed = 40;
    start.globalMeasured = 38;
    start.globalBefore = 1048576000;
    start.globalAfter = 838860800;
    return ledger;
}
} // namespace

TEST(CtlReport, LedgerTableAndJsonShowWhatWasReadAndSayWhatWasNot) {
    const auto ledger = SampleLedger();
    EXPECT_EQ(CheckLedgerLayout(*ledger), L"");
    EXPECT_EQ(FormatLedgerTable(*ledger, &SameTime),
              L"Release ledger of Tarnwell (process 4242), started 2026-12-07 14:00:00\n"
              L"The latest 2 releases, oldest first. Each trimmed process's working set as the\n"
              L"system reported it just before and just after its trim and a minute later (or at\n"
              L"its next trim, when that came sooner), with the page faults in between.\n"
              L"\n"
              L"time      cause             process                 id    before     after   a minute later  faults\n"
              L"14:02:11  file change       firefox.exe           4120  812.3 MB  143.0 MB  402.1 MB (60 s)   65000\n"
              L"                            plugin-container.exe  4200   missing   10.0 MB          pending\n"
              L"          and 2 more processes trimmed, not recorded\n"
              L"          path: C:\\places.sqlite-journal\n"
              L"14:02:26  15 s after start  firefox.exe           4120  143.0 MB  143.0 MB            ended          trim refused\n"
              L"          Global Processes: 40 processes trimmed, 1000.0 MB -> 800.0 MB (38 read before and after)\n"
              L"\n"
              L"Since the start: 18 releases, 5 processes trimmed (2 not recorded).\n"
              L"Given up: 669.0 MB (2 processes read before and after the trim).\n"
              L"Taken back within a minute: -1.0 MB and 65000 page faults (1 process read again).\n");
    const std::wstring json = FormatLedgerJson(*ledger);
    EXPECT_EQ(json, L"{\n"
              L"  \"tarnwell_process_id\": 4242,\n"
              L"  \"started\": \"2026-12-07T14:00:00.000Z\",\n"
              L"  \"releases_since_start\": 18,\n"
              L"  \"totals\": {\"processes_trimmed\": 5, \"processes_not_recorded\": 2, \"processes_measured\": 2, \"given_up_bytes\": 701497344, \"processes_followed_up\": 1, \"taken_back_bytes\": -1048576, \"page_faults_in_follow_ups\": 65000, \"processes_skipped\": 0},\n"
              L"  \"releases\": [\n"
              L"    {\"serial\": 17, \"time\": \"2026-12-07T14:02:11.250Z\", \"cause\": \"file change\", \"cause_text\": \"file change\", \"detail\": \"C:\\\\places.sqlite-journal\", \"processes_not_recorded\": 2, \"skipped_not_recorded\": 0,\n"
              L"      \"smart\": false, \"memory_load\": null, \"low_memory\": false, \"nothing_trimmed_no_pressure\": false,\n"
              L"      \"global_processes\": null,\n"
              L"      \"processes\": [\n"
              L"        {\"name\": \"firefox.exe\", \"process_id\": 4120, \"trim_failed\": false, \"working_set_before\": 851850000, \"working_set_after\": 149946368, \"working_set_later\": 421632410, \"later\": \"read\", \"later_ms\": 60012, \"page_faults_before\": 900, \"page_faults_after\": 1000, \"page_faults_later\": 66000, \"page_faults_in_follow_up\": 65000, \"role\": null, \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null},\n"
              L"        {\"name\": \"plugin-container.exe\", \"process_id\": 4200, \"trim_failed\": false, \"working_set_before\": null, \"working_set_after\": 10485760, \"working_set_later\": null, \"later\": \"pending\", \"later_ms\": null, \"page_faults_before\": null, \"page_faults_after\": 0, \"page_faults_later\": null, \"page_faults_in_follow_up\": null, \"role\": null, \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null}\n"
              L"      ]},\n"
              L"    {\"serial\": 18, \"time\": \"2026-12-07T14:02:26.000Z\", \"cause\": \"after start\", \"cause_text\": \"15 s after start\", \"detail\": null, \"processes_not_recorded\": 0, \"skipped_not_recorded\": 0,\n"
              L"      \"smart\": false, \"memory_load\": null, \"low_memory\": false, \"nothing_trimmed_no_pressure\": false,\n"
              L"      \"global_processes\": {\"trimmed\": 40, \"measured\": 38, \"working_set_before\": 1048576000, \"working_set_after\": 838860800, \"skipped\": 0},\n"
              L"      \"processes\": [\n"
              L"        {\"name\": \"firefox.exe\", \"process_id\": 4120, \"trim_failed\": true, \"working_set_before\": 149946368, \"working_set_after\": 149946368, \"working_set_later\": null, \"later\": \"ended\", \"later_ms\": null, \"page_faults_before\": 0, \"page_faults_after\": 0, \"page_faults_later\": null, \"page_faults_in_follow_up\": null, \"role\": null, \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null}\n"
              L"      ]}\n"
              L"  ]\n"
              L"}\n");

    // A reader copies only a ledger Tarnwell is not writing, and only a layout it knows.
    auto copy = std::make_unique<wire::ReleaseLedger>();
    EXPECT_TRUE(CopyLedgerSnapshot(ledger.get(), *copy));
    EXPECT_EQ(std::memcmp(copy.get(), ledger.get(), sizeof(wire::ReleaseLedger)), 0);
    ledger->header.sequence = 7;
    EXPECT_FALSE(CopyLedgerSnapshot(ledger.get(), *copy)) << "odd: a write is under way";
    ledger->header.version = wire::kLedgerVersion + 1;
    EXPECT_NE(CheckLedgerLayout(*ledger).find(L"layout version " +
                                              std::to_wstring(wire::kLedgerVersion + 1)),
              std::wstring::npos);
    ledger->header.magic = 0;
    EXPECT_NE(CheckLedgerLayout(*ledger).find(L"something else"), std::wstring::npos);
    // Counts and texts that overrun their room (a mapping another program wrote): what is
    // shown stays within the ledger's capacity.
    ledger->header.version = wire::kLedgerVersion;
    ledger->header.magic = wire::kLedgerMagic;
    ledger->header.sequence = 0;
    wire::LedgerRelease& hostile = ledger->releases[1];
    hostile.processCount = 65535;
    std::fill(std::begin(hostile.detail), std::end(hostile.detail), u'x');
    for (wire::LedgerProcess& p : hostile.processes)
        std::fill(std::begin(p.name), std::end(p.name), u'n');
    const std::wstring table = FormatLedgerTable(*ledger, &SameTime);
    EXPECT_NE(table.find(std::wstring(wire::kLedgerNameChars, L'n') + L"  "), std::wstring::npos);
    EXPECT_EQ(table.find(std::wstring(wire::kLedgerNameChars + 1, L'n')), std::wstring::npos);
    EXPECT_LE(std::count(table.begin(), table.end(), L'\n'), 50);
    EXPECT_NE(FormatLedgerJson(*ledger).find(L"\"processes\": ["), std::wstring::npos);
    ledger->header = {};
    ledger->header.magic = wire::kLedgerMagic;
    ledger->header.version = wire::kLedgerVersion;
    EXPECT_NE(FormatLedgerTable(*ledger, &SameTime).find(L"No release has trimmed"),
              std::wstring::npos);
}

// Smart mode's releases: one that found memory plentiful, and one that decided each process.
// The role column appears only where smart mode read roles (the ledger above has none).
TEST(CtlReport, LedgerShowsEachOfSmartModesDecisionsWithItsReason) {
    auto ledger = SampleLedger();
    ledger->header.releasesSinceStart = 20;
    ledger->header.processesSkipped = 5;
    wire::LedgerRelease& plenty = ledger->releases[2];
    plenty = {};
    plenty.serial = 19;
    plenty.cause = wire::kCausePeriodic;
    plenty.time = 134411257800000000ull; // 14:03:00
    plenty.flags = wire::kReleaseSmart | wire::kReleaseLoadRead | wire::kReleaseNoPressure;
    plenty.memoryLoad = 43;
    wire::LedgerRelease& decided = ledger->releases[3];
    decided = {};
    decided.serial = 20;
    decided.cause = wire::kCauseLowMemory;
    decided.time = 134411258400000000ull; // 14:04:00
    decided.flags = wire::kReleaseSmart | wire::kReleaseLoadRead | wire::kReleaseLowMemory;
    decided.memoryLoad = 61;
    decided.globalSkipped = 3;
    decided.processCount = 3;
    wire::LedgerProcess& browser = decided.processes[0];
    SetText(browser.name, u"firefox.exe");
    browser.processId = 4120;
    browser.role = wire::kRoleMain;
    browser.flags = wire::kReadBefore | wire::kReadAfter | wire::kLaterPending;
    browser.workingSetBefore = 300 * 1048576ull;
    browser.workingSetAfter = 100 * 1048576ull;
    wire::LedgerProcess& active = decided.processes[1];
    SetText(active.name, u"firefox.exe");
    active.processId = 4300;
    active.role = wire::kRoleTab;
    active.priorityClass = 0x20;
    active.decision = wire::kDecisionSkipped;
    active.reason = wire::kReasonActiveTab;
    wire::LedgerProcess& back = decided.processes[2];
    back = active;
    back.processId = 4310;
    back.priorityClass = 0x40;
    back.reason = wire::kReasonBackingOff;
    back.takenBackPercent = 312; // past what a byte holds
    back.backOffUntil = 134411260500000000ull; // 14:07:30

    const std::wstring table = FormatLedgerTable(*ledger, &SameTime);
    for (const wchar_t* line : {
             L"time      cause             process                 id  role    before     after   a minute later  faults\n",
             L"14:03:00  PeriodicRAM\n"
             L"          nothing trimmed: no memory pressure (memory load 43 %)\n",
             L"14:04:00  low memory        firefox.exe           4120  main  300.0 MB  100.0 MB          pending\n"
             L"                            firefox.exe           4300  tab                                                skipped: active tab\n"
             L"                            firefox.exe           4310  tab                                                skipped: backing off until 14:07, took back 312 %\n"
             L"          smart mode: memory load 61 %, low-memory notification signalled\n"
             L"          Global Processes: 0 processes trimmed, 3 left alone\n",
             L"(2 not recorded), 5 left alone by smart mode.\n"})
        EXPECT_NE(table.find(line), std::wstring::npos) << line << "\nin\n" << table;
    const std::wstring json = FormatLedgerJson(*ledger);
    for (const wchar_t* part : {
             L"\"cause\": \"low memory\"",
             L"\"smart\": true, \"memory_load\": 61, \"low_memory\": true, \"nothing_trimmed_no_pressure\": false",
             L"\"smart\": true, \"memory_load\": 43, \"low_memory\": false, \"nothing_trimmed_no_pressure\": true",
             L"\"role\": \"main\", \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null",
             L"\"role\": \"tab\", \"priority_class\": 32, \"decision\": \"skipped\", \"reason\": \"active tab\", \"backing_off_until\": null",
             L"\"reason\": \"backing off\", \"backing_off_until\": \"2026-12-07T14:07:30.000Z\", \"taken_back_percent\": 312",
             L"\"skipped\": 3}",
             L"\"processes_skipped\": 5}"})
        EXPECT_NE(json.find(part), std::wstring::npos) << part;
}
