// The framework layer: message maps, the modal loop, data exchange, worker threads.
#include "framework/app.h"
#include "framework/dialog.h"
#include "framework/thread.h"
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace {
// Resource id of the dialog template every ScriptedDialog loads. Its controls 901 (the check box
// read by DDX_Check) and 902 (bound to m_list) are what the tests drive.
constexpr UINT kTestDialog = 900;
// The map entry holds the address of this id, because the value exists only after registration at
// run time.
UINT g_registeredId = ::RegisterWindowMessageW(L"Tarnwell.FrameworkTest");

// Runs action on the dialog's thread once its modal loop is running.
class ScriptedDialog : public CDialog {
public:
    ScriptedDialog() : CDialog(kTestDialog, nullptr) {}
    // Runs from the first timer tick after OnInitDialog, when the modal loop is already pumping
    // messages.
    std::function<void(ScriptedDialog&)> script;
    BOOL m_bOption = FALSE;
    CWnd m_list;
    std::vector<UINT> seen;
    int registeredCalls = 0;
    bool swallowEscape = false;

    BOOL PreTranslateMessage(MSG* msg) override {
        // Zeroing wParam before the base PreTranslateMessage means the dialog manager no longer
        // sees VK_ESCAPE, so the key does not turn into IDCANCEL.
        if (swallowEscape && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE)
            msg->wParam = 0;
        return CDialog::PreTranslateMessage(msg);
    }

protected:
    const MessageMap* GetMessageMap() const override {
        static const MessageMapEntry entries[] = {
            OnMessage<ScriptedDialog, &ScriptedDialog::OnTimerMessage>(WM_TIMER),
            OnRegisteredMessage<ScriptedDialog, &ScriptedDialog::OnRegistered>(&g_registeredId),
            OnMessage<ScriptedDialog, &ScriptedDialog::OnGetDlgCode>(WM_USER + 7),
        };
        // Chaining to CDialog's map lets messages without an entry here fall back to the dialog's
        // handling, WM_CLOSE among them.
        static const MessageMap map = MakeMessageMap<ScriptedDialog>(CDialog::GetMessageMap(), entries);
        return &map;
    }
    void DoDataExchange(CDataExchange* dx) override {
        // The direction comes from dx. Loading checks box 901 from m_bOption; saving, on IDOK,
        // reads it back.
        DDX_Check(dx, 901, m_bOption);
        DDX_Control(dx, 902, m_list);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        ::SetTimer(m_hWnd, 1, 10, nullptr);
        return TRUE;
    }

private:
    LRESULT OnTimerMessage(WPARAM, LPARAM) {
        ::KillTimer(m_hWnd, 1);
        if (script)
            script(*this);
        return 0;
    }
    LRESULT OnRegistered(WPARAM w, LPARAM l) {
        ++registeredCalls;
        // Echoing w + l lets the sender check both arguments arrived: 40 + 2 gives 42.
        return static_cast<LRESULT>(w + l);
    }
    LRESULT OnGetDlgCode(WPARAM, LPARAM) {
        // Default processing of an unknown message is the dialog's own: 0.
        return 100 + Default();
    }
};
} // namespace

TEST(Framework, ModalRunEndsWithOkAndSavesCheckBoxes) {
    ScriptedDialog dialog;
    dialog.script = [](ScriptedDialog& d) {
        ::SendMessageW(d.GetDlgItem(901), BM_CLICK, 0, 0);
        // BM_CLICK flips the unchecked box to checked. IDOK is posted rather than sent so the loop
        // ends normally and the data exchange saves m_bOption.
        d.PostMessage(WM_COMMAND, IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(dialog.m_bOption);
    EXPECT_EQ(dialog.m_hWnd, nullptr) << "the window is gone after the run";
}

TEST(Framework, LoadingDataSetsTheCheckBoxAndBindsControls) {
    ScriptedDialog dialog;
    dialog.m_bOption = TRUE;
    bool checked = false, bound = false;
    dialog.script = [&](ScriptedDialog& d) {
        checked = ::IsDlgButtonChecked(d.m_hWnd, 901) == BST_CHECKED;
        // Binding subclasses the control: m_list takes its handle, and the permanent handle map
        // points back at m_list.
        bound = d.m_list.m_hWnd == d.GetDlgItem(902) &&
                CWnd::FromHandlePermanent(d.GetDlgItem(902)) == &d.m_list;
        d.EndDialog(IDCANCEL);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(bound);
}

TEST(Framework, RegisteredMessagesAndDefaultProcessingReachTheMap) {
    ScriptedDialog dialog;
    LRESULT registered = 0, defaulted = 0;
    dialog.script = [&](ScriptedDialog& d) {
        registered = d.SendMessage(g_registeredId, 40, 2);
        defaulted = d.SendMessage(WM_USER + 7);
        // WM_CLOSE is sent synchronously; the dialog's default handling ends the run with
        // IDCANCEL.
        d.SendMessage(WM_CLOSE);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL) << "WM_CLOSE ends the dialog through IDCANCEL";
    EXPECT_EQ(registered, 42);
    EXPECT_EQ(dialog.registeredCalls, 1);
    EXPECT_EQ(defaulted, 100);
}

TEST(Framework, TheDialogSeesKeysBeforeTheDialogManager) {
    ScriptedDialog dialog;
    dialog.swallowEscape = true;
    bool stillOpen = false;
    int step = 0;
    dialog.script = [&](ScriptedDialog& d) {
        // step counts timer ticks. The first tick posts the keys and arms the timer again; the
        // second checks that the window survived Escape.
        if (step++ == 0) {
            ::SetFocus(d.GetDlgItem(901));
            d.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
            d.PostMessage(WM_KEYUP, VK_ESCAPE, 0);
            // The next tick comes after the key messages went through the loop.
            ::SetTimer(d.m_hWnd, 1, 50, nullptr);
            return;
        }
        stillOpen = d.IsWindow();
        d.EndDialog(IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(stillOpen);

    ScriptedDialog plain;
    plain.script = [](ScriptedDialog& d) {
        ::SetFocus(d.GetDlgItem(901));
        d.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
    };
    EXPECT_EQ(plain.DoModal(), IDCANCEL) << "without the override Escape cancels";
}

TEST(Framework, ModelessDialogIsDestroyedByEndDialog) {
    ScriptedDialog dialog;
    ASSERT_TRUE(dialog.Create(kTestDialog, nullptr));
    HWND hwnd = dialog.m_hWnd;
    EXPECT_TRUE(::IsWindow(hwnd));
    // On a modeless dialog, EndDialog destroys the window and clears m_hWnd.
    dialog.EndDialog(IDOK);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(Framework, WorkerStopsOnRequestAndItsWaitSeesTheStop) {
    CEvent wake;
    // The thread function is a captureless lambda, so the wait result has to travel through a
    // static.
    static DWORD s_result;
    auto thread = CWinThread::Begin(
        [](CWinThread& self) -> UINT {
            // wake is never set, so only the stop request can end this wait. The stop shows up as
            // the second handle, WAIT_OBJECT_0 + 1.
            s_result = self.WaitFor(static_cast<CEvent*>(self.Parameter())->Handle());
            return 0;
        },
        &wake, true);
    ASSERT_TRUE(thread);
    thread->Resume();
    thread->RequestStop();
    EXPECT_TRUE(thread->WaitForExit(10000));
    EXPECT_EQ(s_result, WAIT_OBJECT_0 + 1);
}

TEST(Framework, WaitingForAWorkerAnswersWhatItSendsUs) {
    // The worker sends to a window of this thread before it ends: a plain wait would deadlock.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
    ASSERT_TRUE(window);
    static HWND s_window;
    s_window = window;
    auto thread = CWinThread::Begin(
        [](CWinThread&) -> UINT {
            ::SendMessageW(s_window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"answered"));
            return 0;
        },
        nullptr);
    ASSERT_TRUE(thread);
    // WaitForExit must dispatch the worker's sent WM_SETTEXT while it waits, or the worker never
    // returns.
    EXPECT_TRUE(thread->WaitForExit(10000));
    wchar_t text[32]{};
    ::GetWindowTextW(window, text, 32);
    EXPECT_STREQ(text, L"answered");
    ::DestroyWindow(window);
}

TEST(Framework, MessageBoxCaptionIsTheExecutableBaseName) {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring base = exe;
    base.erase(0, base.find_last_of(L'\\') + 1);
    // Strips the directory, then the extension: C:\x\tests.exe becomes tests.
    base.erase(base.find_last_of(L'.'));
    EXPECT_EQ(AfxGetAppName(), base);
}

namespace {
// A window that deletes itself once destroyed, the way modeless windows own themselves.
class SelfDeletingWindow : public CWnd {
public:
    explicit SelfDeletingWindow(std::vector<std::string>& log) : m_log(log) {}

protected:
    const MessageMap* GetMessageMap() const override {
        static const MessageMapEntry entries[] = {
            OnMessage<SelfDeletingWindow, &SelfDeletingWindow::OnClose>(WM_CLOSE),
        };
        static const MessageMap map = MakeMessageMap<SelfDeletingWindow>(CWnd::GetMessageMap(), entries);
        return &map;
    }
    void PostNcDestroy() override {
        m_log.push_back("deleted");
        // The window owns itself, so nothing else deletes it. log belongs to the test and outlives
        // the object.
        delete this;
    }

private:
    LRESULT OnClose(WPARAM, LPARAM) {
        // The destroy happens inside the handler. The expected log order shows PostNcDestroy must
        // be deferred until this handler returns.
        DestroyWindow();
        // Still running on the object: it must not be gone yet.
        m_log.push_back("handler done");
        return 0;
    }
    std::vector<std::string>& m_log;
};
} // namespace

TEST(Framework, AWindowDestroyedInsideItsOwnHandlerIsFinishedAfterThatHandler) {
    std::vector<std::string> log;
    auto* window = new SelfDeletingWindow(log);
    HWND hwnd = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    // After subclassing, messages to hwnd reach the object's map, and the object is freed only
    // through PostNcDestroy.
    ASSERT_TRUE(window->SubclassWindow(hwnd));
    ::SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(log, (std::vector<std::string>{"handler done", "deleted"}));
}

TEST(Framework, AWmCommandEntryWithoutAnIdTakesEveryCommand) {
    // A null map has no entries, so nothing is found.
    EXPECT_TRUE(FindMessageEntry(nullptr, WM_COMMAND, 0) == nullptr);
    static const MessageMapEntry entries[] = {
        {WM_COMMAND, nullptr, 0, nullptr},
    };
    static const MessageMap map = MakeMessageMap<CWnd>(nullptr, entries);
    EXPECT_EQ(FindMessageEntry(&map, WM_COMMAND, MAKEWPARAM(32771, 0)), &entries[0]);
    EXPECT_EQ(FindMessageEntry(&map, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED)), &entries[0]);
}
