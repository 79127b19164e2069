#include "watch/window_event_watcher.h"
#include "release/memory_priority.h"
#include "release/release_ledger.h"
#include "release/release_ops.h"
#include "runtime/worker_signals.h"
#include "settings/settings_store.h"
#include <objbase.h>
#include <cstdint>
#include <cwchar>

std::atomic<HWINEVENTHOOK> g_hWinEventHook{nullptr};
std::atomic<HWINEVENTHOOK> g_hCaptureEndHook{nullptr};

namespace {

constexpr wchar_t kMozillaFrameClass[] = L"MozillaWindowClass";
constexpr wchar_t kMozillaUIClass[] = L"MozillaUIWindowClass";
constexpr wchar_t kiTunesSliderClass[] = L"iTunesSlider";
constexpr wchar_t kiTunesClass[] = L"iTunes";
constexpr wchar_t kTweetDeckClass[] = L"ApolloRuntimeContentWindow";

constexpr int kTextChars = 260;

// Each caller reads into its own buffer: the tracker thread and the main thread may be
// in here at the same time.
void ReadClassName(HWND hwnd, wchar_t (&name)[kTextChars]) {
    if (::GetClassNameW(hwnd, name, kTextChars) <= 0)
        name[0] = L'\0';
}

void ReadTitle(HWND hwnd, wchar_t (&title)[kTextChars]) {
    if (::GetWindowTextW(hwnd, title, kTextChars) <= 0)
        title[0] = L'\0';
}

// The classes that the rules act on.
enum class WindowKind : uint8_t { Other, MozillaFrame, MozillaUI, iTunesSlider, iTunes, TweetDeck };

WindowKind KindOfClass(const wchar_t* className) {
    static const struct {
        const wchar_t* className;
        WindowKind kind;
    } known[] = {{kMozillaFrameClass, WindowKind::MozillaFrame},
                 {kMozillaUIClass, WindowKind::MozillaUI},
                 {kiTunesSliderClass, WindowKind::iTunesSlider},
                 {kiTunesClass, WindowKind::iTunes},
                 {kTweetDeckClass, WindowKind::TweetDeck}};
    for (const auto& entry : known) {
        if (std::wcscmp(className, entry.className) == 0)
            return entry.kind;
    }
    return WindowKind::Other;
}

// The kinds of the windows whose events came lately; main thread only. Reading the class
// of another program's window asks the system (Wine's server twice), and a clock or a
// progress bar raises thousands of events a second. A window keeps its class for life;
// its handle goes to another window only once the handle's reuse count has wrapped, and a
// kind is read again after a second all the same.
class RecentWindowKinds {
public:
    WindowKind Of(HWND hwnd) {
        Entry& entry = m_entries[Slot(hwnd)];
        const DWORD now = ::GetTickCount();
        if (entry.hwnd != hwnd || !hwnd || now - entry.readAt > kKeepMs) {
            wchar_t className[kTextChars];
            ReadClassName(hwnd, className);
            entry = {hwnd, KindOfClass(className), now};
        }
        return entry.kind;
    }

private:
    static constexpr size_t kSlots = 256;
    static constexpr DWORD kKeepMs = 1000;
    struct Entry {
        HWND hwnd = nullptr;
        WindowKind kind = WindowKind::Other;
        DWORD readAt = 0;
    };
    static size_t Slot(HWND hwnd) {
        const auto value = reinterpret_cast<uintptr_t>(hwnd);
        return (value ^ (value >> 8) ^ (value >> 16)) % kSlots;
    }
    Entry m_entries[kSlots];
};
RecentWindowKinds g_recentWindowKinds;

// Whether an event of this window may lead to something: its class is one that the event's
// rule acts on. Settings are left to the rules themselves.
bool IsWatchedWindow(DWORD event, HWND hwnd) {
    switch (event) {
    case EVENT_OBJECT_NAMECHANGE:
        switch (g_recentWindowKinds.Of(hwnd)) {
        case WindowKind::MozillaFrame:
            return true;
        case WindowKind::MozillaUI: {
            wchar_t title[kTextChars];
            ReadTitle(hwnd, title);
            return IsTabSwitchWindow(kMozillaUIClass, title);
        }
        default:
            return false;
        }
    case EVENT_OBJECT_VALUECHANGE:
        return g_recentWindowKinds.Of(hwnd) == WindowKind::iTunesSlider;
    case EVENT_SYSTEM_CAPTUREEND: {
        const WindowKind kind = g_recentWindowKinds.Of(hwnd);
        return kind == WindowKind::iTunes || kind == WindowKind::TweetDeck ||
               kind == WindowKind::MozillaFrame;
    }
    default:
        // The range hooked includes EVENT_OBJECT_DESCRIPTIONCHANGE, which nothing here uses.
        return false;
    }
}

void OnNameChange(HWND hwnd) {
    wchar_t className[kTextChars];
    wchar_t title[kTextChars];
    ReadClassName(hwnd, className);
    ReadTitle(hwnd, title);
    if (!IsTabSwitchWindow(className, title))
        return;
    const Settings settings = CurrentSettings();
    if (!settings.running || !settings.firefoxEnabled || !g_bWatchingActive)
        return;
    SignalTabSelected();
    // Firefox's priority manager moves the tabs between classes as the user switches.
    ScheduleMemoryPriorityPass();
}

void OnValueChange(HWND hwnd) {
    wchar_t className[kTextChars];
    ReadClassName(hwnd, className);
    if (std::wcscmp(className, kiTunesSliderClass) == 0 && CurrentSettings().iTunesEnabled) {
        const ReleaseCauseScope cause(wire::kCauseiTunesSlider);
        ReleaseiTunesMemory();
    }
}

void RemoveHook(std::atomic<HWINEVENTHOOK>& slot) {
    if (HWINEVENTHOOK hook = slot.exchange(nullptr))
        ::UnhookWinEvent(hook);
}

} // namespace

bool IsTabSwitchWindow(const wchar_t* className, const wchar_t* title) {
    if (std::wcscmp(className, kMozillaFrameClass) == 0)
        return true;
    // Untitled UI windows are pop-ups, not tabs.
    return std::wcscmp(className, kMozillaUIClass) == 0 && title[0] != L'\0';
}

CaptureEndRelease SelectCaptureEndRelease(const wchar_t* className, const CaptureEndGates& gates) {
    if (!gates.running)
        return CaptureEndRelease::None;
    if (std::wcscmp(className, kiTunesClass) == 0)
        return gates.iTunesEnabled ? CaptureEndRelease::iTunes : CaptureEndRelease::None;
    if (std::wcscmp(className, kTweetDeckClass) == 0)
        return gates.tweetDeckEnabled && gates.watchingActive ? CaptureEndRelease::TweetDeck
                                                               : CaptureEndRelease::None;
    // Firefox's frame windows share this class with Songbird's; the Songbird release trims
    // only Songbird, so a capture end in Firefox is harmless.
    if (std::wcscmp(className, kMozillaFrameClass) == 0)
        return gates.songbirdEnabled && gates.watchingActive ? CaptureEndRelease::Songbird
                                                              : CaptureEndRelease::None;
    return CaptureEndRelease::None;
}

void InstallWindowEventHook() {
    ::CoInitialize(nullptr);
    // A start while monitoring replaces the hooks: each pair left in place would run the
    // procedure once more for every event, and the stop removes only the pair it knows.
    RemoveWindowEventHook();
    // Only the three events acted on are asked for: every other event of the desktop
    // (caret and cursor moves among them) would queue up on the main thread.
    g_hWinEventHook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE,
                                        nullptr, &WinEventProc, 0, 0, WINEVENT_OUTOFCONTEXT);
    g_hCaptureEndHook = ::SetWinEventHook(EVENT_SYSTEM_CAPTUREEND, EVENT_SYSTEM_CAPTUREEND,
                                          nullptr, &WinEventProc, 0, 0, WINEVENT_OUTOFCONTEXT);
}

void CALLBACK WinEventProc(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG, LONG, DWORD, DWORD) {
    // Every name and value change of the desktop arrives here, on the main thread and in
    // the queue where sent messages wait too: a clock or a progress bar raises them many
    // times a second. Such an event costs no more than reading its window's class.
    if (!IsWatchedWindow(event, hwnd))
        return;
    // Gives the window a moment to settle; a window that is gone by then is ignored.
    ::Sleep(10);
    if (!::IsWindow(hwnd))
        return;
    switch (event) {
    case EVENT_OBJECT_NAMECHANGE:
        OnNameChange(hwnd);
        break;
    case EVENT_OBJECT_VALUECHANGE:
        OnValueChange(hwnd);
        break;
    case EVENT_SYSTEM_CAPTUREEND:
        CaptureEndCheck(hwnd);
        break;
    default:
        break;
    }
}

void CaptureEndCheck(HWND hwnd) {
    wchar_t className[kTextChars];
    ReadClassName(hwnd, className);
    const Settings settings = CurrentSettings();
    const CaptureEndGates gates{settings.running != 0, g_bWatchingActive != 0,
                                settings.iTunesEnabled, settings.tweetDeckEnabled,
                                settings.songbirdEnabled};
    const ReleaseCauseScope cause(wire::kCauseCaptureEnd);
    switch (SelectCaptureEndRelease(className, gates)) {
    case CaptureEndRelease::iTunes:
        ReleaseiTunesMemory();
        break;
    case CaptureEndRelease::TweetDeck:
        ReleaseTweetDeckMemory();
        break;
    case CaptureEndRelease::Songbird:
        ReleaseSongbirdMemory();
        break;
    case CaptureEndRelease::None:
        break;
    }
}

void RemoveWindowEventHook() {
    RemoveHook(g_hWinEventHook);
    RemoveHook(g_hCaptureEndHook);
}
