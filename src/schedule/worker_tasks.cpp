// The tasks of workers 2-6 and the loop that runs them. Each sleeps until its own event, a
// timer action that freed its slot or a change it waits for concerns it; every wait also
// includes the thread's stop event, so a stop is noticed at once.
#include "schedule/worker_tasks.h"
#include "runtime/main_window.h"
#include "schedule/firefox_watch.h"
#include "schedule/low_memory_watch.h"
#include "schedule/recovery_timers.h"
#include "schedule/worker_threads.h"
#include "settings/settings_store.h"
#include <algorithm>

namespace {
// A timer the system refused is asked for again after this long.
constexpr DWORD kArmRetryMs = 100;
// While a Firefox process cannot be opened for waiting, only a walk tells of its end.
constexpr DWORD kExitWatchPollMs = 700;

// A worker's own event, when it still has one.
HANDLE EventHandle(Worker worker) {
    CEvent* event = WorkerEvent(worker);
    return event ? event->Handle() : nullptr;
}

void AddIfOpen(std::vector<HANDLE>& waits, HANDLE handle) {
    if (handle)
        waits.push_back(handle);
}

// Due moments in GetTickCount() terms, which wrap every 49 days.
bool IsDue(DWORD dueTick) { return static_cast<LONG>(::GetTickCount() - dueTick) >= 0; }

// Workers 2 and 3: arm their timer when woken, which the start delay's action does first and
// their timer's action again as soon as it has freed the slot.
class KeepTimerArmed final : public WorkerTask {
public:
    KeepTimerArmed(Worker worker, TimerSlot slot, int32_t Settings::*minutes)
        : m_worker(worker), m_slot(slot), m_minutes(minutes) {}
    void CollectWaits(std::vector<HANDLE>& waits) override {
        AddIfOpen(waits, EventHandle(m_worker));
    }
    void OnSignal(size_t) override {
        WorkerEvent(m_worker)->ResetEvent();
        Arm();
    }
    bool HasDue() const override { return m_retry; }
    DWORD DueTick() const override { return m_retryTick; }
    void OnDue() override { Arm(); }
    bool Finished() const override { return false; }

private:
    void Arm() {
        m_retry = false;
        if (!WorkerRunFlag(m_worker))
            return;
        ArmTimer(m_slot, PeriodSeconds(CurrentSettings().*m_minutes));
        // A refused timer (the slot still free) or a slot blocked by a stop under way.
        const uint32_t state = TimerSlotValue(m_slot);
        if (state == 0 || state == 1) {
            m_retry = true;
            m_retryTick = ::GetTickCount() + kArmRetryMs;
        }
    }
    const Worker m_worker;
    const TimerSlot m_slot;
    int32_t Settings::*const m_minutes;
    bool m_retry = false;
    DWORD m_retryTick = 0;
};

// Worker 2: keeps "PeriodicRAM" armed and, from its first wake-up (the start delay's action,
// before which nothing releases), answers the low-memory notification in smart mode.
class PeriodicWork final : public WorkerTask {
public:
    void CollectWaits(std::vector<HANDLE>& waits) override {
        const size_t first = waits.size();
        m_timer.CollectWaits(waits);
        m_timerWaits = waits.size() - first;
        m_lowMemory.CollectWaits(waits);
    }
    void OnSignal(size_t index) override {
        if (index >= m_timerWaits) {
            m_lowMemory.OnSignal(index - m_timerWaits);
            return;
        }
        m_lowMemory.Begin();
        m_timer.OnSignal(index);
    }
    bool HasDue() const override { return m_timer.HasDue() || m_lowMemory.HasDue(); }
    DWORD DueTick() const override {
        if (!m_timer.HasDue())
            return m_lowMemory.DueTick();
        if (!m_lowMemory.HasDue())
            return m_timer.DueTick();
        return static_cast<LONG>(m_timer.DueTick() - m_lowMemory.DueTick()) < 0
                   ? m_timer.DueTick()
                   : m_lowMemory.DueTick();
    }
    void OnDue() override {
        for (WorkerTask* task : {static_cast<WorkerTask*>(&m_timer),
                                 static_cast<WorkerTask*>(&m_lowMemory)})
            if (task->HasDue() && IsDue(task->DueTick()))
                task->OnDue();
    }
    bool Finished() const override { return false; }

private:
    KeepTimerArmed m_timer{Worker::Periodic, TimerSlot::Periodic, &Settings::periodicMinutes};
    AnswerLowMemory m_lowMemory;
    size_t m_timerWaits = 0;
};

// Worker 4: arms the start delay once, then ends.
class ArmStartDelay final : public WorkerTask {
public:
    void OnStart() override { m_finished = !g_bStartDelayRun; }
    void CollectWaits(std::vector<HANDLE>& waits) override {
        AddIfOpen(waits, EventHandle(Worker::StartDelay));
    }
    void OnSignal(size_t) override {
        g_EventSignal_StartDelay->ResetEvent();
        ArmTimer(TimerSlot::StartDelay, StartDelaySeconds(CurrentSettings().startDelayMinutes));
        g_bStartDelayRun = 0;
    }
    bool Finished() const override { return m_finished || !g_bStartDelayRun; }

private:
    bool m_finished = false;
};

// Worker 5: arms the delayed Firefox release for a tab selection; woken by the selection
// and by a start of running while one is pending.
class ArmTabRelease final : public WorkerTask {
public:
    void CollectWaits(std::vector<HANDLE>& waits) override {
        AddIfOpen(waits, EventHandle(Worker::TabWait));
    }
    void OnSignal(size_t) override {
        g_EventSignal_TABWait->ResetEvent();
        if (!g_bTabWaitRun)
            return;
        const Settings settings = CurrentSettings();
        if (settings.running && g_bTabSelectedPending) {
            ArmTimer(TimerSlot::ReleaseDelay, settings.ReleaseDelayWholeMinutes());
            g_bTabSelectedPending = 0;
        }
    }
    bool Finished() const override { return false; }
};

// Worker 6: once woken, asks for the exit when no Firefox is left and running without it is
// off. It waits on the Firefox processes themselves and walks again only when the last one
// it knows has ended (to find those started meanwhile), or every 700 ms while one of them
// cannot be waited on. Having asked, it waits to be woken again: the main thread ends the
// program, or holds that end while the settings window is open and wakes it once the window
// has closed.
class WatchForExit final : public WorkerTask {
public:
    void OnStart() override { m_finished = !g_bExitWatchRun; }
    void CollectWaits(std::vector<HANDLE>& waits) override {
        if (!m_watching) {
            AddIfOpen(waits, EventHandle(Worker::ExitWatch));
            return;
        }
        waits.push_back(RunWithoutFirefoxChanged().Handle());
        AddIfOpen(waits, m_firefox.Waitable());
    }
    void OnSignal(size_t index) override {
        if (!m_watching) {
            g_EventSignal_ExitWatch->ResetEvent();
            m_watching = true;
        } else if (index == 1) {
            // A process ended: the others are looked at without a walk.
            m_firefox.AnyLeft();
        }
        Evaluate();
    }
    bool HasDue() const override { return m_watching && m_firefox.AnyUnwaitable(); }
    DWORD DueTick() const override { return m_walkTick + kExitWatchPollMs; }
    void OnDue() override {
        m_firefox.Clear();
        Evaluate();
    }
    bool Finished() const override { return m_finished; }

private:
    void Evaluate() {
        // Before the read: a change after it sets the event again.
        RunWithoutFirefoxChanged().ResetEvent();
        if (CurrentSettings().runWithoutFirefox) {
            // While it holds, the answer is known without a look at the processes.
            m_firefox.Clear();
            return;
        }
        if (m_firefox.AnyLeft())
            return;
        m_firefox.Find();
        m_walkTick = ::GetTickCount();
        if (m_firefox.AnyLeft())
            return;
        m_watching = false;
        m_firefox.Clear();
        PostFirefoxGone();
    }
    bool m_watching = false;
    bool m_finished = false;
    FirefoxProcesses m_firefox;
    DWORD m_walkTick = 0;
};

void Drop(HostedWorker& hosted) {
    hosted.dropped = true;
    hosted.ended.SetEvent();
}

// Starts the released workers and drops the stopped and finished ones; false when none is
// left.
bool Update(HostedWorker* const* workers, size_t count) {
    bool anyLeft = false;
    for (size_t i = 0; i < count; ++i) {
        HostedWorker& hosted = *workers[i];
        if (hosted.dropped)
            continue;
        if (hosted.stopAsked) {
            Drop(hosted);
            continue;
        }
        if (!hosted.held && !hosted.started) {
            hosted.started = true;
            hosted.task->OnStart();
        }
        if (hosted.started && hosted.task->Finished()) {
            Drop(hosted);
            continue;
        }
        anyLeft = true;
    }
    return anyLeft;
}

bool IsActive(const HostedWorker& hosted) { return hosted.started && !hosted.dropped; }

// The wait of one turn: the thread's stop event, the change event, then each running
// worker's handles; owners[i] is the worker of waits[i] (null for the first ones).
struct Turn {
    std::vector<HANDLE> waits;
    std::vector<HostedWorker*> owners;
    std::vector<size_t> firsts; // index of each owner's first handle
    DWORD timeoutMs = INFINITE;
};

Turn PrepareTurn(CWinThread& thread, HostedWorker* const* workers, size_t count, HANDLE changed) {
    Turn turn;
    turn.waits.push_back(thread.StopEvent());
    AddIfOpen(turn.waits, changed);
    turn.owners.assign(turn.waits.size(), nullptr);
    turn.firsts.assign(turn.waits.size(), 0);
    const DWORD now = ::GetTickCount();
    for (size_t i = 0; i < count; ++i) {
        HostedWorker* hosted = workers[i];
        if (!IsActive(*hosted))
            continue;
        const size_t first = turn.waits.size();
        hosted->task->CollectWaits(turn.waits);
        turn.owners.resize(turn.waits.size(), hosted);
        turn.firsts.resize(turn.waits.size(), first);
        if (hosted->task->HasDue()) {
            const LONG left = static_cast<LONG>(hosted->task->DueTick() - now);
            turn.timeoutMs = std::min<DWORD>(turn.timeoutMs, left > 0 ? DWORD(left) : 0);
        }
    }
    return turn;
}

void RunDue(HostedWorker* const* workers, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        WorkerTask& task = *workers[i]->task;
        if (IsActive(*workers[i]) && task.HasDue() && IsDue(task.DueTick()))
            task.OnDue();
    }
}

UINT RunAlone(CWinThread& thread, Worker worker) {
    HostedWorker hosted(worker, false);
    HostedWorker* const workers[] = {&hosted};
    RunHostedWorkers(thread, workers, 1, nullptr);
    return 0;
}
} // namespace

std::unique_ptr<WorkerTask> MakeWorkerTask(Worker worker) {
    ObserveWatchedSettings();
    switch (worker) {
    case Worker::Periodic:
        return std::make_unique<PeriodicWork>();
    case Worker::FourQuaters:
        return std::make_unique<KeepTimerArmed>(worker, TimerSlot::FourQuaters,
                                                &Settings::fourQuatersMinutes);
    case Worker::StartDelay:
        return std::make_unique<ArmStartDelay>();
    case Worker::TabWait:
        return std::make_unique<ArmTabRelease>();
    case Worker::ExitWatch:
    case Worker::DirWatch: // has a thread of its own
        break;
    }
    return std::make_unique<WatchForExit>();
}

void RunHostedWorkers(CWinThread& thread, HostedWorker* const* workers, size_t count,
                      HANDLE changed) {
    while (Update(workers, count)) {
        const Turn turn = PrepareTurn(thread, workers, count, changed);
        const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(turn.waits.size()),
                                                      turn.waits.data(), FALSE, turn.timeoutMs);
        if (result == WAIT_OBJECT_0)
            break;
        if (result == WAIT_TIMEOUT) {
            RunDue(workers, count);
        } else if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + turn.waits.size()) {
            const size_t index = result - WAIT_OBJECT_0;
            if (HostedWorker* owner = turn.owners[index])
                owner->task->OnSignal(index - turn.firsts[index]);
        } else if (::WaitForSingleObject(thread.StopEvent(), kArmRetryMs) == WAIT_OBJECT_0) {
            // A wait that fails at once (a handle closed under it) must not spin.
            break;
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (!workers[i]->dropped)
            Drop(*workers[i]);
}

UINT PeriodicThreadProc(CWinThread& thread) { return RunAlone(thread, Worker::Periodic); }
UINT FourQuatersThreadProc(CWinThread& thread) { return RunAlone(thread, Worker::FourQuaters); }
UINT StartDelayThreadProc(CWinThread& thread) { return RunAlone(thread, Worker::StartDelay); }
UINT TabWaitThreadProc(CWinThread& thread) { return RunAlone(thread, Worker::TabWait); }
UINT ExitWatchThreadProc(CWinThread& thread) { return RunAlone(thread, Worker::ExitWatch); }
