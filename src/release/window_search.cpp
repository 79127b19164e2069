#include "release/window_search.h"
#include <cwchar>

std::atomic<HWND> g_hFirefoxFrameWnd{nullptr};

namespace {

constexpr wchar_t kMozillaUIClass[] = L"MozillaUIWindowClass";
constexpr wchar_t kMozillaFrameClass[] = L"MozillaWindowClass";
constexpr wchar_t kMozillaContentClass[] = L"MozillaContentWindowClass";
constexpr const wchar_t* kFirefoxTitleWords[] = {L"Firefox", L"Namoroka", L"Mozilla Firefox",
                                                 L"Minefield"};
constexpr wchar_t kFlashPlaceholderClass[] = L"SWFlash_PlaceholderX";
constexpr wchar_t kFlashPlaceholderTitle[] = L"DummyWindowless";
constexpr wchar_t kTweetDeckClassWord[] = L"ApolloRuntimeContentWindow";
constexpr wchar_t kTweetDeckTitle[] = L"TweetDeck";
constexpr wchar_t kSongbirdTitleWord[] = L"Songbird";
constexpr wchar_t kiTunesWord[] = L"iTunes";

constexpr UINT kMessageTimeoutMs = 100;
constexpr UINT kCloseTimeoutMs = 1000;
constexpr int kNameChars = 1024;
// Class names compared against the fixed classes fit in 255 characters.
constexpr int kShortClassChars = 256;

bool Equals(const wchar_t* a, const wchar_t* b) {
    return std::wcscmp(a, b) == 0;
}
bool Contains(const wchar_t* text, const wchar_t* word) {
    return std::wcsstr(text, word) != nullptr;
}

// Class and title of one visited window, on the stack of the enumeration procedure. A
// window that has gone reads as two empty strings and matches nothing.
struct WindowNames {
    wchar_t className[kNameChars];
    wchar_t title[kNameChars];
    explicit WindowNames(HWND hwnd) {
        className[0] = L'\0';
        title[0] = L'\0';
        if (!::GetClassNameW(hwnd, className, kNameChars))
            className[0] = L'\0';
        if (!::GetWindowTextW(hwnd, title, kNameChars))
            title[0] = L'\0';
    }
};

void SendBounded(HWND hwnd, UINT message, UINT timeoutMs) {
    ::SendMessageTimeoutW(hwnd, message, 0, 0, SMTO_NORMAL, timeoutMs, nullptr);
}

using WindowTest = bool (*)(const wchar_t* className, const wchar_t* title);

// One procedure per first-match search: keeps the first window that passes and stops.
template <WindowTest Test> BOOL CALLBACK FirstMatchProc(HWND hwnd, LPARAM found) {
    const WindowNames names(hwnd);
    if (!Test(names.className, names.title))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

template <WindowTest Test> HWND FindFirst() {
    HWND found = nullptr;
    ::EnumChildWindows(::GetDesktopWindow(), &FirstMatchProc<Test>,
                       reinterpret_cast<LPARAM>(&found));
    return found;
}

BOOL CALLBACK PlaceholderProc(HWND hwnd, LPARAM) {
    const WindowNames names(hwnd);
    if (Equals(names.className, kFlashPlaceholderClass) &&
        Contains(names.title, kFlashPlaceholderTitle)) {
        // Only asked to let go; the window belongs to the plug-in.
        SendBounded(hwnd, WM_KILLFOCUS, kMessageTimeoutMs);
        SendBounded(hwnd, WM_DESTROY, kMessageTimeoutMs);
    }
    return TRUE;
}

BOOL CALLBACK ContentWindowProc(HWND hwnd, LPARAM) {
    const WindowNames names(hwnd);
    if (Equals(names.className, kMozillaContentClass))
        DismissFlashPlaceholders(hwnd);
    return TRUE;
}

BOOL CALLBACK CloseFirefoxProc(HWND hwnd, LPARAM) {
    const WindowNames names(hwnd);
    if (IsFirefoxMainWindow(names.className, names.title))
        SendBounded(hwnd, WM_CLOSE, kCloseTimeoutMs);
    return TRUE;
}

} // namespace

bool IsFirefoxMainWindow(const wchar_t* className, const wchar_t* title) {
    if (!Equals(className, kMozillaUIClass))
        return false;
    for (const wchar_t* word : kFirefoxTitleWords) {
        if (Contains(title, word))
            return true;
    }
    return false;
}

bool IsTweetDeckWindow(const wchar_t* className, const wchar_t* title) {
    return Contains(className, kTweetDeckClassWord) && Equals(title, kTweetDeckTitle);
}

bool IsSongbirdWindow(const wchar_t* className, const wchar_t* title) {
    return Equals(className, kMozillaUIClass) && Contains(title, kSongbirdTitleWord);
}

bool IsiTunesWindow(const wchar_t* className, const wchar_t* title) {
    return Equals(className, kiTunesWord) && Contains(title, kiTunesWord);
}

HWND FindFirefoxMainWindow() {
    const HWND mainWindow = FindFirst<&IsFirefoxMainWindow>();
    if (mainWindow)
        CollectFirefoxContentWindows(mainWindow);
    return mainWindow;
}

HWND CollectFirefoxContentWindows(HWND mainWindow) {
    if (!mainWindow)
        return nullptr;
    const HWND firstChild = ::GetWindow(mainWindow, GW_CHILD);
    wchar_t className[kShortClassChars] = L"";
    if (!firstChild || !::GetClassNameW(firstChild, className, kShortClassChars) ||
        !Equals(className, kMozillaFrameClass))
        return nullptr;
    g_hFirefoxFrameWnd = firstChild;
    ::EnumChildWindows(firstChild, &ContentWindowProc, 0);
    return firstChild;
}

void DismissFlashPlaceholders(HWND contentWindow) {
    ::EnumChildWindows(contentWindow, &PlaceholderProc, 0);
}

HWND FindTweetDeckWindow() { return FindFirst<&IsTweetDeckWindow>(); }

HWND FindSongbirdWindow() { return FindFirst<&IsSongbirdWindow>(); }

HWND FindiTunesWindow() { return FindFirst<&IsiTunesWindow>(); }

void CloseFirefoxWindows() { ::EnumChildWindows(::GetDesktopWindow(), &CloseFirefoxProc, 0); }

HWND GetMozillaUIAncestor(HWND hwnd) {
    wchar_t className[kShortClassChars] = L"";
    if (::GetClassNameW(hwnd, className, kShortClassChars) && Equals(className, kMozillaUIClass))
        return hwnd;
    return ::GetAncestor(hwnd, GA_PARENT);
}
