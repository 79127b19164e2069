// Smart mode's pure parts: a Firefox process's role from its command line (checked against
// the system's own splitting), the command line read from another process's hostile memory,
// the decision for each process, the full-screen pause, its memory priority, and the back-off
// table.
#include "release/memory_priority_policy.h"
#include "release/pause_facts.h"
#include "release/peb_command_line.h"
#include "release/process_role.h"
#include "release/trim_backoff.h"
#include "release/trim_policy.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// Names for a failing row: the decision's reason and the facts' enums read as words.
namespace wire {
// Found by argument-dependent lookup, so it has to sit in the reason's namespace. kReasonNone
// prints as a trim because it means nothing was skipped; any other reason prints as its text, and
// every reason prints with its number.
void PrintTo(LedgerReason reason, std::ostream* os) {
    *os << (reason == kReasonNone ? std::string("none (trim)")
                                  : ::testing::PrintToString(LedgerReasonText(reason)))
        << " (" << int(reason) << ")";
}
} // namespace wire

// Prints the role's name with its number, so a failed comparison shows, for example, "tab" instead
// of raw bytes.
void PrintTo(ProcessRole role, std::ostream* os) {
    *os << ::testing::PrintToString(std::wstring(ProcessRoleName(role))) << " (" << int(role)
        << ")";
}

void PrintTo(TrimTarget target, std::ostream* os) {
    // The names follow the enumerators' order.
    static const char* const kNames[] = {"Firefox",      "PluginContainer", "TweetDeck", "iTunes",
                                         "iTunesHelper", "Songbird",        "Global"};
    // A value past the table prints as TrimTarget with its number instead of indexing out of
    // bounds.
    const size_t at = static_cast<size_t>(target);
    *os << (at < std::size(kNames) ? kNames[at] : "TrimTarget") << " (" << at << ")";
}

namespace {

// ---------------------------------------------------------------- roles

constexpr wchar_t kFirefox[] = L"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\"";
// What today's Firefox passes its child processes before their type.
constexpr wchar_t kChildTail[] =
    L" -prefsHandle 2620 -prefMapHandle 2616 -prefsLen 30920 -prefMapSize 244475"
    L" -jsInitHandle 1580 -jsInitLen 234236 -parentBuildID 20240304104836 -win32kLockedDown"
    L" -appDir \"C:\\Program Files\\Mozilla Firefox\\browser\" - 7916"
    L" \"\\\\.\\pipe\\gecko-crash-server-pipe.7916\"";

// Builds a child's command line: the quoted path, -contentproc, the row's switches, the shared
// tail and the type last. The rows below show that the role needs -contentproc as the first
// argument after the path and reads the type from the last argument.
std::wstring Child(const std::wstring& middle, const std::wstring& type) {
    return std::wstring(kFirefox) + L" -contentproc" + middle + kChildTail + L" " + type;
}

struct RoleCase {
    const char* what;
    std::wstring commandLine;
    ProcessRole role;
};

// Read across, the rows fix the rules. -contentproc counts only as the first argument after the
// program path, and only outside a quoted part. The type is the last argument and must match
// exactly, in lower case; trailing blanks and tabs are dropped. Quotes around the type are removed
// by splitting, escaped quotes stay in it, and unlisted types fall to Other. A line with no
// -contentproc is the browser itself, and an empty line means the line was not read.
std::vector<RoleCase> RoleCases() {
    return {
        {"browser", kFirefox, ProcessRole::Main},
        {"browser with a URL naming the switch",
         std::wstring(kFirefox) + L" -osint -url \"https://example.org/?q=-contentproc tab\"",
         ProcessRole::Main},
        {"switch not right after the path", std::wstring(kFirefox) + L" -new-tab -contentproc tab",
         ProcessRole::Main},
        {"content", Child(L" -childID 3 -isForBrowser", L"12 tab"), ProcessRole::Content},
        {"content, tabs and blanks after the type",
         Child(L" -childID 9 -isForBrowser", L"12 tab \t "), ProcessRole::Content},
        {"gpu", Child(L"", L"4 gpu"), ProcessRole::Gpu},
        {"rdd", Child(L"", L"5 rdd"), ProcessRole::Rdd},
        {"socket", Child(L"", L"6 socket"), ProcessRole::Socket},
        {"utility", Child(L" -utilityKind 0", L"7 utility"), ProcessRole::Utility},
        {"media plug-in", Child(L"", L"8 gmplugin"), ProcessRole::Other},
        {"fork server", Child(L"", L"9 forkserver"), ProcessRole::Other},
        {"vr", Child(L"", L"10 vr"), ProcessRole::Other},
        {"a type of a later Firefox", Child(L"", L"11 inference"), ProcessRole::Other},
        {"types are exact words", Child(L"", L"12 TAB"), ProcessRole::Other},
        {"no type at all", std::wstring(kFirefox) + L" -contentproc", ProcessRole::Other},
        {"unquoted path without blanks", L"C:\\ff\\firefox.exe -contentproc -childID 2 12 tab",
         ProcessRole::Content},
        {"a quoted type", Child(L"", L"12 \"tab\""), ProcessRole::Content},
        {"escaped quotes are part of the type", Child(L"", L"12 \\\"tab\\\""),
         ProcessRole::Other},
        // Two backslashes before a quote give one and close the quoted part: the type stays
        // the last argument.
        {"backslashes before a closing quote",
         std::wstring(kFirefox) + L" -contentproc -appDir \"C:\\with blank\\\\\" 12 tab",
         ProcessRole::Content},
        // One backslash makes the quote literal: the quoted part swallows the type.
        {"escaped quote keeps the part open",
         std::wstring(kFirefox) + L" -contentproc -appDir \"C:\\x\\\" 12 tab\"",
         ProcessRole::Other},
        {"a quote doubled inside a quoted part",
         std::wstring(kFirefox) + L" -contentproc \"a\"\"b c\" tab", ProcessRole::Other},
        {"the switch inside the quoted path",
         L"\"C:\\-contentproc dir\\firefox.exe\" 12 tab", ProcessRole::Main},
        // Windows itself splits an unquoted path at its first blank.
        {"unquoted path with blanks",
         L"C:\\Program Files\\Mozilla Firefox\\firefox.exe -contentproc 12 tab",
         ProcessRole::Main},
        {"unread", L"", ProcessRole::Unknown},
    };
}

// Each row is checked twice: once for the role, and once for our splitting against
// CommandLineToArgvW.
TEST(ProcessRole, IsToldFromTheCommandLineAsWindowsSplitsIt) {
    for (const RoleCase& c : RoleCases()) {
        EXPECT_EQ(ProcessRoleOfCommandLine(c.commandLine), c.role) << c.what;
        // An empty line is skipped because CommandLineToArgvW, given an empty string, returns the
        // running program's path instead of splitting it.
        if (c.commandLine.empty())
            continue;
        // The system's own splitting of the arguments after the program path.
        int count = 0;
        // The returned array is one allocation, freed with LocalFree below.
        LPWSTR* system = ::CommandLineToArgvW(c.commandLine.c_str(), &count);
        ASSERT_NE(system, nullptr);
        const std::vector<std::wstring> ours = SplitCommandLine(c.commandLine);
        // The counts must match, argument 0 included, before ours can be indexed by the system's
        // count. ASSERT ends the test when they differ.
        ASSERT_EQ(ours.size(), static_cast<size_t>(count)) << c.what;
        // Argument 0 is not compared: the program path is split by its own rule, as the
        // unquoted-path rows show.
        for (int i = 1; i < count; ++i)
            EXPECT_EQ(ours[i], system[i]) << c.what << ", argument " << i;
        ::LocalFree(system);
    }
    EXPECT_STREQ(ProcessRoleName(ProcessRole::Content), L"tab");
    EXPECT_STREQ(ProcessRoleName(ProcessRole::Unknown), L"unknown");
}

// ---------------------------------------------------------------- another process's memory

// Regions of a made-up process; a read succeeds only within one region.
struct FakeMemory {
    // A block of made-up memory starting at address.
    struct Region {
        uint64_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Region> regions;
    int reads = 0;

    // Regions are searched in the order they were added, so a later overlapping region never
    // shadows an earlier one that covers the read.
    void Put(uint64_t address, const void* data, size_t bytes) {
        const auto* first = static_cast<const uint8_t*>(data);
        regions.push_back({address, std::vector<uint8_t>(first, first + bytes)});
    }
    // Stores the value's bytes in host order, little-endian on Windows.
    template <class T> void PutValue(uint64_t address, T value) {
        Put(address, &value, sizeof value);
    }
    // A counted string at `at` in the given layout.
    void PutCounted(uint64_t at, PebWidth width, uint16_t length, uint64_t text) {
        std::vector<uint8_t> counted(width == PebWidth::Bits32 ? 8 : 16, 0xEE);
        std::memcpy(counted.data(), &length, 2);
        std::memcpy(counted.data() + 2, &length, 2);
        std::memcpy(counted.data() + counted.size() / 2, &text, counted.size() / 2);
        Put(at, counted.data(), counted.size());
    }
    // Succeeds only when the whole range lies inside one region, so a read that spans two adjacent
    // regions fails. Bounds are checked by subtraction, never as address + bytes, so a read near
    // the top of the address space cannot wrap around and match: a read at UINT64_MAX - 8 finds no
    // region.
    static bool Read(void* context, uint64_t address, void* buffer, uint32_t bytes) {
        auto* memory = static_cast<FakeMemory*>(context);
        ++memory->reads;
        for (const Region& region : memory->regions)
            if (address >= region.address && address - region.address <= region.bytes.size() &&
                bytes <= region.bytes.size() - (address - region.address)) {
                std::memcpy(buffer, region.bytes.data() + (address - region.address), bytes);
                return true;
            }
        return false;
    }
};

constexpr uint64_t kPeb = 0x7FFD0000, kParameters = 0x00500000, kText = 0x00600000;
// 39 characters, so the default counted length is 78 bytes.
const std::wstring kLine = L"\"C:\\ff\\firefox.exe\" -contentproc 12 tab";

// A well-formed process of that width, with its pointers padded by junk above 32 bits for
// the 32-bit layout.
FakeMemory WellFormed(PebWidth width, uint16_t length = 0, uint64_t text = kText) {
    FakeMemory memory;
    if (width == PebWidth::Bits32) {
        memory.PutValue<uint64_t>(kPeb + 0x10, 0xDEAD000000000000ull | kParameters);
        memory.PutCounted(kParameters + 0x40, width, length ? length : uint16_t(kLine.size() * 2),
                          0xDEAD000000000000ull | text);
    } else {
        memory.PutValue<uint64_t>(kPeb + 0x20, kParameters);
        memory.PutCounted(kParameters + 0x70, width, length ? length : uint16_t(kLine.size() * 2),
                          text);
    }
    // The text is a region of its own with no terminating NUL, so any length past 78 bytes reaches
    // unreadable memory.
    memory.Put(kText, kLine.data(), kLine.size() * 2);
    return memory;
}

// Each case either gives back the exact text or fails with an empty string.
TEST(PebCommandLine, EveryPointerAndLengthFromTheOtherProcessIsChecked) {
    struct Case {
        const char* what;
        PebWidth width;
        FakeMemory memory;
        uint64_t peb;
        std::wstring expected; // empty: the read must fail
    };
    // Zeroing bytes 8 and 9 of the text region, the fifth character, cuts the line to four
    // characters. regions.back() is the text because WellFormed adds it last.
    FakeMemory withNul = WellFormed(PebWidth::Bits64);
    withNul.regions.back().bytes[8] = 0;
    withNul.regions.back().bytes[9] = 0;
    // Only the PEB is readable, and its parameters pointer is null.
    FakeMemory noParameters;
    noParameters.PutValue<uint64_t>(kPeb + 0x20, 0);
    // An odd length of 7 bytes gives 3 whole characters, while a length of 1 gives none and fails.
    // A text or block address near UINT64_MAX would wrap once the read's size is added, so those
    // reads must fail.
    const Case cases[] = {
        {"64-bit", PebWidth::Bits64, WellFormed(PebWidth::Bits64), kPeb, kLine},
        {"32-bit reads 4-byte pointers", PebWidth::Bits32, WellFormed(PebWidth::Bits32), kPeb,
         kLine},
        {"an odd length drops the half character", PebWidth::Bits64,
         WellFormed(PebWidth::Bits64, 7), kPeb, kLine.substr(0, 3)},
        {"the text ends at a NUL", PebWidth::Bits64, withNul, kPeb, kLine.substr(0, 4)},
        {"a length past the readable text", PebWidth::Bits64,
         WellFormed(PebWidth::Bits64, 0xFFFF), kPeb, L""},
        {"an empty text", PebWidth::Bits64, WellFormed(PebWidth::Bits64, 1), kPeb, L""},
        {"a null text", PebWidth::Bits64, WellFormed(PebWidth::Bits64, 0, 0), kPeb, L""},
        {"a text at the top of the address space", PebWidth::Bits64,
         WellFormed(PebWidth::Bits64, 0, UINT64_MAX - 3), kPeb, L""},
        {"no parameters", PebWidth::Bits64, noParameters, kPeb, L""},
        {"an unreadable block", PebWidth::Bits64, WellFormed(PebWidth::Bits64), kPeb + 0x1000,
         L""},
        {"no block", PebWidth::Bits64, WellFormed(PebWidth::Bits64), 0, L""},
        {"a block at the top of the address space", PebWidth::Bits64,
         WellFormed(PebWidth::Bits64), UINT64_MAX - 8, L""},
    };
    for (const Case& c : cases) {
        FakeMemory memory = c.memory;
        // The output starts out non-empty, so a failed read must clear it rather than leave the
        // old text in place.
        std::wstring commandLine = L"left over";
        const bool read =
            ReadCommandLineAtPeb({&FakeMemory::Read, &memory}, c.peb, c.width, commandLine);
        // Success is exactly the rows that expect text.
        EXPECT_EQ(read, !c.expected.empty()) << c.what;
        EXPECT_EQ(commandLine, c.expected) << c.what;
    }
}

// The answer is a counted string followed by room for 64 characters. The reader accepts it only
// when Buffer points inside the answer and Length stays within the size it is given.
TEST(PebCommandLine, TheQueryAnswerMustHoldItsOwnText) {
    struct Answer {
        UNICODE_STRING counted;
        wchar_t text[64];
    } answer{};
    std::memcpy(answer.text, kLine.data(), kLine.size() * 2);
    const auto set = [&](size_t bytes, const wchar_t* text) {
        answer.counted.Length = static_cast<USHORT>(bytes);
        answer.counted.Buffer = const_cast<wchar_t*>(text);
    };
    std::wstring commandLine;
    set(kLine.size() * 2, answer.text);
    // 78 bytes at the answer's own text area, well inside it.
    EXPECT_TRUE(CommandLineFromQueryAnswer(&answer, sizeof answer, commandLine));
    EXPECT_EQ(commandLine, kLine);
    // The counted string may not reach past what the system wrote, nor point elsewhere.
    set(sizeof answer.text + 2, answer.text);
    // The text area holds 128 bytes, so 130 bytes reach past the end of the answer.
    EXPECT_FALSE(CommandLineFromQueryAnswer(&answer, sizeof answer, commandLine));
    set(8, kLine.c_str());
    // The pointer names the constant's own storage, outside the answer, so the answer does not
    // hold its own text.
    EXPECT_FALSE(CommandLineFromQueryAnswer(&answer, sizeof answer, commandLine));
    set(kLine.size() * 2, answer.text);
    // A size smaller than the counted string leaves no room even for the string's header.
    EXPECT_FALSE(CommandLineFromQueryAnswer(&answer, sizeof(UNICODE_STRING) - 1, commandLine));
}

// ---------------------------------------------------------------- the decision

constexpr uint32_t kIdle = kIdlePriorityClass, kBelow = kBelowNormalPriorityClass,
                   kNormal = kNormalPriorityClass, kAbove = kAboveNormalPriorityClass;
// An active back-off with fixed non-zero details, so the checks can tell them apart from the zeros
// that other reasons carry.
constexpr BackoffState kBackingOff{true, 900000, 85};

// One case of the decision table. Each row names only the facts it sets (designated
// initializers): the rest are a smart-mode release under pressure visiting a Firefox process
// whose role and class were not read, nothing in front, no back-off. A new input is a new
// field with its neutral default here, and only the rows that need it name it.
struct DecisionCase {
    const char* what;
    bool smart = true;
    // Above the 80 % threshold that the test passes in, so every row is under pressure unless it
    // lowers this.
    uint32_t load = 90;
    bool signalled = false;
    TrimTarget target = TrimTarget::Firefox;
    // None means the role was not read; the rows show that it is judged as Unknown.
    ProcessRole role = ProcessRole::None;
    // 0 means the class was not read.
    uint32_t priorityClass = 0;
    bool ownsForeground = false;
    bool firefoxInForeground = false;
    BackoffState backoff = {};
    bool trimmedMomentsAgo = false;
    bool neverTrim = false;       // its name is on the never-trim list
    bool pauseWhile = false;      // a program of the pause-while list runs
    bool fullScreen = false;      // a full-screen program is in front
    bool pauseFullscreen = true;  // the switch, on by default
    SkipReason expected = wire::kReasonNone;
};

using R = ProcessRole;
using S = SkipReason;
using T = TrimTarget;

// The threshold is 80 % throughout. One row a case: the table reads across.
// clang-format off
const DecisionCase kDecisions[] = {
    // Smart mode off trims whatever it is.
    {.what = "off: the active tab in front, backing off", .smart = false, .load = 10, .role = R::Content, .priorityClass = kNormal, .ownsForeground = true, .firefoxInForeground = true, .backoff = kBackingOff, .expected = S::kReasonNone},
    {.what = "off: TweetDeck in front", .smart = false, .load = 99, .signalled = true, .target = T::TweetDeck, .ownsForeground = true, .expected = S::kReasonNone},
    // Pressure.
    {.what = "load below the threshold", .load = 79, .role = R::Content, .priorityClass = kIdle, .expected = S::kReasonNoPressure},
    {.what = "load at the threshold", .load = 80, .role = R::Content, .priorityClass = kIdle, .expected = S::kReasonNone},
    {.what = "notification with a low load", .load = 1, .signalled = true, .role = R::Content, .priorityClass = kIdle, .expected = S::kReasonNone},
    {.what = "no pressure wins over everything", .load = 40, .target = T::iTunes, .ownsForeground = true, .backoff = kBackingOff, .expected = S::kReasonNoPressure},
    // Content processes by priority class.
    {.what = "background tab", .role = R::Content, .priorityClass = kIdle, .firefoxInForeground = true, .expected = S::kReasonNone},
    {.what = "media", .role = R::Content, .priorityClass = kBelow, .expected = S::kReasonMedia},
    {.what = "active tab", .role = R::Content, .priorityClass = kNormal, .expected = S::kReasonActiveTab},
    {.what = "boosted tab", .role = R::Content, .priorityClass = kAbove, .expected = S::kReasonActiveTab},
    {.what = "high class", .role = R::Content, .priorityClass = kHighPriorityClass, .expected = S::kReasonActiveTab},
    {.what = "realtime class", .role = R::Content, .priorityClass = kRealtimePriorityClass, .expected = S::kReasonActiveTab},
    {.what = "class unread, Firefox behind", .role = R::Content, .expected = S::kReasonNone},
    {.what = "class unread, Firefox in front", .role = R::Content, .firefoxInForeground = true, .expected = S::kReasonForeground},
    {.what = "a class Firefox never sets, in front", .role = R::Content, .priorityClass = 0x12345, .firefoxInForeground = true, .expected = S::kReasonForeground},
    // Helpers, whatever their class.
    {.what = "gpu", .role = R::Gpu, .priorityClass = kIdle, .expected = S::kReasonHelper},
    {.what = "rdd", .role = R::Rdd, .priorityClass = kNormal, .expected = S::kReasonHelper},
    {.what = "socket", .role = R::Socket, .priorityClass = kNormal, .expected = S::kReasonHelper},
    {.what = "utility", .role = R::Utility, .priorityClass = kIdle, .expected = S::kReasonHelper},
    {.what = "other types", .role = R::Other, .priorityClass = kIdle, .expected = S::kReasonHelper},
    // The browser and the unknown ones, by what is in front.
    {.what = "main, Firefox in front", .role = R::Main, .priorityClass = kNormal, .firefoxInForeground = true, .expected = S::kReasonForeground},
    {.what = "main, Firefox behind", .role = R::Main, .priorityClass = kNormal, .expected = S::kReasonNone},
    {.what = "unknown, Firefox in front", .role = R::Unknown, .priorityClass = kNormal, .firefoxInForeground = true, .expected = S::kReasonForeground},
    {.what = "unknown, Firefox behind", .role = R::Unknown, .priorityClass = kNormal, .expected = S::kReasonNone},
    {.what = "role not read counts as unknown", .priorityClass = kNormal, .firefoxInForeground = true, .expected = S::kReasonForeground},
    // The order of the reasons.
    {.what = "owning the foreground beats helper", .role = R::Gpu, .priorityClass = kNormal, .ownsForeground = true, .firefoxInForeground = true, .expected = S::kReasonForeground},
    {.what = "active tab beats backing off", .role = R::Content, .priorityClass = kNormal, .backoff = kBackingOff, .expected = S::kReasonActiveTab},
    {.what = "Firefox in front beats backing off", .role = R::Main, .priorityClass = kNormal, .firefoxInForeground = true, .backoff = kBackingOff, .expected = S::kReasonForeground},
    {.what = "background tab backing off", .role = R::Content, .priorityClass = kIdle, .backoff = kBackingOff, .expected = S::kReasonBackingOff},
    {.what = "main behind, backing off", .role = R::Main, .priorityClass = kNormal, .backoff = kBackingOff, .expected = S::kReasonBackingOff},
    // The other targets: only their own window and their back-off count.
    {.what = "TweetDeck", .target = T::TweetDeck, .priorityClass = kNormal, .firefoxInForeground = true, .expected = S::kReasonNone},
    {.what = "TweetDeck in front", .target = T::TweetDeck, .priorityClass = kNormal, .ownsForeground = true, .expected = S::kReasonForeground},
    {.what = "iTunes backing off", .target = T::iTunes, .priorityClass = kNormal, .backoff = kBackingOff, .expected = S::kReasonBackingOff},
    {.what = "roles mean nothing for Songbird", .target = T::Songbird, .role = R::Content, .priorityClass = kNormal, .expected = S::kReasonNone},
    {.what = "iTunesHelper", .target = T::iTunesHelper, .priorityClass = kIdle, .expected = S::kReasonNone},
    {.what = "plugin-container in front", .target = T::PluginContainer, .priorityClass = kBelow, .ownsForeground = true, .expected = S::kReasonForeground},
    {.what = "the global pass", .target = T::Global, .priorityClass = kNormal, .firefoxInForeground = true, .expected = S::kReasonNone},
    {.what = "the global pass, in front", .signalled = true, .target = T::Global, .priorityClass = kNormal, .ownsForeground = true, .expected = S::kReasonForeground},
    // Releases that meet: an earlier one trimmed it moments ago.
    {.what = "background tab trimmed moments ago", .role = R::Content, .priorityClass = kIdle, .trimmedMomentsAgo = true, .expected = S::kReasonTrimmedMomentsAgo},
    {.what = "the global pass, trimmed moments ago", .target = T::Global, .priorityClass = kNormal, .trimmedMomentsAgo = true, .expected = S::kReasonTrimmedMomentsAgo},
    {.what = "off: trimmed moments ago is trimmed again", .smart = false, .role = R::Content, .priorityClass = kIdle, .trimmedMomentsAgo = true, .expected = S::kReasonNone},
    {.what = "no pressure beats trimmed moments ago", .load = 40, .target = T::TweetDeck, .trimmedMomentsAgo = true, .expected = S::kReasonNoPressure},
    {.what = "the active tab beats trimmed moments ago", .role = R::Content, .priorityClass = kNormal, .trimmedMomentsAgo = true, .expected = S::kReasonActiveTab},
    {.what = "backing off beats trimmed moments ago", .target = T::iTunes, .backoff = kBackingOff, .trimmedMomentsAgo = true, .expected = S::kReasonBackingOff},
    // The never-trim list holds in every mode and beats everything: the user's own word.
    {.what = "off: never-trim", .smart = false, .neverTrim = true, .expected = S::kReasonNeverTrim},
    {.what = "never-trim, a background tab under pressure", .role = R::Content, .priorityClass = kIdle, .neverTrim = true, .expected = S::kReasonNeverTrim},
    {.what = "never-trim beats no pressure", .load = 10, .target = T::Global, .neverTrim = true, .expected = S::kReasonNeverTrim},
    {.what = "never-trim beats a pause", .target = T::TweetDeck, .neverTrim = true, .pauseWhile = true, .fullScreen = true, .expected = S::kReasonNeverTrim},
    {.what = "never-trim beats owning the foreground", .target = T::Songbird, .ownsForeground = true, .neverTrim = true, .expected = S::kReasonNeverTrim},
    // pause-while holds in every mode; the full-screen pause in smart mode with its switch on.
    {.what = "off: pause-while", .smart = false, .target = T::Global, .pauseWhile = true, .expected = S::kReasonPausedWhile},
    {.what = "off: a full-screen program in front changes nothing", .smart = false, .target = T::TweetDeck, .fullScreen = true, .expected = S::kReasonNone},
    {.what = "a full-screen program in front", .role = R::Content, .priorityClass = kIdle, .fullScreen = true, .expected = S::kReasonPausedFullscreen},
    {.what = "pause-fullscreen off", .role = R::Content, .priorityClass = kIdle, .fullScreen = true, .pauseFullscreen = false, .expected = S::kReasonNone},
    {.what = "pause-fullscreen off leaves the other reasons", .role = R::Content, .priorityClass = kNormal, .fullScreen = true, .pauseFullscreen = false, .expected = S::kReasonActiveTab},
    {.what = "pause-while beats the full-screen pause", .target = T::iTunes, .pauseWhile = true, .fullScreen = true, .expected = S::kReasonPausedWhile},
    {.what = "a pause beats no pressure", .load = 10, .target = T::Global, .fullScreen = true, .expected = S::kReasonPausedFullscreen},
    {.what = "a pause beats the foreground", .target = T::Global, .ownsForeground = true, .pauseWhile = true, .expected = S::kReasonPausedWhile},
    {.what = "a pause beats the active tab", .role = R::Content, .priorityClass = kNormal, .fullScreen = true, .expected = S::kReasonPausedFullscreen},
    {.what = "a pause beats backing off", .target = T::iTunes, .backoff = kBackingOff, .trimmedMomentsAgo = true, .pauseWhile = true, .expected = S::kReasonPausedWhile},
};
// clang-format on

TEST(TrimDecision, SmartModeTrimsOnlyWhatHelpsAndSaysWhyItSkips) {
    // Read across, the table fixes the order of the reasons. The never-trim list comes first, then
    // the pauses (pause-while before full screen), then smart mode off, which trims, then no
    // pressure. After those come the process's own reasons and what is in front, then backing off,
    // and last a trim moments ago.
    for (const DecisionCase& c : kDecisions) {
        TrimFacts facts;
        facts.smartMode = c.smart;
        // The threshold is 80. A low-memory notification counts as pressure at any load, and a
        // load of exactly 80 counts too.
        facts.pressure = {c.load, 80, c.signalled};
        facts.target = c.target;
        facts.role = c.role;
        facts.priorityClass = c.priorityClass;
        facts.ownsForeground = c.ownsForeground;
        facts.firefoxInForeground = c.firefoxInForeground;
        facts.backoff = c.backoff;
        facts.trimmedMomentsAgo = c.trimmedMomentsAgo;
        facts.onNeverTrimList = c.neverTrim;
        // pauseWhile, fullScreen and the switch travel together as one value, which DecidePause
        // also takes.
        facts.pause = {c.pauseWhile, c.fullScreen, c.pauseFullscreen};
        const TrimDecision decision = DecideTrim(facts);
        // A release reads no process facts when the first rows settle it: they must settle it
        // as the whole table does, and the pause they find is the release's.
        TrimDecision early;
        if (DecidedWithoutProcessFacts(facts, early)) {
            EXPECT_EQ(early.skip, decision.skip) << c.what;
        }
        // DecidePause sees only the mode and the pause facts, so it has to agree with the table on
        // which pause, if any, skips the process.
        const wire::LedgerPause pause = DecidePause(c.smart, facts.pause);
        // Never-trim rows are left out because their pause is hidden by the list. "never-trim
        // beats a pause", for example, has pause-while set, so DecidePause reports kPauseWhile
        // while the decision says never-trim.
        if (!c.neverTrim) {
            EXPECT_EQ(pause == wire::kPauseWhile, c.expected == S::kReasonPausedWhile) << c.what;
            EXPECT_EQ(pause == wire::kPauseFullscreen, c.expected == S::kReasonPausedFullscreen)
                << c.what;
        }
        EXPECT_EQ(decision.skip, c.expected) << c.what;
        // Trims() holds exactly when nothing was skipped.
        EXPECT_EQ(decision.Trims(), c.expected == S::kReasonNone) << c.what;
        // The details the user reads come with their reason only.
        EXPECT_EQ(decision.memoryLoad, c.expected == S::kReasonNoPressure ? c.load : 0u) << c.what;
        const bool backingOff = c.expected == S::kReasonBackingOff;
        EXPECT_EQ(decision.backoffUntilMs, backingOff ? kBackingOff.untilMs : 0u) << c.what;
        EXPECT_EQ(decision.takenBackPercent, backingOff ? kBackingOff.takenBackPercent : 0u)
            << c.what;
    }
    // The names the user reads for three reasons.
    EXPECT_STREQ(wire::LedgerReasonName(S::kReasonNoPressure), L"no memory pressure");
    EXPECT_STREQ(wire::LedgerReasonName(S::kReasonHelper), L"helper process");
    EXPECT_STREQ(wire::LedgerReasonName(S::kReasonTrimmedMomentsAgo), L"trimmed moments ago");
}

// ---------------------------------------------------------------- the full-screen pause

TEST(PauseFacts, AFullScreenProgramCoversItsMonitorAndIsNeitherTheShellNorAMaximizedWindow) {
    // Rectangles are left, top, right, bottom, so the right-hand monitor spans x from 1920 to
    // 3840.
    constexpr ScreenRect kMonitor{0, 0, 1920, 1080}, kRightMonitor{1920, 0, 3840, 1080};
    // Read across, the cases fix the rule. A window in front counts when it covers its whole
    // monitor, even reaching past the edges, unless it is minimized, a shell window, maximized
    // with a caption, or on a monitor of no size. A captioned window counts only when it matches
    // the monitor exactly. The busy, Direct3D and presentation states count as full screen even
    // with no suitable window, and a state that was not read falls back to the window alone.
    struct Case {
        const char* what;
        bool present = true;
        ScreenRect window = {0, 0, 1920, 1080};
        ScreenRect monitor = kMonitor;
        const wchar_t* className = L"UnityWndClass";
        bool minimized = false;
        bool captioned = false;
        bool maximizedWithCaption = false;
        // The state that leaves the decision to the window facts.
        uint32_t state = kStateAcceptsNotifications;
        bool expected = false;
    };
    // clang-format off
    const Case cases[] = {
        {.what = "a borderless window of the monitor's size", .expected = true},
        {.what = "reaching past every edge", .window = {-8, -8, 1928, 1088}, .expected = true},
        {.what = "one pixel short on the left", .window = {1, 0, 1920, 1080}},
        {.what = "one pixel short at the bottom", .window = {0, 0, 1920, 1079}},
        {.what = "the work area of a maximized window", .window = {-8, -8, 1928, 1048}, .captioned = true, .maximizedWithCaption = true},
        {.what = "maximized over an auto-hidden taskbar", .window = {-8, -8, 1928, 1088}, .captioned = true, .maximizedWithCaption = true},
        {.what = "captioned, sized past the monitor, not maximized", .window = {-40, -30, 2000, 1150}, .captioned = true},
        {.what = "captioned, exactly the monitor", .captioned = true, .expected = true},
        {.what = "full screen on the right-hand monitor", .window = {1920, 0, 3840, 1080}, .monitor = kRightMonitor, .expected = true},
        {.what = "the left monitor's size on the right one", .monitor = kRightMonitor},
        {.what = "minimized", .minimized = true},
        {.what = "the desktop", .className = L"Progman"},
        {.what = "the desktop behind a slide show", .className = L"WorkerW"},
        {.what = "the desktop window", .className = L"#32769"},
        {.what = "the taskbar", .className = L"Shell_TrayWnd"},
        {.what = "a monitor of no size", .monitor = {0, 0, 0, 0}},
        {.what = "no window in front", .present = false},
        {.what = "Windows says busy", .present = false, .state = kStateBusy, .expected = true},
        {.what = "full-screen Direct3D", .window = {0, 0, 800, 600}, .state = kStateFullScreenDirect3D, .expected = true},
        {.what = "a presentation", .className = L"Progman", .state = kStatePresentationMode, .expected = true},
        {.what = "quiet time is no full screen", .window = {0, 0, 800, 600}, .state = kStateQuietTime},
        {.what = "the state not read", .state = kStateNotRead, .expected = true},
        {.what = "locked", .window = {0, 0, 800, 600}, .state = kStateNotPresent},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case sets every fact, so no row depends on defaults of ForegroundWindowFacts.
        ForegroundWindowFacts facts;
        facts.present = c.present;
        facts.window = c.window;
        facts.monitor = c.monitor;
        facts.className = c.className;
        facts.minimized = c.minimized;
        facts.captioned = c.captioned;
        facts.maximizedWithCaption = c.maximizedWithCaption;
        facts.notificationState = c.state;
        EXPECT_EQ(IsFullScreenProgramInFront(facts), c.expected) << c.what;
    }
}

// ---------------------------------------------------------------- memory priority

// As the decision table: each row names what it sets over a background tab that Tarnwell has
// not lowered, in smart mode with the key on.
struct PriorityCase {
    const char* what;
    bool smart = true;
    bool key = true;
    TrimTarget target = TrimTarget::Firefox;
    // The defaults describe a background tab in the idle class that has not been lowered.
    ProcessRole role = ProcessRole::Content;
    uint32_t priorityClass = kIdle;
    bool lowered = false;
    bool neverTrim = false;
    PriorityStep expected = PriorityStep::Keep;
};

using P = PriorityStep;

// clang-format off
const PriorityCase kPriorities[] = {
    {.what = "a background tab is lowered", .expected = P::Lower},
    {.what = "never twice", .lowered = true, .expected = P::Keep},
    {.what = "back to the tab: restored", .priorityClass = kNormal, .lowered = true, .expected = P::Restore},
    {.what = "media: restored", .priorityClass = kBelow, .lowered = true, .expected = P::Restore},
    {.what = "boosted: restored", .priorityClass = kAbove, .lowered = true, .expected = P::Restore},
    {.what = "class no longer read: restored", .priorityClass = 0, .lowered = true, .expected = P::Restore},
    {.what = "smart mode off: restored", .smart = false, .lowered = true, .expected = P::Restore},
    {.what = "key off: restored", .key = false, .lowered = true, .expected = P::Restore},
    {.what = "smart mode off: never lowered", .smart = false, .expected = P::Keep},
    {.what = "key off: never lowered", .key = false, .expected = P::Keep},
    {.what = "the active tab", .priorityClass = kNormal, .expected = P::Keep},
    {.what = "media", .priorityClass = kBelow, .expected = P::Keep},
    {.what = "class unread", .priorityClass = 0, .expected = P::Keep},
    {.what = "the browser, idle", .role = R::Main, .expected = P::Keep},
    {.what = "a helper, idle", .role = R::Gpu, .expected = P::Keep},
    {.what = "role unknown, idle", .role = R::Unknown, .expected = P::Keep},
    {.what = "TweetDeck, idle", .target = T::TweetDeck, .role = R::None, .expected = P::Keep},
    {.what = "iTunes, idle", .target = T::iTunes, .role = R::None, .expected = P::Keep},
    {.what = "Songbird, idle, whatever its role says", .target = T::Songbird, .expected = P::Keep},
    {.what = "the global pass, idle", .target = T::Global, .role = R::None, .expected = P::Keep},
    {.what = "on the never-trim list: never lowered", .neverTrim = true, .expected = P::Keep},
    {.what = "put on the never-trim list: restored", .lowered = true, .neverTrim = true, .expected = P::Restore},
};
// clang-format on

TEST(MemoryPriorityDecision, OnlyBackgroundTabsAreLoweredAndEveryOtherLoweredOneComesBack) {
    // Read across, the rows fix the rule. A process is lowered only when smart mode and the key
    // are on and it is a browser content process in the idle class, not yet lowered, and not on
    // the never-trim list. One that is already lowered is restored as soon as any of these stops
    // holding; in every other case it keeps its priority.
    for (const PriorityCase& c : kPriorities) {
        PriorityFacts facts;
        facts.smartMode = c.smart;
        facts.memoryPriority = c.key;
        facts.target = c.target;
        facts.role = c.role;
        facts.priorityClass = c.priorityClass;
        facts.lowered = c.lowered;
        facts.onNeverTrimList = c.neverTrim;
        // The step is compared as an int, so a failure prints numbers without a PrintTo for the
        // enum.
        EXPECT_EQ(int(DecideMemoryPriority(facts)), int(c.expected)) << c.what;
    }
}

// ---------------------------------------------------------------- back-off

constexpr uint64_t kMin = 60 * 1000;
// Byte sizes in these cases are in MB so the percentages are easy to read.
constexpr uint64_t kMB = 1024 * 1024;

// The share is taken back × 100 / given, rounded down, can exceed 100, and stops at
// kMaxTakenBackPercent; given 0 yields 0. For example, 2 of 3 gives 66. Near UINT64_MAX the
// product would overflow 64 bits, yet UINT64_MAX - 1 of UINT64_MAX gives exactly 99.
TEST(TrimBackoff, TakenBackSharesAreExactAndNeverOverflow) {
    struct Case {
        uint64_t given, taken;
        uint32_t percent;
    };
    const Case cases[] = {
        {0, 500 * kMB, 0},         {100 * kMB, 0, 0},
        {100 * kMB, 75 * kMB, 75}, {3, 2, 66},
        {100 * kMB, 250 * kMB, 250}, {1, UINT64_MAX, kMaxTakenBackPercent},
        {UINT64_MAX, UINT64_MAX, 100}, {UINT64_MAX, UINT64_MAX - 1, 99},
        {1ull << 63, 1ull << 62, 50},
    };
    // The message prints both inputs, so a failing row can be found by its numbers.
    for (const Case& c : cases)
        EXPECT_EQ(TakenBackPercent(c.given, c.taken), c.percent) << c.given << " " << c.taken;
}

// One follow-up (or a look at the state) and what the table says after it.
struct Step {
    const char* what;
    uint64_t nowMs;
    // Both 0 means the step only looks at the state at nowMs.
    uint64_t given, taken; // both 0: only StateOf at nowMs
    bool active;
    uint64_t untilMs;            // when active
    // A minute after the trim, by default, old enough for the follow-up to be judged.
    uint64_t sinceTrimMs = kMin; // when the follow-up was read, after its trim
};

// Defaults: a back-off starts when 75 % or more is taken back, and the longest back-off is 60
// minutes.
void RunSteps(TrimBackoffTable& table, const BackoffKey& key, const std::vector<Step>& steps,
              uint32_t takeback = 75, uint32_t longestMinutes = 60) {
    for (const Step& step : steps) {
        // A step with anything given or taken feeds OnFollowUp; a step with neither only calls
        // StateOf.
        const BackoffState state =
            step.given || step.taken
                ? table.OnFollowUp(key, {step.given, step.taken, step.sinceTrimMs}, step.nowMs,
                                   takeback, longestMinutes)
                : table.StateOf(key, step.nowMs);
        EXPECT_EQ(state.active, step.active) << step.what;
        if (step.active) {
            EXPECT_EQ(state.untilMs, step.untilMs) << step.what;
        }
        // The table is asked again at the same time, so the returned state and the stored one must
        // agree.
        EXPECT_EQ(table.StateOf(key, step.nowMs).active, step.active) << step.what;
    }
}

// Traced: 80 % taken back at t gives 5 minutes, until t + 5. A second follow-up of the same burst
// does not extend it, and at t + 5 it is over. The next one doubles to 10 minutes, then 20 and 40.
// The next double would be 80, but it stops at the 60-minute longest. 60 % is in between and
// changes nothing, while 40 % was mostly kept off: it ends the back-off and resets the doubling to
// 5 minutes.
TEST(TrimBackoff, BacksOffFiveMinutesThenTwiceAsLongUpToTheLongest) {
    TrimBackoffTable table;
    // A key pairs the process id with its start, so a reused id is a new process.
    const BackoffKey key{4242, 133500000000000000ull};
    const uint64_t t = 1000 * kMin;
    // clang-format off
    RunSteps(table, key,
             {
                 {"kept most of it off", t, 100 * kMB, 10 * kMB, false, 0},
                 {"took back 80 %", t, 100 * kMB, 80 * kMB, true, t + 5 * kMin},
                 {"a second trim's follow-up of the same burst", t + kMin, 100 * kMB, 90 * kMB, true, t + 5 * kMin},
                 {"half way", t + 3 * kMin, 0, 0, true, t + 5 * kMin},
                 {"over", t + 5 * kMin, 0, 0, false, 0},
                 {"again: ten minutes", t + 6 * kMin, 10 * kMB, 9 * kMB, true, t + 16 * kMin},
                 {"in between: no new back-off", t + 17 * kMin, 10 * kMB, 6 * kMB, false, 0},
                 {"the doubling goes on from the last", t + 18 * kMin, 10 * kMB, 10 * kMB, true, t + 38 * kMin},
                 {"forty minutes", t + 39 * kMin, 10 * kMB, 20 * kMB, true, t + 79 * kMin},
                 {"the longest, not eighty", t + 80 * kMin, 10 * kMB, 8 * kMB, true, t + 140 * kMin},
                 {"in between, backing off: goes on", t + 90 * kMin, 10 * kMB, 6 * kMB, true, t + 140 * kMin},
                 {"kept it off: ends at once", t + 91 * kMin, 10 * kMB, 4 * kMB, false, 0},
                 {"starts over at five minutes", t + 92 * kMin, 10 * kMB, 9 * kMB, true, t + 97 * kMin},
             });
    // clang-format on
    // The same id with another start is another process.
    EXPECT_FALSE(table.StateOf({4242, 1}, t + 93 * kMin).active);
    // Forgetting removes the entry and its level together.
    table.Forget(key);
    EXPECT_EQ(table.Size(), 0u);
}

// Releases that meet take a reading milliseconds after a trim; a process may give up a few
// kilobytes. Neither says what the process does with its memory.
TEST(TrimBackoff, OnlyAReadingLongEnoughAfterATrimOfSomeSizeJudges) {
    // Traced: 94 % gives 5 minutes. A reading 8 ms after a trim, or one just under the least age,
    // is not judged, so the doubling level survives, and a reading at the least age doubles to 10
    // minutes. Given up below the least size is not judged either, while exactly the least size
    // doubles again to 20.
    TrimBackoffTable table;
    const BackoffKey key{77, 77};
    const uint64_t t = 500 * kMin;
    // The least time after a trim for a reading to be judged.
    const uint64_t least = TrimBackoffTable::kLeastJudgedAgeMs;
    // The least amount given up for a reading to be judged.
    const uint64_t small = TrimBackoffTable::kLeastJudgedGivenUpBytes;
    // clang-format off
    RunSteps(table, key,
             {
                 {"took back 94 %", t, 90 * kMB, 85 * kMB, true, t + 5 * kMin},
                 {"over", t + 5 * kMin, 0, 0, false, 0},
                 {"read 8 ms after the next trim: kept it off means nothing", t + 6 * kMin, 90 * kMB, 0, false, 0, 8},
                 {"just under the least age", t + 6 * kMin, 90 * kMB, 90 * kMB, false, 0, least - 1},
                 {"the doubling went on", t + 7 * kMin, 90 * kMB, 85 * kMB, true, t + 17 * kMin, least},
                 {"over again", t + 17 * kMin, 0, 0, false, 0},
                 {"a few kilobytes kept off end nothing", t + 18 * kMin, small - 1, 0, false, 0},
                 {"the least given up judges: twenty minutes", t + 19 * kMin, small, small, true, t + 39 * kMin},
             });
    // clang-format on
    TrimBackoffTable fresh;
    // 8192 bytes is below the least amount judged, so even all of it taken back makes no entry at
    // all.
    RunSteps(fresh, key, {{"a few kilobytes all taken back", t, 8192, 8192, false, 0}});
    EXPECT_EQ(fresh.Size(), 0u);
}

TEST(TrimBackoff, SettingsAtTheirEdgesAndTimeAtTheEndOfTheClock) {
    const BackoffKey key{8, 8};
    {
        TrimBackoffTable table;
        // A longest of 0 switches back-off off entirely and stores nothing.
        RunSteps(table, key, {{"longest 0: never", 0, 10 * kMB, 10 * kMB, false, 0}}, 75, 0);
        EXPECT_EQ(table.Size(), 0u);
    }
    {
        TrimBackoffTable table;
        // A longest of 3 minutes cuts the first 5-minute back-off to 3: kMin + 3 kMin = 4 kMin.
        RunSteps(table, key,
                 {{"longest below five minutes", kMin, 10 * kMB, 9 * kMB, true, 4 * kMin}}, 75, 3);
    }
    {
        TrimBackoffTable table;
        // With a 30 % threshold, 40 % taken back starts a back-off, even though most was kept off.
        // A follow-up with nothing given up is not judged and leaves the back-off running.
        RunSteps(table, key,
                 {{"a threshold of 30 % wins over keeping most off", kMin, 100 * kMB, 40 * kMB,
                   true, 6 * kMin},
                  {"nothing given up: nothing to judge", 2 * kMin, 0, 100 * kMB, true, 6 * kMin}},
                 30);
    }
    {
        TrimBackoffTable table;
        // Five minutes past UINT64_MAX - kMin would wrap, so the end stops at UINT64_MAX.
        RunSteps(
            table, key,
            {{"at the end of the clock", UINT64_MAX - kMin, 10 * kMB, 10 * kMB, true, UINT64_MAX}});
    }
}

// The first entry to make room is one whose back-off is over; failing that, it is the entry whose
// back-off ends soonest. Entries are dropped two longest back-offs, 120 minutes, after they end.
TEST(TrimBackoff, TheTableStaysBoundedAndForgetsWhatIsStale) {
    TrimBackoffTable table;
    const uint64_t t = 100000 * kMin;
    // All of what it gave up taken back, read a minute after the trim.
    const BackoffFollowUp kJudged{10 * kMB, 10 * kMB, kMin};
    // A doubled entry, whose back-off ends at t + 15 min and whose level is kept two longest
    // back-offs past that.
    const BackoffKey old{1, 1};
    // The first follow-up backs off until t + 5.
    table.OnFollowUp(old, kJudged, t, 75, 60);
    // The second comes after that ends and doubles to 10 minutes, until t + 15.
    table.OnFollowUp(old, kJudged, t + 5 * kMin, 75, 60);
    // Fill the table with processes whose back-offs end later and later, after the old one's.
    for (uint32_t id = 2; id <= TrimBackoffTable::kCapacity; ++id)
        table.OnFollowUp({id, id}, kJudged, t + 14 * kMin + id, 75, 60);
    // Processes 2 to kCapacity end at t + 19 min plus id milliseconds, so process 2 ends soonest
    // of them.
    ASSERT_EQ(table.Size(), TrimBackoffTable::kCapacity);
    // Once its back-off is over, the old entry is the first to make room.
    table.OnFollowUp({999, 999}, kJudged, t + 16 * kMin, 75, 60);
    EXPECT_EQ(table.Size(), TrimBackoffTable::kCapacity);
    EXPECT_TRUE(table.StateOf({999, 999}, t + 16 * kMin).active);
    // Back at its first level of 5 minutes, so t + 17 + 5. Adding it to the full table is what
    // pushes process 2 out.
    EXPECT_EQ(table.OnFollowUp(old, kJudged, t + 17 * kMin, 75, 60).untilMs, t + 22 * kMin)
        << "its level was dropped with it";
    // The entry now ending soonest went for it: process 2.
    EXPECT_FALSE(table.StateOf({2, 2}, t + 17 * kMin).active);
    EXPECT_TRUE(table.StateOf({3, 3}, t + 17 * kMin).active);
    // Two longest back-offs after they ended, every entry is forgotten.
    table.ForgetExpired(t + 22 * kMin + 120 * kMin);
    // The latest end is t + 22 min, so 120 minutes after it every entry is stale.
    EXPECT_EQ(table.Size(), 0u);
}

// A release decides a process once; an earlier release's trim holds it off for a while.
TEST(RecentTrims, ARepeatInTheSameReleaseAndATrimMomentsAgoAreToldApart) {
    // Note takes the key, the release number, whether the process was trimmed, and the time.
    RecentTrims recent;
    const BackoffKey trimmed{1, 1}, skipped{2, 2};
    const uint64_t t = 100 * kMin, within = RecentTrims::kNotAgainWithinMs;
    recent.Note(trimmed, 7, true, t);
    recent.Note(skipped, 7, false, t);
    EXPECT_TRUE(recent.DecidedIn(trimmed, 7));
    EXPECT_TRUE(recent.DecidedIn(skipped, 7));
    EXPECT_FALSE(recent.DecidedIn(trimmed, 8)) << "another release";
    EXPECT_FALSE(recent.DecidedIn({1, 2}, 7)) << "the same id, another process";
    // The window is half-open: a trim counts as moments ago up to kNotAgainWithinMs - 1 after it,
    // and no longer at exactly kNotAgainWithinMs.
    EXPECT_TRUE(recent.TrimmedMomentsAgo(trimmed, t + within - 1));
    EXPECT_FALSE(recent.TrimmedMomentsAgo(trimmed, t + within));
    EXPECT_FALSE(recent.TrimmedMomentsAgo(skipped, t)) << "left alone is not trimmed";
    // A later release that leaves it alone does not make its trim any later.
    recent.Note(trimmed, 8, false, t + within / 2);
    EXPECT_TRUE(recent.DecidedIn(trimmed, 8));
    // The release that skipped it kept the trim time at t, so at t + within that trim no longer
    // counts as moments ago.
    EXPECT_FALSE(recent.TrimmedMomentsAgo(trimmed, t + within));
    // Bounded, and what is old goes.
    for (uint32_t id = 10; id < 10 + RecentTrims::kCapacity + 5; ++id)
        recent.Note({id, id}, 9, true, t + within);
    // kCapacity + 5 notes leave only kCapacity entries.
    EXPECT_EQ(recent.Size(), RecentTrims::kCapacity);
    // By t + 3 within every earlier entry is old enough to go, leaving only the one just noted.
    recent.Note(skipped, 10, true, t + 3 * within);
    EXPECT_EQ(recent.Size(), 1u);
}

} // namespace
