// Worker threads and manual-reset events.
#pragma once
#include "framework/handle.h"
#include <memory>

// A manual-reset event, unnamed. Close() may drop it early; every call on a closed event
// does nothing.
class CEvent {
public:
    CEvent(bool manualReset = true, bool initiallySet = false) noexcept
        : m_handle(::CreateEventW(nullptr, manualReset, initiallySet, nullptr)) {}
    BOOL SetEvent() noexcept { return m_handle ? ::SetEvent(m_handle.Get()) : FALSE; }
    BOOL ResetEvent() noexcept { return m_handle ? ::ResetEvent(m_handle.Get()) : FALSE; }
    void Close() noexcept { m_handle.Reset(); }
    [[nodiscard]] HANDLE Handle() const noexcept { return m_handle.Get(); }

private:
    UniqueHandle m_handle;
};

// A critical section, and the guard that holds it for a scope. For short sections only: no
// holder waits for anything else while it holds one.
class CriticalSection {
public:
    CriticalSection() noexcept { ::InitializeCriticalSection(&m_section); }
    ~CriticalSection() { ::DeleteCriticalSection(&m_section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() noexcept { ::EnterCriticalSection(&m_section); }
    void Leave() noexcept { ::LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) noexcept : m_section(section) {
        m_section.Enter();
    }
    ~CriticalSectionLock() { m_section.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& m_section;
};

// A worker thread with a stop request of its own. The procedure gets the thread object
// and ends when StopRequested() turns true (its waits include StopEvent()).
class CWinThread {
public:
    using Procedure = UINT (*)(CWinThread& thread);

    // Starts procedure (held back until Resume() when suspended); null when the thread
    // cannot be created. A thread created suspended has run no code, so resuming it once
    // is safe; nothing suspends a running thread.
    static std::unique_ptr<CWinThread> Begin(Procedure procedure, void* parameter,
                                             bool suspended = false);
    void Resume() noexcept { ::ResumeThread(m_thread.Get()); }
    ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    [[nodiscard]] void* Parameter() const noexcept { return m_parameter; }
    [[nodiscard]] HANDLE Handle() const noexcept { return m_thread.Get(); }
    [[nodiscard]] HANDLE StopEvent() const noexcept { return m_stop.Handle(); }
    [[nodiscard]] bool StopRequested() const noexcept {
        return ::WaitForSingleObject(m_stop.Handle(), 0) == WAIT_OBJECT_0;
    }
    void RequestStop() noexcept { m_stop.SetEvent(); }

    // The worker running the calling code, or null on a thread not started by Begin().
    [[nodiscard]] static CWinThread* Current() noexcept;

    // Waits for the thread to end. On a thread with windows it keeps answering sent
    // messages meanwhile, since the worker may be sending to this thread's windows.
    // Returns false when the thread is still running after timeoutMs.
    bool WaitForExit(DWORD timeoutMs) const noexcept;

    // Waits on the worker's own event and its stop event: WAIT_OBJECT_0 when woken by
    // the event, WAIT_OBJECT_0 + 1 when asked to stop.
    DWORD WaitFor(HANDLE event) const noexcept;

private:
    CWinThread(Procedure procedure, void* parameter) noexcept
        : m_procedure(procedure), m_parameter(parameter) {}
    static DWORD WINAPI Start(void* self);

    Procedure m_procedure;
    void* m_parameter;
    CEvent m_stop;
    UniqueHandle m_thread;
};

// Waits for handle while dispatching messages sent to this thread's windows.
DWORD WaitPumpingSentMessages(HANDLE handle, DWORD timeoutMs) noexcept;
// The same for any of count handles: WAIT_OBJECT_0 + i for the i-th.
DWORD WaitPumpingSentMessages(const HANDLE* handles, DWORD count, DWORD timeoutMs) noexcept;
