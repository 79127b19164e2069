#include "release/release_ops.h"
#include "framework/app.h"
#include "framework/handle.h"
#include "framework/thread.h"
#include "release/memory_priority.h"
#include "release/process_walk.h"
#include "release/release_ledger.h"
#include "release/smart_release.h"
#include "release/system_calls.h"
#include "release/window_search.h"
#include "settings/settings_store.h"
#include "util/event_log.h"
#include <optional>
#include <vector>

std::atomic<bool> g_bReleaseSelectedTargets{false};

namespace {

constexpr wchar_t kFirefoxExe[] = L"firefox.exe";
constexpr wchar_t kPluginContainerExe[] = L"plugin-container.exe";
constexpr wchar_t kSongbirdExe[] = L"songbird.exe";
constexpr wchar_t kTweetDeckExe[] = L"TweetDeck.exe";
constexpr wchar_t kiTunesExe[] = L"iTunes.exe";
constexpr wchar_t kiTunesHelperExe[] = L"iTunesHelper.exe";

constexpr UINT kMessageTimeoutMs = 100;
constexpr int kTweetDeckTrimsBeforeNudge = 12;
// Every flag word carries SWP_NOZORDER, so HWND_NOTOPMOST never takes effect: the call only
// makes the target recompute (and for two of them redraw) its frame.
constexpr UINT kSongbirdPosFlags = 0x2627;
constexpr UINT kTweetDeckPosFlags = 0x2607;
constexpr UINT kiTunesPosFlags = 0x2637;

// One release at a time. The operations run on the main thread, the directory watcher and
// the idle tracker, and a search of one would overwrite the window handles that another
// is about to nudge. The lock is recursive for the operations that call each other.
// Waiting for it answers sent messages: the holder's window searches read the titles of
// this program's own windows, which sends WM_GETTEXT to the main thread, and the watcher
// sends its entries there too. It is let go while a failure box waits for the user (see
// ReportReleaseFailure), so no thread waits on a box shown by another.
class ReleaseLock {
public:
    // A worker that is asked to stop while it waits gives up the wait (false): the holder
    // may be the main thread, running the very stop that waits for this worker inside a
    // pass of its own (a stop sent from outside is answered while the pass waits on a
    // target window).
    bool Enter() noexcept {
        const DWORD self = ::GetCurrentThreadId();
        if (m_owner.load() == self) {
            ++m_depth;
            return true;
        }
        const CWinThread* worker = CWinThread::Current();
        const HANDLE handles[2] = {m_mutex.Get(), worker ? worker->StopEvent() : nullptr};
        const DWORD count = handles[1] ? 2 : 1;
        // WAIT_ABANDONED still hands the mutex over.
        const DWORD result = WaitPumpingSentMessages(handles, count, INFINITE);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED_0)
            return false;
        m_owner = self;
        m_depth = 1;
        return true;
    }
    void Leave() noexcept {
        if (--m_depth > 0)
            return;
        m_owner = 0;
        ::ReleaseMutex(m_mutex.Get());
    }
    // Lets go of every level this thread holds; returns how many to take back.
    int Suspend() noexcept {
        if (m_owner.load() != ::GetCurrentThreadId())
            return 0;
        const int depth = m_depth;
        m_depth = 1;
        Leave();
        return depth;
    }
    // Takes the levels back whether or not a stop was asked meanwhile: the operation
    // that let go is still under way and leaves each of them.
    void Restore(int depth) noexcept {
        if (depth == 0)
            return;
        WaitPumpingSentMessages(m_mutex.Get(), INFINITE);
        m_owner = ::GetCurrentThreadId();
        m_depth = depth;
    }

private:
    UniqueHandle m_mutex{::CreateMutexW(nullptr, FALSE, nullptr)};
    std::atomic<DWORD> m_owner{0};
    int m_depth = 0; // touched only by the owner
};

ReleaseLock g_releaseLock;

// Holds the lock for an operation; a worker asked to stop meanwhile does not get it, and
// its operation does nothing.
class ReleaseGuard {
public:
    ReleaseGuard() noexcept : m_held(g_releaseLock.Enter()) {}
    ~ReleaseGuard() {
        if (m_held)
            g_releaseLock.Leave();
    }
    explicit operator bool() const noexcept { return m_held; }
    ReleaseGuard(const ReleaseGuard&) = delete;
    ReleaseGuard& operator=(const ReleaseGuard&) = delete;

private:
    const bool m_held;
};

// What every release operation opens with: the lock, its place in the caller's release (the
// ledger), and smart mode's view of the moment, read only once the lock is held.
class ReleaseOperation {
public:
    [[nodiscard]] bool Held() const noexcept { return static_cast<bool>(m_guard); }
    // The operation goes on: it holds the lock and walks its targets (smart mode off, a
    // pause to enter for each process, or memory short).
    [[nodiscard]] bool Begin() {
        if (!Held())
            return false;
        m_smart.emplace();
        return m_smart->Walks();
    }
    // Begin for Firefox's releases: in smart mode they set the memory priorities of
    // Firefox's processes first, whether or not memory is short (a low priority costs nothing
    // while it is plentiful, and Firefox moves its tabs between classes all the time).
    [[nodiscard]] bool BeginFirefox() {
        const bool walks = Begin();
        if (!Held() || !m_smart->On())
            return walks;
        if (m_smart->Planning()) {
            // A plan enters the priorities it would set among its own lines, and sets none.
            SetFirefoxMemoryPriorities(PriorityRun::Dry);
            return walks;
        }
        // An entry of its own (when it changed anything): with many background tabs its lines
        // would take the release's places, and its trims would go unrecorded, with no
        // readings, no follow-up and nothing to feed the back-off.
        const ReleaseCauseScope priorities(wire::kCauseMemoryPriority);
        SetFirefoxMemoryPriorities(PriorityRun::Apply);
        return walks;
    }
    [[nodiscard]] const SmartRelease& Smart() const { return *m_smart; }

private:
    ReleaseGuard m_guard;
    JoinedReleaseScope m_ledger;
    std::optional<SmartRelease> m_smart;
};

// The box shown now, by any thread. Its modal loop runs the timers of its thread, whose
// releases may fail again: a box for each would nest one in the other, a period at a time,
// until the stack gives out.
std::atomic<bool> g_bFailureBoxShown{false};

void ReportReleaseFailure() {
    bool none = false;
    if (!g_bFailureBoxShown.compare_exchange_strong(none, true)) {
        if (g_bEventLogging)
            LogEvent(L"Action: [ Memory Release Failed ]");
        return;
    }
    const int depth = g_releaseLock.Suspend();
    AfxMessageBox(L"Memory Release Failed", MB_OK);
    g_bFailureBoxShown = false;
    g_releaseLock.Restore(depth);
}

// A trim entered in the ledger with the readings around it (and smart mode's verdict).
bool TrimAndEnter(const VisitedProcess& process, LedgerTrimKind kind = LedgerTrimKind::Target,
                  const LedgerVerdict& verdict = {}) {
    LedgerTrim entry(process, kind, verdict);
    const bool trimmed = g_releaseApi.EmptyWorkingSet(process.handle) != FALSE;
    entry.Finish(trimmed);
    return trimmed;
}

void TrimSilently(const VisitedProcess& process, const LedgerVerdict& verdict = {}) {
    TrimAndEnter(process, LedgerTrimKind::Target, verdict);
}

void TrimReported(const VisitedProcess& process, const LedgerVerdict& verdict = {}) {
    if (!TrimAndEnter(process, LedgerTrimKind::Target, verdict))
        ReportReleaseFailure();
}

// Visits the processes named exeName that the release may trim (smart mode, the lists, a
// pause), with the verdict the ledger records; the others are entered as left alone, and
// those this release has decided already are passed over. With smart mode off and the lists
// empty, every one. A plan enters what it would trim and visits nothing.
template <class Visitor>
bool WalkTrimmable(const SmartRelease& smart, const wchar_t* exeName, TrimTarget target,
                   Visitor&& trim) {
    return WalkProcesses(
        exeName,
        [&](const VisitedProcess& visited) {
        LedgerVerdict verdict;
        switch (smart.Decide(visited, target, verdict)) {
        case SmartRelease::Visit::Trim:
            if (smart.Planning())
                RecordLedgerPlanned(visited, LedgerTrimKind::Target, verdict);
            else
                trim(visited, verdict);
            break;
        case SmartRelease::Visit::Skip:
            RecordLedgerSkip(visited, LedgerTrimKind::Target, verdict);
            break;
        case SmartRelease::Visit::Repeat:
            break;
        }
        },
        smart.Rights());
}

void TrimSelfSilently() {
    if (MayTrimSelf())
        g_releaseApi.EmptyWorkingSet(::GetCurrentProcess());
}

void TrimSelfReported() {
    if (MayTrimSelf() && !g_releaseApi.EmptyWorkingSet(::GetCurrentProcess()))
        ReportReleaseFailure();
}

void SendBounded(HWND hwnd, UINT message) {
    if (MaySendTo(hwnd))
        ::SendMessageTimeoutW(hwnd, message, 0, 0, SMTO_NORMAL, kMessageTimeoutMs, nullptr);
}

// SetWindowPos on another program's window waits for that program however long it hangs,
// while every message we send it gives up after 100 ms. So the window is first asked a
// harmless question under the same bound, and a window that does not answer is left alone.
void RepositionIfAnswering(HWND window, UINT flags) {
    if (MaySendTo(window) &&
        ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, nullptr))
        ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, flags);
}

void NudgeIfFound(HWND hwnd) {
    if (hwnd)
        NudgeWindow(hwnd);
}

// The Firefox releases end at once when no Firefox runs, unless told to run without it.
// With nothing to run ahead of the Firefox walk, that walk finding no Firefox is the same
// test, so the separate look is made only in front of the global pass.
bool FirefoxReleaseMayRun(bool globalPassAhead) {
    return CurrentSettings().runWithoutFirefox || !globalPassAhead || IsFirefoxRunning();
}

} // namespace

bool IsFirefoxRunning() {
    bool found = false;
    // Only a Firefox this program could trim counts: one that refuses the rights of a trim
    // (an elevated one, another user's) is not the user's browser as far as Tarnwell goes,
    // and must not keep it running.
    WalkProcesses(kFirefoxExe, [&found](const VisitedProcess&) {
        found = true;
        return false;
    });
    return found;
}

namespace {
// Firefox's release in smart mode: each process as smart mode decides, then, when anything
// was trimmed, the program itself once. The window search and nudges ask the browser's own
// process to let go, so they run once (not once per process: today's Firefox runs a dozen or
// more) and only when that process was trimmed; never while a window of Firefox is in the
// foreground, where cancelling modes would reach what the user is doing. The search looks
// only at that process's windows. keepFrame: the frame handle of an earlier search stays
// when this search finds none (the file-change release's rule).
void ReleaseFirefoxSmartly(const SmartRelease& smart, bool keepFrame) {
    bool trimmedAny = false;
    // The browser's process, or one whose role could not be read (it may be the browser).
    std::vector<DWORD> browsers;
    WalkTrimmable(smart, kFirefoxExe, TrimTarget::Firefox,
                  [&](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      TrimReported(visited, verdict);
                      trimmedAny = true;
                      if (verdict.role == wire::kRoleMain || verdict.role == wire::kRoleUnknown)
                          browsers.push_back(visited.id);
                  });
    if (!trimmedAny)
        return;
    TrimSelfReported();
    if (smart.FirefoxInForeground() || browsers.empty())
        return;
    if (!keepFrame)
        g_hFirefoxFrameWnd = nullptr;
    const HWND mainWindow = FindFirefoxMainWindowOf(browsers.data(), browsers.size());
    NudgeIfFound(g_hFirefoxFrameWnd);
    NudgeIfFound(mainWindow);
}
} // namespace

void ReleaseFirefoxMemory() {
    ReleaseOperation operation;
    const bool globalPass = CurrentSettings().globalProcessesEnabled;
    if (!operation.Held() || !FirefoxReleaseMayRun(globalPass) || !operation.BeginFirefox())
        return;
    const SmartRelease& smart = operation.Smart();
    if (smart.On()) {
        // Firefox's own walk first: a release decides each process once, and its walk is
        // the one that enters each firefox.exe on a line of its own and nudges the browser.
        ReleaseFirefoxSmartly(smart, false);
        if (globalPass)
            ReleaseGlobalProcessesMemory();
        return;
    }
    if (globalPass)
        ReleaseGlobalProcessesMemory();
    WalkTrimmable(smart, kFirefoxExe, TrimTarget::Firefox,
                  [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      g_hFirefoxFrameWnd = nullptr;
                      TrimReported(visited, verdict);
                      TrimSelfReported();
                      const HWND mainWindow = FindFirefoxMainWindow();
                      NudgeIfFound(g_hFirefoxFrameWnd);
                      NudgeIfFound(mainWindow);
                  });
}

void ReleaseFirefoxMemoryOnFileChange() {
    ReleaseOperation operation;
    if (!operation.Held() || !FirefoxReleaseMayRun(false) || !operation.BeginFirefox())
        return;
    const SmartRelease& smart = operation.Smart();
    if (smart.On()) {
        ReleaseFirefoxSmartly(smart, true);
        return;
    }
    // The frame handle is kept: when this search finds no frame, the last one known is
    // nudged.
    WalkTrimmable(smart, kFirefoxExe, TrimTarget::Firefox,
                  [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      TrimReported(visited, verdict);
                      const HWND mainWindow = FindFirefoxMainWindow();
                      NudgeIfFound(g_hFirefoxFrameWnd);
                      NudgeIfFound(mainWindow);
                      TrimSelfReported();
                  });
}

void ReleasePluginContainerMemory() {
    ReleaseOperation operation;
    if (!operation.Begin())
        return;
    const SmartRelease& smart = operation.Smart();
    WalkTrimmable(smart, kPluginContainerExe, TrimTarget::PluginContainer,
                  [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      TrimReported(visited, verdict);
                      TrimSelfReported();
                  });
}

void ReleaseGlobalProcessesMemory() {
    ReleaseOperation operation;
    if (!operation.Begin())
        return;
    const SmartRelease& smart = operation.Smart();
    // A pause opens nothing: no privilege needed. A plan changes nothing, Tarnwell's own token
    // included: it opens what opens without the privilege, so a plan made before the first
    // global pass may count fewer processes than that pass then reaches.
    if (!smart.Paused() && !smart.Planning())
        EnableDebugPrivilege();
    const DWORD self = ::GetCurrentProcessId();
    WalkProcesses(
        nullptr,
        [self, &smart](const VisitedProcess& visited) {
            // The program meets itself in the list: that trim is a self-trim, not the ledger's.
            if (visited.id == self) {
                if (!smart.MayTrimSelf())
                    return;
                g_releaseApi.EmptyWorkingSet(visited.handle);
            } else {
                LedgerVerdict verdict;
                switch (smart.Decide(visited, GlobalPassTarget(visited), verdict)) {
                case SmartRelease::Visit::Trim:
                    if (smart.Planning()) {
                        RecordLedgerPlanned(visited, LedgerTrimKind::GlobalPass, verdict);
                        return;
                    }
                    TrimAndEnter(visited, LedgerTrimKind::GlobalPass, verdict);
                    break;
                case SmartRelease::Visit::Skip:
                    RecordLedgerSkip(visited, LedgerTrimKind::GlobalPass, verdict);
                    return;
                case SmartRelease::Visit::Repeat:
                    return;
                }
            }
            TrimSelfSilently();
        },
        smart.Rights());
}

void ReleaseSongbirdMemory() {
    ReleaseOperation operation;
    if (!operation.Begin())
        return;
    const SmartRelease& smart = operation.Smart();
    WalkTrimmable(smart, kSongbirdExe, TrimTarget::Songbird,
                  [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      TrimSilently(visited, verdict);
                      TrimSelfReported();
                      if (const HWND window = FindSongbirdWindow()) {
                          RepositionIfAnswering(window, kSongbirdPosFlags);
                          SendBounded(window, WM_KILLFOCUS);
                      }
                  });
}

void ReleaseTweetDeckMemory() {
    ReleaseOperation operation;
    if (!operation.Begin())
        return;
    const SmartRelease& smart = operation.Smart();
    WalkTrimmable(smart, kTweetDeckExe, TrimTarget::TweetDeck,
                  [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      const HANDLE process = visited.handle;
                      // One entry for all thirteen: read before the first and after the last.
                      LedgerTrim entry(visited, LedgerTrimKind::Target, verdict);
                      bool trimmed = true;
                      for (int i = 0; i < kTweetDeckTrimsBeforeNudge; ++i)
                          trimmed &= g_releaseApi.EmptyWorkingSet(process) != FALSE;
                      if (const HWND window = FindTweetDeckWindow()) {
                          RepositionIfAnswering(window, kTweetDeckPosFlags);
                          SendBounded(window, WM_CANCELMODE);
                          SendBounded(window, WM_ENDSESSION);
                          SendBounded(window, WM_KILLFOCUS);
                      }
                      trimmed &= g_releaseApi.EmptyWorkingSet(process) != FALSE;
                      entry.Finish(trimmed);
                      TrimSelfReported();
                  });
}

void ReleaseiTunesMemory() {
    ReleaseOperation operation;
    if (!operation.Begin())
        return;
    const SmartRelease& smart = operation.Smart();
    const bool listed = WalkTrimmable(
        smart, kiTunesExe, TrimTarget::iTunes,
        [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
            TrimSilently(visited, verdict);
            TrimSelfReported();
            if (const HWND window = FindiTunesWindow()) {
                RepositionIfAnswering(window, kiTunesPosFlags);
                SendBounded(window, WM_KILLFOCUS);
            }
        });
    if (listed)
        ReleaseiTunesHelperMemory();
}

void ReleaseiTunesHelperMemory() {
    ReleaseOperation operation;
    if (!operation.Begin())
        return;
    const SmartRelease& smart = operation.Smart();
    WalkTrimmable(smart, kiTunesHelperExe, TrimTarget::iTunesHelper,
                  [](const VisitedProcess& visited, const LedgerVerdict& verdict) {
                      TrimSilently(visited, verdict);
                      TrimSelfReported();
                  });
}

void ReleaseSelectedTargets() {
    const Settings settings = CurrentSettings();
    if (!settings.running || !g_bReleaseSelectedTargets.load())
        return;
    const JoinedReleaseScope ledger;
    if (settings.firefoxEnabled)
        ReleaseFirefoxMemory();
    if (settings.tweetDeckEnabled)
        ReleaseTweetDeckMemory();
    if (settings.songbirdEnabled)
        ReleaseSongbirdMemory();
    if (settings.iTunesEnabled)
        ReleaseiTunesMemory();
}

void ReleaseConfirmedTargets() {
    const ReleaseCauseScope cause(wire::kCauseTargetsConfirmed);
    g_bReleaseSelectedTargets = true;
    ReleaseSelectedTargets();
}

void SetMemoryPrioritiesAfterTabSwitch() {
    const ReleaseCauseScope cause(wire::kCauseMemoryPriority);
    // Not running or Firefox no longer a target: the pass puts back what it lowered.
    if (const ReleaseGuard guard; guard)
        SetFirefoxMemoryPriorities();
}

void RestoreMemoryPriorities() {
    const ReleaseCauseScope cause(wire::kCauseMemoryPriority);
    if (const ReleaseGuard guard; guard)
        RestoreLoweredMemoryPriorities();
}

void EnableDebugPrivilege() {
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                            &rawToken))
        return;
    const UniqueHandle token(rawToken);
    TOKEN_PRIVILEGES privileges{};
    if (!::LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        return;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // Without the privilege in the account it stays off; the global pass then reaches
    // only what opens without it.
    ::AdjustTokenPrivileges(token.Get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
}

void NudgeWindow(HWND hwnd) {
    SendBounded(hwnd, WM_CANCELMODE);
    // wParam 0: the session is not ending; the target only drops what it keeps for one.
    SendBounded(hwnd, WM_ENDSESSION);
    // wParam 0 is MSGF_DIALOGBOX: as if a dialog of its own had gone idle.
    SendBounded(hwnd, WM_ENTERIDLE);
}
