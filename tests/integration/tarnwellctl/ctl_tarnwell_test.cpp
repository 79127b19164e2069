// tarnwellctl driving the real tarnwell.exe: what each command changes, the exit codes,
// and settings files that are missing, short, long or not files at all.
#include "ctl_runner.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <regex>
#include <aclapi.h>

using namespace harness;
using namespace ctltest;

namespace {

// Keeps Tarnwell running without Firefox, with no timer due for half an hour: a timed
// release reloads the file and would undo what a command changed in memory.
std::vector<uint8_t> QuietSettings() {
    SettingsValues values;
    values.startDelayMinutes = values.releaseDelayMinutes = 30;
    values.periodicMinutes = values.fourQuatersMinutes = 30;
    return SettingsBytes(values);
}

void PutInt32(std::vector<uint8_t>& r, size_t offset, int32_t value) {
    std::memcpy(&r[offset], &value, 4);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t CountOf(const std::vector<std::wstring>& texts, const std::wstring& text) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// Files in a folder other than the given names: a temporary file left behind by a write.
std::vector<std::wstring> OtherFiles(const TempDir& dir,
                                     std::initializer_list<const wchar_t*> known) {
    std::vector<std::wstring> others;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir.Path() + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return others;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (std::none_of(known.begin(), known.end(), [&](const wchar_t* k) { return name == k; }))
            others.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return others;
}

std::string Text(const CtlRun& run) {
    return "stdout: " + run.out + "\nstderr: " + run.err;
}

// Wine draws the notification icons into its taskbar window itself, from the right end,
// with no window of their own: an icon shows as pixels that differ from the taskbar's
// plain background there. Only under Wine; on Windows the taskbar looks otherwise.
bool TrayShowsAnIcon() {
    HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    RECT rect;
    if (!taskbar || !GetWindowRect(taskbar, &rect))
        return false;
    const int width = 48, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.right - width, rect.top, SRCCOPY);
    const COLORREF background =
        GetPixel(screen, (rect.left + rect.right) / 2, rect.top + height / 2);
    int differing = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            differing += GetPixel(memory, x, y) != background;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return differing > 20;
}

class CtlTarnwellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Another instance in this prefix would be the one tarnwellctl finds.
        ASSERT_EQ(FindInstanceWindow(), nullptr) << "a Tarnwell instance is already running";
    }
    void TearDown() override {
        // Also the instance a test had tarnwellctl start: it is ours to end.
        if (HWND hwnd = FindInstanceWindow()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            UniqueHandle other(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
            SendOrvaCommand(hwnd, 2, 0, 2000);
            if (other && WaitForSingleObject(other.Get(), 10000) != WAIT_OBJECT_0)
                TerminateProcess(other.Get(), 1);
        }
        if (process.Valid() && !process.WaitForExit(10000))
            process.Terminate();
    }
    // Waits for the start's own save, so what a test writes next is not overwritten by it.
    // A smart settings file is written beside it first when given.
    HWND StartTarnwell(std::vector<uint8_t> settings = QuietSettings(),
                       const std::string& smartFile = "", LaunchOptions options = {}) {
        settings[41] = 0;
        folder.emplace(settings);
        if (!smartFile.empty() &&
            !WriteFileBytes(SmartPath(), {smartFile.begin(), smartFile.end()}))
            return nullptr;
        if (options.wineDebug.empty())
            options.wineDebug = kTraceEventLog;
        return folder->StartMonitoringInstance(process, options);
    }
    std::wstring ExeArg() const { return L" --exe " + Quoted(folder->ExePath()); }
    std::vector<uint8_t> Settings() const {
        return folder->ReadSettings().value_or(std::vector<uint8_t>{});
    }
    std::wstring SmartPath() const { return folder->SmartSettingsPath(); }
    std::string SmartFile() const {
        const auto bytes = ReadFileBytes(SmartPath()).value_or(std::vector<uint8_t>{});
        return {bytes.begin(), bytes.end()};
    }
    // How often Tarnwell has written the event-log text so far.
    size_t Logged(const std::wstring& text) const {
        return CountOf(EventLogStrings(process.Trace()), text);
    }

    std::optional<TarnwellFolder> folder;
    Process process;
};

} // namespace

TEST_F(CtlTarnwellTest, WithoutTarnwellCommandsSayItIsNotRunningAndUsageErrorsAreTwo) {
    for (const wchar_t* args :
         {L"start", L"quit", L"exit", L"tray show", L"send 4", L"ping", L"tweetdeck on",
          L"get periodic", L"launch", L"ledger", L"ledger --json", L"smart on", L"get smart"}) {
        const CtlRun run = RunCtl(args);
        ASSERT_TRUE(run.finished) << args;
        if (std::wstring(args) == L"launch") {
            EXPECT_EQ(run.exitCode, 2u) << "launch without a path is a usage error";
            continue;
        }
        EXPECT_EQ(run.exitCode, 1u) << ToUtf8(args) << "\n" << Text(run);
        EXPECT_TRUE(Has(run.err, "Tarnwell is not running")) << Text(run);
        EXPECT_TRUE(run.out.empty()) << Text(run);
    }
    const CtlRun status = RunCtl(L"status");
    EXPECT_EQ(status.exitCode, 1u);
    EXPECT_TRUE(Has(status.out, "Tarnwell is not running")) << Text(status);
    EXPECT_TRUE(Has(status.err, "--exe")) << Text(status);

    const CtlRun unknown = RunCtl(L"frobnicate");
    EXPECT_EQ(unknown.exitCode, 2u);
    EXPECT_TRUE(Has(unknown.err, "unknown command \"frobnicate\"")) << Text(unknown);
    EXPECT_TRUE(Has(unknown.err, "tarnwellctl --help")) << Text(unknown);
    EXPECT_EQ(RunCtl(L"").exitCode, 2u);

    const CtlRun help = RunCtl(L"--help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_TRUE(Has(help.out, "tray show|hide")) << Text(help);
    EXPECT_TRUE(help.err.empty());
}

TEST_F(CtlTarnwellTest, StatusAndGetReadTheFileOfAStoppedTarnwell) {
    std::vector<uint8_t> settings = QuietSettings();
    settings[1] = 5;                           // a switch byte other than 1 still counts as on
    folder.emplace(settings, L"\u03a9\u0416"); // outside the ANSI code page
    const CtlRun status = RunCtl(L"status" + ExeArg());
    EXPECT_EQ(status.exitCode, 1u) << Text(status);
    EXPECT_TRUE(Has(status.out, "Tarnwell is not running")) << Text(status);
    EXPECT_TRUE(Has(status.out, "settings: " + ToUtf8(folder->SettingsPath()) + "\n"))
        << Text(status);
    EXPECT_TRUE(Has(status.out, "  tweetdeck         on      byte 1   (byte value 5)"))
        << Text(status);
    EXPECT_TRUE(Has(status.out, "  periodic          30      byte 20")) << Text(status);
    EXPECT_TRUE(Has(status.out, "  running           on      byte 41")) << Text(status);

    const CtlRun periodic = RunCtl(L"get periodic" + ExeArg());
    EXPECT_EQ(periodic.exitCode, 0u) << Text(periodic);
    EXPECT_EQ(periodic.out, "30\n");
    EXPECT_EQ(RunCtl(L"get songbird" + ExeArg()).out, "off\n");
}

TEST_F(CtlTarnwellTest, MissingShortLongAndUnreadableSettingsFiles) {
    folder.emplace(std::nullopt);
    // Missing: reported, not invented; a persisted field starts from the zeros Tarnwell loads.
    EXPECT_TRUE(Has(RunCtl(L"status" + ExeArg()).out, "missing (Tarnwell loads every field as 0)"));
    const CtlRun get = RunCtl(L"get periodic" + ExeArg());
    EXPECT_EQ(get.exitCode, 3u);
    EXPECT_TRUE(Has(get.err, "no settings file at")) << Text(get);
    const CtlRun created = RunCtl(L"set periodic 5 --persist" + ExeArg());
    EXPECT_EQ(created.exitCode, 0u) << Text(created);
    EXPECT_TRUE(Has(created.out, "(created)")) << Text(created);
    std::vector<uint8_t> expected(kSettingsFileSize, 0);
    expected[20] = 5;
    EXPECT_EQ(Settings(), expected);

    // Short: the bytes present are kept, the rest are the zeros Tarnwell reads.
    const std::vector<uint8_t> quiet = QuietSettings();
    std::vector<uint8_t> shortFile(quiet.begin(), quiet.begin() + 22);
    ASSERT_TRUE(folder->WriteSettings(shortFile));
    const CtlRun shortStatus = RunCtl(L"status" + ExeArg());
    EXPECT_TRUE(Has(shortStatus.out, "22 bytes, not 48: the missing bytes load as 0"))
        << Text(shortStatus);
    const CtlRun shortGet = RunCtl(L"get periodic" + ExeArg());
    EXPECT_EQ(shortGet.exitCode, 0u);
    EXPECT_EQ(shortGet.out, "30\n") << "bytes 20 and 21 are there";
    EXPECT_TRUE(Has(shortGet.err, "22 bytes, not 48")) << Text(shortGet);
    ASSERT_EQ(RunCtl(L"set tweetdeck on --persist" + ExeArg()).exitCode, 0u);
    expected = shortFile;
    expected.resize(kSettingsFileSize, 0);
    expected[1] = 1;
    EXPECT_EQ(Settings(), expected);

    // Long: everything past the field, the tail included, stays.
    std::vector<uint8_t> longFile = QuietSettings();
    for (uint8_t i = 0; i < 12; ++i)
        longFile.push_back(static_cast<uint8_t>(0xE0 + i));
    ASSERT_TRUE(folder->WriteSettings(longFile));
    EXPECT_TRUE(Has(RunCtl(L"status" + ExeArg()).out,
                    "60 bytes, not 48: Tarnwell reads only the first 48"));
    ASSERT_EQ(RunCtl(L"set release-delay 2 --persist" + ExeArg()).exitCode, 0u);
    expected = longFile;
    PutInt32(expected, 16, 2);
    EXPECT_EQ(Settings(), expected);
    EXPECT_TRUE(OtherFiles(folder->Dir(), {L"tarnwell.exe", L"gZpo.dat"}).empty())
        << "a temporary file was left behind";

    // A folder where the file should be: a clear failure, nothing created.
    ASSERT_TRUE(DeleteFileW(folder->SettingsPath().c_str()));
    ASSERT_TRUE(CreateDirectoryW(folder->SettingsPath().c_str(), nullptr));
    const CtlRun unreadable = RunCtl(L"set periodic 4 --persist" + ExeArg());
    EXPECT_EQ(unreadable.exitCode, 3u) << Text(unreadable);
    EXPECT_TRUE(Has(unreadable.err, "cannot")) << Text(unreadable);
    EXPECT_EQ(RunCtl(L"get periodic" + ExeArg()).exitCode, 3u);
    RemoveDirectoryW(folder->SettingsPath().c_str());
}

TEST_F(CtlTarnwellTest, UnknownFieldsAndValuesOutOfRangeWriteNothing) {
    folder.emplace(QuietSettings());
    const std::vector<uint8_t> before = Settings();
    const struct {
        const wchar_t* args;
        const char* says;
    } cases[] = {
        {L"set periodic 0 --persist", "periodic takes whole minutes from 1 to 35791, not \"0\""},
        {L"set fourquaters 35792 --persist", "fourquaters takes whole minutes from 1 to 35791"},
        {L"set start-delay -1 --persist", "start-delay takes whole minutes from 0 to 35791"},
        {L"set tweetdeck 2 --persist", "tweetdeck takes on or off, not \"2\""},
        {L"set reserved40 256 --persist", "reserved40 takes a whole number from 0 to 255"},
        {L"set colour 1 --persist", "unknown field \"colour\""},
        {L"get colour", "unknown field \"colour\""},
        {L"set firefox off", "Add --persist"},
        {L"periodic 5x --persist", "periodic takes whole minutes"},
    };
    for (const auto& c : cases) {
        const CtlRun run = RunCtl(c.args + ExeArg());
        EXPECT_EQ(run.exitCode, 2u) << ToUtf8(c.args) << "\n" << Text(run);
        EXPECT_TRUE(Has(run.err, c.says)) << Text(run);
        EXPECT_TRUE(run.out.empty()) << Text(run);
    }
    EXPECT_EQ(Settings(), before);
    EXPECT_TRUE(OtherFiles(folder->Dir(), {L"tarnwell.exe", L"gZpo.dat"}).empty());

    // --exe naming the folder instead of the program: refused, nothing created beside it.
    const TempDir elsewhere;
    for (const wchar_t* args : {L"set periodic 5 --persist --exe ", L"init --exe "}) {
        const CtlRun run = RunCtl(args + Quoted(elsewhere.Path()));
        EXPECT_EQ(run.exitCode, 3u) << Text(run);
        EXPECT_TRUE(Has(run.err, "--exe names tarnwell.exe itself. Nothing written")) << Text(run);
    }
    EXPECT_FALSE(FileExists(elsewhere.File(L"gZpo.dat")));
    EXPECT_FALSE(FileExists(elsewhere.Path() + L"\\..\\gZpo.dat"));
}

TEST_F(CtlTarnwellTest, InitWritesStartingValuesOnlyWhereNoFileIs) {
    folder.emplace(std::nullopt);
    const CtlRun init = RunCtl(L"init" + ExeArg());
    EXPECT_EQ(init.exitCode, 0u) << Text(init);
    std::vector<uint8_t> expected(kSettingsFileSize, 0);
    expected[0] = 1;
    expected[6] = 1;
    expected[20] = 1;
    expected[24] = 3;
    EXPECT_EQ(Settings(), expected);
    ASSERT_TRUE(folder->WriteSettings(QuietSettings()));
    const CtlRun again = RunCtl(L"init" + ExeArg());
    EXPECT_EQ(again.exitCode, 0u);
    EXPECT_TRUE(Has(again.out, "exists; left as it is")) << Text(again);
    EXPECT_EQ(Settings(), QuietSettings());
}

TEST_F(CtlTarnwellTest, SettingCommandsChangeTarnwellsMemory) {
    ASSERT_TRUE(StartTarnwell());
    for (const wchar_t* args :
         {L"tweetdeck on", L"reserved2 on", L"itunes on", L"songbird on", L"idle on",
          L"start-delay 7", L"periodic 12", L"fourquaters 13", L"release-delay 2",
          L"without-firefox on", L"send 8 1", L"log off", L"log on", L"running on"}) {
        const CtlRun run = RunCtl(args);
        EXPECT_EQ(run.exitCode, 0u) << ToUtf8(args) << "\n" << Text(run);
        EXPECT_FALSE(run.out.empty()) << ToUtf8(args);
    }
    // Memory only: the file still holds what Tarnwell saved at its start.
    EXPECT_EQ(Int32At(Settings(), 20), 30);
    EXPECT_TRUE(Has(RunCtl(L"periodic 12").out, "in memory (until Tarnwell next reads"));

    // The orderly exit saves memory into the file.
    const CtlRun exit = RunCtl(L"exit");
    EXPECT_EQ(exit.exitCode, 0u) << Text(exit);
    EXPECT_TRUE(Has(exit.out, "Tarnwell has exited"));
    ASSERT_FALSE(process.IsRunning()) << "tarnwellctl exit returns once the process has ended";
    EXPECT_EQ(process.ExitCode(), 0u);
    const std::vector<uint8_t> r = Settings();
    ASSERT_EQ(r.size(), kSettingsFileSize);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 1);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(r[6], 1);
    EXPECT_EQ(Int32At(r, 8), 7);
    EXPECT_EQ(r[12], 1);
    EXPECT_EQ(Int32At(r, 16), 2);
    EXPECT_EQ(Int32At(r, 20), 12);
    EXPECT_EQ(Int32At(r, 24), 13);
    EXPECT_EQ(r[41], 0);
    const auto texts = EventLogStrings(process.Trace());
    EXPECT_EQ(CountOf(texts, L"Requirement: [ Stop ORVA ]"), 1u) << "logging was switched back on";
}

TEST_F(CtlTarnwellTest, PersistWritesTheFileAndMemoryAndFileOnlyFieldsReloadTheFile) {
    ASSERT_TRUE(StartTarnwell());
    ASSERT_TRUE(WaitUntil([&] { return Settings().size() == kSettingsFileSize; }));
    const std::vector<uint8_t> started = Settings();

    const CtlRun periodic = RunCtl(L"set periodic 17 --persist");
    EXPECT_EQ(periodic.exitCode, 0u) << Text(periodic);
    EXPECT_TRUE(Has(periodic.out, "periodic 17: in memory and in ")) << Text(periodic);
    std::vector<uint8_t> expected = started;
    PutInt32(expected, 20, 17);
    EXPECT_EQ(Settings(), expected) << "only the field's bytes change";
    // Put the old file back: what a stop saves then shows the memory had the value too.
    ASSERT_TRUE(folder->WriteSettings(started));
    ASSERT_EQ(RunCtl(L"send 300 1").exitCode, 0u);
    EXPECT_EQ(Int32At(Settings(), 20), 17);
    ASSERT_EQ(RunCtl(L"start").exitCode, 0u);
    const std::vector<uint8_t> restarted = Settings();

    // A field without a code: Tarnwell reloads the whole file, so it holds the new value,
    // and a value changed in memory only gives way to the file's.
    ASSERT_EQ(RunCtl(L"fourquaters 13").exitCode, 0u);
    const CtlRun global = RunCtl(L"set global-processes on --persist");
    EXPECT_EQ(global.exitCode, 0u) << Text(global);
    EXPECT_TRUE(Has(global.out, "Tarnwell has reloaded the file")) << Text(global);
    expected = restarted;
    expected[42] = 1;
    EXPECT_EQ(Settings(), expected);
    EXPECT_TRUE(OtherFiles(folder->Dir(), {L"tarnwell.exe", L"gZpo.dat"}).size() <= 1)
        << "at most Tarnwell's own output file";

    ASSERT_EQ(RunCtl(L"exit").exitCode, 0u);
    const std::vector<uint8_t> saved = Settings();
    EXPECT_EQ(saved[42], 1) << "the exit saved what Tarnwell held: the persisted field";
    EXPECT_EQ(Int32At(saved, 20), 17);
    EXPECT_EQ(Int32At(saved, 24), Int32At(restarted, 24)) << "the reload took the file's value";
}

TEST_F(CtlTarnwellTest, SmartModeKeysGoToTheirFileAndTarnwellTakesThemAtOnce) {
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's trace of the program";
    const std::wstring step = L"Action: [ Smart Settings ] ";
    const std::wstring badLine =
        step + L"line 2 \"smart-load = 250\": out of range 1-100, using 80";
    ASSERT_TRUE(StartTarnwell(QuietSettings(), "; mine\r\nsmart-load = 250\r\nsmart = off\r\n"));
    // The start named the line it cannot use; a reload does not name it again.
    EXPECT_TRUE(WaitUntil([&] { return Logged(badLine) == 1; })) << "named at the start";
    ASSERT_EQ(RunCtl(L"reload").exitCode, 0u);

    const CtlRun on = RunCtl(L"set smart on");
    EXPECT_EQ(on.exitCode, 0u) << Text(on);
    EXPECT_TRUE(Has(on.out, "smart on: in " + ToUtf8(SmartPath()) +
                                "; Tarnwell has reloaded its settings files"))
        << Text(on);
    EXPECT_EQ(SmartFile(), "; mine\r\nsmart-load = 250\r\nsmart = on\r\n")
        << "the switch's line alone changed";
    // What Tarnwell took, as it says when a load changes smart mode's values.
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(step +
                      L"smart = on, smart-load = 80, smart-takeback = 75, "
                      L"smart-backoff = 60" +
                      kSmartLaterKeysAtDefaults) == 1;
    }));

    const CtlRun refused = RunCtl(L"smart-load 101");
    EXPECT_EQ(refused.exitCode, 2u) << Text(refused);
    EXPECT_TRUE(Has(refused.err, "smart-load takes a whole percent from 1 to 100"))
        << Text(refused);
    const CtlRun load = RunCtl(L"smart-load 90");
    EXPECT_EQ(load.exitCode, 0u) << Text(load);
    EXPECT_EQ(SmartFile(), "; mine\r\nsmart-load = 90\r\nsmart = on\r\n");
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(step +
                      L"smart = on, smart-load = 90, smart-takeback = 75, "
                      L"smart-backoff = 60" +
                      kSmartLaterKeysAtDefaults) == 1;
    }));
    EXPECT_EQ(Logged(badLine), 1u) << "named once in the run, not at every reload";

    const CtlRun status = RunCtl(L"status");
    EXPECT_TRUE(Has(status.out, "smart:    " + ToUtf8(SmartPath()) + "\n")) << Text(status);
    EXPECT_TRUE(Has(status.out, "  smart             on      line 3\n")) << Text(status);
    EXPECT_TRUE(Has(status.out, "  smart-load        90      line 2\n")) << Text(status);
    EXPECT_TRUE(Has(status.out, "  smart-takeback    75      (default)\n")) << Text(status);
    EXPECT_EQ(RunCtl(L"get smart-load").out, "90\n");

    // A list: onto a line of its own, as Tarnwell holds it (names beyond ASCII too), taken at
    // once; one that is none is refused and writes nothing; "" empties it.
    const std::string mine = "; mine\r\nsmart-load = 90\r\nsmart = on\r\n";
    const CtlRun listed = RunCtl(L"set never-trim game.exe, jeu\u00E9.exe GAME.EXE");
    EXPECT_EQ(listed.exitCode, 0u) << Text(listed);
    EXPECT_TRUE(Has(listed.out, "never-trim game.exe, jeu\xC3\xA9.exe: in ")) << Text(listed);
    EXPECT_EQ(SmartFile(), mine + "never-trim = game.exe, jeu\xC3\xA9.exe\r\n");
    EXPECT_EQ(RunCtl(L"get never-trim").out, "game.exe, jeu\xC3\xA9.exe\n");
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(step + L"smart = on, smart-load = 90, smart-takeback = 75, smart-backoff = "
                             L"60, smart-priority = on, pause-fullscreen = on, never-trim = "
                             L"game.exe, jeu\u00E9.exe, pause-while =") == 1;
    }));
    const CtlRun path = RunCtl(L"pause-while obs64.exe \"C:\\Program Files\\obs64.exe\"");
    EXPECT_EQ(path.exitCode, 2u) << Text(path);
    EXPECT_TRUE(Has(path.err, "pause-while takes program names separated by commas: \"C:\\Program "
                              "Files\\obs64.exe\" is a path, not a program's name (obs64.exe)"))
        << Text(path);
    EXPECT_FALSE(Has(listed.err, "comma")) << Text(listed);
    // A name with blanks is one name, said on stderr in case a comma was meant.
    const CtlRun blanks = RunCtl(L"set never-trim \"a.exe b.exe\"");
    EXPECT_EQ(blanks.exitCode, 0u) << Text(blanks);
    EXPECT_TRUE(Has(blanks.err, "tarnwellctl: note: never-trim takes \"a.exe b.exe\" as one name "
                                "(a name may hold blanks); did you mean a comma?\n"))
        << Text(blanks);
    EXPECT_EQ(SmartFile(), mine + "never-trim = a.exe b.exe\r\n");
    const CtlRun emptied = RunCtl(L"set never-trim \"\"");
    EXPECT_EQ(emptied.exitCode, 0u) << Text(emptied);
    EXPECT_TRUE(Has(emptied.out, "never-trim (none): in ")) << Text(emptied);
    EXPECT_EQ(SmartFile(), mine + "never-trim =\r\n");
    EXPECT_EQ(RunCtl(L"get never-trim").out, "\n");
    EXPECT_TRUE(Has(RunCtl(L"status").out, "  never-trim        (none)  line 4\n"));
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(step +
                      L"smart = on, smart-load = 90, smart-takeback = 75, "
                      L"smart-backoff = 60" +
                      kSmartLaterKeysAtDefaults) == 2;
    }));
    const auto others =
        OtherFiles(folder->Dir(), {L"tarnwell.exe", L"gZpo.dat", L"tarnwell-smart.ini"});
    EXPECT_LE(others.size(), 1u) << "at most Tarnwell's own output file";

    // Another folder's file: the running Tarnwell, which reads its own, is not told. Were it
    // told, it would take what its own file says now, without having been asked to.
    const std::string untold = "smart-load = 90\r\nsmart = on\r\nsmart-backoff = 30\r\n";
    ASSERT_TRUE(WriteFileBytes(SmartPath(), {untold.begin(), untold.end()}));
    const TarnwellFolder elsewhere;
    const CtlRun other = RunCtl(L"smart-takeback 60 --exe " + Quoted(elsewhere.ExePath()));
    EXPECT_EQ(other.exitCode, 0u) << Text(other);
    EXPECT_TRUE(Has(other.out, "so none was told")) << Text(other);
    const auto written =
        ReadFileBytes(elsewhere.SmartSettingsPath()).value_or(std::vector<uint8_t>{});
    EXPECT_TRUE(Has({written.begin(), written.end()}, "smart-takeback = 60"));
    ASSERT_EQ(RunCtl(L"status").exitCode, 0u);
    EXPECT_EQ(Logged(step +
                     L"smart = on, smart-load = 90, smart-takeback = 75, "
                     L"smart-backoff = 30" +
                     kSmartLaterKeysAtDefaults),
              0u)
        << "the running Tarnwell reloaded for another folder's file";
    // Nor for another folder's gZpo.dat: neither a field's code (it would take the value)
    // nor a reload (it would reload its own file) goes to it, and without --persist there
    // is nothing to change.
    for (const wchar_t* args : {L"set periodic 9 --persist", L"set firefox off --persist"}) {
        const CtlRun run = RunCtl(args + std::wstring(L" --exe ") + Quoted(elsewhere.ExePath()));
        EXPECT_EQ(run.exitCode, 0u) << Text(run);
        EXPECT_TRUE(Has(run.out, "so none was told")) << Text(run);
    }
    EXPECT_EQ(Int32At(elsewhere.ReadSettings().value_or(std::vector<uint8_t>(48)), 20), 9);
    const CtlRun memoryOnly = RunCtl(L"set periodic 9 --exe " + Quoted(elsewhere.ExePath()));
    EXPECT_EQ(memoryOnly.exitCode, 1u) << Text(memoryOnly);
    EXPECT_TRUE(Has(memoryOnly.err, "nothing changed")) << Text(memoryOnly);

    // A file of the 65,536 bytes Tarnwell reads does not grow past that by an appended line.
    const std::vector<uint8_t> full(65536, '#');
    ASSERT_TRUE(WriteFileBytes(SmartPath(), full));
    const CtlRun grown = RunCtl(L"smart-takeback 50");
    EXPECT_EQ(grown.exitCode, 3u) << Text(grown);
    EXPECT_TRUE(Has(grown.err, "more than Tarnwell reads; nothing written")) << Text(grown);
    EXPECT_EQ(ReadFileBytes(SmartPath()), full);
}

TEST_F(CtlTarnwellTest, StatusReloadAndLoggingOnARunningTarnwell) {
    ASSERT_TRUE(StartTarnwell());
    const CtlRun status = RunCtl(L"status");
    EXPECT_EQ(status.exitCode, 0u) << Text(status);
    EXPECT_TRUE(
        Has(status.out, "Tarnwell is running: process " + std::to_string(process.Pid()) + ","))
        << Text(status);
    EXPECT_TRUE(Has(status.out, "program:  " + ToUtf8(folder->ExePath()) + "\n")) << Text(status);
    EXPECT_TRUE(Has(status.out, "  running           on      byte 41")) << Text(status);

    const std::vector<uint8_t> quiet = QuietSettings();
    ASSERT_TRUE(folder->WriteSettings(std::vector<uint8_t>(quiet.begin(), quiet.begin() + 20)));
    EXPECT_TRUE(Has(RunCtl(L"status").out, "20 bytes, not 48"));

    std::vector<uint8_t> changed = QuietSettings();
    changed[5] = 1;
    changed[24] = 11;
    ASSERT_TRUE(folder->WriteSettings(changed));
    const CtlRun reload = RunCtl(L"reload");
    EXPECT_EQ(reload.exitCode, 0u) << Text(reload);
    ASSERT_EQ(RunCtl(L"log off").exitCode, 0u);
    ASSERT_EQ(RunCtl(L"exit").exitCode, 0u);
    const std::vector<uint8_t> saved = Settings();
    EXPECT_EQ(saved[5], 1);
    EXPECT_EQ(Int32At(saved, 24), 11);
    EXPECT_EQ(CountOf(EventLogStrings(process.Trace()), L"Requirement: [ Stop ORVA ]"), 0u);
}

TEST_F(CtlTarnwellTest, TrayShowRestartsMonitoringThatTheRawCodeStops) {
    // The icon is looked at only where it can be told apart: under Wine, and with no icon
    // left in the taskbar by a program that was killed before it could remove its own.
    const bool seeIcon = IsRunningUnderWine() && !TrayShowsAnIcon();
    if (IsRunningUnderWine() && !seeIcon)
        std::cout << "[ NOTE     ] the taskbar already shows an icon: not checking ours\n";
    ASSERT_TRUE(StartTarnwell());
    const CtlRun raw = RunCtl(L"send 300 1");
    EXPECT_EQ(raw.exitCode, 0u) << Text(raw);
    EXPECT_EQ(raw.out, "answer 1\n");
    EXPECT_EQ(Settings()[41], 0) << "code 300 with 1 stops monitoring";
    ASSERT_EQ(RunCtl(L"start").exitCode, 0u);
    EXPECT_EQ(Settings()[41], 1);
    if (seeIcon) {
        EXPECT_TRUE(WaitUntil(TrayShowsAnIcon));
    }
    ASSERT_EQ(RunCtl(L"tray hide").exitCode, 0u);
    if (seeIcon) {
        EXPECT_TRUE(WaitUntil([] { return !TrayShowsAnIcon(); }));
    }

    const CtlRun show = RunCtl(L"tray show");
    EXPECT_EQ(show.exitCode, 0u) << Text(show);
    EXPECT_EQ(Settings()[41], 1) << "monitoring is on again";
    if (seeIcon) {
        EXPECT_TRUE(WaitUntil(TrayShowsAnIcon));
    }
    const auto texts = EventLogStrings(process.Trace());
    EXPECT_EQ(CountOf(texts, L"Requirement: [ Start ORVA ]"), 3u);
    EXPECT_EQ(CountOf(texts, L"Requirement: [ Stop ORVA ]"), 2u);

    for (const wchar_t* args : {L"ping", L"tab", L"running off", L"running on"})
        EXPECT_EQ(RunCtl(args).exitCode, 0u) << ToUtf8(args);
    const CtlRun watch = RunCtl(L"watchlist");
    EXPECT_EQ(watch.exitCode, 0u) << Text(watch);
    EXPECT_TRUE(
        WaitUntil([] { return FindWindowW(nullptr, L"Rodo Zodedud Ez Orizar ?") != nullptr; }));
    EXPECT_TRUE(process.IsRunning());
}

TEST_F(CtlTarnwellTest, QuitEndsTarnwellAtOnce) {
    ASSERT_TRUE(StartTarnwell());
    const CtlRun quit = RunCtl(L"quit");
    EXPECT_EQ(quit.exitCode, 0u) << Text(quit);
    EXPECT_TRUE(Has(quit.out, "Tarnwell has quit"));
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(CountOf(EventLogStrings(process.Trace()), L"Requirement: [ ORVA Dtor ]"), 1u);
    EXPECT_EQ(Settings()[41], 0);
    EXPECT_EQ(RunCtl(L"quit").exitCode, 1u) << "nothing left to quit";
}

namespace {
// The ledger's first release in tarnwellctl's JSON: the figures of its first process, or
// nothing.
struct LedgerFigures {
    std::string causeText, processId, before, after, later;
};
LedgerFigures FirstRelease(const std::string& json) {
    static const std::regex release(
        R"re("cause_text": "([^"]*)"[^\[]*"processes": \[\s*\{"name": "[^"]*", )re"
        R"re("process_id": (\d+), "trim_failed": \w+, "working_set_before": (\w+), )re"
        R"re("working_set_after": (\w+), "working_set_later": \w+, "later": "([^"]*)")re");
    std::smatch m;
    if (!std::regex_search(json, m, release))
        return {};
    return {m[1], m[2], m[3], m[4], m[5]};
}
} // namespace

TEST_F(CtlTarnwellTest, LaunchStartsTarnwellThatOutlivesItsFirstTimedRelease) {
    std::vector<uint8_t> settings = QuietSettings();
    settings[16] = 0; // the first timed release 15 s after the start
    folder.emplace(settings);
    // Something for that release to trim, and so to enter in the ledger Tarnwell publishes.
    const TempDir fakes;
    FakeTarget firefox = FakeTarget::Start(fakes, L"firefox.exe", L"--hidden");
    ASSERT_TRUE(firefox.Ready());
    const unsigned long long traceStart = TraceLogSize();
    CtlOptions traced;
    traced.wineDebug = kTraceEventLog;
    const CtlRun launch = RunCtl(L"launch " + Quoted(folder->ExePath()), traced);
    ASSERT_EQ(launch.exitCode, 0u) << Text(launch);
    EXPECT_TRUE(Has(launch.out, "started Tarnwell (process ")) << Text(launch);
    HWND hwnd = FindInstanceWindow();
    ASSERT_TRUE(hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    UniqueHandle tarnwell(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    ASSERT_TRUE(tarnwell);
    EXPECT_TRUE(Has(launch.out, "(process " + std::to_string(pid) + ")")) << Text(launch);
    EXPECT_EQ(Settings()[41], 1);
    // Read again before the timed release, with gZpo.dat: 15 s from the restart that launch
    // ended with.
    const std::string smartLoad = "smart-load=7";
    ASSERT_TRUE(WriteFileBytes(SmartPath(), {smartLoad.begin(), smartLoad.end()}));

    // Its first timed release reloads the file: with the icon shown the plain way, running
    // would read 0 there and Tarnwell would end.
    if (TraceAvailable()) {
        const auto released = [&] {
            return CountOf(EventLogStrings(TraceOf(pid, traceStart)),
                           L"Action: g_EventSignal_TABWait [ Tab Selected ]") > 0;
        };
        WaitUntil(
            [&] { return released() || WaitForSingleObject(tarnwell.Get(), 0) == WAIT_OBJECT_0; },
            90000);
        EXPECT_TRUE(released());
        EXPECT_EQ(WaitForSingleObject(tarnwell.Get(), 1000), WAIT_TIMEOUT)
            << "Tarnwell ended at its first timed release";
        EXPECT_EQ(CountOf(EventLogStrings(TraceOf(pid, traceStart)),
                          L"Action: [ Smart Settings ] smart = off, smart-load = 7, "
                          L"smart-takeback = 75, smart-backoff = 60" +
                              std::wstring(kSmartLaterKeysAtDefaults)),
                  1u);
    }

    // What that release gave, as the system reported it: under Wine emptying a working set
    // changes nothing, so before and after are equal there.
    LedgerFigures figures;
    WaitUntil(
        [&] {
            const CtlRun json = RunCtl(L"ledger --json");
            figures = FirstRelease(json.out);
            EXPECT_EQ(json.exitCode, 0u) << Text(json);
            EXPECT_TRUE(Has(json.out, "\"tarnwell_process_id\": " + std::to_string(pid) + ","))
                << Text(json);
            return json.exitCode != 0 || !figures.causeText.empty();
        },
        90000, 1000);
    EXPECT_EQ(figures.causeText, "15 s after start");
    EXPECT_EQ(figures.processId, std::to_string(firefox.Pid()));
    EXPECT_NE(figures.before, "null");
    EXPECT_NE(figures.after, "null");
    if (IsRunningUnderWine()) {
        EXPECT_EQ(figures.before, figures.after);
    }
    EXPECT_EQ(figures.later, "pending") << "a minute has not passed";
    const CtlRun table = RunCtl(L"ledger");
    EXPECT_EQ(table.exitCode, 0u) << Text(table);
    EXPECT_TRUE(Has(table.out, "15 s after start  firefox.exe")) << Text(table);
    EXPECT_TRUE(Has(table.out, "Since the start: 1 release, 1 process trimmed")) << Text(table);

    const CtlRun again = RunCtl(L"launch " + Quoted(folder->ExePath()));
    EXPECT_EQ(again.exitCode, 0u) << Text(again);
    EXPECT_TRUE(Has(again.out, "Tarnwell was running (process " + std::to_string(pid) + ")"))
        << Text(again);
    EXPECT_EQ(FindInstanceWindow(), hwnd);
    ASSERT_EQ(RunCtl(L"exit").exitCode, 0u);
    EXPECT_EQ(WaitForSingleObject(tarnwell.Get(), 0), WAIT_OBJECT_0);
}

namespace {
// The part of the ledger's mapping name that any program can know: Tarnwell's process id and
// creation time (kept here as companions know it).
std::wstring GuessableLedgerName(HANDLE process, DWORD pid) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return L"";
    wchar_t name[64];
    swprintf(name, 64, L"Local\\orva-ReleaseLedger-%lu-%08lX%08lX", static_cast<unsigned long>(pid),
             static_cast<unsigned long>(created.dwHighDateTime),
             static_cast<unsigned long>(created.dwLowDateTime));
    return name;
}

// The whole name, as Tarnwell hands it out on request (code 400): the guessable part and
// the two halves of its secret, high first.
std::wstring PublishedLedgerName(HWND hwnd, HANDLE process, DWORD pid) {
    const auto low = SendOrvaCommand(hwnd, 400, 0, 30000);
    const auto high = SendOrvaCommand(hwnd, 400, 1, 30000);
    if (!low || !high)
        return L"";
    wchar_t secret[20];
    swprintf(secret, 20, L"-%08lX%08lX", static_cast<unsigned long>(static_cast<uint32_t>(*high)),
             static_cast<unsigned long>(static_cast<uint32_t>(*low)));
    return GuessableLedgerName(process, pid) + secret;
}

// A forger's whole, committed, well-formed ledger that names Tarnwell's process and shows
// one release of "FORGED.exe" (the layout's offsets as companions know them).
void WriteForgedLedger(void* view, DWORD pid, HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    auto* bytes = static_cast<uint8_t*>(view);
    const auto put = [&](size_t at, auto value) { std::memcpy(bytes + at, &value, sizeof value); };
    constexpr uint64_t kMB = 1 << 20;
    put(0, uint32_t{0x474C5754}); // magic, version 2, header, capacities, release size
    put(4, uint16_t{2});
    put(6, uint16_t{96});
    put(12, uint32_t{pid});
    put(16, uint32_t{16});
    put(20, uint32_t{32});
    put(24, uint32_t{4912});
    put(28, uint32_t{1});
    put(40, int64_t{9000} * kMB); // given up since the start
    put(80, (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime);
    const size_t release = 96, line = release + 304;
    put(release, uint32_t{1});
    put(release + 6, uint16_t{1});
    put(line, uint32_t{pid});
    put(line + 4, uint32_t{3}); // read before and after
    put(line + 8, 9100 * kMB);
    put(line + 16, 100 * kMB);
    const char16_t name[] = u"FORGED.exe";
    std::memcpy(bytes + line + 48, name, sizeof name);
}

constexpr UINT kLedgerWakeMessage = WM_APP + 1003;

// What the object's access list lets anyone write, or "none". The owner's implicit right to
// rewrite the list is taken away by an entry for the owner's rights (which Wine does not
// apply, so the entry is looked for rather than tried).
std::string WritesGrantedBy(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return "unreadable";
    std::string granted;
    bool ownerRightsLimited = false;
    SID_IDENTIFIER_AUTHORITY creator = SECURITY_CREATOR_SID_AUTHORITY;
    PSID ownerRights = nullptr;
    AllocateAndInitializeSid(&creator, 1, 4, 0, 0, 0, 0, 0, 0, 0, &ownerRights);
    constexpr ACCESS_MASK kWrites = GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE |
                                    SECTION_MAP_WRITE | SECTION_EXTEND_SIZE;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        if (ace->Mask & kWrites)
            granted += "mask " + std::to_string(ace->Mask) + " ";
        if (ownerRights && EqualSid(&ace->SidStart, ownerRights))
            ownerRightsLimited = true;
    }
    FreeSid(ownerRights);
    LocalFree(descriptor);
    if (!dacl)
        return "everything (no list)";
    if (!ownerRightsLimited)
        granted += "the owner's implicit WRITE_DAC";
    return granted.empty() ? "none" : granted;
}
} // namespace

TEST_F(CtlTarnwellTest, TheLedgerIsReadOnlyToOthersAndADeadTarnwellsIsNeverShownAsLive) {
    HWND hwnd = StartTarnwell();
    ASSERT_TRUE(hwnd);
    const std::string pid = std::to_string(process.Pid());
    const std::wstring name = PublishedLedgerName(hwnd, process.Handle(), process.Pid());
    // Others may read it; nobody may write it or change who may.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str()), nullptr);
    const UniqueHandle held(OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, name.c_str()));
    ASSERT_TRUE(held) << "error " << GetLastError();
    EXPECT_EQ(WritesGrantedBy(held.Get()), "none");
    // A wake-up from anyone, with anything in it, only makes Tarnwell look at its own ledger.
    // Sent, not posted: the reads below come after Tarnwell has handled each.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(SendWithTimeout(hwnd, kLedgerWakeMessage, 0xFFFF0000u + i, -1, 30000));
    const CtlRun live = RunCtl(L"ledger");
    EXPECT_EQ(live.exitCode, 0u) << Text(live);
    EXPECT_TRUE(Has(live.out, "Release ledger of Tarnwell (process " + pid + ")")) << Text(live);

    // This test keeps the mapping open past its writer's end: what it holds is not live.
    ASSERT_EQ(RunCtl(L"exit").exitCode, 0u);
    ASSERT_TRUE(process.WaitForExit(10000));
    const CtlRun dead = RunCtl(L"ledger");
    EXPECT_EQ(dead.exitCode, 1u) << Text(dead);
    EXPECT_TRUE(Has(dead.err, "Tarnwell is not running")) << Text(dead);

    // Nor does it keep the next Tarnwell from publishing its own.
    ASSERT_TRUE(StartTarnwell());
    const CtlRun next = RunCtl(L"ledger --json");
    EXPECT_EQ(next.exitCode, 0u) << Text(next);
    EXPECT_TRUE(Has(next.out, "\"tarnwell_process_id\": " + std::to_string(process.Pid()) + ","))
        << Text(next);
}

// Another program that makes a mapping under every part of the ledger's name it can know,
// before Tarnwell starts: never shown, and Tarnwell still publishes its own.
TEST_F(CtlTarnwellTest, AMappingMadeFirstByAnotherProgramIsNeverShownAsTarnwellsLedger) {
    struct Squatter {
        DWORD protection;
        DWORD bytes;
        bool forged;
        const char* what;
    };
    const Squatter squatters[] = {
        {PAGE_READWRITE | SEC_RESERVE, 1u << 20, false, "reserved but not committed"},
        {PAGE_READWRITE, 4096, false, "smaller than a ledger"},
        {PAGE_READWRITE, 96 + 16 * 4912, true, "a forged ledger naming Tarnwell's process"},
    };
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.what);
        UniqueHandle taken;
        LaunchOptions options;
        options.beforeResume = [&](HANDLE started, DWORD startedPid) {
            taken.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, squatter.protection, 0,
                                           squatter.bytes,
                                           GuessableLedgerName(started, startedPid).c_str()));
            if (!taken || !squatter.forged)
                return;
            if (void* view = MapViewOfFile(taken.Get(), FILE_MAP_WRITE, 0, 0, 0)) {
                WriteForgedLedger(view, startedPid, started);
                UnmapViewOfFile(view);
            }
        };
        HWND hwnd = StartTarnwell(QuietSettings(), "", options);
        ASSERT_TRUE(hwnd);
        ASSERT_TRUE(taken);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(SendWithTimeout(hwnd, kLedgerWakeMessage, 0, 0, 30000));
        const CtlRun read = RunCtl(L"ledger");
        EXPECT_EQ(read.exitCode, 0u) << Text(read);
        EXPECT_TRUE(Has(read.out, "Release ledger of Tarnwell (process " +
                                      std::to_string(process.Pid()) + ")"))
            << Text(read);
        EXPECT_FALSE(Has(read.out, "FORGED")) << Text(read);
        if (TraceAvailable()) {
            EXPECT_EQ(CountOf(EventLogStrings(process.Trace()),
                              L"Action: [ Release Ledger Kept Private ]"),
                      0u);
        }
        ASSERT_EQ(RunCtl(L"exit").exitCode, 0u);
        ASSERT_TRUE(process.WaitForExit(10000));
    }
}

namespace {
// In tarnwellctl's JSON, the latest release of a cause: its text, or empty.
std::string LatestReleaseOf(const std::string& json, const std::string& cause) {
    const std::string key = "\"cause\": \"" + cause + "\"";
    const size_t at = json.rfind(key);
    if (at == std::string::npos)
        return "";
    const size_t begin = json.rfind("{\"serial\"", at);
    const size_t end = json.find("\n      ]}", at);
    return json.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// What a release decided about process pid: "trimmed", "skipped: <reason>" (in a plan
// "would trim", "would skip: <reason>"), or "" when it has no line for it.
std::string DecisionFor(const std::string& release, DWORD pid) {
    const size_t at = release.find("\"process_id\": " + std::to_string(pid) + ",");
    if (at == std::string::npos)
        return "";
    const size_t end = release.find('}', at);
    const std::string line = release.substr(at, end - at);
    std::smatch m;
    static const std::regex decision(R"re("decision": "([\w ]+)", "reason": (null|"([^"]*)"))re");
    if (!std::regex_search(line, m, decision))
        return "?";
    return m[2] == "null" ? m[1].str() : m[1].str() + ": " + m[3].str();
}
} // namespace

// Smart mode in the real program: Firefox's processes started with Firefox's command lines
// and priority classes, the browser's window in the foreground, TweetDeck enabled without the
// tray icon; memory short first by smart-load, then by the system's low-memory notification
// (which the test sets), which a start does not answer again.
TEST_F(CtlTarnwellTest, SmartModeTrimsOnlyIdleBackgroundTabsWhenMemoryIsShort) {
    if (!TraceAvailable())
        GTEST_SKIP() << "needs Wine's trace of the program";
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    if (memory.dwMemoryLoad < 1)
        GTEST_SKIP() << "a memory load of 0 % never reaches the least smart-load";
    const TempDir fakes;
    FakeTarget browser = FakeTarget::Start(fakes, L"firefox.exe", L"--foreground");
    const std::wstring child = L"-childID 2 -isForBrowser -prefsLen 31000 -parentBuildID 20261130 ";
    FakeTarget idleTab =
        FakeTarget::StartFirefoxChild(fakes, child + L"4120 12 tab", L"--priority idle");
    FakeTarget activeTab =
        FakeTarget::StartFirefoxChild(fakes, child + L"4120 13 tab", L"--priority normal");
    FakeTarget mediaTab =
        FakeTarget::StartFirefoxChild(fakes, child + L"4120 14 tab", L"--priority below");
    FakeTarget gpu = FakeTarget::StartFirefoxChild(fakes, L"-prefsLen 31000 4120 15 gpu");
    FakeTarget tweetDeck = FakeTarget::Start(fakes, L"TweetDeck.exe", L"--hidden");
    ASSERT_TRUE(browser.Ready() && idleTab.Ready() && activeTab.Ready() && mediaTab.Ready() &&
                gpu.Ready() && tweetDeck.Ready());

    // The start's release half a second after the start finds memory plentiful; the one
    // 15 s after the start finds it short by smart-load. Meanwhile the browser takes the
    // foreground back from the starting program. No other timer for 30 minutes.
    std::vector<uint8_t> settings = QuietSettings();
    PutInt32(settings, 8, 0);
    PutInt32(settings, 16, 0);
    settings[1] = 1; // TweetDeck: released only while the icon is shown, or when memory is low
    LaunchOptions traced;
    traced.wineDebug = kTraceEventLogAndRelay;
    ASSERT_TRUE(StartTarnwell(settings, "smart = on\r\nsmart-load = 100\r\n", traced));
    ASSERT_TRUE(WaitUntil([&] { return Has(RunCtl(L"ledger").out, "nothing trimmed"); }))
        << "the start's release";
    // The starting program may have taken the foreground meanwhile.
    ASSERT_TRUE(WaitUntil(
        [&] { return browser.Command(FakeCommand::TakeForeground) == std::optional<LRESULT>(1); },
        10000, 200))
        << "the browser's window holds the foreground";
    ASSERT_EQ(RunCtl(L"smart-load 1").exitCode, 0u);
    const auto trimmed = [&] { return TrimmedPids(process.Trace(), process.Pid()); };
    const auto count = [&](DWORD pid) {
        const auto pids = trimmed();
        return std::count(pids.begin(), pids.end(), pid);
    };
    ASSERT_TRUE(WaitUntil([&] { return count(idleTab.Pid()) == 1; }, 60000))
        << "the release 15 s after the start did not trim the background tab";
    const CtlRun plenty = RunCtl(L"ledger --json");
    EXPECT_TRUE(Has(LatestReleaseOf(plenty.out, "start"), "\"nothing_trimmed_no_pressure\": true"))
        << Text(plenty);
    const auto decisions = [&](const std::string& cause) {
        const CtlRun json = RunCtl(L"ledger --json");
        const std::string release = LatestReleaseOf(json.out, cause);
        std::vector<std::string> out;
        for (const FakeTarget* fake : {&browser, &idleTab, &activeTab, &mediaTab, &gpu})
            out.push_back(DecisionFor(release, fake->Pid()));
        return out;
    };
    const std::vector<std::string> expected = {"skipped: foreground", "trimmed",
                                               "skipped: active tab", "skipped: media",
                                               "skipped: helper process"};
    EXPECT_EQ(decisions("after start"), expected) << "memory short by smart-load";
    for (const FakeTarget* fake : {&browser, &activeTab, &mediaTab, &gpu})
        EXPECT_EQ(count(fake->Pid()), 0);

    const auto releasesOf = [&](const std::string& cause) {
        const std::string json = RunCtl(L"ledger --json").out;
        const std::string key = "\"cause\": \"" + cause + "\"";
        size_t n = 0;
        for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
            ++n;
        return n;
    };

    // Memory plentiful by smart-load; the system's notification makes it short: one release
    // of every enabled target, the tray icon hidden. What the timed one trimmed less than
    // half a minute before (as a rule, here) is not trimmed again.
    ASSERT_EQ(RunCtl(L"smart-load 100").exitCode, 0u);
    LowMemorySignal notification;
    ASSERT_TRUE(notification.Set());
    EXPECT_TRUE(WaitUntil([&] { return releasesOf("low memory") == 1; }, 30000))
        << "no release answered the low-memory notification";
    std::vector<std::string> lowMemory = decisions("low memory");
    ASSERT_EQ(lowMemory.size(), expected.size());
    const bool idleTabAgain = lowMemory[1] == "trimmed";
    if (!idleTabAgain) {
        EXPECT_EQ(lowMemory[1], "skipped: trimmed moments ago");
    }
    lowMemory[1] = expected[1];
    EXPECT_EQ(lowMemory, expected);
    EXPECT_EQ(
        DecisionFor(LatestReleaseOf(RunCtl(L"ledger --json").out, "low memory"), tweetDeck.Pid()),
        "trimmed");
    // It stays signalled: the next release waits a minute, a start of monitoring included.
    PumpFor(3000);
    EXPECT_EQ(count(idleTab.Pid()), idleTabAgain ? 2 : 1);
    const size_t starts = releasesOf("start");
    ASSERT_EQ(RunCtl(L"start").exitCode, 0u);
    ASSERT_TRUE(WaitUntil([&] { return releasesOf("start") == starts + 1; }, 30000))
        << "the start's own release";
    PumpFor(2000);
    EXPECT_EQ(releasesOf("low memory"), 1u) << "the start let a second low-memory release through";
    const CtlRun table = RunCtl(L"ledger");
    EXPECT_TRUE(Has(table.out, "skipped: active tab")) << Text(table);
    EXPECT_TRUE(Has(table.out, "low-memory notification signalled")) << Text(table);

    // smart-priority is on (its default), and Wine refuses memory priorities: said once, in
    // the event log, the ledger's header and status, and every trim above is the one the
    // program makes with the key off. A tab switch changes nothing of that.
    ASSERT_TRUE(browser.Command(FakeCommand::RaiseNameChange).has_value());
    PumpFor(3000);
    EXPECT_EQ(CountOf(EventLogStrings(process.Trace()), L"Action: [ Memory Priority Not Available ]"),
              1u);
    const CtlRun status = RunCtl(L"status");
    EXPECT_TRUE(Has(status.out, "memory priority: not available on this system")) << Text(status);
    EXPECT_TRUE(Has(table.out, "memory priority: not available on this system")) << Text(table);
    const CtlRun json = RunCtl(L"ledger --json");
    EXPECT_TRUE(Has(json.out, "\"memory_priority_available\": false")) << Text(json);
    EXPECT_FALSE(Has(json.out, "\"memory priority")) << "nothing lowered or restored";
    EXPECT_FALSE(Has(json.out, "\"cause\": \"memory priority\"")) << Text(json);
}

TEST_F(CtlTarnwellTest, LaunchReportsWhatCannotBeStarted) {
    const TempDir dir;
    const CtlRun missing = RunCtl(L"launch " + Quoted(dir.File(L"tarnwell.exe")));
    EXPECT_EQ(missing.exitCode, 3u);
    EXPECT_TRUE(Has(missing.err, "no program at")) << Text(missing);

    ASSERT_TRUE(WriteFileBytes(dir.File(L"broken.exe"),
                               {'n', 'o', 't', ' ', 'a', 'n', ' ', 'e', 'x', 'e'}));
    const CtlRun broken = RunCtl(L"launch " + Quoted(dir.File(L"broken.exe")));
    EXPECT_EQ(broken.exitCode, 3u);
    EXPECT_TRUE(Has(broken.err, "cannot start")) << Text(broken);

    // A program that ends without a window: what a Tarnwell that gives up at once looks like.
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring quick = std::wstring(system) + L"\\hostname.exe";
    if (FileExists(quick)) {
        const CtlRun ended = RunCtl(L"launch " + Quoted(quick));
        EXPECT_EQ(ended.exitCode, 3u) << Text(ended);
        EXPECT_TRUE(Has(ended.err, "Tarnwell ended right after its start")) << Text(ended);
        EXPECT_TRUE(Has(ended.err, "set without-firefox on --persist")) << Text(ended);
    }
}

namespace {
// A program of any name: the fake target copied into dir under that name (its windows are
// those of a program Tarnwell knows nothing of).
FakeTarget StartProgramAs(const TempDir& dir, const std::wstring& exeName,
                          const std::wstring& args = L"--hidden") {
    CopyFileW((FakesDir() + L"\\fake_target.exe").c_str(), dir.File(exeName).c_str(), FALSE);
    return FakeTarget::Start(dir, exeName, args, dir.Path());
}

// SendMessageTimeoutW calls of the program to any window of the fakes.
size_t SendsToFakes(const Process& tarnwell, const std::vector<const FakeTarget*>& fakes) {
    std::vector<uint32_t> windows;
    for (const FakeTarget* fake : fakes)
        for (const char* role : {"main", "frame", "content", "placeholder", "slider"})
            if (HWND window = fake->Window(role))
                windows.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
    size_t sends = 0;
    for (const RelayCall& call : RelayCalls(tarnwell.Trace(), "SendMessageTimeoutW"))
        sends += !call.args.empty() &&
                 std::find(windows.begin(), windows.end(), call.args[0]) != windows.end();
    return sends;
}

size_t CountOfCause(const std::string& json, const std::string& cause) {
    const std::string key = "\"cause\": \"" + cause + "\"";
    size_t n = 0;
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        ++n;
    return n;
}

// Start delay 0: a start of monitoring releases half a second later (cause "start"), what
// these tests use to ask for a release; every other timer far away.
std::vector<uint8_t> ReleaseAtEachStart(bool globalProcesses = false) {
    std::vector<uint8_t> settings = QuietSettings();
    PutInt32(settings, 8, 0);
    PutInt32(settings, 16, 1000);
    settings[42] = globalProcesses ? 1 : 0;
    return settings;
}

class PauseAndPlanTest : public CtlTarnwellTest {
protected:
    void SetUp() override {
        CtlTarnwellTest::SetUp();
        if (!TraceAvailable())
            GTEST_SKIP() << "needs Wine's trace of the program";
    }
    // One more release of cause "start" (code 1 with 2), entered: its JSON.
    std::string ReleaseNow() {
        const size_t before = CountOfCause(RunCtl(L"ledger --json").out, "start");
        EXPECT_EQ(RunCtl(L"start").exitCode, 0u);
        std::string json;
        EXPECT_TRUE(WaitUntil(
            [&] {
                json = RunCtl(L"ledger --json").out;
                return CountOfCause(json, "start") == before + 1;
            },
            30000, 200))
            << "the start's release";
        return LatestReleaseOf(json, "start");
    }
    size_t Trims() const { return TrimmedPids(process.Trace(), process.Pid()).size(); }
    bool WriteSmartFile(const std::string& text) const {
        return WriteFileBytes(SmartPath(), {text.begin(), text.end()}) &&
               RunCtl(L"reload").exitCode == 0;
    }
};
} // namespace

// A borderless window of the screen's size in front pauses every release of smart mode:
// nothing emptied, nothing sent, each process entered as left alone for it, the game named;
// a plan says so beforehand. Once the game has gone, releases go on.
TEST_F(PauseAndPlanTest, AFullScreenProgramInFrontPausesReleases) {
    const TempDir fakes;
    FakeTarget browser = FakeTarget::Start(fakes, L"firefox.exe");
    FakeTarget tab = FakeTarget::StartFirefoxChild(fakes, L"-childID 2 -isForBrowser 4120 12 tab",
                                                   L"--priority idle");
    ASSERT_TRUE(browser.Ready() && tab.Ready());
    LaunchOptions traced;
    traced.wineDebug = kTraceEventLogAndRelay;
    ASSERT_TRUE(StartTarnwell(ReleaseAtEachStart(), "smart = on\r\nsmart-load = 1\r\n", traced));
    ASSERT_TRUE(WaitUntil([&] { return CountOfCause(RunCtl(L"ledger --json").out, "start") == 1; }))
        << "the start's own release";
    FakeTarget game = StartProgramAs(fakes, L"game.exe", L"--fullscreen");
    ASSERT_TRUE(game.Ready());
    ASSERT_TRUE(WaitUntil(
        [&] { return game.Command(FakeCommand::TakeForeground) == std::optional<LRESULT>(1); },
        10000, 200))
        << "the game's window holds the foreground";
    const std::string pause = "\"paused\": {\"rule\": \"full-screen\", \"program\": \"game.exe\", "
                              "\"process_id\": " + std::to_string(game.Pid());
    const size_t trims = Trims();
    const size_t sends = SendsToFakes(process, {&browser, &tab});

    const CtlRun plan = RunCtl(L"plan --json");
    EXPECT_EQ(plan.exitCode, 0u) << Text(plan);
    EXPECT_TRUE(Has(plan.out, pause)) << Text(plan);
    EXPECT_EQ(DecisionFor(plan.out, tab.Pid()),
              "would skip: paused: a full-screen program in front (game.exe)");
    const std::string paused = ReleaseNow();
    EXPECT_TRUE(Has(paused, pause)) << paused;
    for (const FakeTarget* fake : {&browser, &tab})
        EXPECT_EQ(DecisionFor(paused, fake->Pid()),
                  "skipped: paused: a full-screen program in front (game.exe)");
    EXPECT_EQ(Trims(), trims) << "a trim while the game was in front";
    EXPECT_EQ(SendsToFakes(process, {&browser, &tab}), sends) << "a message while it was";
    const CtlRun table = RunCtl(L"ledger");
    EXPECT_TRUE(Has(table.out, "nothing trimmed: paused: a full-screen program in front (game.exe)"))
        << Text(table);

    game.Proc().Terminate();
    ASSERT_TRUE(game.Proc().WaitForExit());
    const std::string after = ReleaseNow();
    EXPECT_TRUE(Has(after, "\"paused\": null")) << after;
}

// The lists without smart mode: a program on never-trim is left alone by its target's release
// and by the global pass, which trims the others; while a program of pause-while runs, no
// release trims or sends anything.
TEST_F(PauseAndPlanTest, TheListsHoldWithoutSmartMode) {
    const TempDir fakes;
    FakeTarget browser = FakeTarget::Start(fakes, L"firefox.exe");
    FakeTarget tweetDeck = FakeTarget::Start(fakes, L"TweetDeck.exe", L"--hidden");
    FakeTarget other = StartProgramAs(fakes, L"other.exe");
    ASSERT_TRUE(browser.Ready() && tweetDeck.Ready() && other.Ready());
    LaunchOptions traced;
    traced.wineDebug = kTraceEventLogAndRelay;
    ASSERT_TRUE(StartTarnwell(ReleaseAtEachStart(true), "never-trim = FIREFOX.exe, tweetdeck.EXE\r\n",
                              traced));
    ASSERT_TRUE(WaitUntil([&] { return CountOfCause(RunCtl(L"ledger --json").out, "start") == 1; }))
        << "the start's own release";
    const auto trimmed = [&](DWORD pid) {
        const auto pids = TrimmedPids(process.Trace(), process.Pid());
        return std::count(pids.begin(), pids.end(), pid);
    };
    const std::string listed = ReleaseNow();
    EXPECT_EQ(DecisionFor(listed, browser.Pid()), "skipped: on the never-trim list") << listed;
    EXPECT_EQ(trimmed(browser.Pid()), 0);
    EXPECT_EQ(trimmed(tweetDeck.Pid()), 0) << "by the global pass";
    EXPECT_GE(trimmed(other.Pid()), 1) << "the global pass trims the others";
    EXPECT_EQ(SendsToFakes(process, {&browser, &tweetDeck}), 0u);
    std::smatch global;
    ASSERT_TRUE(std::regex_search(listed, global,
                                  std::regex(R"re("trimmed": (\d+), .*"skipped": (\d+)\})re")))
        << listed;
    EXPECT_GT(std::stoi(global[1]), 0);
    EXPECT_GE(std::stoi(global[2]), 2) << "firefox.exe and TweetDeck.exe in its count";

    FakeTarget game = StartProgramAs(fakes, L"Game.exe");
    ASSERT_TRUE(game.Ready());
    ASSERT_TRUE(WriteSmartFile("pause-while = notepad.exe; game.exe\r\n"));
    const size_t trims = Trims();
    const std::string paused = ReleaseNow();
    EXPECT_TRUE(Has(paused, "\"paused\": {\"rule\": \"pause-while\", \"program\": \"Game.exe\""))
        << paused;
    EXPECT_EQ(DecisionFor(paused, browser.Pid()), "skipped: paused: Game.exe is running");
    EXPECT_EQ(Trims(), trims) << "a trim while Game.exe ran";
    EXPECT_EQ(SendsToFakes(process, {&browser, &tweetDeck}), 0u);
}

// tarnwellctl plan says what the next release then does, process by process, and trims,
// sends and changes nothing meanwhile: the release after it decides alike (no process
// counted as trimmed moments ago by the plan).
TEST_F(PauseAndPlanTest, APlanSaysWhatTheNextReleaseDoes) {
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    if (memory.dwMemoryLoad < 1)
        GTEST_SKIP() << "a memory load of 0 % never reaches the least smart-load";
    const TempDir fakes;
    FakeTarget browser = FakeTarget::Start(fakes, L"firefox.exe");
    const std::wstring child = L"-childID 2 -isForBrowser -prefsLen 31000 ";
    FakeTarget idleTab =
        FakeTarget::StartFirefoxChild(fakes, child + L"4120 12 tab", L"--priority idle");
    FakeTarget activeTab =
        FakeTarget::StartFirefoxChild(fakes, child + L"4120 13 tab", L"--priority normal");
    FakeTarget gpu = FakeTarget::StartFirefoxChild(fakes, L"-prefsLen 31000 4120 15 gpu");
    ASSERT_TRUE(browser.Ready() && idleTab.Ready() && activeTab.Ready() && gpu.Ready());
    const std::vector<const FakeTarget*> all = {&browser, &idleTab, &activeTab, &gpu};
    LaunchOptions traced;
    traced.wineDebug = kTraceEventLogAndRelay;
    // Memory plentiful for the start's own release: nothing trimmed before the plan.
    ASSERT_TRUE(StartTarnwell(ReleaseAtEachStart(), "smart = on\r\nsmart-load = 100\r\n", traced));
    ASSERT_TRUE(WaitUntil([&] { return CountOfCause(RunCtl(L"ledger --json").out, "start") == 1; }));
    ASSERT_EQ(RunCtl(L"smart-load 1").exitCode, 0u);
    const size_t trims = Trims();
    const size_t sends = SendsToFakes(process, all);

    const CtlRun json = RunCtl(L"plan --json");
    ASSERT_EQ(json.exitCode, 0u) << Text(json);
    const CtlRun table = RunCtl(L"plan");
    EXPECT_EQ(table.exitCode, 0u) << Text(table);
    EXPECT_TRUE(Has(table.out, "Nothing was trimmed, sent or changed.")) << Text(table);
    EXPECT_TRUE(Has(table.out, "would skip: active tab")) << Text(table);
    EXPECT_TRUE(Has(json.out, "\"cause\": \"plan\"")) << Text(json);
    EXPECT_EQ(Trims(), trims) << "a plan trimmed";
    EXPECT_EQ(SendsToFakes(process, all), sends) << "a plan sent a message";
    std::vector<std::string> planned, done;
    for (const FakeTarget* fake : all)
        planned.push_back(DecisionFor(json.out, fake->Pid()));
    EXPECT_EQ(planned[1], "would trim") << json.out;
    EXPECT_EQ(planned[2], "would skip: active tab") << json.out;
    EXPECT_EQ(planned[3], "would skip: helper process") << json.out;

    const std::string release = ReleaseNow();
    for (const FakeTarget* fake : all)
        done.push_back(DecisionFor(release, fake->Pid()));
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ("would " + (done[i] == "trimmed" ? std::string("trim")
                                                   : "skip" + done[i].substr(7)),
                  planned[i])
            << i << ": " << release;
    EXPECT_GE(Trims(), trims + 1) << "the release trims what the plan said it would";
    const CtlRun ledger = RunCtl(L"ledger");
    EXPECT_TRUE(Has(ledger.out, "(and 2 plans)")) << Text(ledger);
}

TEST_F(CtlTarnwellTest, OptionsAPolicySetsAreRefusedWithExitCodeFourAndShownAsThePolicys) {
    const PolicyValues policy;
    folder.emplace(QuietSettings()); // PeriodicRAM 30 minutes
    ASSERT_TRUE(policy.SetDword(PolicyValues::User, L"PeriodicMinutes", 10));
    ASSERT_TRUE(policy.SetDword(PolicyValues::Machine, L"PeriodicMinutes", 12));
    ASSERT_TRUE(policy.SetDword(PolicyValues::Machine, L"SmartMode", 1));
    ASSERT_TRUE(policy.SetDword(PolicyValues::User, L"EventLogging", 0));
    ASSERT_TRUE(policy.SetDword(PolicyValues::User, L"SmartLoadPercent", 250)); // out of range
    ASSERT_TRUE(policy.SetText(PolicyValues::User, L"PauseWhilePrograms", L"game.exe,GAME.EXE"));
    const std::string key = "\\Software\\Policies\\Tarnwell\\";

    const CtlRun periodic = RunCtl(L"get periodic" + ExeArg());
    EXPECT_EQ(periodic.exitCode, 0u) << Text(periodic);
    EXPECT_EQ(periodic.out, "12\n") << "the machine's value over the user's and the file's";
    EXPECT_TRUE(Has(periodic.err, "source: set by your administrator's policy, HKLM" + key +
                                      "PeriodicMinutes = 12 (the file says 30)"))
        << Text(periodic);
    EXPECT_EQ(RunCtl(L"get smart" + ExeArg()).out, "on\n");
    EXPECT_EQ(RunCtl(L"get pause-while" + ExeArg()).out, "game.exe\n");
    const CtlRun load = RunCtl(L"get smart-load" + ExeArg());
    EXPECT_EQ(load.out, "80\n") << "a value out of range is no policy";
    EXPECT_TRUE(Has(load.err, "source: the default")) << Text(load);

    const CtlRun status = RunCtl(L"status" + ExeArg());
    for (const std::string& line : std::vector<std::string>{
             "policy:   HKLM and HKCU\\Software\\Policies\\Tarnwell\n",
          "  PeriodicMinutes         12      HKLM\n", "  EventLogging            off     HKCU\n",
          "  HKCU" + key + "SmartLoadPercent = 250: out of range 1-100, ignored\n",
          "  periodic          12      policy   HKLM" + key + "PeriodicMinutes (file: 30)\n",
          "  smart             on      policy   HKLM" + key + "SmartMode (file: off, default)\n",
          "  pause-while       game.exe policy   HKCU" + key +
              "PauseWhilePrograms (file: (none), default)\n",
          "  fourquaters       30      byte 24\n"})
        EXPECT_TRUE(Has(status.out, line)) << line << "\n" << Text(status);

    // Nothing is written or sent: the files keep the user's own values.
    const std::vector<uint8_t> before = Settings();
    for (const wchar_t* refused : {L"set periodic 5 --persist", L"periodic 5 --persist",
                                   L"set smart off", L"smart off", L"pause-while mine.exe",
                                   L"log off"}) {
        // log has no --exe: it goes to a running Tarnwell, and none runs.
        const CtlRun run =
            RunCtl(std::wstring(refused) + (wcsncmp(refused, L"log", 3) ? ExeArg() : L""));
        EXPECT_EQ(run.exitCode, 4u) << ToUtf8(refused) << "\n" << Text(run);
        EXPECT_TRUE(Has(run.err, "nothing changed")) << ToUtf8(refused) << "\n" << Text(run);
    }
    EXPECT_EQ(Settings(), before);
    EXPECT_FALSE(ReadFileBytes(SmartPath())) << "no smart file was made";
    EXPECT_EQ(RunCtl(L"set smart-load 90" + ExeArg()).exitCode, 0u) << "the policy ignores 250";
    EXPECT_TRUE(Has(SmartFile(), "smart-load = 90"));

    // Once the policy is gone, the files' values are in force again.
    PolicyValues::RemoveAll();
    const CtlRun back = RunCtl(L"get periodic" + ExeArg());
    EXPECT_EQ(back.out, "30\n") << Text(back);
    EXPECT_TRUE(Has(back.err, "source: " + ToUtf8(folder->SettingsPath()))) << Text(back);
    EXPECT_TRUE(Has(RunCtl(L"status" + ExeArg()).out,
                    "policy:   HKLM and HKCU\\Software\\Policies\\Tarnwell: none set\n"));
}
