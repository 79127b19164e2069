/*
 * Decides, for each process a release visits, whether to trim it or which reason skips it.
 * DecidedWithoutProcessFacts settles the rows that need nothing of the process but its name: the
 * never-trim list, the pause rules, smart mode and memory pressure. DecideTrim calls it first,
 * then reads the process's own facts in a fixed order: foreground ownership, Firefox's role and
 * priority class, back-off, a recent trim. The first check that holds names the reason.
 */
#include "release/trim_policy.h"

namespace {
// Unread covers class 0 (could not be read) and any class value not listed below.
enum class ContentClass { Background, Media, Active, Unread };

ContentClass ClassOfContent(uint32_t priorityClass) {
    switch (priorityClass) {
    case kIdlePriorityClass:
        return ContentClass::Background;
    case kBelowNormalPriorityClass:
        return ContentClass::Media;
    case kNormalPriorityClass:
    case kAboveNormalPriorityClass:
    case kHighPriorityClass:
    case kRealtimePriorityClass:
        return ContentClass::Active;
    default:
        return ContentClass::Unread;
    }
}

// What Firefox's role and priority class say; None when they allow a trim, and Foreground
// for a process that may be trimmed only while Firefox is not in front.
SkipReason FirefoxReason(ProcessRole role, uint32_t priorityClass, bool firefoxInForeground) {
    // Used for main, unknown and unreadable content processes: they trim unless a Firefox window
    // is in front.
    const SkipReason unlessInFront =
        firefoxInForeground ? wire::kReasonForeground : wire::kReasonNone;
    switch (role) {
    case ProcessRole::Gpu:
    case ProcessRole::Rdd:
    case ProcessRole::Socket:
    case ProcessRole::Utility:
    case ProcessRole::Other:
        return wire::kReasonHelper;
    case ProcessRole::Content:
        switch (ClassOfContent(priorityClass)) {
        case ContentClass::Background:
            return wire::kReasonNone;
        case ContentClass::Media:
            return wire::kReasonMedia;
        case ContentClass::Active:
            return wire::kReasonActiveTab;
        case ContentClass::Unread:
            break;
        }
        return unlessInFront;
    case ProcessRole::None:
    case ProcessRole::Unknown:
    case ProcessRole::Main:
        break;
    }
    return unlessInFront;
}
} // namespace

wire::LedgerPause DecidePause(bool smartMode, const PauseFacts& pause) noexcept {
    // Pause-while holds in any mode; the full-screen pause needs smart mode too.
    if (pause.pauseWhileRunning)
        return wire::kPauseWhile;
    if (smartMode && pause.pauseFullscreen && pause.fullScreenInFront)
        return wire::kPauseFullscreen;
    return wire::kPauseNone;
}

bool DecidedWithoutProcessFacts(const TrimFacts& facts, TrimDecision& decision) noexcept {
    // Reset first, so that a reused decision keeps no reason or figures from an earlier process.
    decision = {};
    if (facts.onNeverTrimList) {
        decision.skip = wire::kReasonNeverTrim;
        return true;
    }
    switch (DecidePause(facts.smartMode, facts.pause)) {
    case wire::kPauseWhile:
        decision.skip = wire::kReasonPausedWhile;
        return true;
    case wire::kPauseFullscreen:
        decision.skip = wire::kReasonPausedFullscreen;
        return true;
    case wire::kPauseNone:
        break;
    }
    // With smart mode off the decision is still the default None, so the process trims.
    if (!facts.smartMode)
        return true;
    if (!facts.pressure.Present()) {
        decision.skip = wire::kReasonNoPressure;
        // Kept for the ledger, e.g. a load of 60 against a threshold of 80.
        decision.memoryLoad = facts.pressure.memoryLoad;
        return true;
    }
    return false;
}

TrimDecision DecideTrim(const TrimFacts& facts) noexcept {
    TrimDecision decision;
    if (DecidedWithoutProcessFacts(facts, decision))
        return decision;
    if (facts.ownsForeground) {
        decision.skip = wire::kReasonForeground;
        return decision;
    }
    if (facts.target == TrimTarget::Firefox) {
        decision.skip = FirefoxReason(facts.role, facts.priorityClass, facts.firefoxInForeground);
        // Only None from Firefox's rules goes on to the back-off checks.
        if (!decision.Trims())
            return decision;
    }
    // A back-off wins over a recent trim when both hold.
    if (facts.backoff.active) {
        decision.skip = wire::kReasonBackingOff;
        decision.takenBackPercent = facts.backoff.takenBackPercent;
        decision.backoffUntilMs = facts.backoff.untilMs;
    } else if (facts.trimmedMomentsAgo) {
        decision.skip = wire::kReasonTrimmedMomentsAgo;
    }
    return decision;
}
