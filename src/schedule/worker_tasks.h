// What workers 2-6 do, as tasks that only wait and act: each names the handles it waits on
// and the moment it is due without them, and acts when one of them is signalled or the
// moment comes. Several tasks can so share one thread (one WaitForMultipleObjects), and a
// task that nothing concerns costs no wake-up at all.
#pragma once
#include "framework/thread.h"
#include "runtime/worker_signals.h"
#include <atomic>
#include <memory>
#include <vector>

class WorkerTask {
public:
    virtual ~WorkerTask() = default;
    // Runs once, when the worker starts running (for workers 2-5, when it is resumed).
    virtual void OnStart() {}
    // Appends the handles it waits on now (a few at most).
    virtual void CollectWaits(std::vector<HANDLE>& waits) = 0;
    // The i-th of the handles it appended was signalled.
    virtual void OnSignal(size_t index) = 0;
    // GetTickCount() value at which OnDue must run; only while HasDue().
    [[nodiscard]] virtual bool HasDue() const { return false; }
    [[nodiscard]] virtual DWORD DueTick() const { return 0; }
    virtual void OnDue() {}
    // The worker has ended its work (the start delay once armed, the exit watcher once it
    // has asked for the exit).
    [[nodiscard]] virtual bool Finished() const = 0;
};

std::unique_ptr<WorkerTask> MakeWorkerTask(Worker worker);

// One worker hosted on a thread: its task and what the thread that manages the workers
// tells it. Held workers are not run until released; a stop is noticed at the host's next
// turn, and `ended` is set once the host has let go of the task for good.
struct HostedWorker {
    explicit HostedWorker(Worker id, bool heldAtFirst)
        : worker(id), task(MakeWorkerTask(id)), held(heldAtFirst) {}
    const Worker worker;
    const std::unique_ptr<WorkerTask> task;
    std::atomic<bool> held;
    std::atomic<bool> stopAsked{false};
    CEvent ended;
    bool started = false; // host thread only
    bool dropped = false; // host thread only
};

// Runs the hosted workers on the calling thread until each has ended or been stopped, or
// the thread is asked to stop. `changed` (may be null) is set by whoever releases or stops a
// hosted worker.
void RunHostedWorkers(CWinThread& thread, HostedWorker* const* workers, size_t count,
                      HANDLE changed);
