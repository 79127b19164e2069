// The ledger's releases as the tray tip and Tarnwell's own windows show them.
#include "release/release_ledger_text.h"
#include "release/release_ledger.h"
#include <windows.h>
#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

using wire::LedgerProcess;
using wire::LedgerRelease;
using wire::ReleaseLedger;

constexpr size_t kTipChars = 127;

std::wstring SizeText(uint64_t bytes) {
    constexpr uint64_t kMiB = 1024 * 1024;
    // Cut, never rounded up.
    if (bytes >= kMiB)
        return std::to_wstring(bytes / kMiB) + L" MB";
    return std::to_wstring(bytes / 1024) + L" KB";
}

struct NameGroup {
    std::wstring name;
    uint32_t count;
};

std::wstring GroupText(const NameGroup& group) {
    return group.count > 1 ? group.name + L" \u00D7" + std::to_wstring(group.count) : group.name;
}

uint32_t RecordedCount(const LedgerRelease& release) {
    return std::min<uint32_t>(release.processCount, wire::kLedgerProcessesPerRelease);
}

bool IsSkipped(const LedgerProcess& process) {
    return process.decision == wire::kDecisionSkipped;
}

bool IsTrimmed(const LedgerProcess& process) {
    return process.decision == wire::kDecisionTrimmed;
}

// "2 lowered, 1 restored", or empty: the memory priorities a release set, which are no
// trims and nothing left alone.
std::wstring PriorityText(const LedgerRelease& release) {
    uint32_t lowered = 0, restored = 0;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        lowered += release.processes[i].decision == wire::kDecisionPriorityLowered;
        restored += release.processes[i].decision == wire::kDecisionPriorityRestored;
    }
    std::wstring text;
    if (lowered)
        text += std::to_wstring(lowered) + L" lowered";
    if (restored)
        text += (text.empty() ? L"" : L", ") + std::to_wstring(restored) + L" restored";
    return text;
}

uint32_t SkippedCount(const LedgerRelease& release) {
    uint32_t skipped = release.globalSkipped + release.skippedNotRecorded;
    for (uint32_t i = 0; i < RecordedCount(release); ++i)
        skipped += IsSkipped(release.processes[i]);
    return skipped;
}

uint32_t TrimmedCount(const LedgerRelease& release) {
    uint32_t trimmed = release.globalTrimmed + release.notRecorded;
    for (uint32_t i = 0; i < RecordedCount(release); ++i)
        trimmed += IsTrimmed(release.processes[i]);
    return trimmed;
}

// Why a release that trimmed nothing left everything alone: "no memory pressure (load 43 %)",
// or the reasons of its processes in the order first met ("foreground, active tab").
std::wstring NothingTrimmedText(const LedgerRelease& release) {
    if (release.flags & wire::kReleasePaused)
        return wire::LedgerPauseText(release);
    if (release.flags & wire::kReleaseNoPressure)
        return (release.flags & wire::kReleaseLoadRead)
                   ? L"no memory pressure (load " + std::to_wstring(release.memoryLoad) + L" %)"
                   : std::wstring(L"no memory pressure");
    std::vector<uint8_t> reasons;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        if (!IsSkipped(release.processes[i]))
            continue;
        const uint8_t reason = release.processes[i].reason;
        if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end())
            reasons.push_back(reason);
    }
    std::wstring text;
    for (uint8_t reason : reasons)
        text += (text.empty() ? L"" : L", ") + wire::LedgerReasonText(reason);
    return text.empty() ? std::wstring(L"everything in use") : text;
}

std::wstring NameOf(const LedgerProcess& process) {
    const char16_t* name = process.name;
    return std::wstring(name, std::find(name, name + wire::kLedgerNameChars, u'\0'));
}

// The recorded processes by name, then the global pass as a group of its own, which gives
// way first when the tip runs out of room.
std::vector<NameGroup> GroupByName(const LedgerRelease& release) {
    std::vector<NameGroup> groups;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        if (!IsTrimmed(release.processes[i]))
            continue;
        const std::wstring name = NameOf(release.processes[i]);
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const NameGroup& g) { return g.name == name; });
        if (it == groups.end())
            groups.push_back({name, 1});
        else
            ++it->count;
    }
    if (release.globalTrimmed)
        groups.push_back({L"Global Processes", release.globalTrimmed});
    return groups;
}

// "812 MB → 143 MB" over the processes read before and after; says what was not read.
std::wstring FiguresText(const LedgerRelease& release) {
    uint64_t before = release.globalBefore, after = release.globalAfter;
    uint32_t measured = release.globalMeasured;
    for (uint32_t i = 0; i < RecordedCount(release); ++i) {
        const LedgerProcess& p = release.processes[i];
        if (IsTrimmed(p) && (p.flags & wire::kReadBefore) && (p.flags & wire::kReadAfter)) {
            before += p.workingSetBefore;
            after += p.workingSetAfter;
            ++measured;
        }
    }
    if (measured == 0)
        return L"working sets not read";
    std::wstring text = SizeText(before) + L" \u2192 " + SizeText(after);
    const uint32_t trimmed = TrimmedCount(release) - release.notRecorded;
    if (measured < trimmed)
        text += L" (" + std::to_wstring(trimmed - measured) + L" not read)";
    return text;
}

} // namespace

std::wstring LedgerCauseText(const wire::LedgerRelease& release) {
    if (release.cause != wire::kCauseAfterStart)
        return wire::LedgerCauseName(release.cause);
    const uint32_t seconds = release.causeNumber;
    return seconds % 60 == 0 && seconds > 0 ? std::to_wstring(seconds / 60) + L" min after start"
                                            : std::to_wstring(seconds) + L" s after start";
}

namespace {
// The release as one line, at most kTipChars: head, the time and the cause, the processes'
// names (giving way from the last, counted in "+N more", until the line fits) and the figures.
std::wstring FormatLedgerLine(const wchar_t* head, const wire::LedgerRelease& release, int hour,
                              int minute) {
    wchar_t clock[8];
    std::swprintf(clock, 8, L"%02d:%02d", hour, minute);
    // A plan trimmed nothing: it says what a release would trim and leave alone.
    const bool plan = (release.flags & wire::kReleasePlan) != 0;
    const std::wstring start = head + std::wstring(clock) + L" " + LedgerCauseText(release) +
                               (plan ? L", would trim " : L", ");
    if (TrimmedCount(release) == 0) {
        // A release that only set memory priorities (after a tab switch, at a stop) has
        // nothing to explain.
        const std::wstring priorities = PriorityText(release);
        const bool onlyPriorities = !priorities.empty() && SkippedCount(release) == 0 &&
                                    !(release.flags & wire::kReleaseNoPressure);
        if (onlyPriorities && release.cause == wire::kCauseMemoryPriority)
            return (start + priorities).substr(0, kTipChars);
        return (start + (plan ? L"nothing" : L"nothing trimmed") +
                (onlyPriorities ? L"" : L": " + NothingTrimmedText(release)) +
                (priorities.empty() ? L"" : L", memory priority: " + priorities))
            .substr(0, kTipChars);
    }
    const uint32_t skipped = SkippedCount(release);
    const std::wstring figures =
        plan ? (skipped ? L", would skip " + std::to_wstring(skipped) : std::wstring())
             : L", " + FiguresText(release) +
                   (skipped ? L", " + std::to_wstring(skipped) + L" left alone" : std::wstring());
    std::vector<NameGroup> groups = GroupByName(release);
    for (;;) {
        uint32_t shown = 0;
        std::wstring names;
        for (const NameGroup& group : groups) {
            names += (names.empty() ? L"" : L", ") + GroupText(group);
            shown += group.count;
        }
        const uint32_t more = TrimmedCount(release) - shown;
        if (more)
            names += (names.empty() ? L"" : L" ") + (L"+" + std::to_wstring(more) + L" more");
        const std::wstring line = start + names + figures;
        if (line.size() <= kTipChars || groups.empty())
            return line.substr(0, kTipChars);
        groups.pop_back();
    }
}

// The latest release in local time, or empty before the first.
std::wstring LatestReleaseLine(const wchar_t* head) {
    wire::LedgerRelease release;
    if (!LatestLedgerRelease(release))
        return L"";
    FILETIME utc{static_cast<DWORD>(release.time), static_cast<DWORD>(release.time >> 32)};
    FILETIME local;
    SYSTEMTIME time{};
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &time))
        return L"";
    return FormatLedgerLine(head, release, time.wHour, time.wMinute);
}
} // namespace

std::wstring FormatLedgerTip(const wire::LedgerRelease& release, int hour, int minute) {
    return FormatLedgerLine(L"Tarnwell: ", release, hour, minute);
}

std::wstring LatestReleaseTip() { return LatestReleaseLine(L"Tarnwell: "); }

std::wstring LatestReleaseText() { return LatestReleaseLine(L""); }
