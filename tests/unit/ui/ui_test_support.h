// Shared by the user-interface tests: a stand-in for the hidden main window, a message pump
// with a time-out, steps run from a thread timer inside whatever modal loop is running, and
// keyboard driving of pop-up menus.
#pragma once
#include "framework/wnd.h"
#include <functional>
#include <vector>

// A hidden top-level window installed as the application's main window, as the "orva"
// window is in the program. It records the commands it receives and reports the tray
// menu's notifications (sent because that menu is tracked without TPM_NONOTIFY).
class TestMainWindow : public CWnd {
public:
    TestMainWindow();
    ~TestMainWindow() override;

    std::vector<UINT> commands;
    // Called when a pop-up owned by this window has been drawn and waits for input.
    std::function<void(HMENU popup)> onMenuIdle;

protected:
    const MessageMap* GetMessageMap() const override;
    // Every command id is recorded, which a map entry (one id each) cannot do.
    bool OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

private:
    LRESULT OnInitMenuPopup(WPARAM, LPARAM);
    LRESULT OnEnterIdle(WPARAM, LPARAM);
    HMENU m_popup = nullptr;
};

// Dispatches this thread's messages (dialog keys through their dialog, as the program's modal
// loop does) until done() holds; false when timeoutMs passed first.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

// Runs steps one after another from a thread timer, so they run inside whatever loop is
// pumping: a dialog's DoModal, a menu's tracking. A step that returns false is tried again at
// the next tick (waiting for a window, say). A step that starts a modal loop (a menu) holds
// the next ones back until it returns, so inputs never reach the wrong loop. After a
// generous deadline the script gives up: it records a failure and cancels menus and dialogs
// so the test ends instead of hanging.
class TimerScript {
public:
    explicit TimerScript(std::vector<std::function<bool()>> steps);
    ~TimerScript();
    TimerScript(const TimerScript&) = delete;
    TimerScript& operator=(const TimerScript&) = delete;
    [[nodiscard]] bool Finished() const { return m_next >= m_steps.size(); }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    void RunNext();
    std::vector<std::function<bool()>> m_steps;
    size_t m_next = 0;
    bool m_busy = false;
    TimerScript* m_previous = nullptr; // a script that runs one of its own inside a step
    UINT_PTR m_timer = 0;
    DWORD m_start = 0;
};

// The visible pop-up menu window of this thread, or null.
HWND FindOpenMenuWindow();
// Picks item index (0-based, separators counted as the menu counts them: not at all) of the
// open pop-up by keyboard, as a user would; false while no menu is open.
bool ChooseMenuItem(int index);

// Client rectangle of a child window, in its parent's client coordinates.
RECT ChildRectInParent(HWND child);
