/*
 * Starts worker threads through a static trampoline that records each thread object in a
 * thread-local. It also provides the waits used by those threads and by the window thread. A
 * worker blocks in WaitFor on its own event and its stop event; the owner calls RequestStop, then
 * WaitForExit.
 */
#include "framework/thread.h"

namespace {
thread_local CWinThread* t_currentThread = nullptr;
}

CWinThread* CWinThread::Current() noexcept { return t_currentThread; }

std::unique_ptr<CWinThread> CWinThread::Begin(Procedure procedure, void* parameter,
                                              bool suspended) {
    std::unique_ptr<CWinThread> thread(new CWinThread(procedure, parameter));
    // Without a stop event the worker could never be asked to stop, so no thread is started.
    if (!thread->m_stop.Handle())
        return nullptr;
    thread->m_thread.Reset(::CreateThread(nullptr, 0, &CWinThread::Start, thread.get(),
                                          suspended ? CREATE_SUSPENDED : 0, nullptr));
    if (!thread->m_thread)
        return nullptr;
    return thread;
}

CWinThread::~CWinThread() = default;

DWORD WINAPI CWinThread::Start(void* self) {
    auto* thread = static_cast<CWinThread*>(self);
    // Set on the new thread before the procedure runs, so Current() answers inside it.
    t_currentThread = thread;
    return thread->m_procedure(*thread);
}

DWORD CWinThread::WaitFor(HANDLE event) const noexcept {
    if (!event)
        return ::WaitForSingleObject(m_stop.Handle(), INFINITE) + 1;
    const HANDLE handles[2] = {event, m_stop.Handle()};
    return ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
}

bool CWinThread::WaitForExit(DWORD timeoutMs) const noexcept {
    return WaitPumpingSentMessages(m_thread.Get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD WaitPumpingSentMessages(HANDLE handle, DWORD timeoutMs) noexcept {
    return WaitPumpingSentMessages(&handle, 1, timeoutMs);
}

DWORD WaitPumpingSentMessages(const HANDLE* handles, DWORD count, DWORD timeoutMs) noexcept {
    const DWORD start = ::GetTickCount();
    for (;;) {
        const DWORD elapsed = ::GetTickCount() - start;
        // Recomputed each round from the first tick, so dispatching does not stretch the timeout:
        // 500 ms asked with 620 elapsed waits 0.
        const DWORD left = timeoutMs == INFINITE ? INFINITE
                           : elapsed >= timeoutMs ? 0
                                                  : timeoutMs - elapsed;
        const DWORD result =
            ::MsgWaitForMultipleObjects(count, handles, FALSE, left, QS_SENDMESSAGE);
        if (result != WAIT_OBJECT_0 + count)
            return result;
        // Peeking dispatches the sent messages and leaves posted ones queued.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
