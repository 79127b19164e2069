// Fake target program for Tarnwell's integration tests.
//
// One executable, copied as firefox.exe, plugin-container.exe, TweetDeck.exe,
// iTunes.exe, iTunesHelper.exe and songbird.exe. Its base name (any case)
// decides which windows it creates:
//   firefox           "MozillaUIWindowClass" main window "Test Page - Mozilla Firefox";
//                     its first child in z-order is the "MozillaWindowClass" frame
//                     (filling the client area), below it a "MozillaContentWindowClass"
//                     content window (client y >= 120, so the tab strip at y 89..113
//                     belongs to the frame), below that an "SWFlash_PlaceholderX"
//                     window titled "DummyWindowless".
//   songbird          "MozillaUIWindowClass" main window "Songbird" with a
//                     "MozillaWindowClass" frame child.
//   TweetDeck         "ApolloRuntimeContentWindow" main window "TweetDeck".
//   iTunes            "iTunes" main window "iTunes" with an "iTunesSlider" child.
//   anything else     (plugin-container, iTunesHelper, fake_target) one hidden window;
//                     so does a firefox started as Firefox starts its child processes
//                     ("-contentproc" right after the program path).
// Window roles, as named in the log and numbered for commands: 1 main, 2 frame,
// 3 content, 4 placeholder (more are placeholder2, placeholder3, ...), 5 slider,
// 6 popup, 7 content2, 8 helper.
//
// Options:
//   --log PATH            log every message of every window, one line each (fake_log.h)
//   --as NAME             behave as NAME (firefox, songbird, ...) whatever the file name
//   --title TEXT          title of the main window
//   --class TEXT          class of the main window
//   --rect X,Y,W,H        screen rectangle of the main window
//   --hidden              do not show the main window
//   --no-placeholder      firefox: no Flash placeholder
//   --placeholders N      firefox: N placeholders side by side
//   --nested-content      firefox: a second content window inside the first; the
//                         placeholders go below the inner one
//   --frame-not-first     firefox: a "TarnwellFakeHelper" child lies above the frame
//                         in z-order, so the main window's first child is not the frame
//   --popup               firefox: also an untitled "MozillaUIWindowClass" top-level window
//   --hang-ms N           sleep N ms in the window procedure on every message sent
//                         from outside (WM_CANCELMODE, WM_ENDSESSION, WM_ENTERIDLE,
//                         WM_KILLFOCUS, WM_DESTROY, WM_CLOSE, WM_NULL, registered ones)
//   --exit-after-ms N     exit after N ms
//   --ignore-close        WM_CLOSE does not end the program (by default it does)
//   --raise EVENT[@ROLE]:AFTER_MS
//                         raise a window event with NotifyWinEvent after AFTER_MS
//                         (Wine raises almost none itself). EVENT: namechange (also
//                         retitles a main or frame window: "Page <n> - <title>",
//                         "Page <n>"; other roles keep their title), captureend,
//                         valuechange. Default roles: frame (else main), main, slider.
//   --call-export EXE     load EXE as a library, call its CreateZABRIXDirectory and exit
//                         (0 when called, 4 when EXE or the export cannot be had), as
//                         another program that uses Tarnwell's exports does
//   --priority CLASS      set its own priority class first: idle, below (normal), normal,
//                         above (normal); Firefox's priority manager does this to its
//                         content processes
//   --foreground          once shown, take the foreground (SetForegroundWindow on the
//                         main window); logs "foreground 1" when it holds it, else 0
//   --fullscreen          the main window borderless (WS_POPUP) over the whole primary
//                         monitor, shown whatever the kind, in the foreground: a game
//   --probe               once ready: report an event-log string, trim its own working
//                         set (by OpenProcess handle and by pseudo handle), set a timer
//                         and send itself a message, so a test can check Wine's traces
//
// Control channel: the registered message "TarnwellFake.Command" sent to the main
// window, wParam = command, answer 1 (0 for an unknown command):
//   1 raise namechange (lParam: role, 0 = default)   2 raise captureend (lParam: role)
//   3 raise valuechange (lParam: role)                4 set the main title, no event:
//   5 exit                                              "Page <lParam> - <title>", 0 = original
//   6 hang lParam ms on the next message sent from outside
//   7 take the foreground (answer 1 when the main window holds it)
// WM_COPYDATA to the main window with dwData 4 sets the main title to its
// UTF-16 text (no event).
//
// Any other argument is ignored, so the fake takes Firefox's own command lines
// ("-contentproc -childID 3 -isForBrowser ... 12 tab"): its options may stand
// among them.

#include "fake_log.h"

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

constexpr int kRoleMain = 1, kRoleFrame = 2, kRoleContent = 3, kRolePlaceholder = 4,
              kRoleSlider = 5, kRolePopup = 6, kRoleContent2 = 7, kRoleHelper = 8;
const wchar_t* const kRoleNames[] = {L"",       L"main",  L"frame",    L"content", L"placeholder",
                                     L"slider", L"popup", L"content2", L"helper"};

constexpr UINT kExitMessage = WM_APP + 1;
constexpr UINT_PTR kExitTimer = 1;
constexpr UINT_PTR kRaiseTimerBase = 100;
constexpr ULONG_PTR kCopyDataSetTitle = 4;

enum class Kind { Firefox, Songbird, TweetDeck, ITunes, Hidden };

struct Raise {
    DWORD event = 0;
    int role = 0;
    DWORD afterMs = 0;
};

struct Options {
    std::wstring log, as, title, cls, callExport;
    RECT rect = {};
    bool rectSet = false, hidden = false, noPlaceholder = false, nestedContent = false;
    bool frameNotFirst = false, popup = false, ignoreClose = false, probe = false;
    bool foreground = false, firefoxChild = false, fullScreen = false;
    DWORD priorityClass = 0;
    int placeholders = 1;
    DWORD hangMs = 0, exitAfterMs = 0;
    std::vector<Raise> raises;
};

struct FakeWindow {
    HWND hwnd;
    int role;
    std::wstring name;
};

Options g_options;
fake::Log g_log;
std::vector<FakeWindow> g_windows;
std::wstring g_creatingName = L"?"; // role of the window inside CreateWindowExW
UINT g_commandMessage = 0;
HWND g_main = nullptr;
std::wstring g_originalTitle;
DWORD g_hangNextMs = 0;
int g_depth = 0;
int g_renames = 0;

std::wstring Lower(std::wstring s) {
    for (auto& c : s)
        c = static_cast<wchar_t>(towlower(c));
    return s;
}

Kind KindOf(const std::wstring& name) {
    const std::wstring n = Lower(name);
    if (n == L"firefox")
        return Kind::Firefox;
    if (n == L"songbird")
        return Kind::Songbird;
    if (n == L"tweetdeck")
        return Kind::TweetDeck;
    if (n == L"itunes")
        return Kind::ITunes;
    return Kind::Hidden;
}

std::wstring OwnBaseName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    return name.substr(0, name.rfind(L'.'));
}

int RoleId(const std::wstring& name) {
    for (int i = 1; i <= kRoleHelper; ++i) {
        if (name == kRoleNames[i])
            return i;
    }
    return 0;
}

DWORD EventId(const std::wstring& name) {
    if (name == L"namechange")
        return EVENT_OBJECT_NAMECHANGE;
    if (name == L"captureend")
        return EVENT_SYSTEM_CAPTUREEND;
    if (name == L"valuechange")
        return EVENT_OBJECT_VALUECHANGE;
    return 0;
}

const wchar_t* EventName(DWORD event) {
    switch (event) {
    case EVENT_OBJECT_NAMECHANGE:
        return L"namechange";
    case EVENT_SYSTEM_CAPTUREEND:
        return L"captureend";
    default:
        return L"valuechange";
    }
}

DWORD PriorityClassOf(const std::wstring& name) {
    if (name == L"idle")
        return IDLE_PRIORITY_CLASS;
    if (name == L"below")
        return BELOW_NORMAL_PRIORITY_CLASS;
    if (name == L"normal")
        return NORMAL_PRIORITY_CLASS;
    if (name == L"above")
        return ABOVE_NORMAL_PRIORITY_CLASS;
    return 0;
}

bool ParseRaise(const std::wstring& spec, Raise& raise) {
    const size_t colon = spec.rfind(L':');
    if (colon == std::wstring::npos)
        return false;
    std::wstring what = spec.substr(0, colon);
    raise.afterMs = wcstoul(spec.c_str() + colon + 1, nullptr, 10);
    const size_t at = what.find(L'@');
    if (at != std::wstring::npos) {
        raise.role = RoleId(what.substr(at + 1));
        what = what.substr(0, at);
    }
    raise.event = EventId(what);
    return raise.event != 0;
}

void ParseOptions() {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    g_options.firefoxChild = argc > 1 && std::wstring(argv[1]) == L"-contentproc";
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : L"";
        bool consumed = true;
        if (arg == L"--log")
            g_options.log = value;
        else if (arg == L"--as")
            g_options.as = value;
        else if (arg == L"--title")
            g_options.title = value;
        else if (arg == L"--class")
            g_options.cls = value;
        else if (arg == L"--rect") {
            int x = 0, y = 0, w = 0, h = 0;
            g_options.rectSet = swscanf(value, L"%d,%d,%d,%d", &x, &y, &w, &h) == 4;
            g_options.rect = {x, y, x + w, y + h};
        } else if (arg == L"--placeholders")
            g_options.placeholders = _wtoi(value);
        else if (arg == L"--hang-ms")
            g_options.hangMs = wcstoul(value, nullptr, 10);
        else if (arg == L"--exit-after-ms")
            g_options.exitAfterMs = wcstoul(value, nullptr, 10);
        else if (arg == L"--call-export")
            g_options.callExport = value;
        else if (arg == L"--priority")
            g_options.priorityClass = PriorityClassOf(value);
        else if (arg == L"--raise") {
            Raise raise;
            if (ParseRaise(value, raise))
                g_options.raises.push_back(raise);
        } else {
            consumed = false;
            if (arg == L"--hidden")
                g_options.hidden = true;
            else if (arg == L"--no-placeholder")
                g_options.noPlaceholder = true;
            else if (arg == L"--nested-content")
                g_options.nestedContent = true;
            else if (arg == L"--frame-not-first")
                g_options.frameNotFirst = true;
            else if (arg == L"--popup")
                g_options.popup = true;
            else if (arg == L"--ignore-close")
                g_options.ignoreClose = true;
            else if (arg == L"--probe")
                g_options.probe = true;
            else if (arg == L"--fullscreen")
                g_options.fullScreen = g_options.foreground = true;
            else if (arg == L"--foreground")
                g_options.foreground = true;
        }
        if (consumed)
            ++i;
    }
    LocalFree(argv);
}

const FakeWindow* Find(HWND hwnd) {
    for (const auto& w : g_windows) {
        if (w.hwnd == hwnd)
            return &w;
    }
    return nullptr;
}

HWND WindowOfRole(int role) {
    for (const auto& w : g_windows) {
        if (w.role == role)
            return w.hwnd;
    }
    return nullptr;
}

[[noreturn]] void Exit() {
    g_log.Line(L"exit");
    // Destroying visible windows without a window manager stalls for
    // seconds under Wine; a real browser's exit needs no such ceremony either.
    ExitProcess(0);
}

void SetTitle(HWND hwnd, const std::wstring& title) {
    SetWindowTextW(hwnd, title.c_str());
    g_log.Line(L"title " + title);
}

void RaiseEvent(DWORD event, int role) {
    if (role == 0) {
        if (event == EVENT_OBJECT_NAMECHANGE)
            role = WindowOfRole(kRoleFrame) ? kRoleFrame : kRoleMain;
        else if (event == EVENT_OBJECT_VALUECHANGE)
            role = kRoleSlider;
        else
            role = kRoleMain;
    }
    const HWND hwnd = WindowOfRole(role);
    const std::wstring what = std::wstring(L"event ") + EventName(event) + L" role=" +
                              (role <= kRoleHelper ? kRoleNames[role] : L"?");
    if (!hwnd) {
        g_log.Line(what + L" missing");
        return;
    }
    if (event == EVENT_OBJECT_NAMECHANGE) {
        // Wine raises no name change for SetWindowTextW; a tab switch retitles.
        if (role == kRoleMain)
            SetTitle(hwnd, L"Page " + std::to_wstring(++g_renames) + L" - " + g_originalTitle);
        else if (role == kRoleFrame)
            SetTitle(hwnd, L"Page " + std::to_wstring(++g_renames));
    }
    NotifyWinEvent(event, hwnd, OBJID_WINDOW, CHILDID_SELF);
    g_log.Line(what);
}

bool TakeForeground() {
    SetForegroundWindow(g_main);
    const bool held = GetForegroundWindow() == g_main;
    g_log.Line(std::wstring(L"foreground ") + (held ? L"1" : L"0"));
    return held;
}

LRESULT OnCommand(WPARAM code, LPARAM lParam) {
    g_log.Line(L"command " + std::to_wstring(code) + L" lp=" + std::to_wstring(lParam));
    const int role = static_cast<int>(lParam);
    switch (code) {
    case 1:
        RaiseEvent(EVENT_OBJECT_NAMECHANGE, role);
        return 1;
    case 2:
        RaiseEvent(EVENT_SYSTEM_CAPTUREEND, role);
        return 1;
    case 3:
        RaiseEvent(EVENT_OBJECT_VALUECHANGE, role);
        return 1;
    case 4:
        SetTitle(g_main, lParam == 0
                             ? g_originalTitle
                             : L"Page " + std::to_wstring(lParam) + L" - " + g_originalTitle);
        return 1;
    case 5:
        // Answer first; the sender is waiting for it.
        PostMessageW(g_main, kExitMessage, 0, 0);
        return 1;
    case 6:
        g_hangNextMs = static_cast<DWORD>(lParam);
        return 1;
    case 7:
        return TakeForeground() ? 1 : 0;
    default:
        return 0;
    }
}

bool IsOutsideMessage(UINT msg) {
    switch (msg) {
    case WM_CANCELMODE:
    case WM_ENDSESSION:
    case WM_ENTERIDLE:
    case WM_KILLFOCUS:
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_NULL:
        return true;
    default:
        return msg >= 0xC000 && msg != g_commandMessage;
    }
}

void HangIfAsked(UINT msg) {
    // Only the outermost message: a nested one is ours, not the sender's.
    if (g_depth != 1 || !InSendMessage() || !IsOutsideMessage(msg))
        return;
    DWORD ms = g_hangNextMs ? g_hangNextMs : g_options.hangMs;
    g_hangNextMs = 0;
    if (ms == 0)
        return;
    g_log.Line(L"hang " + std::to_wstring(ms));
    Sleep(ms);
}

void LogMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const FakeWindow* w = Find(hwnd);
    g_log.Line((w ? w->name : g_creatingName) + L" msg=" + fake::Hex(msg) + L" " +
               fake::MessageName(msg) + L" wp=" + fake::Hex(wParam) + L" lp=" +
               fake::Hex(static_cast<ULONG_PTR>(lParam)) + L" sent=" +
               (g_depth == 0 && InSendMessage() ? L"1" : L"0"));
}

LRESULT CALLBACK FakeWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LogMessage(hwnd, msg, wParam, lParam);
    struct Depth {
        Depth() { ++g_depth; }
        ~Depth() { --g_depth; }
    } depth;
    HangIfAsked(msg);
    if (msg == g_commandMessage && hwnd == g_main)
        return OnCommand(wParam, lParam);
    switch (msg) {
    case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (hwnd != g_main || !data || data->dwData != kCopyDataSetTitle)
            break;
        SetTitle(g_main, std::wstring(static_cast<const wchar_t*>(data->lpData),
                                      data->cbData / sizeof(wchar_t)));
        return 1;
    }
    case WM_TIMER:
        if (hwnd != g_main)
            break;
        if (wParam == kExitTimer)
            Exit();
        if (wParam >= kRaiseTimerBase && wParam < kRaiseTimerBase + g_options.raises.size()) {
            KillTimer(hwnd, wParam);
            const Raise& r = g_options.raises[wParam - kRaiseTimerBase];
            RaiseEvent(r.event, r.role);
            return 0;
        }
        break;
    case WM_CLOSE:
        // A browser ends when its window is closed; so do we, without
        // destroying windows (see Exit).
        if (!g_options.ignoreClose)
            PostMessageW(g_main, kExitMessage, 0, 0);
        return 0;
    case kExitMessage:
        Exit();
    case WM_NCDESTROY:
        if (hwnd == g_main)
            PostQuitMessage(0);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterFakeClass(const std::wstring& name, int colour) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = FakeWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(colour + 1));
    wc.lpszClassName = name.c_str();
    RegisterClassExW(&wc); // a class registered twice fails harmlessly
}

HWND Create(int role, const std::wstring& name, const std::wstring& cls, const std::wstring& title,
            DWORD style, RECT r, HWND parent, int colour) {
    RegisterFakeClass(cls, colour);
    g_creatingName = name;
    HWND hwnd =
        CreateWindowExW(0, cls.c_str(), title.c_str(), style, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    g_creatingName = L"?";
    if (hwnd)
        g_windows.push_back({hwnd, role, name});
    return hwnd;
}

HWND CreateChild(int role, const std::wstring& name, const std::wstring& cls,
                 const std::wstring& title, RECT r, HWND parent, int colour) {
    return Create(role, name, cls, title, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r, parent,
                  colour);
}

RECT ClientRect(HWND hwnd) {
    RECT r = {};
    GetClientRect(hwnd, &r);
    return r;
}

void CreateFirefoxChildren() {
    const RECT client = ClientRect(g_main);
    HWND frame = CreateChild(kRoleFrame, L"frame", L"MozillaWindowClass", L"", client, g_main,
                             COLOR_BTNFACE);
    HWND content = CreateChild(kRoleContent, L"content", L"MozillaContentWindowClass", L"",
                               {0, 120, client.right, client.bottom}, frame, COLOR_WINDOW);
    HWND holder = content;
    if (g_options.nestedContent) {
        const RECT inner = ClientRect(content);
        holder = CreateChild(kRoleContent2, L"content2", L"MozillaContentWindowClass", L"",
                             {10, 10, inner.right - 10, inner.bottom - 10}, content, COLOR_INFOBK);
    }
    if (!g_options.noPlaceholder) {
        for (int i = 0; i < g_options.placeholders; ++i) {
            const std::wstring name =
                i == 0 ? std::wstring(L"placeholder") : L"placeholder" + std::to_wstring(i + 1);
            CreateChild(i == 0 ? kRolePlaceholder : 0, name, L"SWFlash_PlaceholderX",
                        L"DummyWindowless", {20 + i * 40, 20, 50 + i * 40, 50}, holder,
                        COLOR_HIGHLIGHT);
        }
    }
    // Z-order decides what GetWindow(GW_CHILD) returns; set it, don't rely on creation order.
    SetWindowPos(frame, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (g_options.frameNotFirst) {
        HWND helper = CreateChild(kRoleHelper, L"helper", L"TarnwellFakeHelper", L"",
                                  {0, 0, 10, 10}, g_main, COLOR_BTNSHADOW);
        SetWindowPos(helper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (g_options.popup) {
        HWND popup = Create(kRolePopup, L"popup", L"MozillaUIWindowClass", L"", WS_POPUP,
                            {900, 20, 1000, 80}, nullptr, COLOR_INFOBK);
        if (!g_options.hidden)
            ShowWindow(popup, SW_SHOWNOACTIVATE);
    }
}

bool CreateWindows(Kind kind, const std::wstring& name) {
    std::wstring cls, title;
    RECT rect = {0, 0, 0, 0};
    switch (kind) {
    case Kind::Firefox:
        cls = L"MozillaUIWindowClass", title = L"Test Page - Mozilla Firefox";
        rect = {20, 20, 820, 620};
        break;
    case Kind::Songbird:
        cls = L"MozillaUIWindowClass", title = L"Songbird";
        rect = {60, 60, 700, 540};
        break;
    case Kind::TweetDeck:
        cls = L"ApolloRuntimeContentWindow", title = L"TweetDeck";
        rect = {100, 100, 500, 600};
        break;
    case Kind::ITunes:
        cls = L"iTunes", title = L"iTunes";
        rect = {140, 140, 780, 540};
        break;
    case Kind::Hidden:
        cls = L"TarnwellFakeHidden", title = name;
        break;
    }
    if (!g_options.cls.empty())
        cls = g_options.cls;
    if (!g_options.title.empty())
        title = g_options.title;
    if (g_options.rectSet)
        rect = g_options.rect;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (g_options.fullScreen) {
        style = WS_POPUP | WS_CLIPCHILDREN;
        rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    g_originalTitle = title;
    g_main = Create(kRoleMain, L"main", cls, title, style, rect, nullptr, COLOR_WINDOW);
    if (!g_main)
        return false;
    if (kind == Kind::Firefox)
        CreateFirefoxChildren();
    else if (kind == Kind::Songbird)
        CreateChild(kRoleFrame, L"frame", L"MozillaWindowClass", L"", ClientRect(g_main), g_main,
                    COLOR_BTNFACE);
    else if (kind == Kind::ITunes)
        CreateChild(kRoleSlider, L"slider", L"iTunesSlider", L"", {10, 10, 310, 34}, g_main,
                    COLOR_HIGHLIGHT);
    if ((kind != Kind::Hidden || g_options.fullScreen) && !g_options.hidden) {
        ShowWindow(g_main, SW_SHOWNOACTIVATE);
        UpdateWindow(g_main);
    }
    return true;
}

void LogWindows() {
    for (const auto& w : g_windows) {
        wchar_t cls[256] = {}, title[256] = {};
        GetClassNameW(w.hwnd, cls, 256);
        InternalGetWindowText(w.hwnd, title, 256); // sends no WM_GETTEXT to log
        g_log.Line(L"window " + w.name + L" hwnd=" +
                   fake::Hex(reinterpret_cast<ULONG_PTR>(w.hwnd)) + L" class=" + cls + L" title=" +
                   title);
    }
}

int CallCreateExport(const std::wstring& exe) {
    HMODULE module = LoadLibraryW(exe.c_str());
    const auto create = module ? reinterpret_cast<void (*)()>(reinterpret_cast<void*>(
                                     GetProcAddress(module, "CreateZABRIXDirectory")))
                               : nullptr;
    if (!create)
        return 4;
    create();
    return 0;
}

void Probe() {
    HANDLE source = RegisterEventSourceW(nullptr, L"TarnwellFake");
    const wchar_t* strings[] = {L"TarnwellFake probe"};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
    HANDLE self = OpenProcess(PROCESS_ALL_ACCESS, FALSE, GetCurrentProcessId());
    EmptyWorkingSet(self);
    CloseHandle(self);
    EmptyWorkingSet(GetCurrentProcess());
    SetTimer(g_main, 999, 60000, nullptr);
    KillTimer(g_main, 999);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(g_main, WM_NULL, 0, 0, SMTO_NORMAL, 100, &result);
    g_log.Line(L"probe done");
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    ParseOptions();
    if (!g_options.callExport.empty())
        return CallCreateExport(g_options.callExport);
    if (!g_options.log.empty() && !g_log.Open(g_options.log))
        return 2;
    const std::wstring name = g_options.as.empty() ? OwnBaseName() : g_options.as;
    g_log.Line(L"start pid=" + std::to_wstring(GetCurrentProcessId()) + L" name=" + name +
               L" arch=" + (sizeof(void*) == 8 ? L"x64" : L"x86"));
    if (g_options.priorityClass) {
        const BOOL set = SetPriorityClass(GetCurrentProcess(), g_options.priorityClass);
        g_log.Line(L"priority " + fake::Hex(GetPriorityClass(GetCurrentProcess())) +
                   (set ? L"" : L" refused"));
    }
    g_commandMessage = RegisterWindowMessageW(L"TarnwellFake.Command");
    // Firefox's child processes show no window of their own.
    const Kind kind = g_options.firefoxChild && g_options.as.empty() ? Kind::Hidden : KindOf(name);
    if (!CreateWindows(kind, name))
        return 3;
    LogWindows();
    if (g_options.foreground && (kind != Kind::Hidden || g_options.fullScreen) &&
        !g_options.hidden)
        TakeForeground();
    for (size_t i = 0; i < g_options.raises.size(); ++i)
        SetTimer(g_main, kRaiseTimerBase + i, g_options.raises[i].afterMs, nullptr);
    if (g_options.exitAfterMs)
        SetTimer(g_main, kExitTimer, g_options.exitAfterMs, nullptr);
    g_log.Line(L"ready");
    if (g_options.probe)
        Probe();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    Exit();
}
