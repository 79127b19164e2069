#include "watch/window_event_watcher.h"
#include "release/release_ops.h"
#include "runtime/worker_signals.h"
#include "settings/settings_store.h"
#include <objbase.h>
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

bool IsHandledEvent(DWORD event) {
    return event == EVENT_OBJECT_NAMECHANGE || event == EVENT_OBJECT_VALUECHANGE ||
           event == EVENT_SYSTEM_CAPTUREEND;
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
}

void OnValueChange(HWND hwnd) {
    wchar_t className[kTextChars];
    ReadClassName(hwnd, className);
    if (std::wcscmp(className, kiTunesSliderClass) == 0 && CurrentSettings().iTunesEnabled)
        ReleaseiTunesMemory();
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
    // Only the three events acted on are asked for: every other event of the desktop
    // (caret and cursor moves among them) would queue up on the main thread.
    g_hWinEventHook = ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_VALUECHANGE,
                                        nullptr, &WinEventProc, 0, 0, WINEVENT_OUTOFCONTEXT);
    g_hCaptureEndHook = ::SetWinEventHook(EVENT_SYSTEM_CAPTUREEND, EVENT_SYSTEM_CAPTUREEND,
                                          nullptr, &WinEventProc, 0, 0, WINEVENT_OUTOFCONTEXT);
}

void CALLBACK WinEventProc(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG, LONG, DWORD, DWORD) {
    // The range hooked includes EVENT_OBJECT_DESCRIPTIONCHANGE, which nothing here uses.
    if (!IsHandledEvent(event))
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
