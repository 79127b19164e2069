// Texts from outside at their limits, through the real program: drive-root file names of
// lengths up to the longest the system allows (255 characters), full of '%' conversions, reach the
// watch list verbatim (the entry is the drive root and the name, at most 260 characters)
// up to the 250 characters one change record can carry in the watcher's buffer, and
// overflow as the bare drive root beyond;
// window titles of thousands of characters are read to their first 1,023 by the searches
// (a title word within them is found, one beyond is not) and break nothing.
#include "robust_support.h"
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace harness;
using namespace robust;

namespace {

constexpr size_t kLongestName = 255; // a file name component, on Windows and under Wine
constexpr size_t kLongestEntry = 260;
// The longest name one change record can carry in the watcher's 512-byte buffer (a
// 12-byte header, then two bytes a character).
constexpr size_t kLongestReportedName = (512 - 12) / 2;

// A name of `length` characters that a formatter would act on, unique to this run.
std::wstring PercentName(size_t length, unsigned run) {
    static const wchar_t pattern[] = L"%s%n%d%%x%ls%08X%-9c%p ab";
    std::wstring name = L"tw" + std::to_wstring(run % 1000) + L"-";
    for (size_t i = 0; name.size() < length; ++i)
        name += pattern[i % (sizeof pattern / sizeof pattern[0] - 1)];
    name.resize(length);
    // The file system drops a trailing blank or dot from a name.
    if (name.back() == L' ' || name.back() == L'.')
        name.back() = L'z';
    return name;
}

// The lengths tried: every short one, each side of every power of two a buffer or a
// formatter might be sized by, and every length from just below the longest name a change
// record carries to one past the longest the system allows. A name cut or mangled from some
// length on shows at the next length tried above it; the lengths between add nothing.
std::vector<size_t> LengthsToTry() {
    std::vector<size_t> lengths;
    for (size_t length = 4; length <= 17; ++length)
        lengths.push_back(length);
    for (size_t edge : {32, 64, 128})
        for (size_t length = edge - 1; length <= edge + 1; ++length)
            lengths.push_back(length);
    lengths.push_back(200);
    for (size_t length = kLongestReportedName - 8; length <= kLongestName + 1; ++length)
        lengths.push_back(length);
    return lengths;
}

using TextInputsRobustTest = RobustTest;

} // namespace

TEST_F(TextInputsRobustTest, DriveRootNamesUpToTheLongestReachTheWatchListVerbatim) {
    Settings settings;
    settings.startDelayMinutes = 0; // the watcher reads changes half a second after the start
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings));
    PumpFor(1500);
    ASSERT_EQ(Command(kCodeTray, kOpenWatchList), std::optional<LRESULT>(1));
    HWND watchList = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (watchList = FindWatchList()) != nullptr; }));

    const unsigned run = ::GetCurrentProcessId();
    size_t seen = 0, longest = 0;
    for (size_t length : LengthsToTry()) {
        const std::wstring name = PercentName(length, run);
        const std::wstring path = L"C:\\" + name;
        // Created and left alone until listed: a change between two reads is not reported,
        // and a creation and a deletion in one batch of long names overflow the watcher's
        // 512-byte buffer. Written to again now and then, in case the read missed it.
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (length > kLongestName) {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << "a name of " << length << " characters";
            if (file != INVALID_HANDLE_VALUE) {
                ::CloseHandle(file);
                ::DeleteFileW(path.c_str());
            }
            continue;
        }
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create a name of " << length;
        int writes = 0;
        const bool listed = WaitUntil(
            [&] {
                for (const std::wstring& line : WatchListLines(watchList, 6))
                    if (line == path)
                        return true;
                if (++writes % 5 == 0) {
                    DWORD written = 0;
                    ::WriteFile(file, "x", 1, &written, nullptr);
                }
                return false;
            },
            length < kLongestReportedName ? 20000 : 3000, 40);
        ::CloseHandle(file);
        ::DeleteFileW(path.c_str());
        if (length < kLongestReportedName) {
            ASSERT_TRUE(listed) << "the name of " << length << " characters never showed verbatim";
        } else if (length > kLongestReportedName) {
            // One record of this name does not fit the buffer: the read overflows and the
            // batch shows as the bare drive root.
            EXPECT_FALSE(listed) << "a name of " << length << " characters did not overflow";
        }
        // At the edge itself the system decides whether the record still fits.
        if (listed) {
            ++seen;
            longest = length;
        }
    }
    // Whatever else the list holds (other changes of the drive) stays within the limit.
    size_t lines = 0;
    for (const std::wstring& line : WatchListLines(watchList)) {
        ++lines;
        EXPECT_LE(line.size(), kLongestEntry);
        EXPECT_EQ(line.compare(0, 3, L"C:\\"), 0) << ToUtf8(line);
    }
    std::printf("%zu names of 4 to %zu characters listed verbatim; %zu lines in the list\n", seen,
                longest, lines);
    EXPECT_TRUE(tarnwell.IsRunning());
}

TEST_F(TextInputsRobustTest, TitlesOfThousandsOfCharactersAreReadToTheirFirst1023) {
    // Two Firefox windows with 3,000-character titles full of conversions: one names
    // Firefox within its first 1,023 characters, the other only after them.
    std::wstring filler;
    for (size_t i = 0; filler.size() < 3000; ++i)
        filler += L"%s%n%d%% ";
    const std::wstring early = L"Page %s%n - Mozilla Firefox " + filler.substr(0, 2970);
    const std::wstring late = filler.substr(0, 1500) + L" Mozilla Firefox " + filler.substr(0, 1480);
    const auto nudged = [](const FakeTarget& target) {
        const std::vector<UINT> messages = target.Messages("main");
        return std::count(messages.begin(), messages.end(), WM_CANCELMODE) > 0;
    };
    // First only the late one: the start delay's action releases Firefox, and its search
    // must not take that window for Firefox's.
    FakeTarget unseen =
        FakeTarget::Start(fakes, L"firefox.exe", L"--hidden --title \"" + late + L"\"");
    ASSERT_TRUE(unseen.Ready());
    wchar_t title[4096] = L"";
    ASSERT_GE(::GetWindowTextW(unseen.Window("main"), title, 4096), 2900);
    Settings settings;
    settings.startDelayMinutes = 0;
    ASSERT_NO_FATAL_FAILURE(StartTarnwell(settings));
    PumpFor(3000);
    EXPECT_FALSE(nudged(unseen)) << "a title word past the first 1,023 characters was found";

    // Then the early one, and another start (with its start delay's release).
    FakeTarget seenTarget =
        FakeTarget::Start(fakes, L"firefox.exe", L"--hidden --title \"" + early + L"\"");
    ASSERT_TRUE(seenTarget.Ready());
    ASSERT_EQ(Command(kCodeStart, kStartArgument), std::optional<LRESULT>(1));
    EXPECT_TRUE(WaitUntil([&] { return nudged(seenTarget); }, 20000));
    EXPECT_TRUE(tarnwell.IsRunning());
    EXPECT_EQ(Command(kCodeAskRunning, 0), std::optional<LRESULT>(1));
}
