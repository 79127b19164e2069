// The release ledger as tarnwellctl shows it: the table for people, the JSON for scripts,
// the copy it takes of what Tarnwell publishes and the layouts it refuses.
#include "ctl_ledger.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

using namespace ctl;

namespace {
// Copies text and then a terminating zero, so the destination must have room for text.size() + 1
// units. Nothing here checks that room; the callers pass fixed arrays of the ledger's own size.
void SetText(char16_t* to, const std::u16string& text) {
    std::copy(text.begin(), text.end(), to);
    to[text.size()] = u'\0';
}

// Passed as the formatters' time conversion. Returning the stored time unchanged means the
// expected clock readings are the raw ledger times, e.g. 14:02:11 for the file change.
uint64_t SameTime(uint64_t time) { return time; }

// Two releases kept of eighteen: a file change whose plug-in host could not be read before
// its trim, and a refused trim 15 s after the start whose process ended before its minute.
std::unique_ptr<wire::ReleaseLedger> SampleLedger() {
    // make_unique value-initializes the ledger, so every field not set below is zero. The plugin's
    // workingSetBefore and the refused trim's page fault counts rely on that.
    auto ledger = std::make_unique<wire::ReleaseLedger>();
    wire::LedgerHeader& h = ledger->header;
    h.magic = wire::kLedgerMagic;
    h.version = wire::kLedgerVersion;
    h.headerBytes = sizeof(wire::LedgerHeader);
    h.writerProcessId = 4242;
    h.releaseCapacity = wire::kLedgerReleases;
    h.processCapacity = wire::kLedgerProcessesPerRelease;
    h.releaseBytes = sizeof(wire::LedgerRelease);
    // Eighteen releases since the start, but only two slots are filled. The table therefore says
    // "The latest 2 releases" while its footer counts 18.
    h.releasesSinceStart = 18;
    // Release times below are 100 ns ticks on the same scale. The file change lies 1312500000
    // ticks later: 131.25 s, so it shows as 14:02:11 and ".250Z".
    h.startTime = 134411256000000000ull; // 2026-12-07 14:00:00 UTC
    // The JSON fixes the order of these values: given up bytes, taken back bytes, page faults in
    // follow-ups, processes trimmed, not recorded, measured, followed up. So 701497344 / 1048576
    // gives "669.0 MB" and -1048576 gives "-1.0 MB".
    h.totals = {701497344, -1048576, 65000, 5, 2, 2, 1};
    // Serial 99 is beyond releasesSinceStart (18). The expected table and JSON list only serials
    // 17 and 18, so this stray slot must never appear.
    ledger->releases[5].serial = 99; // a slot no release of these owns

    wire::LedgerRelease& change = ledger->releases[0];
    change.serial = 17;
    // Shown as "file change" both in the table's cause column and in the JSON cause and
    // cause_text.
    change.cause = wire::kCauseFileChange;
    change.time = 134411257312500000ull; // 14:02:11.25
    // Becomes the "path:" line under the release, and a JSON string whose backslash is written as
    // two.
    SetText(change.detail, u"C:\\places.sqlite-journal");
    change.processCount = 2;
    // Becomes "and 2 more processes trimmed, not recorded" and processes_not_recorded 2. It is
    // counted apart from the two process lines.
    change.notRecorded = 2;
    wire::LedgerProcess& firefox = change.processes[0];
    SetText(firefox.name, u"firefox.exe");
    firefox.processId = 4120;
    // All three reads are present, so the before, after and later columns all carry sizes, and the
    // JSON later field reads "read".
    firefox.flags = wire::kReadBefore | wire::kReadAfter | wire::kReadLater;
    // 851850000 / 1048576 = 812.3875, shown as "812.3 MB". The table cuts to one decimal rather
    // than rounding.
    firefox.workingSetBefore = 851850000; // 812.38 MB
    firefox.workingSetAfter = 149946368;  // 143 MB
    // 421632410 / 1048576 = 402.1000, shown as "402.1 MB (60 s)".
    firefox.workingSetLater = 421632410;
    firefox.pageFaultsBefore = 900;
    firefox.pageFaultsAfter = 1000;
    // The faults column is later minus after: 66000 - 1000 = 65000. pageFaultsBefore (900) appears
    // only in the JSON.
    firefox.pageFaultsLater = 66000;
    // 60012 ms prints as "(60 s)" in the table and stays exact in the JSON later_ms.
    firefox.laterMs = 60012;
    wire::LedgerProcess& plugin = change.processes[1];
    SetText(plugin.name, u"plugin-container.exe");
    plugin.processId = 4200;
    // With no kReadBefore, the before column says "missing" and the JSON before fields are null.
    // kLaterPending shows "pending" with no later size, while page_faults_after is 0 rather than
    // null because the after read happened.
    plugin.flags = wire::kReadAfter | wire::kLaterPending;
    plugin.workingSetAfter = 10485760;

    wire::LedgerRelease& start = ledger->releases[1];
    start.serial = 18;
    start.cause = wire::kCauseAfterStart;
    // For an after-start release, causeNumber is the delay in seconds: the cause text becomes "15
    // s after start", while the JSON cause stays "after start".
    start.causeNumber = 15;
    start.time = 134411257460000000ull; // 14:02:26
    start.processCount = 1;
    wire::LedgerProcess& refused = start.processes[0];
    SetText(refused.name, u"firefox.exe");
    refused.processId = 4120;
    // kTrimFailed adds "trim refused" and trim_failed true. kProcessEnded puts "ended" in the
    // later column with no size or faults.
    refused.flags = wire::kReadBefore | wire::kReadAfter | wire::kTrimFailed | wire::kProcessEnded;
    // Equal before and after sizes: the line shows 143.0 MB twice and nothing given up.
    refused.workingSetBefore = refused.workingSetAfter = 149946368;
    // The global pass ran ahead of it: one line, however many processes it reached.
    start.globalTrimmed = 40;
    // The global pass prints as one summary line: 40 trimmed, with 38 read both before and after.
    start.globalMeasured = 38;
    // 1048576000 and 838860800 bytes print as "1000.0 MB -> 800.0 MB".
    start.globalBefore = 1048576000;
    start.globalAfter = 838860800;
    return ledger;
}
} // namespace

// The table and the JSON are compared whole, so column widths, padding, MB formatting and
// null-versus-zero choices are all pinned exactly.
TEST(CtlLedger, TableAndJsonShowWhatWasReadAndSayWhatWasNot) {
    const auto ledger = SampleLedger();
    // An empty string is CheckLedgerLayout's answer for a layout it accepts; the cases below
    // expect a message instead.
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
    // Fields whose reading was never taken print null, while taken readings print their value even
    // when zero. The plugin line shows both.
    const std::wstring json = FormatLedgerJson(*ledger);
    EXPECT_EQ(json, L"{\n"
              L"  \"tarnwell_process_id\": 4242,\n"
              L"  \"started\": \"2026-12-07T14:00:00.000Z\",\n"
              L"  \"releases_since_start\": 18,\n"
              L"  \"plans_since_start\": 0,\n"
              L"  \"memory_priority_available\": true,\n"
              L"  \"totals\": {\"processes_trimmed\": 5, \"processes_not_recorded\": 2, \"processes_measured\": 2, \"given_up_bytes\": 701497344, \"processes_followed_up\": 1, \"taken_back_bytes\": -1048576, \"page_faults_in_follow_ups\": 65000, \"processes_skipped\": 0},\n"
              L"  \"releases\": [\n"
              L"    {\"serial\": 17, \"time\": \"2026-12-07T14:02:11.250Z\", \"cause\": \"file change\", \"cause_text\": \"file change\", \"detail\": \"C:\\\\places.sqlite-journal\", \"processes_not_recorded\": 2, \"skipped_not_recorded\": 0,\n"
              L"      \"smart\": false, \"memory_load\": null, \"low_memory\": false, \"nothing_trimmed_no_pressure\": false, \"plan\": false, \"paused\": null,\n"
              L"      \"global_processes\": null, \"priorities_not_recorded\": 0,\n"
              L"      \"processes\": [\n"
              L"        {\"name\": \"firefox.exe\", \"process_id\": 4120, \"trim_failed\": false, \"working_set_before\": 851850000, \"working_set_after\": 149946368, \"working_set_later\": 421632410, \"later\": \"read\", \"later_ms\": 60012, \"page_faults_before\": 900, \"page_faults_after\": 1000, \"page_faults_later\": 66000, \"page_faults_in_follow_up\": 65000, \"role\": null, \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null, \"memory_priority\": null},\n"
              L"        {\"name\": \"plugin-container.exe\", \"process_id\": 4200, \"trim_failed\": false, \"working_set_before\": null, \"working_set_after\": 10485760, \"working_set_later\": null, \"later\": \"pending\", \"later_ms\": null, \"page_faults_before\": null, \"page_faults_after\": 0, \"page_faults_later\": null, \"page_faults_in_follow_up\": null, \"role\": null, \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null, \"memory_priority\": null}\n"
              L"      ]},\n"
              L"    {\"serial\": 18, \"time\": \"2026-12-07T14:02:26.000Z\", \"cause\": \"after start\", \"cause_text\": \"15 s after start\", \"detail\": null, \"processes_not_recorded\": 0, \"skipped_not_recorded\": 0,\n"
              L"      \"smart\": false, \"memory_load\": null, \"low_memory\": false, \"nothing_trimmed_no_pressure\": false, \"plan\": false, \"paused\": null,\n"
              L"      \"global_processes\": {\"trimmed\": 40, \"measured\": 38, \"working_set_before\": 1048576000, \"working_set_after\": 838860800, \"skipped\": 0}, \"priorities_not_recorded\": 0,\n"
              L"      \"processes\": [\n"
              L"        {\"name\": \"firefox.exe\", \"process_id\": 4120, \"trim_failed\": true, \"working_set_before\": 149946368, \"working_set_after\": 149946368, \"working_set_later\": null, \"later\": \"ended\", \"later_ms\": null, \"page_faults_before\": 0, \"page_faults_after\": 0, \"page_faults_later\": null, \"page_faults_in_follow_up\": null, \"role\": null, \"priority_class\": null, \"decision\": \"trimmed\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null, \"memory_priority\": null}\n"
              L"      ]}\n"
              L"  ]\n"
              L"}\n");

    // A reader copies only a ledger Tarnwell is not writing, and only a layout it knows.
    auto copy = std::make_unique<wire::ReleaseLedger>();
    // With sequence zero and a known layout, the copy succeeds and the next line expects it to be
    // byte-identical to the source.
    EXPECT_TRUE(CopyLedgerSnapshot(ledger.get(), *copy));
    EXPECT_EQ(std::memcmp(copy.get(), ledger.get(), sizeof(wire::ReleaseLedger)), 0);
    // An odd sequence marks a write in progress, so the copy must be refused rather than taking a
    // torn snapshot.
    ledger->header.sequence = 7;
    EXPECT_FALSE(CopyLedgerSnapshot(ledger.get(), *copy)) << "odd: a write is under way";
    // The refusal names the unknown version, here one past kLedgerVersion.
    ledger->header.version = wire::kLedgerVersion + 1;
    EXPECT_NE(CheckLedgerLayout(*ledger).find(L"layout version " +
                                              std::to_wstring(wire::kLedgerVersion + 1)),
              std::wstring::npos);
    // A magic other than kLedgerMagic gives a message containing "something else" instead of a
    // version complaint.
    ledger->header.magic = 0;
    EXPECT_NE(CheckLedgerLayout(*ledger).find(L"something else"), std::wstring::npos);
    // Counts and texts that overrun their room (a mapping another program wrote): what is
    // shown stays within the ledger's capacity.
    ledger->header.version = wire::kLedgerVersion;
    // Magic, version and sequence are restored so the formatting below is reached with only the
    // overrun counts and texts left out of bounds.
    ledger->header.magic = wire::kLedgerMagic;
    ledger->header.sequence = 0;
    // Slot 1 gets a process count far past the capacity, a detail with no terminating zero and
    // names filled to the last unit.
    wire::LedgerRelease& hostile = ledger->releases[1];
    hostile.processCount = 65535;
    std::fill(std::begin(hostile.detail), std::end(hostile.detail), u'x');
    for (wire::LedgerProcess& p : hostile.processes)
        std::fill(std::begin(p.name), std::end(p.name), u'n');
    // A name is cut at kLedgerNameChars and followed by its column gap; a run one longer must
    // never appear. At most 50 newlines means rows are limited to the slot's process capacity
    // rather than 65535.
    const std::wstring table = FormatLedgerTable(*ledger, &SameTime);
    EXPECT_NE(table.find(std::wstring(wire::kLedgerNameChars, L'n') + L"  "), std::wstring::npos);
    EXPECT_EQ(table.find(std::wstring(wire::kLedgerNameChars + 1, L'n')), std::wstring::npos);
    EXPECT_LE(std::count(table.begin(), table.end(), L'\n'), 50);
    // The JSON still produces its processes array for the overrun release instead of failing.
    EXPECT_NE(FormatLedgerJson(*ledger).find(L"\"processes\": ["), std::wstring::npos);
    // Every header counter is zero while the slots still hold data. The table then reports that no
    // release has trimmed anything, so the listing follows the header, not the slots.
    ledger->header = {};
    ledger->header.magic = wire::kLedgerMagic;
    ledger->header.version = wire::kLedgerVersion;
    EXPECT_NE(FormatLedgerTable(*ledger, &SameTime).find(L"No release has trimmed"),
              std::wstring::npos);
}

// Smart mode's releases: one that found memory plentiful, and one that decided each process.
// The role column appears only where smart mode read roles (the ledger above has none).
TEST(CtlLedger, ShowsEachOfSmartModesDecisionsWithItsReason) {
    auto ledger = SampleLedger();
    // Raising the count to 20 makes serials 19 and 20 in slots 2 and 3 part of the kept set
    // alongside 17 and 18.
    ledger->header.releasesSinceStart = 20;
    // Appears as "5 left alone." in the table footer and as processes_skipped 5 in the JSON
    // totals.
    ledger->header.processesSkipped = 5;
    wire::LedgerRelease& plenty = ledger->releases[2];
    // The slot is reset whole so no field left from earlier setup shows up in this release.
    plenty = {};
    plenty.serial = 19;
    // Periodic releases print their cause as "PeriodicRAM".
    plenty.cause = wire::kCausePeriodic;
    plenty.time = 134411257800000000ull; // 14:03:00
    // Smart, load read and no pressure together give "nothing trimmed: no memory pressure (memory
    // load 43 %)" and no process lines.
    plenty.flags = wire::kReleaseSmart | wire::kReleaseLoadRead | wire::kReleaseNoPressure;
    plenty.memoryLoad = 43;
    wire::LedgerRelease& decided = ledger->releases[3];
    decided = {};
    decided.serial = 20;
    decided.cause = wire::kCauseLowMemory;
    decided.time = 134411258400000000ull; // 14:04:00
    // kReleaseLowMemory adds "low-memory notification signalled" to the smart mode line and sets
    // low_memory true in the JSON.
    decided.flags = wire::kReleaseSmart | wire::kReleaseLoadRead | wire::kReleaseLowMemory;
    decided.memoryLoad = 61;
    // With globalTrimmed zero, the global line reads "0 processes trimmed, 3 left alone".
    decided.globalSkipped = 3;
    decided.processCount = 3;
    wire::LedgerProcess& browser = decided.processes[0];
    SetText(browser.name, u"firefox.exe");
    browser.processId = 4120;
    // A nonzero role on any line makes the table add its role column; the first test's header has
    // none.
    browser.role = wire::kRoleMain;
    browser.flags = wire::kReadBefore | wire::kReadAfter | wire::kLaterPending;
    browser.workingSetBefore = 300 * 1048576ull;
    browser.workingSetAfter = 100 * 1048576ull;
    wire::LedgerProcess& active = decided.processes[1];
    SetText(active.name, u"firefox.exe");
    active.processId = 4300;
    active.role = wire::kRoleTab;
    // The release table shows no class. The JSON gives 32, and the plan table prints 0x20 as
    // "normal".
    active.priorityClass = 0x20;
    active.decision = wire::kDecisionSkipped;
    active.reason = wire::kReasonActiveTab;
    wire::LedgerProcess& back = decided.processes[2];
    // Copied from active so the back-off line keeps the same name, role and skipped decision, and
    // only its own fields change.
    back = active;
    back.processId = 4310;
    back.priorityClass = 0x40;
    back.reason = wire::kReasonBackingOff;
    // 312 prints whole, as "took back 312 %" and taken_back_percent 312.
    back.takenBackPercent = 312; // past what a byte holds
    // The table shows only hours and minutes ("until 14:07"); the JSON keeps seconds and
    // milliseconds.
    back.backOffUntil = 134411260500000000ull; // 14:07:30

    const std::wstring table = FormatLedgerTable(*ledger, &SameTime);
    for (const wchar_t* line : {
             // Each expected piece is searched for, not compared whole, so only these lines and
             // their order within each piece are fixed.
             L"time      cause             process                 id  role    before     after   a minute later  faults\n",
             L"14:03:00  PeriodicRAM\n"
             L"          nothing trimmed: no memory pressure (memory load 43 %)\n",
             L"14:04:00  low memory        firefox.exe           4120  main  300.0 MB  100.0 MB          pending\n"
             L"                            firefox.exe           4300  tab                                                skipped: active tab\n"
             L"                            firefox.exe           4310  tab                                                skipped: backing off until 14:07, took back 312 %\n"
             L"          smart mode: memory load 61 %, low-memory notification signalled\n"
             L"          Global Processes: 0 processes trimmed, 3 left alone\n",
             L"(2 not recorded), 5 left alone.\n"})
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
    // The memory priorities smart mode set: neither trims nor skips, and a system that
    // refuses them said in the header.
    ledger->header.flags = wire::kLedgerNoMemoryPriority;
    wire::LedgerProcess& lowered = decided.processes[decided.processCount++];
    lowered = back;
    lowered.processId = 4320;
    lowered.decision = wire::kDecisionPriorityLowered;
    lowered.reason = wire::kReasonNone;
    // The table names the lowered value ("lowered to 2") but not the restored one, which only the
    // JSON memory_priority 5 shows.
    lowered.memoryPriority = 2;
    wire::LedgerProcess& restored = decided.processes[decided.processCount++];
    restored = lowered;
    restored.processId = 4330;
    restored.priorityClass = 0x20;
    restored.decision = wire::kDecisionPriorityRestored;
    restored.memoryPriority = 5;
    // kLedgerNoMemoryPriority adds a line after the title and sets memory_priority_available false
    // in the JSON.
    const std::wstring withPriorities = FormatLedgerTable(*ledger, &SameTime);
    for (const wchar_t* line : {
             L"(process 4242), started 2026-12-07 14:00:00\nmemory priority: not available on this system\n",
             L"                            firefox.exe           4320  tab                                                memory priority lowered to 2\n"
             L"                            firefox.exe           4330  tab                                                memory priority restored\n"})
        EXPECT_NE(withPriorities.find(line), std::wstring::npos) << line << "\nin\n" << withPriorities;
    const std::wstring priorityJson = FormatLedgerJson(*ledger);
    for (const wchar_t* part : {
             L"\"memory_priority_available\": false",
             L"\"priority_class\": 64, \"decision\": \"memory priority lowered\", \"reason\": null",
             L"\"decision\": \"memory priority restored\", \"reason\": null, \"backing_off_until\": null, \"taken_back_percent\": null, \"memory_priority\": 5}",
             L"\"taken_back_percent\": 312, \"memory_priority\": null}"})
        EXPECT_NE(priorityJson.find(part), std::wstring::npos) << part;
    // A pass's own entry counts the priorities it set beyond its lines.
    decided.cause = wire::kCauseMemoryPriority;
    // Under this cause, causeNumber counts priorities set beyond the recorded lines, printed as
    // "and 3 more memory priorities set, not recorded".
    decided.causeNumber = 3;
    EXPECT_NE(FormatLedgerTable(*ledger, &SameTime)
                  .find(L"          and 3 more memory priorities set, not recorded\n"),
              std::wstring::npos);
    EXPECT_NE(FormatLedgerJson(*ledger).find(L"\"priorities_not_recorded\": 3,"), std::wstring::npos);
    decided.cause = wire::kCauseLowMemory;
    decided.causeNumber = 0;
    // Cause, count, line count and header flags go back to their earlier values, so the JSON again
    // reports memory priority as available.
    decided.processCount -= 2;
    ledger->header.flags = 0;
    EXPECT_NE(FormatLedgerJson(*ledger).find(L"\"memory_priority_available\": true"), std::wstring::npos);

    // A reason a newer Tarnwell wrote is shown by its number, never as an empty reason.
    active.reason = wire::kReasonEnd;
    // A reason past the known range must still print something: "reason" followed by its number,
    // in both outputs.
    const std::wstring unknown = L"reason " + std::to_wstring(int(wire::kReasonEnd));
    EXPECT_NE(FormatLedgerTable(*ledger, &SameTime).find(L"skipped: " + unknown + L"\n"),
              std::wstring::npos);
    EXPECT_NE(FormatLedgerJson(*ledger).find(L"\"reason\": \"" + unknown + L"\""),
              std::wstring::npos);
    // So is a decision: never a trim, with readings or without.
    active.reason = wire::kReasonNone;
    // One past the last known decision prints as "decision 4", so a newer ledger's decision is
    // shown by number.
    active.decision = wire::kDecisionPriorityRestored + 1;
    active.flags = wire::kReadBefore | wire::kReadAfter;
    // Read flags and a size are present, yet the expected line has blank size columns. An unknown
    // decision is never formatted as a trim.
    active.workingSetBefore = 300 * 1024 * 1024;
    EXPECT_NE(FormatLedgerTable(*ledger, &SameTime)
                  .find(L"firefox.exe           4300  tab                                                decision 4\n"),
              std::wstring::npos)
        << FormatLedgerTable(*ledger, &SameTime);
    const std::wstring newer = FormatLedgerJson(*ledger);
    EXPECT_NE(newer.find(L"\"priority_class\": 32, \"decision\": \"decision 4\", \"reason\": null"),
              std::wstring::npos)
        << newer;
}

// A release a pause held and a plan: each process says why it was (or would be) left alone,
// the pause names its program, and the plan, in a slot of its own, is never shown as trims
// nor listed or counted as a release.
TEST(CtlLedger, PausedReleasesAndPlansAreShownAsSuch) {
    auto ledger = SampleLedger();
    // The footer should read "19 releases (and 3 plans)"; plans are counted apart from releases.
    ledger->header.releasesSinceStart = 19;
    ledger->header.plansSinceStart = 3;
    wire::LedgerRelease& paused = ledger->releases[2];
    paused = {};
    paused.serial = 19;
    paused.cause = wire::kCausePeriodic;
    paused.time = 134411257800000000ull; // 14:03:00
    paused.flags = wire::kReleasePaused;
    // A full-screen pause with a program name gives "paused: a full-screen program in front
    // (game.exe)", used both as the release's line and as each skipped process's reason.
    paused.pause = wire::kPauseFullscreen;
    // Appears only in the JSON paused object, as process_id 777.
    paused.pauseProcessId = 777;
    SetText(paused.pauseProgram, u"game.exe");
    paused.processCount = 2;
    // With nothing trimmed globally, this prints "0 processes trimmed, 90 left alone".
    paused.globalSkipped = 90;
    SetText(paused.processes[0].name, u"firefox.exe");
    paused.processes[0].processId = 4120;
    paused.processes[0].decision = wire::kDecisionSkipped;
    paused.processes[0].reason = wire::kReasonPausedFullscreen;
    SetText(paused.processes[1].name, u"TweetDeck.exe");
    paused.processes[1].processId = 4500;
    paused.processes[1].decision = wire::kDecisionSkipped;
    paused.processes[1].reason = wire::kReasonNeverTrim;
    // The plan lives in its own slot of the ledger. The release table and JSON must not contain
    // "would", which proves it is never listed among releases.
    wire::LedgerRelease& plan = ledger->plan;
    // Serial 3 matches plansSinceStart, and KeptPlan finds the plan by that serial; 2 and 0 find
    // nothing.
    plan.serial = 3;
    plan.cause = wire::kCausePlan;
    plan.time = 134411258400000000ull; // 14:04:00
    plan.flags = wire::kReleasePlan | wire::kReleaseSmart | wire::kReleaseLoadRead;
    plan.memoryLoad = 88;
    plan.globalTrimmed = 40;
    plan.globalSkipped = 2;
    plan.processCount = 2;
    wire::LedgerProcess& tab = plan.processes[0];
    SetText(tab.name, u"firefox.exe");
    tab.processId = 4300;
    tab.role = wire::kRoleTab;
    // The plan table prints 0x40 as "idle", and the JSON as 64.
    tab.priorityClass = 0x40;
    wire::LedgerProcess& active = plan.processes[1];
    active = tab;
    active.processId = 4310;
    active.priorityClass = 0x20;
    active.decision = wire::kDecisionSkipped;
    // A default decision prints as "would trim" in a plan, and kDecisionSkipped prints as "would
    // skip" with its reason.
    active.reason = wire::kReasonActiveTab;

    const std::wstring table = FormatLedgerTable(*ledger, &SameTime);
    for (const wchar_t* line : {
             L"14:03:00  PeriodicRAM       firefox.exe           4120                                               skipped: paused: a full-screen program in front (game.exe)\n"
             L"                            TweetDeck.exe         4500                                               skipped: on the never-trim list\n"
             L"          nothing trimmed: paused: a full-screen program in front (game.exe)\n"
             L"          Global Processes: 0 processes trimmed, 90 left alone\n",
             L"The latest 3 releases, oldest first.",
             L"Since the start: 19 releases (and 3 plans), 5 processes trimmed"})
        EXPECT_NE(table.find(line), std::wstring::npos) << line << "\nin\n" << table;
    EXPECT_EQ(table.find(L"would"), std::wstring::npos) << "no plan among the releases\n" << table;
    const std::wstring json = FormatLedgerJson(*ledger);
    EXPECT_EQ(json.find(L"would"), std::wstring::npos) << "no plan among the releases\n" << json;
    for (const wchar_t* part : {
             L"\"releases_since_start\": 19,\n  \"plans_since_start\": 3,",
             L"\"plan\": false, \"paused\": {\"rule\": \"full-screen\", \"program\": \"game.exe\", \"process_id\": 777, \"text\": \"paused: a full-screen program in front (game.exe)\"}",
             L"\"decision\": \"skipped\", \"reason\": \"paused: a full-screen program in front (game.exe)\"",
             L"\"decision\": \"skipped\", \"reason\": \"on the never-trim list\""})
        EXPECT_NE(json.find(part), std::wstring::npos) << part;

    // tarnwellctl plan: the plan alone, found by its own serial; one a newer plan replaced,
    // or an entry that is no plan, is not found.
    EXPECT_EQ(KeptPlan(*ledger, 3), &plan);
    EXPECT_EQ(KeptPlan(*ledger, 2), nullptr);
    EXPECT_EQ(KeptPlan(*ledger, 0), nullptr);
    // KeptRelease returns the slot itself for serial 19; no slot holds 20, so that lookup is null.
    EXPECT_EQ(KeptRelease(*ledger, 19), &paused);
    EXPECT_EQ(KeptRelease(*ledger, 20), nullptr);
    plan.flags &= ~wire::kReleasePlan;
    EXPECT_EQ(KeptPlan(*ledger, 3), nullptr);
    plan.flags |= wire::kReleasePlan;
    const std::wstring planOnly = FormatPlanJson(*ledger, plan);
    for (const wchar_t* part : {
             L"\"plan\": true, \"paused\": null",
             L"\"priority_class\": 64, \"decision\": \"would trim\", \"reason\": null",
             L"\"decision\": \"would skip\", \"reason\": \"active tab\""})
        EXPECT_NE(planOnly.find(part), std::wstring::npos) << part;
    // The plan title names the timed release cause ("PeriodicRAM") and says nothing was changed.
    // Global numbers become "would trim 40 processes, would skip 2".
    EXPECT_EQ(FormatPlanTable(*ledger, plan, &SameTime),
              L"Plan of Tarnwell (process 4242) at 14:04:00: what its next timed release "
              L"(PeriodicRAM) would do.\n"
              L"Nothing was trimmed, sent or changed.\n"
              L"Smart mode: memory load 88 %.\n"
              L"\n"
              L"process        id  role  class   decision\n"
              L"firefox.exe  4300  tab   idle    would trim\n"
              L"firefox.exe  4310  tab   normal  would skip: active tab\n"
              L"Global Processes: would trim 40 processes, would skip 2\n");
    // kPauseWhile with a program makes the plan say that program is running and that nothing would
    // be trimmed or sent; the JSON rule becomes "pause-while".
    plan.flags |= wire::kReleasePaused;
    plan.pause = wire::kPauseWhile;
    SetText(plan.pauseProgram, u"obs64.exe");
    const std::wstring held = FormatPlanTable(*ledger, plan, &SameTime);
    EXPECT_NE(held.find(L"paused: obs64.exe is running: nothing would be trimmed or sent.\n"),
              std::wstring::npos)
        << held;
    const std::wstring planJson = FormatPlanJson(*ledger, plan);
    // rfind from position 0 returning 0 checks that the plan JSON starts with the process id
    // followed by the plan object.
    EXPECT_EQ(planJson.rfind(L"{\n  \"tarnwell_process_id\": 4242,\n  \"plan\": {\"serial\": 3,", 0),
              0u)
        << planJson;
    EXPECT_NE(planJson.find(L"\"rule\": \"pause-while\", \"program\": \"obs64.exe\""),
              std::wstring::npos);
}
