/*
 * Reads a snapshot of the shared release ledger and renders it either as an aligned text table or
 * as JSON, both for the kept releases and for the single latest plan. CopyLedgerSnapshot copies
 * the mapped ledger under its sequence counter, and CheckLedgerLayout compares the copy with this
 * build's layout. The formatters index the ledger's arrays by the compiled sizes and walk only
 * those releases whose ring slot still holds their own serial. Times are stored as file times
 * (100-ns units since 1601) and converted by hand to civil dates. The table passes times through
 * the caller's ToLocalTime, while JSON prints them as UTC. Small helpers turn each release and
 * process record into table cells or JSON fragments, and absent readings show as "missing" or
 * null.
 */
#include "ctl_ledger.h"
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace ctl {

namespace {

using wire::LedgerProcess;
using wire::LedgerRelease;
using wire::ReleaseLedger;

// How many times CopyLedgerSnapshot tries to find the writer idle with an unchanged sequence
// before it gives up; each failed try yields the thread.
constexpr int kCopyTries = 1000;

// ---- time
struct CivilTime {
    int64_t year;
    // month runs 1–12, day 1–31, hour 0–23, minute and second 0–59, millisecond 0–999.
    unsigned month, day, hour, minute, second, millisecond;
};

// Days since 1970-01-01 to a date (proleptic Gregorian).
void DateFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Moves the epoch from 1970-01-01 back 719468 days to 0000-03-01, so each year starts in March
    // and its leap day falls last; an era is a 400-year block of 146097 days.
    days += 719468;
    // Floor division: for negative days, subtracting 146096 makes the truncating division round
    // down, so day -1 lands in era -1 rather than era 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Maps the March-based day of year to a month index, 0 for March through 11 for February; day
    // 306 gives 1532 / 153 = 10, which is January.
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    // Worked through: days 0 becomes 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306,
    // shifted 10, so day 1, month 1, year 369 + 1600 + 1 = 1970.
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February belong to the March-based year before, so their calendar year is one
    // more.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

CivilTime CivilFromFileTime(uint64_t fileTime) {
    constexpr uint64_t kUnitsPerMs = 10000;
    constexpr int64_t kMsFrom1601To1970 = 11644473600000LL;
    // fileTime counts 100-ns units from 1601-01-01; dividing by 10000 gives milliseconds, and
    // subtracting the span from 1601 to 1970 moves the epoch to 1970.
    const int64_t ms = static_cast<int64_t>(fileTime / kUnitsPerMs) - kMsFrom1601To1970;
    const int64_t msPerDay = 86400000;
    int64_t days = ms / msPerDay;
    int64_t rest = ms % msPerDay;
    // C++ division truncates toward zero, so a time before 1970 leaves a negative remainder; ms =
    // -1 becomes days -1 and rest 86399999, which is 1969-12-31 23:59:59.999.
    if (rest < 0) {
        rest += msPerDay;
        --days;
    }
    CivilTime t{};
    DateFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<unsigned>(rest / 3600000);
    t.minute = static_cast<unsigned>(rest / 60000 % 60);
    t.second = static_cast<unsigned>(rest / 1000 % 60);
    t.millisecond = static_cast<unsigned>(rest % 1000);
    return t;
}

// Formats into a fixed buffer of 128 wide characters; the formats used in this file produce a few
// dozen at most.
std::wstring Printf(const wchar_t* format, ...) {
    wchar_t buffer[128];
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
    va_end(args);
    return buffer;
}

// 24-hour "HH:MM:SS", which is 8 characters for any valid time. ReasonText cuts it to "HH:MM", and
// the 10-space indent in AddRelease depends on this width.
std::wstring ClockText(uint64_t fileTime) {
    const CivilTime t = CivilFromFileTime(fileTime);
    return Printf(L"%02u:%02u:%02u", t.hour, t.minute, t.second);
}

std::wstring DateTimeText(uint64_t fileTime) {
    const CivilTime t = CivilFromFileTime(fileTime);
    return Printf(L"%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(t.year), t.month,
                  t.day, t.hour, t.minute, t.second);
}

// ISO 8601 with milliseconds and a Z suffix. The JSON callers pass the raw file time, so the JSON
// is in UTC, not local time.
std::wstring IsoUtcText(uint64_t fileTime) {
    const CivilTime t = CivilFromFileTime(fileTime);
    return Printf(L"%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(t.year), t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
}

// ---- texts of one release
std::wstring Text(const char16_t* text, size_t capacity) {
    // Copies UTF-16 units up to the first zero or up to capacity. A name that fills its field with
    // no terminator still stops at the field's end. Each unit is widened on its own.
    std::wstring out;
    for (size_t i = 0; i < capacity && text[i]; ++i)
        out += static_cast<wchar_t>(text[i]);
    return out;
}

std::wstring CauseText(const LedgerRelease& release) {
    // For the after-start cause, causeNumber holds seconds: 300 prints "5 min after start", 90
    // prints "90 s after start", and 0 prints "0 s after start", since whole minutes need a count
    // above zero.
    if (release.cause != wire::kCauseAfterStart)
        return wire::LedgerCauseName(release.cause);
    const uint32_t seconds = release.causeNumber;
    return seconds % 60 == 0 && seconds > 0 ? std::to_wstring(seconds / 60) + L" min after start"
                                            : std::to_wstring(seconds) + L" s after start";
}

bool Has(const LedgerProcess& p, uint32_t flags) {
    // True only when every bit of flags is set, so Has(p, kReadAfter | kReadLater) needs both
    // readings.
    return (p.flags & flags) == flags;
}

// The kept releases, oldest first.
std::vector<const LedgerRelease*> KeptReleases(const ReleaseLedger& ledger) {
    std::vector<const LedgerRelease*> kept;
    // releases is a ring indexed by (serial - 1) modulo its capacity, and releasesSinceStart is
    // the newest serial. With a capacity of 8 and latest 20, serials 13 to 20 are tried, and
    // serial 13 sits in slot 4.
    const uint32_t latest = ledger.header.releasesSinceStart;
    const uint32_t first = latest > wire::kLedgerReleases ? latest - wire::kLedgerReleases + 1 : 1;
    // A slot whose stored serial differs is skipped, because a newer release has reused it or it
    // was never filled. serial != 0 ends the loop if the increment wraps past UINT32_MAX. With no
    // release yet, latest is 0 and first is 1, so the list is empty.
    for (uint32_t serial = first; serial <= latest && serial != 0; ++serial) {
        const LedgerRelease& release = ledger.releases[(serial - 1) % wire::kLedgerReleases];
        if (release.serial == serial)
            kept.push_back(&release);
    }
    return kept;
}

// What became of the follow-up reading.
const wchar_t* LaterState(const LedgerProcess& p) {
    // The order of these checks sets the precedence: a taken follow-up reading wins over any other
    // flag. "missing" means none of the four flags is set.
    if (Has(p, wire::kReadLater))
        return L"read";
    if (Has(p, wire::kLaterPending))
        return L"pending";
    if (Has(p, wire::kProcessEnded))
        return L"ended";
    if (Has(p, wire::kNotFollowed))
        return L"not followed";
    return L"missing";
}

// ---- the table
std::wstring Count(uint32_t n, const wchar_t* one, const wchar_t* many) {
    // Only exactly 1 takes the singular; 0 takes the plural ("0 processes").
    return std::to_wstring(n) + L" " + (n == 1 ? one : many);
}

// Megabytes cut to a tenth: 812.3 MB for anything from 812.3 up to 812.4 MB.
std::wstring Megabytes(int64_t bytes) {
    // Negates in unsigned arithmetic, so even the most negative int64_t gives its magnitude
    // without signed overflow.
    const uint64_t magnitude = bytes < 0 ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    // Truncates rather than rounds: 1572864 bytes gives 15 tenths, "1.5 MB", and -1572864 gives
    // "-1.5 MB"; 1572863 bytes gives 14 tenths, "1.4 MB".
    const uint64_t tenths = magnitude * 10 / (1024 * 1024);
    return (bytes < 0 ? L"-" : L"") + std::to_wstring(tenths / 10) + L"." +
           std::to_wstring(tenths % 10) + L" MB";
}

// Collects rows of cells and free-text notes, then pads each column to its widest cell; m_right
// says per column whether it is right-aligned. A row may have fewer cells than there are columns
// but never more, since widths has one entry per alignment flag.
class Table {
public:
    explicit Table(std::vector<bool> rightAligned) : m_right(std::move(rightAligned)) {}
    void Row(std::vector<std::wstring> cells) { m_lines.push_back({std::move(cells), L""}); }
    // A line of its own under the rows before it, not aligned.
    void Note(std::wstring text) { m_lines.push_back({{}, std::move(text)}); }
    std::wstring Render() const {
        // Widths come from every row, header included. Notes have no cells, so they never widen a
        // column.
        std::vector<size_t> widths(m_right.size(), 0);
        for (const Line& line : m_lines)
            for (size_t i = 0; i < line.cells.size(); ++i)
                widths[i] = std::max(widths[i], line.cells[i].size());
        std::wstring out;
        for (const Line& line : m_lines) {
            // A note line starts with its text and adds no cells; a row starts empty and appends
            // each padded cell.
            std::wstring text = line.note;
            for (size_t i = 0; i < line.cells.size(); ++i) {
                const std::wstring pad(widths[i] - line.cells[i].size(), L' ');
                text +=
                    (i ? L"  " : L"") + (m_right[i] ? pad + line.cells[i] : line.cells[i] + pad);
            }
            // Drops trailing padding, so a left-aligned last column or trailing empty cells leave
            // no spaces at the end of the line.
            while (!text.empty() && text.back() == L' ')
                text.pop_back();
            out += text + L"\n";
        }
        return out;
    }

private:
    // Each line uses either cells or note, never both.
    struct Line {
        std::vector<std::wstring> cells;
        std::wstring note;
    };
    std::vector<bool> m_right;
    std::vector<Line> m_lines;
};

std::wstring LaterCell(const LedgerProcess& p) {
    // With a follow-up reading, shows the working set and when it was read, e.g. "812.3 MB (60
    // s)", with laterMs cut to whole seconds. Without one, names what became of the reading.
    if (!Has(p, wire::kReadLater))
        return LaterState(p);
    return Megabytes(int64_t(p.workingSetLater)) + L" (" + std::to_wstring(p.laterMs / 1000) +
           L" s)";
}

std::wstring FaultsCell(const LedgerProcess& p) {
    // Page faults between the after-trim reading and the follow-up; both readings must exist, and
    // the difference is taken in unsigned 32-bit arithmetic.
    if (Has(p, wire::kReadAfter | wire::kReadLater))
        return std::to_wstring(uint32_t(p.pageFaultsLater - p.pageFaultsAfter));
    return L"";
}

bool IsPlan(const LedgerRelease& release) {
    return (release.flags & wire::kReleasePlan) != 0;
}

bool IsPauseReason(uint8_t reason) {
    // The two skip reasons that mean a pause rule held, rather than a judgement on the process
    // itself.
    return reason == wire::kReasonPausedFullscreen || reason == wire::kReasonPausedWhile;
}

// The reason's name; for a pause, the pause with its program ("paused: game.exe is running").
std::wstring ReasonName(const LedgerRelease& release, const LedgerProcess& p) {
    // The pause text reads the release's own pause fields, so it is used only when the release is
    // marked paused; otherwise the generic text for the reason is used.
    if (IsPauseReason(p.reason) && (release.flags & wire::kReleasePaused))
        return wire::LedgerPauseText(release);
    return wire::LedgerReasonText(p.reason);
}

// "backing off until 14:35, took back 92 %", "paused: game.exe is running": why a process
// was left alone.
std::wstring ReasonText(const LedgerRelease& release, const LedgerProcess& p, ToLocalTime toLocal) {
    std::wstring text = ReasonName(release, p);
    // Only back-off adds detail: when it ends, as local "HH:MM" (the first 5 characters of
    // ClockText), and the percentage taken back.
    if (p.reason == wire::kReasonBackingOff)
        text += L" until " + ClockText(toLocal(p.backOffUntil)).substr(0, 5) + L", took back " +
                std::to_wstring(p.takenBackPercent) + L" %";
    return text;
}

bool IsPriority(const LedgerProcess& p) {
    return p.decision == wire::kDecisionPriorityLowered ||
           p.decision == wire::kDecisionPriorityRestored;
}

// "memory priority lowered to 2", "memory priority restored".
std::wstring PriorityText(const LedgerProcess& p) {
    return p.decision == wire::kDecisionPriorityLowered
               ? L"memory priority lowered to " + std::to_wstring(p.memoryPriority)
               : std::wstring(L"memory priority restored");
}

// The memory priorities an entry of cause "memory priority" set beyond its lines.
uint32_t PrioritiesNotRecorded(const LedgerRelease& release) {
    // causeNumber counts seconds for the after-start cause but counts priorities here, so every
    // other cause reports zero.
    return release.cause == wire::kCauseMemoryPriority ? release.causeNumber : 0;
}

bool IsSkipped(const LedgerProcess& p) {
    return p.decision == wire::kDecisionSkipped;
}

// A decision code this reader does not know (a newer Tarnwell's): shown by its number, never
// as a trim (the ledger's version rule).
bool IsUnknownDecision(const LedgerProcess& p) {
    // True for any code other than the four known ones: trimmed, skipped, priority lowered,
    // priority restored.
    return p.decision != wire::kDecisionTrimmed && !IsSkipped(p) && !IsPriority(p);
}

std::wstring UnknownDecisionText(const LedgerProcess& p) {
    return L"decision " + std::to_wstring(p.decision);
}

// What a release did with the process, or in a plan what it would do.
std::wstring DecisionText(const LedgerRelease& release, const LedgerProcess& p,
                          ToLocalTime toLocal) {
    // Priority decisions are checked first so they never fall through to the trim wording; a plan
    // turns each wording into "would ...".
    if (IsPriority(p))
        return !IsPlan(release) ? PriorityText(p)
               : p.decision == wire::kDecisionPriorityLowered
                   ? L"would lower memory priority to " + std::to_wstring(p.memoryPriority)
                   : std::wstring(L"would restore memory priority");
    if (IsUnknownDecision(p))
        return UnknownDecisionText(p);
    // After the unknown-code check, the only non-skip code left is a trim.
    if (p.decision != wire::kDecisionSkipped)
        return IsPlan(release) ? L"would trim" : L"trimmed";
    return (IsPlan(release) ? L"would skip: " : L"skipped: ") + ReasonText(release, p, toLocal);
}

// A priority class as GetPriorityClass answers it, by its name; empty when not read.
std::wstring PriorityClassText(uint32_t priorityClass) {
    // 0 means the class was not read and gives an empty cell. A value with no case is shown in
    // hex, so 0x1234 becomes "0x1234".
    switch (priorityClass) {
    case 0: return L"";
    case 0x40: return L"idle";
    case 0x4000: return L"below normal";
    case 0x20: return L"normal";
    case 0x8000: return L"above normal";
    case 0x80: return L"high";
    case 0x100: return L"realtime";
    default: return L"0x" + Printf(L"%X", priorityClass);
    }
}

// What smart mode found of the memory: "memory load 85 %, low-memory notification
// signalled".
std::wstring PressureText(const LedgerRelease& release) {
    // The load is printed only when its read flag is set; otherwise the text says "not read"
    // instead of a number.
    std::wstring text = L"memory load " + (release.flags & wire::kReleaseLoadRead
                                               ? std::to_wstring(release.memoryLoad) + L" %"
                                               : std::wstring(L"not read"));
    if (release.flags & wire::kReleaseLowMemory)
        text += L", low-memory notification signalled";
    return text;
}

// The columns of a process's row; the role only where smart mode read it (withRole).
std::vector<std::wstring> ProcessRow(std::wstring when, std::wstring cause,
                                     const LedgerRelease& release, const LedgerProcess& p,
                                     bool withRole, ToLocalTime toLocal) {
    // Columns: time, cause, name, id, an optional role, then before, after, a minute later, faults
    // and a final text column, in the order of the heads FormatLedgerTable builds.
    std::vector<std::wstring> row{std::move(when), std::move(cause),
                                  Text(p.name, wire::kLedgerNameChars),
                                  std::to_wstring(p.processId)};
    if (withRole)
        row.push_back(wire::LedgerRoleName(p.role));
    // A plan has no readings: nothing was trimmed.
    if (p.decision != wire::kDecisionTrimmed || IsPlan(release)) {
        // Four empty measurement cells keep the decision text in the last column.
        row.insert(row.end(), {L"", L"", L"", L"", DecisionText(release, p, toLocal)});
        return row;
    }
    // A reading that was not taken shows "missing". The last cell says "trim refused" when the
    // process carries kTrimFailed.
    row.insert(row.end(),
               {Has(p, wire::kReadBefore) ? Megabytes(int64_t(p.workingSetBefore)) : L"missing",
                Has(p, wire::kReadAfter) ? Megabytes(int64_t(p.workingSetAfter)) : L"missing",
                LaterCell(p), FaultsCell(p), Has(p, wire::kTrimFailed) ? L"trim refused" : L""});
    return row;
}

std::wstring GlobalText(const LedgerRelease& release) {
    // For example, 3 trimmed with 2 measured gives "Global Processes: 3 processes trimmed, 812.3
    // MB -> 640.0 MB (2 read before and after)". The working sets are added only when some process
    // was trimmed.
    if (IsPlan(release))
        return L"Global Processes: would trim " +
               Count(release.globalTrimmed, L"process", L"processes") + L", would skip " +
               std::to_wstring(release.globalSkipped);
    std::wstring text = L"Global Processes: " +
                        Count(release.globalTrimmed, L"process", L"processes") + L" trimmed";
    if (release.globalTrimmed)
        text += release.globalMeasured
                    ? L", " + Megabytes(int64_t(release.globalBefore)) + L" -> " +
                          Megabytes(int64_t(release.globalAfter)) + L" (" +
                          std::to_wstring(release.globalMeasured) + L" read before and after)"
                    : std::wstring(L", working sets not read");
    if (release.globalSkipped)
        text += L", " + std::to_wstring(release.globalSkipped) + L" left alone";
    return text;
}

void AddRelease(Table& table, const LedgerRelease& release, bool withRole, ToLocalTime toLocal) {
    // Time and cause appear only on the first row of the release, so its rows read as one block.
    std::wstring when = ClockText(toLocal(release.time));
    std::wstring cause = CauseText(release);
    // The count is capped at the array size, so a larger processCount cannot index past the
    // recorded processes.
    for (uint32_t i = 0; i < release.processCount && i < wire::kLedgerProcessesPerRelease; ++i) {
        table.Row(ProcessRow(std::move(when), std::move(cause), release, release.processes[i],
                             withRole, toLocal));
        // A moved-from string is valid but its value is unspecified; clearing it makes the first
        // two cells of each following row empty.
        when.clear();
        cause.clear();
    }
    // Ten spaces are the 8-character clock text plus the two-space separator, so notes start under
    // the cause column.
    const std::wstring indent(10, L' ');
    // A release with no recorded processes still gets a row with its time and cause; the two-cell
    // row works because Table allows short rows.
    if (release.processCount == 0)
        table.Row({std::move(when), std::move(cause)});
    if (IsPlan(release))
        table.Note(indent + L"a plan: what the next release would do; nothing was trimmed, "
                            L"sent or changed");
    // At most one of the pause, no-pressure and smart notes is written, in that precedence.
    if (release.flags & wire::kReleasePaused)
        table.Note(indent + (IsPlan(release) ? L"it would be " : L"nothing trimmed: ") +
                   wire::LedgerPauseText(release));
    else if (release.flags & wire::kReleaseNoPressure)
        table.Note(indent + L"nothing trimmed: no memory pressure (" + PressureText(release) + L")");
    else if (release.flags & wire::kReleaseSmart)
        table.Note(indent + L"smart mode: " + PressureText(release));
    if (release.notRecorded)
        table.Note(indent + L"and " + std::to_wstring(release.notRecorded) +
                   L" more processes trimmed, not recorded");
    if (release.skippedNotRecorded)
        table.Note(indent + L"and " + std::to_wstring(release.skippedNotRecorded) +
                   L" more processes left alone, not recorded");
    if (const uint32_t priorities = PrioritiesNotRecorded(release))
        table.Note(indent + L"and " + std::to_wstring(priorities) +
                   L" more memory priorities set, not recorded");
    if (release.globalTrimmed || release.globalSkipped)
        table.Note(indent + GlobalText(release));
    // The path is shown only for a file-change release, and only when the detail is not empty.
    if (release.cause == wire::kCauseFileChange && release.detail[0])
        table.Note(indent + L"path: " + Text(release.detail, wire::kLedgerDetailChars));
}

// Three lines of running totals from the header, e.g. "Since the start: 12 releases (and 1 plan),
// 40 processes trimmed (3 not recorded), 5 left alone.", followed by the given-up and taken-back
// lines.
std::wstring TotalsText(const wire::LedgerHeader& h) {
    const wire::LedgerTotals& t = h.totals;
    const std::wstring skipped =
        h.processesSkipped ? L", " + std::to_wstring(h.processesSkipped) + L" left alone"
                           : L"";
    const std::wstring plans =
        h.plansSinceStart ? L" (and " + Count(h.plansSinceStart, L"plan", L"plans") + L")" : L"";
    return L"Since the start: " + Count(h.releasesSinceStart, L"release", L"releases") + plans +
           L", " +
           Count(t.processesTrimmed, L"process trimmed", L"processes trimmed") + L" (" +
           std::to_wstring(t.processesNotRecorded) + L" not recorded)" + skipped + L".\n" +
           L"Given up: " +
           Megabytes(t.givenUpBytes) + L" (" +
           Count(t.processesMeasured, L"process", L"processes") +
           L" read before and after the trim).\n" + L"Taken back within a minute: " +
           Megabytes(t.takenBackBytes) + L" and " +
           Count(static_cast<uint32_t>(t.pageFaultsLater), L"page fault", L"page faults") + L" (" +
           Count(t.processesFollowedUp, L"process", L"processes") + L" read again).\n";
}

// ---- JSON
std::wstring Quoted(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\')
            out += std::wstring(L"\\") + c;
        else if (c < 0x20)
            out += Printf(L"\\u%04x", static_cast<unsigned>(c));
        else
            out += c;
    }
    return out + L"\"";
}

std::wstring NumberOrNull(bool present, uint64_t value) {
    // An absent reading becomes null rather than 0, so a real reading of zero stays distinct from
    // no reading.
    return present ? std::to_wstring(value) : L"null";
}

// What smart mode made of the process; a trim with no role read says only "trimmed". In a
// plan: "would trim" or "would skip".
std::wstring DecisionJson(const LedgerRelease& release, const LedgerProcess& p) {
    // The back-off fields are filled only for a skipped process whose reason is back-off;
    // otherwise they are null.
    const bool backingOff = IsSkipped(p) && p.reason == wire::kReasonBackingOff;
    const wchar_t* const role = wire::LedgerRoleName(p.role);
    const bool plan = IsPlan(release);
    // Same precedence as DecisionText: skip, the two priority decisions, unknown codes, and last
    // trim.
    const std::wstring decision =
        IsSkipped(p) ? (plan ? L"\"would skip\"" : L"\"skipped\"")
        : p.decision == wire::kDecisionPriorityLowered
            ? (plan ? L"\"would lower memory priority\"" : L"\"memory priority lowered\"")
        : p.decision == wire::kDecisionPriorityRestored
            ? (plan ? L"\"would restore memory priority\"" : L"\"memory priority restored\"")
        : IsUnknownDecision(p) ? Quoted(UnknownDecisionText(p))
                               : (plan ? L"\"would trim\"" : L"\"trimmed\"");
    // Starts with ", " because ProcessJson appends this text inside its own object. An empty role
    // name becomes null, and backing_off_until is UTC, unlike the local clock the table uses.
    return std::wstring(L", \"role\": ") + (*role ? Quoted(role) : L"null") +
           L", \"priority_class\": " + NumberOrNull(p.priorityClass != 0, p.priorityClass) +
           L", \"decision\": " + decision + L", \"reason\": " +
           (IsSkipped(p) ? Quoted(ReasonName(release, p)) : L"null") +
           L", \"backing_off_until\": " +
           (backingOff ? Quoted(IsoUtcText(p.backOffUntil)) : std::wstring(L"null")) +
           L", \"taken_back_percent\": " + NumberOrNull(backingOff, p.takenBackPercent) +
           L", \"memory_priority\": " + NumberOrNull(IsPriority(p), p.memoryPriority);
}

std::wstring ProcessJson(const LedgerRelease& release, const LedgerProcess& p) {
    // Each reading's fields are null unless its flag is set; the follow-up fault count needs both
    // the after and the later reading.
    const bool before = Has(p, wire::kReadBefore), after = Has(p, wire::kReadAfter),
               later = Has(p, wire::kReadLater);
    return L"{\"name\": " + Quoted(Text(p.name, wire::kLedgerNameChars)) + L", \"process_id\": " +
           std::to_wstring(p.processId) + L", \"trim_failed\": " +
           (Has(p, wire::kTrimFailed) ? L"true" : L"false") + L", \"working_set_before\": " +
           NumberOrNull(before, p.workingSetBefore) + L", \"working_set_after\": " +
           NumberOrNull(after, p.workingSetAfter) + L", \"working_set_later\": " +
           NumberOrNull(later, p.workingSetLater) + L", \"later\": " + Quoted(LaterState(p)) +
           L", \"later_ms\": " + NumberOrNull(later, p.laterMs) + L", \"page_faults_before\": " +
           NumberOrNull(before, p.pageFaultsBefore) + L", \"page_faults_after\": " +
           NumberOrNull(after, p.pageFaultsAfter) + L", \"page_faults_later\": " +
           NumberOrNull(later, p.pageFaultsLater) + L", \"page_faults_in_follow_up\": " +
           NumberOrNull(after && later, uint32_t(p.pageFaultsLater - p.pageFaultsAfter)) +
           DecisionJson(release, p) + L"}";
}

// The pause that held: null when none did.
std::wstring PauseJson(const LedgerRelease& release) {
    if (!(release.flags & wire::kReleasePaused))
        return L"null";
    // A pause rule without a known name is written as a bare number instead of a quoted string.
    const wchar_t* const rule = release.pause == wire::kPauseFullscreen ? L"\"full-screen\""
                                : release.pause == wire::kPauseWhile    ? L"\"pause-while\""
                                                                        : nullptr;
    return std::wstring(L"{\"rule\": ") + (rule ? rule : std::to_wstring(release.pause)) +
           L", \"program\": " + Quoted(Text(release.pauseProgram, wire::kLedgerNameChars)) +
           L", \"process_id\": " + std::to_wstring(release.pauseProcessId) + L", \"text\": " +
           Quoted(wire::LedgerPauseText(release)) + L"}";
}

// The global pass's line: null when it did not run in this release.
std::wstring GlobalJson(const LedgerRelease& release) {
    // Same condition as the table's Global Processes note.
    if (!release.globalTrimmed && !release.globalSkipped)
        return L"null";
    const bool measured = release.globalMeasured != 0;
    return L"{\"trimmed\": " + std::to_wstring(release.globalTrimmed) + L", \"measured\": " +
           std::to_wstring(release.globalMeasured) + L", \"working_set_before\": " +
           NumberOrNull(measured, release.globalBefore) + L", \"working_set_after\": " +
           NumberOrNull(measured, release.globalAfter) + L", \"skipped\": " +
           std::to_wstring(release.globalSkipped) + L"}";
}

std::wstring ReleaseJson(const LedgerRelease& release) {
    std::wstring processes;
    // The same cap as in AddRelease; entries are indented eight spaces, and a comma precedes every
    // entry but the first.
    for (uint32_t i = 0; i < release.processCount && i < wire::kLedgerProcessesPerRelease; ++i)
        processes +=
            (i ? L",\n        " : L"\n        ") + ProcessJson(release, release.processes[i]);
    // An empty detail is written as null.
    const std::wstring detail = Text(release.detail, wire::kLedgerDetailChars);
    // memory_load passes the flag test to NumberOrNull as a bool. An empty process list closes as
    // "]}" on the same line; otherwise the list closes on its own indented line.
    return L"{\"serial\": " + std::to_wstring(release.serial) + L", \"time\": " +
           Quoted(IsoUtcText(release.time)) + L", \"cause\": " +
           Quoted(wire::LedgerCauseName(release.cause)) + L", \"cause_text\": " +
           Quoted(CauseText(release)) + L", \"detail\": " +
           (detail.empty() ? L"null" : Quoted(detail)) + L", \"processes_not_recorded\": " +
           std::to_wstring(release.notRecorded) + L", \"skipped_not_recorded\": " +
           std::to_wstring(release.skippedNotRecorded) + L",\n      \"smart\": " +
           ((release.flags & wire::kReleaseSmart) ? L"true" : L"false") + L", \"memory_load\": " +
           NumberOrNull(release.flags & wire::kReleaseLoadRead, release.memoryLoad) +
           L", \"low_memory\": " + ((release.flags & wire::kReleaseLowMemory) ? L"true" : L"false") +
           L", \"nothing_trimmed_no_pressure\": " +
           ((release.flags & wire::kReleaseNoPressure) ? L"true" : L"false") + L", \"plan\": " +
           (IsPlan(release) ? L"true" : L"false") + L", \"paused\": " + PauseJson(release) +
           L",\n      \"global_processes\": " + GlobalJson(release) +
           L", \"priorities_not_recorded\": " + std::to_wstring(PrioritiesNotRecorded(release)) +
           L",\n      \"processes\": [" + processes +
           (processes.empty() ? L"]}" : L"\n      ]}");
}

} // namespace

// Seqlock-style read: the code treats an odd sequence as a write in progress, copies the whole
// ledger only while the sequence is even, and keeps the copy only if the sequence is unchanged
// afterwards. After kCopyTries failures it returns false, and the contents of copy are then not to
// be used.
bool CopyLedgerSnapshot(const ReleaseLedger* view, ReleaseLedger& copy) {
    const uint32_t* sequence = &view->header.sequence;
    for (int i = 0; i < kCopyTries; ++i) {
        // Acquire load, so the reads of the memcpy cannot move ahead of it.
        const uint32_t before = __atomic_load_n(sequence, __ATOMIC_ACQUIRE);
        if ((before & 1) == 0) {
            std::memcpy(&copy, view, sizeof(copy));
            // Keeps the loads of the memcpy from moving past the second sequence read; this is
            // what lets an unchanged value show that no write overlapped the copy.
            std::atomic_thread_fence(std::memory_order_acquire);
            if (__atomic_load_n(sequence, __ATOMIC_RELAXED) == before)
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

std::wstring CheckLedgerLayout(const ReleaseLedger& ledger) {
    // Returns an empty string when the copy matches this build's layout, otherwise a message. A
    // wrong magic means the mapping is not a ledger. Any other mismatch gives the version message,
    // even when only a size or capacity differs.
    const wire::LedgerHeader& h = ledger.header;
    if (h.magic != wire::kLedgerMagic)
        return L"the release ledger's mapping holds something else";
    if (h.version != wire::kLedgerVersion || h.headerBytes != sizeof(wire::LedgerHeader) ||
        h.releaseCapacity != wire::kLedgerReleases ||
        h.processCapacity != wire::kLedgerProcessesPerRelease ||
        h.releaseBytes != sizeof(LedgerRelease))
        return L"the release ledger has layout version " + std::to_wstring(h.version) +
               L"; this tarnwellctl reads version " + std::to_wstring(wire::kLedgerVersion);
    return L"";
}

std::wstring FormatLedgerTable(const ReleaseLedger& ledger, ToLocalTime toLocal) {
    const wire::LedgerHeader& h = ledger.header;
    const std::vector<const LedgerRelease*> kept = KeptReleases(ledger);
    std::wstring out = L"Release ledger of Tarnwell (process " +
                       std::to_wstring(h.writerProcessId) + L"), started " +
                       DateTimeText(toLocal(h.startTime)) + L"\n";
    if (h.flags & wire::kLedgerNoMemoryPriority)
        out += kNoMemoryPriorityLine + std::wstring(L"\n");
    // With no kept release, only the heading and the "no release" line are printed: no table and
    // no totals.
    if (kept.empty())
        return out + L"No release has trimmed a process since the start.\n";
    out += L"The latest " + Count(static_cast<uint32_t>(kept.size()), L"release", L"releases") +
           L", oldest first. Each trimmed process's working set as the\n"
           L"system reported it just before and just after its trim and a minute later (or at\n"
           L"its next trim, when that came sooner), with the page faults in between.\n\n";
    // The role is shown where smart mode read it: a ledger without it reads as it always has.
    const bool withRole = std::any_of(kept.begin(), kept.end(), [](const LedgerRelease* r) {
        return (r->flags & wire::kReleaseSmart) != 0;
    });
    // Nine alignment flags for the nine heads. When any kept release ran in smart mode, a
    // left-aligned role column is inserted at index 4, right after id, into both lists, so that
    // they stay in step for every row.
    std::vector<bool> right{false, false, false, true, true, true, true, true, false};
    std::vector<std::wstring> heads{L"time",   L"cause", L"process",        L"id", L"before",
                                    L"after",  L"a minute later", L"faults", L""};
    if (withRole) {
        right.insert(right.begin() + 4, false);
        heads.insert(heads.begin() + 4, L"role");
    }
    Table table(std::move(right));
    table.Row(std::move(heads));
    for (const LedgerRelease* release : kept)
        AddRelease(table, *release, withRole, toLocal);
    return out + table.Render() + L"\n" + TotalsText(h);
}

const LedgerRelease* KeptRelease(const ReleaseLedger& ledger, uint32_t serial) {
    // The same ring-slot rule as KeptReleases: null for serial 0, for a serial not yet reached, or
    // for a slot a newer release has reused.
    if (serial == 0 || serial > ledger.header.releasesSinceStart)
        return nullptr;
    const LedgerRelease& release = ledger.releases[(serial - 1) % wire::kLedgerReleases];
    return release.serial == serial ? &release : nullptr;
}

const LedgerRelease* KeptPlan(const ReleaseLedger& ledger, uint32_t serial) {
    const LedgerRelease& plan = ledger.plan;
    // There is a single plan slot, so only the latest plan (serial equal to plansSinceStart) is
    // found, and only if the slot's cause and plan flag both agree.
    if (serial == 0 || plan.serial != serial || ledger.header.plansSinceStart != serial ||
        plan.cause != wire::kCausePlan || !IsPlan(plan))
        return nullptr;
    return &plan;
}

std::wstring FormatPlanTable(const ReleaseLedger& ledger, const LedgerRelease& plan,
                             ToLocalTime toLocal) {
    // The plan table has no measurement columns; it lists the role, the priority class and the
    // decision.
    std::wstring out = L"Plan of Tarnwell (process " + std::to_wstring(ledger.header.writerProcessId) +
                       L") at " + ClockText(toLocal(plan.time)) +
                       L": what its next timed release (PeriodicRAM) would do.\n"
                       L"Nothing was trimmed, sent or changed.\n";
    const bool smart = (plan.flags & wire::kReleaseSmart) != 0;
    // The same pause, no-pressure and smart precedence as AddRelease, plus a line for when smart
    // mode is off.
    if (plan.flags & wire::kReleasePaused)
        out += wire::LedgerPauseText(plan) + L": nothing would be trimmed or sent.\n";
    else if (plan.flags & wire::kReleaseNoPressure)
        out += L"No memory pressure (" + PressureText(plan) + L"): nothing would be trimmed.\n";
    else if (smart)
        out += L"Smart mode: " + PressureText(plan) + L".\n";
    else
        out += L"Smart mode is off.\n";
    // Capped like processCount in AddRelease, so a count beyond the array is never read past.
    const uint32_t count = std::min<uint32_t>(plan.processCount, wire::kLedgerProcessesPerRelease);
    if (count) {
        Table table({false, true, false, false, false});
        table.Row({L"process", L"id", L"role", L"class", L"decision"});
        for (uint32_t i = 0; i < count; ++i) {
            const LedgerProcess& p = plan.processes[i];
            table.Row({Text(p.name, wire::kLedgerNameChars), std::to_wstring(p.processId),
                       wire::LedgerRoleName(p.role), PriorityClassText(p.priorityClass),
                       DecisionText(plan, p, toLocal)});
        }
        out += L"\n" + table.Render();
    } else if (!(plan.flags & (wire::kReleasePaused | wire::kReleaseNoPressure))) {
        out += L"\nNo process of an enabled target runs.\n";
    }
    if (plan.notRecorded || plan.skippedNotRecorded)
        out += L"and " + std::to_wstring(plan.notRecorded) + L" more would be trimmed, " +
               std::to_wstring(plan.skippedNotRecorded) + L" more skipped, not recorded\n";
    if (plan.globalTrimmed || plan.globalSkipped)
        out += GlobalText(plan) + L"\n";
    return out;
}

std::wstring FormatPlanJson(const ReleaseLedger& ledger, const LedgerRelease& plan) {
    // Wraps the one plan with the writer's process id; the plan object has the same shape as each
    // release in FormatLedgerJson.
    return L"{\n  \"tarnwell_process_id\": " + std::to_wstring(ledger.header.writerProcessId) +
           L",\n  \"plan\": " + ReleaseJson(plan) + L"\n}\n";
}

std::wstring FormatLedgerJson(const ReleaseLedger& ledger) {
    // releases lists the kept releases oldest first and becomes [] when there are none.
    // memory_priority_available is the inverse of the header's no-memory-priority flag.
    const wire::LedgerHeader& h = ledger.header;
    const wire::LedgerTotals& t = h.totals;
    std::wstring releases;
    for (const LedgerRelease* release : KeptReleases(ledger))
        releases += (releases.empty() ? L"\n    " : L",\n    ") + ReleaseJson(*release);
    return L"{\n  \"tarnwell_process_id\": " + std::to_wstring(h.writerProcessId) +
           L",\n  \"started\": " + Quoted(IsoUtcText(h.startTime)) +
           L",\n  \"releases_since_start\": " + std::to_wstring(h.releasesSinceStart) +
           L",\n  \"plans_since_start\": " + std::to_wstring(h.plansSinceStart) +
           L",\n  \"memory_priority_available\": " +
           ((h.flags & wire::kLedgerNoMemoryPriority) ? L"false" : L"true") +
           L",\n  \"totals\": {\"processes_trimmed\": " + std::to_wstring(t.processesTrimmed) +
           L", \"processes_not_recorded\": " + std::to_wstring(t.processesNotRecorded) +
           L", \"processes_measured\": " + std::to_wstring(t.processesMeasured) +
           L", \"given_up_bytes\": " + std::to_wstring(t.givenUpBytes) +
           L", \"processes_followed_up\": " + std::to_wstring(t.processesFollowedUp) +
           L", \"taken_back_bytes\": " + std::to_wstring(t.takenBackBytes) +
           L", \"page_faults_in_follow_ups\": " + std::to_wstring(t.pageFaultsLater) +
           L", \"processes_skipped\": " + std::to_wstring(h.processesSkipped) + L"}" +
           L",\n  \"releases\": [" + releases + (releases.empty() ? L"]" : L"\n  ]") + L"\n}\n";
}

} // namespace ctl
