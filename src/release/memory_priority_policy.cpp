/*
 * Decides each process's step: a lowered process is restored as soon as any reason for lowering it
 * fails, and one not lowered is lowered only when all of them hold.
 */
#include "release/memory_priority_policy.h"

namespace {
bool IsBackgroundTab(const PriorityFacts& facts) {
    return facts.target == TrimTarget::Firefox && facts.role == ProcessRole::Content &&
           facts.priorityClass == kIdlePriorityClass;
}
} // namespace

PriorityStep DecideMemoryPriority(const PriorityFacts& facts) noexcept {
    const bool on = facts.smartMode && facts.memoryPriority && !facts.onNeverTrimList;
    if (facts.lowered)
        return on && IsBackgroundTab(facts) ? PriorityStep::Keep : PriorityStep::Restore;
    return on && IsBackgroundTab(facts) ? PriorityStep::Lower : PriorityStep::Keep;
}
