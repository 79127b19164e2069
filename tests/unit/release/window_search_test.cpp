// The window searches against windows made in this process and against the fake targets.
#include "release_test_support.h"
#include "release/release_ops.h"
#include "release/window_search.h"
#include <gtest/gtest.h>
#include "framework/handle.h"
#include <memory>

using namespace release_test;
using harness::FakeTarget;

namespace {

const std::vector<UINT> kNudge = {WM_CANCELMODE, WM_ENDSESSION, WM_ENTERIDLE};
const std::vector<UINT> kPlaceholderPair = {WM_KILLFOCUS, WM_DESTROY};

struct SearchCase {
    const wchar_t* className;
    const wchar_t* title;
    bool found;
};

using Search = HWND (*)();

// Each case alone on the desktop (as far as this process goes): found or not.
void ExpectSearch(Search search, const SearchCase& c, HWND parent = nullptr) {
    TestWindow window(c.className, c.title, parent);
    ASSERT_TRUE(window.Get());
    EXPECT_EQ(search(), c.found ? window.Get() : nullptr)
        << "class \"" << harness::ToUtf8(c.className) << "\" title \"" << harness::ToUtf8(c.title)
        << "\"";
}

} // namespace

// Class names that differ only in case name one class (class atoms ignore case), so the
// class cases here differ in more than case.
TEST(WindowSearch, FirstMatchSearchesTestClassAndTitleCaseSensitively) {
    const SearchCase firefox[] = {
        {L"MozillaUIWindowClass", L"Test Page - Mozilla Firefox", true},
        {L"MozillaUIWindowClass", L"Namoroka", true},
        {L"MozillaUIWindowClass", L"A long page about Minefield and more", true},
        {L"MozillaUIWindowClass", L"Songbird", false},
        {L"MozillaUIWindowClass", L"all about firefox in lower case", false},
        {L"MozillaUIWindowClass", L"", false},
        {L"MozillaUIWindowClassX", L"Firefox", false},
        {L"MozillaWindowClass", L"Firefox", false},
    };
    for (const auto& c : firefox)
        ExpectSearch(&FindFirefoxMainWindow, c);

    const SearchCase tweetDeck[] = {
        {L"ApolloRuntimeContentWindow", L"TweetDeck", true},
        {L"xApolloRuntimeContentWindow2", L"TweetDeck", true},
        {L"ApolloRuntimeContentWindow", L"TweetDeck - Home", false},
        {L"ApolloRuntimeContentWindow", L"tweetdeck", false},
        {L"ApolloRuntimeContent", L"TweetDeck", false},
    };
    for (const auto& c : tweetDeck)
        ExpectSearch(&FindTweetDeckWindow, c);

    const SearchCase songbird[] = {
        {L"MozillaUIWindowClass", L"Songbird 1.8", true},
        {L"MozillaUIWindowClass", L"songbird", false},
        {L"MozillaWindowClass", L"Songbird", false},
    };
    for (const auto& c : songbird)
        ExpectSearch(&FindSongbirdWindow, c);

    const SearchCase iTunes[] = {
        {L"iTunes", L"iTunes", true},
        {L"iTunes", L"My iTunes Library", true},
        {L"iTunes", L"itunes", false},
        {L"iTunesX", L"iTunes", false},
    };
    for (const auto& c : iTunes)
        ExpectSearch(&FindiTunesWindow, c);
}

TEST(WindowSearch, DesktopSearchesAlsoFindChildWindows) {
    TestWindow host(L"TestHost", L"host");
    ExpectSearch(&FindTweetDeckWindow, {L"ApolloRuntimeContentWindow", L"TweetDeck", true},
                 host.Get());
    ExpectSearch(&FindiTunesWindow, {L"iTunes", L"iTunes", true}, host.Get());
}

// The searches of one class name have the system pick out that class below each parent:
// the window found must still be the first in the desktop's order, where a window's
// children come before its next sibling, and a pick that fails the title test must not hide
// a later one.
TEST(WindowSearch, TheFirstMatchInTheDesktopsOrderWinsChildrenBeforeLaterSiblings) {
    TestWindow below(L"MozillaUIWindowClass", L"Below - Firefox");
    TestWindow host(L"TestHost", L"host");
    TestWindow middle(L"TestHost", L"middle", host.Get());
    TestWindow later(L"MozillaUIWindowClass", L"Later - Firefox", middle.Get());
    TestWindow inner(L"MozillaUIWindowClass", L"Inner - Firefox", middle.Get());
    TestWindow songbird(L"MozillaUIWindowClass", L"Songbird", middle.Get());
    TestWindow tunes(L"iTunes", L"iTunes", middle.Get());
    // Below middle: songbird, inner, later, tunes; on the desktop: host, below.
    for (const TestWindow* window : {&tunes, &later, &inner, &songbird, &host})
        window->BringToTop();

    EXPECT_EQ(FindFirefoxMainWindow(), inner.Get());
    EXPECT_EQ(FindSongbirdWindow(), songbird.Get());
    EXPECT_EQ(FindiTunesWindow(), tunes.Get());
    below.BringToTop();
    EXPECT_EQ(FindFirefoxMainWindow(), below.Get());
}

TEST(WindowSearch, FindStoresTheFirstFirefoxWindowAndCloseAsksEveryOne) {
    TestWindow older(L"MozillaUIWindowClass", L"One - Mozilla Firefox");
    TestWindow newer(L"MozillaUIWindowClass", L"Two - Firefox");
    TestWindow songbird(L"MozillaUIWindowClass", L"Songbird");
    newer.BringToTop();

    EXPECT_EQ(FindFirefoxMainWindow(), newer.Get());
    // Smart mode's search among the browser's process's own windows: the same first one; a
    // process that owns none finds nothing, however many the desktop has.
    const DWORD self = ::GetCurrentProcessId();
    EXPECT_EQ(FindFirefoxMainWindowOf(&self, 1), newer.Get());
    // Ids that name no process: Windows hands out multiples of four.
    const DWORD others[] = {self + 1, self + 2};
    EXPECT_EQ(FindFirefoxMainWindowOf(others, 2), nullptr);
    const harness::TempDir dir;
    FakeTarget browser = FakeTarget::Start(dir, L"firefox.exe");
    ASSERT_TRUE(browser.Ready());
    const DWORD browserProcess = browser.Pid();
    EXPECT_EQ(FindFirefoxMainWindowOf(&browserProcess, 1), browser.Window("main"));

    CloseFirefoxWindows();
    EXPECT_EQ(newer.Received(), std::vector<UINT>{WM_CLOSE});
    EXPECT_EQ(older.Received(), std::vector<UINT>{WM_CLOSE});
    EXPECT_TRUE(songbird.Received().empty());
}

// main > frame > content > {placeholder, decoys, inner content > nested placeholder}
struct FirefoxTree {
    TestWindow main{L"MozillaUIWindowClass", L"Page - Mozilla Firefox"};
    TestWindow frame{L"MozillaWindowClass", L"", main.Get()};
    TestWindow content{L"MozillaContentWindowClass", L"", frame.Get()};
    TestWindow placeholder{L"SWFlash_PlaceholderX", L"DummyWindowless", content.Get()};
    TestWindow wrongTitle{L"SWFlash_PlaceholderX", L"Windowless", content.Get()};
    TestWindow wrongClass{L"SWFlash_Placeholder", L"DummyWindowless", content.Get()};
    TestWindow innerContent{L"MozillaContentWindowClass", L"", content.Get()};
    TestWindow nested{L"SWFlash_PlaceholderX", L"A DummyWindowless one", innerContent.Get()};
    FirefoxTree() { frame.BringToTop(); }
};

TEST(WindowSearch, FirefoxSearchDismissesPlaceholdersBelowEachContentWindow) {
    FirefoxTree tree;
    g_hFirefoxFrameWnd = nullptr;
    EXPECT_EQ(FindFirefoxMainWindow(), tree.main.Get());
    EXPECT_EQ(g_hFirefoxFrameWnd.load(), tree.frame.Get());
    EXPECT_EQ(tree.placeholder.Received(), kPlaceholderPair);
    // Below two content windows: the pair once for each of them.
    EXPECT_EQ(tree.nested.Received(),
              (std::vector<UINT>{WM_KILLFOCUS, WM_DESTROY, WM_KILLFOCUS, WM_DESTROY}));
    EXPECT_TRUE(tree.wrongTitle.Received().empty());
    EXPECT_TRUE(tree.wrongClass.Received().empty());
    EXPECT_TRUE(tree.main.Received().empty());
    EXPECT_TRUE(tree.frame.Received().empty());
    // Asked, never destroyed by us.
    EXPECT_TRUE(::IsWindow(tree.placeholder.Get()));
    EXPECT_TRUE(::IsWindow(tree.nested.Get()));
}

TEST(WindowSearch, FirstChildThatIsNoFrameStopsTheContentSearch) {
    FirefoxTree tree;
    TestWindow helper(L"TestHelper", L"", tree.main.Get());
    helper.BringToTop();
    const HWND earlier = reinterpret_cast<HWND>(0x1234);
    g_hFirefoxFrameWnd = earlier;

    EXPECT_EQ(FindFirefoxMainWindow(), tree.main.Get());
    EXPECT_EQ(g_hFirefoxFrameWnd.load(), earlier);
    EXPECT_TRUE(tree.placeholder.Received().empty());
    EXPECT_TRUE(tree.nested.Received().empty());
}

TEST(WindowSearch, MozillaUIAncestorClimbsOneLevelAtMost) {
    TestWindow ui(L"MozillaUIWindowClass", L"Firefox");
    TestWindow child(L"MozillaWindowClass", L"", ui.Get());
    TestWindow grandchild(L"MozillaContentWindowClass", L"", child.Get());
    TestWindow other(L"TestHost", L"other");

    EXPECT_EQ(GetMozillaUIAncestor(ui.Get()), ui.Get());
    EXPECT_EQ(GetMozillaUIAncestor(child.Get()), ui.Get());
    EXPECT_EQ(GetMozillaUIAncestor(grandchild.Get()), child.Get());
    EXPECT_EQ(GetMozillaUIAncestor(other.Get()), ::GetDesktopWindow());
}

TEST(WindowSearch, NudgeSendsItsThreeMessagesInOrder) {
    TestWindow window(L"TestHost", L"nudged");
    NudgeWindow(window.Get());
    EXPECT_EQ(window.Received(), kNudge);

    // A window that has gone costs nothing and breaks nothing.
    HWND gone = nullptr;
    {
        TestWindow shortLived(L"TestHost", L"gone");
        gone = shortLived.Get();
    }
    NudgeWindow(gone);
}

// A Firefox whose window procedure sleeps 30 s on every message from outside: each message
// is given up after its time-out, so the whole release ends long before the first sleep does.
TEST(WindowSearch, HungFirefoxWindowsDoNotHoldUpARelease) {
    SettingsScope settings;
    TrimRecorder trims;
    harness::TempDir dir;
    harness::FakeTarget firefox =
        harness::FakeTarget::Start(dir, L"firefox.exe", L"--hang-ms 30000");
    ASSERT_TRUE(firefox.Ready());

    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread release([&] {
        ReleaseFirefoxMemory();
        ::SetEvent(done.Get());
    });
    const bool finished = ::WaitForSingleObject(done.Get(), 15000) == WAIT_OBJECT_0;
    EXPECT_TRUE(finished) << "the release waited for the hung window";
    if (finished)
        release.join();
    else
        release.detach();

    EXPECT_EQ(trims.CountFor(firefox.Pid()), 1);
    EXPECT_EQ(g_hFirefoxFrameWnd.load(), firefox.Window("frame"));
    // Only the first message got through; the fake is still asleep in it.
    int hangs = 0;
    for (const auto& e : firefox.Log())
        hangs += e.what == "hang";
    EXPECT_EQ(hangs, 1);
}
