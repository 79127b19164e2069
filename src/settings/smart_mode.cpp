/*
 * Holds a smart-mode switch any thread can read, and calls the one registered observer only when a
 * set actually changes it.
 */
#include "settings/smart_mode.h"
#include <atomic>

namespace {
std::atomic<bool> g_smartMode{false};
std::atomic<SmartModeObserver> g_smartModeObserver{nullptr};
} // namespace

bool SmartModeOn() noexcept { return g_smartMode.load(); }

void SetSmartModeOn(bool on) noexcept {
    // Reading and writing in one atomic step means two concurrent sets of the same new value
    // notify only once.
    if (g_smartMode.exchange(on) == on)
        return;
    if (const SmartModeObserver observer = g_smartModeObserver.load())
        observer();
}

void SetSmartModeObserver(SmartModeObserver observer) noexcept { g_smartModeObserver = observer; }
