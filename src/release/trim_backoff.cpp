/*
 * Keeps two small, bounded tables keyed by a process's id and creation time. TrimBackoffTable
 * turns a ledger follow-up (bytes a trim gave up and bytes taken back since) into a back-off that
 * doubles per level up to a longest duration, and keeps each entry for a while after it ends.
 * RecentTrims remembers, per key, which release last decided it and when it was last trimmed, so a
 * release can tell a repeat visit and a process is not trimmed again too soon. Neither table
 * locks; callers serialize access.
 */
#include "release/trim_backoff.h"
#include <algorithm>

namespace {
constexpr uint64_t kMinuteMs = 60 * 1000;
constexpr uint64_t kMinForgetAfterMs = 10 * kMinuteMs;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) noexcept {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// 5 minutes for the first back-off, doubled for each one after it, at most the longest.
uint64_t BackoffMs(uint32_t level, uint64_t longestMs) noexcept {
    uint64_t duration = TrimBackoffTable::kFirstBackoffMs;
    // The loop stops once the longest is reached, so doubling cannot overflow even at level 64.
    // Example: level 3 with a longest of eight times the first doubles twice, giving four times
    // the first.
    for (uint32_t i = 1; i < level && duration < longestMs; ++i)
        duration *= 2;
    return std::min(duration, longestMs);
}
} // namespace

uint32_t TakenBackPercent(uint64_t givenUpBytes, uint64_t takenBackBytes) noexcept {
    if (givenUpBytes == 0)
        return 0;
    // Example: 100 bytes given up, 250 taken back: whole 2, rest 50, fraction 50, result 250. The
    // whole part is checked first so that whole * 100 cannot overflow.
    const uint64_t whole = takenBackBytes / givenUpBytes;
    if (whole >= kMaxTakenBackPercent / 100)
        return kMaxTakenBackPercent;
    const uint64_t rest = takenBackBytes % givenUpBytes;
    // rest < givenUpBytes; rest * 100 would overflow only for sizes no machine has, where
    // a hundredth of the divisor is exact enough.
    const uint64_t fraction = givenUpBytes <= UINT64_MAX / 100
                                  ? rest * 100 / givenUpBytes
                                  : std::min<uint64_t>(rest / (givenUpBytes / 100), 99);
    return static_cast<uint32_t>(whole * 100 + fraction);
}

BackoffState TrimBackoffTable::StateOf(const BackoffKey& key, uint64_t nowMs) const noexcept {
    for (const Entry& entry : m_entries)
        if (entry.key == key && nowMs < entry.untilMs)
            return {true, entry.untilMs, entry.takenBackPercent};
    return {};
}

BackoffState TrimBackoffTable::OnFollowUp(const BackoffKey& key, const BackoffFollowUp& followUp,
                                          uint64_t nowMs, uint32_t takebackPercent,
                                          uint32_t maxBackoffMinutes) {
    ForgetExpired(nowMs);
    // Follow-ups too soon after the trim or for too little memory leave the table as it is.
    if (followUp.sinceTrimMs < kLeastJudgedAgeMs ||
        followUp.givenUpBytes < kLeastJudgedGivenUpBytes)
        return StateOf(key, nowMs);
    const uint32_t percent = TakenBackPercent(followUp.givenUpBytes, followUp.takenBackBytes);
    const uint64_t longestMs = uint64_t(maxBackoffMinutes) * kMinuteMs;
    Entry* entry = Find(key);
    // A longest of 0 minutes turns back-off off. A percent under takebackPercent but not under
    // kKeptOffBelowPercent leaves any entry unchanged.
    if (percent >= takebackPercent && longestMs > 0) {
        if (entry && nowMs < entry->untilMs)
            return StateOf(key, nowMs); // the same burst, seen by a second trim's follow-up
        if (!entry)
            entry = &Add(key, nowMs);
        // An entry outlives its back-off until forgetAtMs, so a process that takes memory back
        // again in that span climbs a level and backs off twice as long.
        entry->level = std::min<uint32_t>(entry->level + 1, 64);
        entry->takenBackPercent = percent;
        entry->untilMs = SaturatingAdd(nowMs, BackoffMs(entry->level, longestMs));
        // Kept at least twice the longest back-off, or 10 minutes, past its end.
        entry->forgetAtMs =
            SaturatingAdd(entry->untilMs, std::max(2 * longestMs, kMinForgetAfterMs));
    } else if (percent < kKeptOffBelowPercent) {
        Forget(key);
    }
    return StateOf(key, nowMs);
}

void TrimBackoffTable::Forget(const BackoffKey& key) noexcept {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& entry) { return entry.key == key; }),
                    m_entries.end());
}

void TrimBackoffTable::ForgetExpired(uint64_t nowMs) noexcept {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& entry) { return nowMs >= entry.forgetAtMs; }),
                    m_entries.end());
}

TrimBackoffTable::Entry* TrimBackoffTable::Find(const BackoffKey& key) noexcept {
    for (Entry& entry : m_entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

TrimBackoffTable::Entry& TrimBackoffTable::Add(const BackoffKey& key, uint64_t nowMs) {
    ForgetExpired(nowMs);
    // A full table gives up the entry whose back-off ends first.
    if (m_entries.size() >= kCapacity) {
        const auto first = std::min_element(
            m_entries.begin(), m_entries.end(),
            [](const Entry& a, const Entry& b) { return a.untilMs < b.untilMs; });
        m_entries.erase(first);
    }
    m_entries.push_back(Entry{key});
    return m_entries.back();
}

// Note keeps at most one entry per key, so the first match is the only one.
bool RecentTrims::DecidedIn(const BackoffKey& key, uint64_t release) const noexcept {
    for (const Entry& entry : m_entries)
        if (entry.key == key)
            return entry.release == release;
    return false;
}

bool RecentTrims::TrimmedMomentsAgo(const BackoffKey& key, uint64_t nowMs) const noexcept {
    for (const Entry& entry : m_entries)
        if (entry.key == key)
            return entry.trimmed && nowMs >= entry.trimmedMs &&
                   nowMs - entry.trimmedMs < kNotAgainWithinMs;
    return false;
}

void RecentTrims::Note(const BackoffKey& key, uint64_t release, bool trimmed, uint64_t nowMs) {
    ForgetOld(nowMs);
    Entry noted{key, release, nowMs};
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry.key == key; });
    if (it != m_entries.end()) {
        // Keeping the earlier trim time makes TrimmedMomentsAgo count from the last trim, not from
        // the last decision.
        noted.trimmed = it->trimmed;
        noted.trimmedMs = it->trimmedMs;
        m_entries.erase(it);
    } else if (m_entries.size() >= kCapacity) {
        // Note always appends, so the front entry is the one decided longest ago.
        m_entries.erase(m_entries.begin());
    }
    if (trimmed) {
        noted.trimmed = true;
        noted.trimmedMs = nowMs;
    }
    m_entries.push_back(noted);
}

void RecentTrims::ForgetOld(uint64_t nowMs) noexcept {
    // In the order decided: the old ones lead.
    const auto fresh = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
        // A decision time ahead of nowMs counts as fresh, so the subtraction never wraps.
        return nowMs < entry.decidedMs || nowMs - entry.decidedMs < kNotAgainWithinMs;
    });
    m_entries.erase(m_entries.begin(), fresh);
}
