#include "release/window_search.h"
#include "release/smart_release.h"
#include <algorithm>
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
// window that has gone reads as two empty strings and matches nothing. The title is read
// only when asked for: every search tests the class first, and each read of another
// program's window is a round trip to the system, a thousand of them per search.
class WindowNames {
public:
    explicit WindowNames(HWND hwnd) : m_hwnd(hwnd) {
        if (!::GetClassNameW(hwnd, m_className, kNameChars))
            m_className[0] = L'\0';
    }
    [[nodiscard]] const wchar_t* ClassName() const { return m_className; }
    [[nodiscard]] const wchar_t* Title() {
        if (!m_titleRead && !::GetWindowTextW(m_hwnd, m_title, kNameChars))
            m_title[0] = L'\0';
        m_titleRead = true;
        return m_title;
    }

private:
    HWND m_hwnd;
    bool m_titleRead = false;
    wchar_t m_className[kNameChars] = L"";
    wchar_t m_title[kNameChars] = L"";
};

// Nothing reaches a window of a program on the never-trim list, whatever a search finds
// (another program may use Firefox's window classes).
void SendBounded(HWND hwnd, UINT message, UINT timeoutMs) {
    if (MaySendTo(hwnd))
        ::SendMessageTimeoutW(hwnd, message, 0, 0, SMTO_NORMAL, timeoutMs, nullptr);
}

using ClassTest = bool (*)(const wchar_t* className);
using WindowTest = bool (*)(const wchar_t* className, const wchar_t* title);

// The class test of the searches for one class name.
template <const wchar_t* Name> bool IsClass(const wchar_t* className) {
    return Equals(className, Name);
}
bool IsTweetDeckClass(const wchar_t* className) {
    return Contains(className, kTweetDeckClassWord);
}

// Whether the window passes the search's whole test; its title is read only when the class
// can match (each Test fails on a class that its ClassTest refuses).
template <ClassTest Class, WindowTest Test> bool Passes(WindowNames& names) {
    return Class(names.ClassName()) && Test(names.ClassName(), names.Title());
}

// One procedure per first-match search: keeps the first window that passes and stops.
template <ClassTest Class, WindowTest Test> BOOL CALLBACK FirstMatchProc(HWND hwnd, LPARAM found) {
    WindowNames names(hwnd);
    if (!Passes<Class, Test>(names))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
}

template <ClassTest Class, WindowTest Test> HWND FindFirst() {
    HWND found = nullptr;
    ::EnumChildWindows(::GetDesktopWindow(), &FirstMatchProc<Class, Test>,
                       reinterpret_cast<LPARAM>(&found));
    return found;
}

// The first window of one class that passes a test, in the order EnumChildWindows on the
// desktop visits them (a window, then everything below it, then its next sibling), found
// with half the questions to the system. Reading another program's window is a round trip
// to the system (to the Wine server, two for a class name), and a search reads about a
// thousand windows: this walk asks each window only for its first child and its next
// sibling, and has the system pick out the windows of the class below each parent
// (FindWindowExW with the class), so it reads the names of those alone.
class ClassSearch {
public:
    enum class Outcome { NotFound, Found, Changed };

    ClassSearch(const wchar_t* className, WindowTest test) : m_className(className), m_test(test) {}

    // Changed: the tree changed under the walk (a window went away before its next sibling
    // was read, or a window of the class was not met where the system had listed it), so
    // part of it may have been missed.
    Outcome Below(HWND parent, HWND& found) {
        HWND child = ::GetWindow(parent, GW_CHILD);
        if (!child)
            return Outcome::NotFound;
        HWND candidate = ::FindWindowExW(parent, nullptr, m_className, nullptr);
        while (child) {
            // Windows reordered again and again could keep the walk going.
            if (++m_visited > kMaxVisits)
                return Outcome::Changed;
            if (child == candidate) {
                if (Matches(child)) {
                    found = child;
                    return Outcome::Found;
                }
                candidate = ::FindWindowExW(parent, child, m_className, nullptr);
            }
            const Outcome below = Below(child, found);
            if (below != Outcome::NotFound)
                return below;
            const HWND next = ::GetWindow(child, GW_HWNDNEXT);
            if (!next && !::IsWindow(child))
                return Outcome::Changed;
            child = next;
        }
        return candidate ? Outcome::Changed : Outcome::NotFound;
    }

private:
    // A desktop holds at most 65,536 windows.
    static constexpr int kMaxVisits = 1 << 16;

    // The system's pick ignores case; the search's own test does not.
    bool Matches(HWND hwnd) const {
        WindowNames names(hwnd);
        return Equals(names.ClassName(), m_className) && m_test(names.ClassName(), names.Title());
    }

    const wchar_t* m_className;
    WindowTest m_test;
    int m_visited = 0;
};

// FindFirst for a search whose class test is equality with one class name: the same window
// (the enumeration itself when the tree changed under the quicker walk).
template <const wchar_t* Name, WindowTest Test> HWND FindFirstOfClass() {
    HWND found = nullptr;
    switch (ClassSearch(Name, Test).Below(::GetDesktopWindow(), found)) {
    case ClassSearch::Outcome::Found:
        return found;
    case ClassSearch::Outcome::NotFound:
        return nullptr;
    case ClassSearch::Outcome::Changed:
        break;
    }
    return FindFirst<&IsClass<Name>, Test>();
}

BOOL CALLBACK PlaceholderProc(HWND hwnd, LPARAM) {
    WindowNames names(hwnd);
    if (Equals(names.ClassName(), kFlashPlaceholderClass) &&
        Contains(names.Title(), kFlashPlaceholderTitle)) {
        // Only asked to let go; the window belongs to the plug-in.
        SendBounded(hwnd, WM_KILLFOCUS, kMessageTimeoutMs);
        SendBounded(hwnd, WM_DESTROY, kMessageTimeoutMs);
    }
    return TRUE;
}

BOOL CALLBACK ContentWindowProc(HWND hwnd, LPARAM) {
    const WindowNames names(hwnd);
    if (Equals(names.ClassName(), kMozillaContentClass))
        DismissFlashPlaceholders(hwnd);
    return TRUE;
}

BOOL CALLBACK CloseFirefoxProc(HWND hwnd, LPARAM) {
    WindowNames names(hwnd);
    if (Passes<&IsClass<kMozillaUIClass>, &IsFirefoxMainWindow>(names))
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
    const HWND mainWindow = FindFirstOfClass<kMozillaUIClass, &IsFirefoxMainWindow>();
    if (mainWindow)
        CollectFirefoxContentWindows(mainWindow);
    return mainWindow;
}

HWND FindFirefoxMainWindowOf(const DWORD* processIds, size_t count) {
    const DWORD* const end = processIds + count;
    for (HWND window = ::FindWindowExW(nullptr, nullptr, kMozillaUIClass, nullptr); window;
         window = ::FindWindowExW(nullptr, window, kMozillaUIClass, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (std::find(processIds, end, owner) == end)
            continue;
        WindowNames names(window);
        if (IsFirefoxMainWindow(names.ClassName(), names.Title())) {
            CollectFirefoxContentWindows(window);
            return window;
        }
    }
    return nullptr;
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

HWND FindTweetDeckWindow() {
    return FindFirst<&IsTweetDeckClass, &IsTweetDeckWindow>();
}

HWND FindSongbirdWindow() {
    return FindFirstOfClass<kMozillaUIClass, &IsSongbirdWindow>();
}

HWND FindiTunesWindow() {
    return FindFirstOfClass<kiTunesWord, &IsiTunesWindow>();
}

void CloseFirefoxWindows() {
    ::EnumChildWindows(::GetDesktopWindow(), &CloseFirefoxProc, 0);
}

HWND GetMozillaUIAncestor(HWND hwnd) {
    wchar_t className[kShortClassChars] = L"";
    if (::GetClassNameW(hwnd, className, kShortClassChars) && Equals(className, kMozillaUIClass))
        return hwnd;
    return ::GetAncestor(hwnd, GA_PARENT);
}
