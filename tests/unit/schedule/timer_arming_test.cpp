/*
 * Tests ArmTimer against MainWindowStandIn: an armed slot holds its timer id and the WM_TIMER
 * arrives on that window, a second arming keeps the first elapse, slots set to 1 arm nothing, and
 * a refused timer is shown in a message box. The box test finds boxes by enumerating this
 * process's top-level windows for a Static child whose text contains "timer", then closes them by
 * posting IDOK.
 */
#include "framework/app.h"
#include "framework/thread.h"
#include "scheduler_fixture.h"
#include "app/orva_app.h"
#include "runtime/main_window.h"
#include <memory>
#include <string>

namespace {
using ArmTimerTest = SchedulerTest;

TEST_F(ArmTimerTest, FreeSlotTakesTheIdAndTheTimerFiresOnTheMainWindow) {
    ArmTimer(TimerSlot::StartDelay, 0.05);
    // The slot holds the same id the pump then waits for in WM_TIMER; the 0.05 elapse lets it
    // arrive quickly.
    EXPECT_EQ(TimerSlotValue(TimerSlot::StartDelay).load(), 510u);
    EXPECT_TRUE(PumpUntil([] { return Window().TimerCount(510) > 0; }, kGenerousMs));
}

TEST_F(ArmTimerTest, ArmedSlotKeepsItsFirstElapse) {
    ArmTimer(TimerSlot::Periodic, 0.2);
    ArmTimer(TimerSlot::Periodic, 3600.0);
    EXPECT_EQ(TimerSlotValue(TimerSlot::Periodic).load(), 508u);
    // With the second elapse this would take an hour.
    EXPECT_TRUE(PumpUntil([] { return Window().TimerCount(508) > 0; }, kGenerousMs));
}

TEST_F(ArmTimerTest, BlockedAndUnknownSlotsArmNothing) {
    // With every slot at 1, each ArmTimer below is expected to leave the value untouched and set
    // no timer.
    SetAllTimerSlots(1);
    for (TimerSlot slot : {TimerSlot::ReleaseDelay, TimerSlot::Periodic, TimerSlot::FourQuaters,
                           TimerSlot::StartDelay})
        ArmTimer(slot, 0.0);
    for (int n = 1; n <= kTimerSlotCount; ++n)
        EXPECT_EQ(TimerSlotValue(static_cast<TimerSlot>(n)).load(), 1u) << "slot " << n;
    // An elapse of 0 would have fired within these 300 ms had anything been armed.
    PumpFor(300);
    EXPECT_TRUE(Window().Timers().empty());
    // KillTimer fails for ids never set on the window, which shows nothing was armed.
    EXPECT_FALSE(::KillTimer(Window().Handle(), 508));
    EXPECT_FALSE(::KillTimer(Window().Handle(), 500));
    EXPECT_FALSE(::KillTimer(Window().Handle(), 513));
}

// A message box of this process whose text speaks of a timer.
struct FoundBox {
    HWND box = nullptr;
    std::wstring caption, text;
};

BOOL CALLBACK FindStaticText(HWND child, LPARAM found) {
    wchar_t className[32] = {}, text[256] = {};
    ::GetClassNameW(child, className, 32);
    ::GetWindowTextW(child, text, 256);
    if (std::wstring(className) == L"Static" && std::wstring(text).find(L"timer") != std::wstring::npos)
        reinterpret_cast<FoundBox*>(found)->text = text;
    // Returning TRUE keeps enumerating, so the last matching Static child sets the text.
    return TRUE;
}

BOOL CALLBACK FindTimerBox(HWND hwnd, LPARAM found) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    if (pid != ::GetCurrentProcessId())
        return TRUE;
    auto* box = reinterpret_cast<FoundBox*>(found);
    // Cleared for each window so a hit under an earlier window does not count for this one.
    box->text.clear();
    ::EnumChildWindows(hwnd, &FindStaticText, found);
    if (box->text.empty())
        return TRUE;
    wchar_t caption[256] = {};
    ::GetWindowTextW(hwnd, caption, 256);
    box->box = hwnd;
    box->caption = caption;
    // FALSE stops EnumWindows at the first box found.
    return FALSE;
}

DWORD WINAPI ArmPeriodicOnThisThread(void*) {
    // Runs on a thread made by CreateThread, the plain-thread case.
    ArmTimer(TimerSlot::FourQuaters, 1.0);
    return 0;
}

FoundBox FindTimerBoxNow() {
    FoundBox found;
    ::EnumWindows(&FindTimerBox, reinterpret_cast<LPARAM>(&found));
    return found;
}

UINT ArmOnThisWorker(CWinThread&) {
    // The same arming on a CWinThread worker, which must not wait in the box.
    ArmTimer(TimerSlot::FourQuaters, 1.0);
    return 0;
}

// A refused timer is reported in a box: on a plain thread (the main one) the caller waits in
// it; a worker does not, since workers 2-6 share one thread that the exit watcher and the
// periodic arming need.
TEST_F(ArmTimerTest, RefusedTimerIsReportedInABoxThatHoldsNoWorker) {
    // Created and destroyed at once, the handle names no window; attached as main window, it makes
    // the timer request fail.
    HWND dead =
        ::CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ::DestroyWindow(dead);
    AttachMainWindow(dead);

    HANDLE arming = ::CreateThread(nullptr, 0, &ArmPeriodicOnThisThread, nullptr, 0, nullptr);
    ASSERT_NE(arming, nullptr);
    FoundBox found;
    // Searched afresh on each poll, since the box appears only once the thread reaches the
    // refusal.
    const bool shown =
        PumpUntil([&] { return (found = FindTimerBoxNow()).box != nullptr; }, kGenerousMs);
    // The caller stays in the box until it is dismissed.
    const bool heldByBox = ::WaitForSingleObject(arming, 0) == WAIT_TIMEOUT;
    // Posting IDOK closes the box so the arming thread can return.
    if (found.box)
        ::PostMessageW(found.box, WM_COMMAND, IDOK, 0);
    const bool ended = ::WaitForSingleObject(arming, kGenerousMs) == WAIT_OBJECT_0;
    ::CloseHandle(arming);

    const std::unique_ptr<CWinThread> worker = CWinThread::Begin(&ArmOnThisWorker, nullptr);
    ASSERT_TRUE(worker);
    FoundBox workerBox;
    const bool goneOnWhileShown = PumpUntil(
        [&] {
            workerBox = FindTimerBoxNow();
            // True only while the box is still up and the worker has already returned.
            return workerBox.box && ::WaitForSingleObject(worker->Handle(), 0) == WAIT_OBJECT_0;
        },
        kGenerousMs);
    if (workerBox.box)
        ::PostMessageW(workerBox.box, WM_COMMAND, IDOK, 0);
    // Every box must be gone before the main window is restored, or a later test could find one.
    EXPECT_TRUE(PumpUntil([] { return FindTimerBoxNow().box == nullptr; }, kGenerousMs));
    AttachMainWindow(Window().Handle());

    // The checks come after the cleanup above, so a failed assertion leaves neither a box nor the
    // dead main window behind.
    ASSERT_TRUE(shown);
    EXPECT_EQ(found.text, L"Unable to get timer. m_TimerID_9");
    EXPECT_EQ(found.caption, AfxGetAppName());
    EXPECT_TRUE(heldByBox);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(goneOnWhileShown) << "the worker waited for the user";
    EXPECT_EQ(workerBox.text, L"Unable to get timer. m_TimerID_9");
    EXPECT_EQ(workerBox.caption, AfxGetAppName());
    // Free again, so the next call tries anew.
    EXPECT_EQ(TimerSlotValue(TimerSlot::FourQuaters).load(), 0u);
}
} // namespace
