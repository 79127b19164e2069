// The additional targets dialog, driven in-process as a user would: boxes clicked, OK or
// Cancel pressed, while its modal loop runs. Checked against the settings file's bytes.
#include "../settings/policy_test_support.h"
#include "framework/handle.h"
#include "res/resource.h"
#include "schedule/monitoring.h"
#include "settings/policy_load.h"
#include "settings/settings_file.h"
#include "settings/settings_policy.h"
#include "settings/settings_store.h"
#include "ui/additional_targets_dlg.h"
#include "ui_test_support.h"
#include <gtest/gtest.h>
#include <array>
#include <string>
#include <vector>

namespace {
constexpr int kBoxes[] = {IDC_CHECK_TWEETDECK, IDC_CHECK_ITUNES, IDC_CHECK_SONGBIRD,
                          IDC_CHECK_GLOBAL};
constexpr size_t kChoiceBytes[] = {1, 4, 5, 42};

// The settings file lives beside the executable, where other tests keep theirs: this test
// runs from a private copy of itself so that it never meets another test's file.
int RunFromPrivateCopy() {
    constexpr wchar_t kMarker[] = L"TARNWELL_UI_PRIVATE_COPY";
    if (::GetEnvironmentVariableW(kMarker, nullptr, 0))
        return 0;
    wchar_t self[MAX_PATH]{}, temp[MAX_PATH]{};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder =
        std::wstring(temp) + L"tarnwell-ui-" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring copy = folder + L"\\ui_targets_dialog_test.exe";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    DWORD exitCode = 1;
    if (::CopyFileW(self, copy.c_str(), FALSE)) {
        ::SetEnvironmentVariableW(kMarker, L"1");
        std::wstring commandLine = ::GetCommandLineW();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (::CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &process)) {
            UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
            ::WaitForSingleObject(process.hProcess, INFINITE);
            ::GetExitCodeProcess(process.hProcess, &exitCode);
        }
    }
    ::DeleteFileW((folder + L"\\gZpo.dat").c_str());
    ::DeleteFileW(copy.c_str());
    ::RemoveDirectoryW(folder.c_str());
    ::ExitProcess(exitCode);
}
const int g_privateCopy = RunFromPrivateCopy();

using Bytes = std::vector<uint8_t>;

Bytes ReadFileBytes() {
    UniqueHandle file(::CreateFileW(SettingsFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    Bytes bytes;
    if (!file)
        return bytes;
    uint8_t buffer[256];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read)
        bytes.insert(bytes.end(), buffer, buffer + read);
    return bytes;
}

void WriteFileBytes(const Bytes& bytes) {
    UniqueHandle file(::CreateFileW(SettingsFilePath().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file);
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}

Bytes Pattern(uint8_t choices) {
    Bytes bytes(48);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 5 + 3);
    for (size_t offset : kChoiceBytes)
        bytes[offset] = choices;
    return bytes;
}

class TargetsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(g_privateCopy, 0);
        ::DeleteFileW(SettingsFilePath().c_str());
        // A store that differs from every file used here, so a record taken from it shows.
        SetFirefoxEnabled(true);
        SetTweetDeckEnabled(true);
        SetiTunesEnabled(false);
        SetSongbirdEnabled(false);
        SetGlobalProcessesEnabled(false);
        SetPeriodicMinutes(7);
        SetFourQuatersMinutes(9);
        SetRunning(1);
    }
    void TearDown() override {
        ::DeleteFileW(SettingsFilePath().c_str());
        ::RemoveDirectoryW(SettingsFilePath().c_str());
    }

    // Opens the dialog, waits for it, runs the user's actions and returns how it ended.
    // boxes receives the four check boxes as the dialog first showed them.
    INT_PTR RunDialog(const std::function<void(HWND)>& user) {
        CAdditionalTargetsDlg dialog;
        TimerScript script({
            [&] { return dialog.m_hWnd && ::IsWindowVisible(dialog.m_hWnd); },
            [&] {
                for (size_t i = 0; i < 4; ++i)
                    boxes[i] = ::IsDlgButtonChecked(dialog.m_hWnd, kBoxes[i]) == BST_CHECKED;
                user(dialog.m_hWnd);
                return true;
            },
        });
        const INT_PTR result = dialog.DoModal();
        EXPECT_TRUE(script.Finished());
        members = {dialog.m_bTweetDeck != 0, dialog.m_biTunes != 0, dialog.m_bSongbird != 0,
                   dialog.m_bGlobalProcesses != 0};
        return result;
    }

    static void Click(HWND dialog, int id) {
        ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0);
    }

    std::array<bool, 4> boxes{};
    std::array<bool, 4> members{};
};
} // namespace

TEST_F(TargetsDialogTest, OpensWithoutAFileShowingFourUncheckedBoxes) {
    std::wstring caption, labels[4];
    LONG_PTR okStyle = 0;
    EXPECT_EQ(RunDialog([&](HWND dialog) {
                  wchar_t text[128]{};
                  ::GetWindowTextW(dialog, text, 128);
                  caption = text;
                  for (size_t i = 0; i < 4; ++i) {
                      ::GetDlgItemTextW(dialog, kBoxes[i], text, 128);
                      labels[i] = text;
                  }
                  okStyle = ::GetWindowLongPtrW(::GetDlgItem(dialog, IDOK), GWL_STYLE);
                  Click(dialog, IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(boxes, (std::array<bool, 4>{false, false, false, false}));
    EXPECT_EQ(caption, L"Tarnwell Additional Targets");
    EXPECT_EQ(labels[0], L"TweetDeck");
    EXPECT_EQ(labels[1], L"iTunes");
    EXPECT_EQ(labels[2], L"Songbird");
    EXPECT_EQ(labels[3], L"Global Processes");
    EXPECT_EQ(okStyle & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(ReadFileBytes().empty()) << "Cancel creates no file";
}

TEST_F(TargetsDialogTest, CheckingiTunesStoresByteFourAndShowsItNextTime) {
    SettingsRecord expected = CollectSettingsRecord();
    EXPECT_EQ(RunDialog([](HWND dialog) {
                  Click(dialog, IDC_CHECK_ITUNES);
                  Click(dialog, IDOK);
              }),
              IDOK);
    // The rest of the record is the store as it was.
    expected.bytes[1] = 0;
    expected.bytes[4] = 1;
    expected.bytes[5] = 0;
    expected.bytes[42] = 0;
    const Bytes stored(expected.bytes.begin(), expected.bytes.end());
    EXPECT_EQ(ReadFileBytes(), stored);
    EXPECT_EQ(members, (std::array<bool, 4>{false, true, false, false}))
        << "read back after saving";
    // The store holds the confirmed choices too: a later save from memory (a stop, an exit)
    // keeps them.
    EXPECT_TRUE(CurrentSettings().iTunesEnabled);
    EXPECT_FALSE(CurrentSettings().tweetDeckEnabled);
    SaveSettings();
    EXPECT_EQ(ReadFileBytes(), stored);

    EXPECT_EQ(RunDialog([](HWND dialog) { Click(dialog, IDCANCEL); }), IDCANCEL);
    EXPECT_EQ(boxes, (std::array<bool, 4>{false, true, false, false}));
}

TEST_F(TargetsDialogTest, AFileThatCannotBeReadOrWrittenLeavesTheStoresChoices) {
    // A folder in the file's place: it can be neither read nor replaced.
    ASSERT_TRUE(::CreateDirectoryW(SettingsFilePath().c_str(), nullptr));
    EXPECT_EQ(RunDialog([](HWND dialog) {
                  Click(dialog, IDC_CHECK_ITUNES);
                  Click(dialog, IDOK);
              }),
              IDOK);
    EXPECT_EQ(boxes, (std::array<bool, 4>{true, false, false, false}))
        << "opened with the store's choices, not with four unchecked boxes";
    EXPECT_TRUE(CurrentSettings().tweetDeckEnabled) << "nothing was written, so the store keeps its choices";
    EXPECT_FALSE(CurrentSettings().iTunesEnabled);
    EXPECT_EQ(members, (std::array<bool, 4>{true, false, false, false}));
    ::RemoveDirectoryW(SettingsFilePath().c_str());
}

TEST_F(TargetsDialogTest, CancelAndTheCloseBoxLeaveTheFileByteForByte) {
    const Bytes before = Pattern(0);
    WriteFileBytes(before);
    EXPECT_EQ(RunDialog([](HWND dialog) {
                  for (int id : kBoxes)
                      Click(dialog, id);
                  Click(dialog, IDCANCEL);
              }),
              IDCANCEL);
    EXPECT_EQ(ReadFileBytes(), before);

    EXPECT_EQ(RunDialog([](HWND dialog) {
                  Click(dialog, IDC_CHECK_SONGBIRD);
                  ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
              }),
              IDCANCEL);
    EXPECT_EQ(ReadFileBytes(), before);
}

TEST_F(TargetsDialogTest, AllUncheckedStoresZeroInTheFourBytes) {
    WriteFileBytes(Pattern(1));
    EXPECT_EQ(RunDialog([](HWND dialog) {
                  for (int id : kBoxes)
                      Click(dialog, id);
                  Click(dialog, IDOK);
              }),
              IDOK);
    EXPECT_EQ(boxes, (std::array<bool, 4>{true, true, true, true})) << "opened from the file";
    const Bytes after = ReadFileBytes();
    ASSERT_EQ(after.size(), 48u);
    for (size_t offset : kChoiceBytes)
        EXPECT_EQ(after[offset], 0) << "byte " << offset;
    EXPECT_EQ(after[20], 7) << "other fields come from the store, not from the old file";
    EXPECT_FALSE(CurrentSettings().tweetDeckEnabled) << "the store takes the confirmed choices";
    EXPECT_EQ(members, (std::array<bool, 4>{false, false, false, false}));
}

TEST_F(TargetsDialogTest, AChoiceThePolicyMakesIsGreyedShownAsItIsAndNeverStored) {
    SettingsPolicy policy;
    policy.values[wire::policy::OptionOf(wire::policy::Setting::iTunes)] = {PolicyScope::Machine, 1,
                                                                            L""};
    policy.values[wire::policy::OptionOf(wire::policy::Setting::GlobalProcesses)] = {
        PolicyScope::User, 0, L""};
    StorePolicy(policy);
    WriteFileBytes(Pattern(0));
    ApplySettingsRecord(SettingsRecord::FromBytes(Pattern(0).data(), 48));
    std::array<bool, 4> enabled{};
    EXPECT_EQ(RunDialog([&](HWND dialog) {
                  for (size_t i = 0; i < 4; ++i) {
                      enabled[i] = ::IsWindowEnabled(::GetDlgItem(dialog, kBoxes[i])) != FALSE;
                      Click(dialog, kBoxes[i]);
                  }
                  Click(dialog, IDOK);
              }),
              IDOK);
    EXPECT_EQ(enabled, (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(boxes, (std::array<bool, 4>{false, true, false, false})) << "iTunes as the policy has it";
    const Bytes after = ReadFileBytes();
    ASSERT_EQ(after.size(), 48u);
    EXPECT_EQ(after[1], 1) << "TweetDeck, the user's to choose";
    EXPECT_EQ(after[5], 1) << "Songbird";
    EXPECT_EQ(after[4], 0) << "iTunes keeps the user's own value";
    EXPECT_EQ(after[42], 0) << "Global Processes too";
    EXPECT_FALSE(CurrentUserSettings().iTunesEnabled);
    EXPECT_TRUE(CurrentSettings().iTunesEnabled);
    EXPECT_TRUE(CurrentSettings().tweetDeckEnabled);
    StorePolicy(SettingsPolicy{});
}

// A timed reload while the dialog is open finds the policy of iTunes come, gone or changed:
// the box shows what is in force then, greyed while the policy makes the choice, and OK
// stores only what the user chose, never the value a greyed box showed as the user's.
TEST_F(TargetsDialogTest, APolicyThatChangesWhileOpenIsShownAsItIsAndOnlyTheUsersChoiceStored) {
    constexpr int kNone = -1;
    const struct {
        const char* row;
        int atOpen, whileOpen;        // the policy's iTunes value, or kNone
        bool clickBefore, clickAfter; // the user's click on iTunes, before and after the reload
        bool enabled, checked;        // the box after the reload
        bool stored;                  // byte 4 of the file, and the user's own value in the store
        bool fileChanged = false;     // another program writes iTunes 1 into the file meanwhile
    } rows[] = {
        {"gone, the box left alone", 1, kNone, false, false, true, false, false},
        {"gone, then checked", 1, kNone, false, true, true, false, true},
        {"come over the user's click", kNone, 1, true, false, false, true, false},
        {"changed", 1, 0, false, false, false, false, false},
        // The file gained the user's own choice meanwhile: the reload reads it before the
        // policy, so the box shows the file's value, not the store's of the reload before.
        {"gone, the file's value new", 1, kNone, false, false, true, true, true, true},
    };
    for (const auto& row : rows) {
        const ScratchPolicyKeys keys;
        const auto setPolicy = [&](int value) {
            if (value == kNone)
                keys.Remove(true, "iTunesEnabled");
            else
                ASSERT_TRUE(keys.Set(true, "iTunesEnabled", Dword(value)));
        };
        WriteFileBytes(Pattern(0));
        setPolicy(row.atOpen);
        ASSERT_TRUE(ReloadSettingsOrExit()) << row.row;
        bool enabled = false, checked = false;
        EXPECT_EQ(RunDialog([&](HWND dialog) {
                      if (row.clickBefore)
                          Click(dialog, IDC_CHECK_ITUNES);
                      setPolicy(row.whileOpen);
                      if (row.fileChanged) {
                          Bytes bytes = Pattern(0);
                          bytes[4] = 1;
                          WriteFileBytes(bytes);
                      }
                      (void)ReloadSettingsOrExit();
                      const HWND box = ::GetDlgItem(dialog, IDC_CHECK_ITUNES);
                      enabled = ::IsWindowEnabled(box) != FALSE;
                      checked = ::IsDlgButtonChecked(dialog, IDC_CHECK_ITUNES) == BST_CHECKED;
                      if (row.clickAfter)
                          Click(dialog, IDC_CHECK_ITUNES);
                      Click(dialog, IDOK);
                  }),
                  IDOK)
            << row.row;
        EXPECT_EQ(enabled, row.enabled) << row.row;
        EXPECT_EQ(checked, row.checked) << row.row;
        const Bytes after = ReadFileBytes();
        ASSERT_EQ(after.size(), 48u) << row.row;
        EXPECT_EQ(after[4], row.stored) << row.row;
        EXPECT_EQ(CurrentUserSettings().iTunesEnabled, row.stored) << row.row;
        EXPECT_EQ(after[1], 0) << row.row << ": TweetDeck as loaded";
    }
    (void)LoadPolicy(); // the keys are gone: no policy
}
