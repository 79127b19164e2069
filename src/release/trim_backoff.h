// Smart mode's memory of processes that took back what a trim made them give up: a bounded
// table keyed by process id and creation time (an id alone is reused once its process has
// ended). No Windows calls, no clock: the caller passes the time in monotonic milliseconds
// (GetTickCount64), and serialises the calls (the release operations' lock).
#pragma once
#include "release/trim_policy.h"
#include <cstddef>
#include <cstdint>
#include <vector>

struct BackoffKey {
    uint32_t processId = 0;
    uint64_t creationTime = 0; // 100 ns units since 1601, as GetProcessTimes answers
    friend bool operator==(const BackoffKey& a, const BackoffKey& b) noexcept {
        return a.processId == b.processId && a.creationTime == b.creationTime;
    }
};

// What a follow-up showed, in percent of what the process gave up; 0 when it gave up
// nothing (nothing to judge), at most kMaxTakenBackPercent (a process that grew to many
// times what it gave up).
constexpr uint32_t kMaxTakenBackPercent = 999;
[[nodiscard]] uint32_t TakenBackPercent(uint64_t givenUpBytes, uint64_t takenBackBytes) noexcept;

// What a follow-up showed: bytes given up at the trim (before - after), taken back since
// (later - after, 0 when it shrank further), and how long after the trim it was read.
struct BackoffFollowUp {
    uint64_t givenUpBytes = 0;
    uint64_t takenBackBytes = 0;
    uint64_t sinceTrimMs = 0;
};

class TrimBackoffTable {
public:
    static constexpr size_t kCapacity = 256;
    static constexpr uint64_t kFirstBackoffMs = 5 * 60 * 1000;
    // A process is judged to keep most of it off below this share.
    static constexpr uint32_t kKeptOffBelowPercent = 50;
    // A reading taken sooner after its trim says nothing of what the process does with the
    // memory: half the minute the ledger waits for its follow-up.
    static constexpr uint64_t kLeastJudgedAgeMs = 30 * 1000;
    // Below this the share taken back is noise, and the faults that bring it back cost
    // little: no back-off is started or ended for less.
    static constexpr uint64_t kLeastJudgedGivenUpBytes = 1024 * 1024;

    // Whether the process is backing off at nowMs, until when, and what it took back.
    [[nodiscard]] BackoffState StateOf(const BackoffKey& key, uint64_t nowMs) const noexcept;

    // The follow-up of a trim. Returns the state from now on.
    //   read sooner than kLeastJudgedAgeMs,
    //   or gave up less than kLeastJudgedGivenUpBytes
    //                                     nothing to judge: no change
    //   took back >= takebackPercent      backs off, unless it already is: 5 minutes the first
    //                                     time, twice the last back-off each time after, at
    //                                     most maxBackoffMinutes (0: never backs off)
    //   took back < 50 %                  the back-off ends and the doubling starts over
    //   in between                        no change: a back-off under way goes on and the
    //                                     next one still doubles the last
    // A threshold below 50 % wins over "keeps most of it off" for the shares in between.
    BackoffState OnFollowUp(const BackoffKey& key, const BackoffFollowUp& followUp, uint64_t nowMs,
                            uint32_t takebackPercent, uint32_t maxBackoffMinutes);

    // The process has ended: its entry goes.
    void Forget(const BackoffKey& key) noexcept;
    // Entries whose back-off ended long ago go (see Entry::forgetAtMs).
    void ForgetExpired(uint64_t nowMs) noexcept;
    [[nodiscard]] size_t Size() const noexcept { return m_entries.size(); }

private:
    struct Entry {
        BackoffKey key;
        uint32_t level = 0;            // back-offs in a row: 1 for the first
        uint32_t takenBackPercent = 0; // at the follow-up that started the back-off
        uint64_t untilMs = 0;
        // The entry (and so the doubling) is forgotten this long after the back-off ended:
        // twice the longest back-off, at least ten minutes. By then the process has been
        // trimmed and judged again, unless memory is no longer short.
        uint64_t forgetAtMs = 0;
    };
    Entry* Find(const BackoffKey& key) noexcept;
    // A place for a new entry; when the table is full, the entry whose back-off ends first
    // (ended ones first, the longest ended first) makes room.
    Entry& Add(const BackoffKey& key, uint64_t nowMs);

    std::vector<Entry> m_entries; // at most kCapacity
};

// What smart mode decided of each process lately, so that releases that meet (two timers at
// once, a low-memory release beside a timed one, the global pass and Firefox's walk in one
// release) neither trim a process twice nor take the reading right after one trim for the
// follow-up of the other. A release decides each process once: a later visit in the same
// release stands by that decision. A process trimmed by an earlier release is not trimmed
// again within kNotAgainWithinMs. Releases are named by any number that differs between
// them; the caller serialises the calls.
class RecentTrims {
public:
    // As long as a follow-up must have waited to be judged: every follow-up a trim in smart
    // mode takes of an earlier one is then old enough.
    static constexpr uint64_t kNotAgainWithinMs = TrimBackoffTable::kLeastJudgedAgeMs;
    // Far more than one release visits: the global pass meets every process of the desktop.
    static constexpr size_t kCapacity = 2048;

    // The release has decided the process already.
    [[nodiscard]] bool DecidedIn(const BackoffKey& key, uint64_t release) const noexcept;
    // It was trimmed less than kNotAgainWithinMs before nowMs.
    [[nodiscard]] bool TrimmedMomentsAgo(const BackoffKey& key, uint64_t nowMs) const noexcept;
    void Note(const BackoffKey& key, uint64_t release, bool trimmed, uint64_t nowMs);
    [[nodiscard]] size_t Size() const noexcept { return m_entries.size(); }

private:
    struct Entry {
        BackoffKey key;
        uint64_t release = 0;
        uint64_t decidedMs = 0;
        bool trimmed = false;
        uint64_t trimmedMs = 0;
    };
    // Entries decided longer ago than kNotAgainWithinMs tell nothing any more.
    void ForgetOld(uint64_t nowMs) noexcept;
    std::vector<Entry> m_entries; // at most kCapacity, oldest decision first
};
