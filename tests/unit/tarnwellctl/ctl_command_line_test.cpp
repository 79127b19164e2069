// What each tarnwellctl command line asks for, and the lines it refuses.
#include "ctl_command_line.h"
#include <gtest/gtest.h>

using namespace ctl;

namespace {
// Copies each literal into the std::wstring vector that ParseCommandLine takes, so a test can
// write a command line as a brace list of words, the way they would arrive after the program name.
ParseResult Parse(std::initializer_list<const wchar_t*> words) {
    std::vector<std::wstring> args;
    for (const wchar_t* w : words)
        args.emplace_back(w);
    return ParseCommandLine(args);
}

// Narrows by casting each wide character to char, which keeps ASCII words and messages intact for
// gtest's failure output; characters above 0xFF lose their high bits, but the result is used only
// as failure text.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}
} // namespace

// Each named command parses to Verb::Commands with an ordered list of (code, argument) messages,
// and the table pins that exact sequence. The "OFF", "TRAY" and "Hide" rows show that verbs and
// their words match without regard to case.
TEST(CtlCommandLine, NamedCommandsSendTheirProtocolCodes) {
    // Each row pairs a command line with the full message vector it must produce; vector equality
    // compares element by element, so both the order and the count of messages are checked.
    const struct {
        std::initializer_list<const wchar_t*> line;
        std::vector<OrvaMessage> messages;
    } cases[] = {
        {{L"start"}, {{1, 2}}},
        {{L"ping"}, {{4, 0}}},
        {{L"tab"}, {{5, 0}}},
        {{L"reload"}, {{17, 0}}},
        {{L"log", L"on"}, {{200, 1}}},
        {{L"log", L"OFF"}, {{200, 0}}},
        // Showing the icon stops monitoring: the restart must follow in the same command.
        {{L"tray", L"show"}, {{300, 1}, {1, 2}}},
        {{L"TRAY", L"Hide"}, {{300, 0}}},
        {{L"watchlist"}, {{300, 2}}},
        {{L"settings"}, {{300, 3}}},
    };
    for (const auto& c : cases) {
        // Builds the argument vector from the row's initializer_list range; the list's words are
        // pointers to string literals, so they stay valid for the whole loop.
        const ParseResult r = ParseCommandLine({c.line.begin(), c.line.end()});
        const std::string line = Narrow(*c.line.begin());
        // ASSERT returns from the whole test, so a row that fails to parse stops the later rows
        // from running; the parser's error text is printed to show the reason.
        ASSERT_TRUE(r.ok) << line << ": " << Narrow(r.error);
        EXPECT_EQ(r.request.verb, Verb::Commands) << line;
        EXPECT_EQ(r.request.messages, c.messages) << line;
        // Every command row must also carry a non-empty done text, which is checked here only for
        // being present, not for its wording.
        EXPECT_FALSE(r.request.done.empty()) << line;
    }
    // These verbs carry no message list in this test; they are told apart by their verb alone.
    EXPECT_EQ(Parse({L"quit"}).request.verb, Verb::Quit);
    EXPECT_EQ(Parse({L"exit"}).request.verb, Verb::Exit);
    EXPECT_EQ(Parse({L"status"}).request.verb, Verb::Status);
    // init accepts --exe with a path to the executable.
    EXPECT_EQ(Parse({L"init", L"--exe", L"C:\\t\\tarnwell.exe"}).request.verb, Verb::Init);
    // The path holds a blank but arrives as one argv word, so it must come back unsplit as
    // launchPath.
    const ParseResult launch = Parse({L"launch", L"C:\\Program Files\\T\\tarnwell.exe"});
    ASSERT_TRUE(launch.ok);
    EXPECT_EQ(launch.request.verb, Verb::Launch);
    EXPECT_EQ(launch.request.launchPath, L"C:\\Program Files\\T\\tarnwell.exe");
}

// A live setting parses to Verb::Set with a field whose code is the one sent for it. The field
// name alone works as a shorthand for set, and "set Periodic 6" shows the field lookup ignores
// case.
TEST(CtlCommandLine, SettingCommandsAreSetWithTheFieldsCode) {
    const struct {
        std::initializer_list<const wchar_t*> line;
        const wchar_t* field;
        OrvaMessage message;
    } cases[] = {
        {{L"running", L"off"}, L"running", {3, 0}},
        {{L"tweetdeck", L"on"}, L"tweetdeck", {6, 1}},
        {{L"reserved2", L"yes"}, L"reserved2", {7, 1}},
        {{L"reserved3", L"0"}, L"reserved3", {8, 0}},
        {{L"itunes", L"on"}, L"itunes", {9, 1}},
        {{L"songbird", L"on"}, L"songbird", {10, 1}},
        {{L"without-firefox", L"on"}, L"without-firefox", {11, 1}},
        {{L"idle", L"on"}, L"idle", {12, 1}},
        {{L"idle", L"off"}, L"idle", {12, 0}},
        {{L"start-delay", L"0"}, L"start-delay", {13, 0}},
        {{L"periodic", L"5"}, L"periodic", {14, 5}},
        {{L"fourquaters", L"35791"}, L"fourquaters", {15, 35791}},
        {{L"release-delay", L"2"}, L"release-delay", {16, 2}},
        {{L"set", L"Periodic", L"6"}, L"periodic", {14, 6}},
    };
    for (const auto& c : cases) {
        // The field is compared as a pointer with FindField's result, so each name must resolve to
        // one shared table entry rather than to a copy.
        const ParseResult r = ParseCommandLine({c.line.begin(), c.line.end()});
        const std::string line = Narrow(*c.line.begin());
        ASSERT_TRUE(r.ok) << line << ": " << Narrow(r.error);
        ASSERT_EQ(r.request.verb, Verb::Set) << line;
        EXPECT_EQ(r.request.field, FindField(c.field)) << line;
        EXPECT_EQ(r.request.field->code, c.message.code) << line;
        // CommandArgument turns the parsed value into the message argument. Switches give 0 or 1,
        // and minute counts pass through; for example "fourquaters 35791" gives 35791, which is
        // the top of the minute range.
        EXPECT_EQ(CommandArgument(*r.request.field, r.request.value), c.message.argument) << line;
        // None of these rows names --persist, so each must leave persist false.
        EXPECT_FALSE(r.request.persist);
    }
    // File-only fields go through set with --persist.
    const ParseResult persisted =
        Parse({L"set", L"global-processes", L"on", L"--persist", L"--exe=D:\\x\\tarnwell.exe"});
    ASSERT_TRUE(persisted.ok) << Narrow(persisted.error);
    EXPECT_TRUE(persisted.request.persist);
    EXPECT_EQ(persisted.request.exePath, L"D:\\x\\tarnwell.exe");
    // global-processes has no command code (the fields test gives it 0), so it can only be written
    // into the record at byte 42, which --persist does.
    EXPECT_EQ(persisted.request.field->offset, 42u);
    // --persist placed before the field name is still taken, with the bare field acting as the
    // verb.
    EXPECT_TRUE(Parse({L"--persist", L"periodic", L"3"}).request.persist) << "options go anywhere";
    // get resolves a field the same way set does, with case ignored.
    EXPECT_EQ(Parse({L"get", L"FourQuaters"}).request.field, FindField(L"fourquaters"));
}

// Smart mode keys resolve through FindSmartField and have code 0, so no message is ever sent for
// them. Each key also works as a bare command, and the last row shows that --persist is accepted
// even though these keys are always written to their file.
TEST(CtlCommandLine, SmartModeKeysAreSetInTheirFileWithOrWithoutSet) {
    const struct {
        std::initializer_list<const wchar_t*> line;
        const wchar_t* key;
        int32_t value;
    } cases[] = {
        {{L"set", L"smart", L"on"}, L"smart", 1},
        {{L"smart", L"OFF"}, L"smart", 0},
        {{L"smart-load", L"1"}, L"smart-load", 1},
        {{L"set", L"SMART-TAKEBACK", L"100"}, L"smart-takeback", 100},
        {{L"smart-backoff", L"5"}, L"smart-backoff", 5},
        {{L"set", L"smart-backoff", L"1440", L"--exe", L"C:\\t\\tarnwell.exe"},
         L"smart-backoff",
         1440},
        {{L"smart", L"on", L"--persist"}, L"smart", 1}, // what it always does
    };
    for (const auto& c : cases) {
        const ParseResult r = ParseCommandLine({c.line.begin(), c.line.end()});
        // The second word labels a failure: it is the key when "set" comes first, and the value
        // when the key itself is the verb.
        const std::string line = Narrow(*(c.line.begin() + 1));
        ASSERT_TRUE(r.ok) << line << ": " << Narrow(r.error);
        ASSERT_EQ(r.request.verb, Verb::Set) << line;
        ASSERT_EQ(r.request.field, FindSmartField(c.key)) << line;
        EXPECT_EQ(r.request.field->code, 0u) << line << ": no code sets it";
        EXPECT_EQ(r.request.value.number, c.value) << line;
    }
    const ParseResult get = Parse({L"get", L"Smart-Load"});
    ASSERT_TRUE(get.ok);
    EXPECT_EQ(get.request.verb, Verb::Get);
    EXPECT_EQ(get.request.field, FindSmartField(L"smart-load"));
    // A get on a smart key records which file key it reads, here kLoad, in smartKey.
    EXPECT_EQ(get.request.field->smartKey, wire::smart::kLoad);

    // A list: one argument or several (a list typed without quotes), held as Tarnwell holds
    // it; "" empties it. A name with blanks is a name, with a note when it reads like several.
    const std::wstring kComma = L" as one name (a name may hold blanks); did you mean a comma?";
    // Names come back in the form the settings hold: ';' and ',' both separate names, names are
    // joined with ", ", and a later name equal to an earlier one except for case is dropped,
    // keeping the first spelling (GAME.exe wins over game.exe). Runs of blanks inside a name are
    // kept as typed.
    const struct {
        std::initializer_list<const wchar_t*> line;
        const wchar_t* key;
        const wchar_t* names;
        std::wstring note;
    } lists[] = {
        {{L"set", L"never-trim", L"game.exe, obs64.exe"},
         L"never-trim",
         L"game.exe, obs64.exe",
         L""},
        {{L"set", L"Never-Trim", L"game.exe,", L"obs64.exe"},
         L"never-trim",
         L"game.exe, obs64.exe",
         L""},
        {{L"never-trim", L"GAME.exe", L"game.exe;jeu\u00E9.exe"},
         L"never-trim",
         L"GAME.exe, jeu\u00E9.exe",
         L""},
        {{L"set", L"pause-while", L""}, L"pause-while", L"", L""},
        {{L"pause-while", L"", L"--exe", L"C:\\t\\tarnwell.exe"}, L"pause-while", L"", L""},
        {{L"set", L"never-trim", L"my game.exe, a.exe"}, L"never-trim", L"my game.exe, a.exe", L""},
        {{L"set", L"never-trim", L"a.exe b.exe"},
         L"never-trim",
         L"a.exe b.exe",
         L"never-trim takes \"a.exe b.exe\"" + kComma},
        {{L"pause-while", L"x.exe,", L"Game.EXE  launcher.exe", L"y.exe"},
         L"pause-while",
         L"x.exe, Game.EXE  launcher.exe, y.exe",
         L"pause-while takes \"Game.EXE  launcher.exe\"" + kComma},
    };
    for (const auto& c : lists) {
        // A note does not make the parse fail: r.ok stays true, and the note is text to show
        // beside a successful set.
        const ParseResult r = ParseCommandLine({c.line.begin(), c.line.end()});
        const std::string line = Narrow(*(c.line.begin() + 1));
        ASSERT_TRUE(r.ok) << line << ": " << Narrow(r.error);
        ASSERT_EQ(r.request.verb, Verb::Set) << line;
        ASSERT_EQ(r.request.field, FindSmartField(c.key)) << line;
        EXPECT_EQ(r.request.field->kind, FieldKind::List) << line;
        EXPECT_EQ(r.request.value.names, c.names) << line;
        // The note appears only when a name with blanks looks like two names, as "a.exe b.exe"
        // does; "my game.exe" gets none, and an empty argument clears the list with no note.
        EXPECT_EQ(r.note, c.note) << line;
    }
    // get on a list key records the list it reads in listKey, with case ignored on the key.
    EXPECT_EQ(Parse({L"get", L"PAUSE-WHILE"}).request.field->listKey, wire::smart::kPauseWhile);
}

// send takes any unsigned 32-bit code and an optional signed 32-bit argument, which defaults to 0.
// Both ends of each range are accepted.
TEST(CtlCommandLine, SendTakesAnyCodeAndASignedArgument) {
    EXPECT_EQ(Parse({L"send", L"13", L"-5"}).request.messages,
              (std::vector<OrvaMessage>{{13, -5}}));
    EXPECT_EQ(Parse({L"send", L"17"}).request.messages, (std::vector<OrvaMessage>{{17, 0}}));
    EXPECT_EQ(Parse({L"send", L"4294967295", L"-2147483648"}).request.messages,
              (std::vector<OrvaMessage>{{0xFFFFFFFFu, INT32_MIN}}));
    EXPECT_EQ(Parse({L"send", L"0", L"2147483647"}).request.verb, Verb::Send);
    // These lines are refused: a missing code, a negative code, a code one past 2^32-1, an
    // argument one past INT32_MAX, a code that is not a number, and a third argument.
    for (auto line : {std::vector<std::wstring>{L"send"},
                      {L"send", L"-1"},
                      {L"send", L"4294967296"},
                      {L"send", L"1", L"2147483648"},
                      {L"send", L"x"},
                      {L"send", L"1", L"2", L"3"}})
        EXPECT_FALSE(ParseCommandLine(line).ok) << Narrow(line.back());
}

// The timeout defaults to 30000 ms, and --timeout gives whole seconds that are multiplied by 1000.
// The top value, 3600, gives 3600000 ms, and both the "--timeout 5" and "--timeout=3600" forms are
// read.
TEST(CtlCommandLine, OptionsAndTimeouts) {
    EXPECT_EQ(Parse({L"ping"}).request.timeoutMs, 30000u);
    EXPECT_EQ(Parse({L"ping", L"--timeout", L"5"}).request.timeoutMs, 5000u);
    EXPECT_EQ(Parse({L"--timeout=3600", L"exit"}).request.timeoutMs, 3600000u);
    // The --exe value is taken whole, blanks included.
    EXPECT_EQ(Parse({L"status", L"--exe", L"a b\\tarnwell.exe"}).request.exePath,
              L"a b\\tarnwell.exe");
    EXPECT_EQ(Parse({L"--help"}).request.verb, Verb::Help);
    // -h after a command still turns the whole line into a request for help.
    EXPECT_EQ(Parse({L"tray", L"-h"}).request.verb, Verb::Help);
    EXPECT_EQ(Parse({L"help"}).request.verb, Verb::Help);
    EXPECT_EQ(Parse({L"ledger"}).request.verb, Verb::Ledger);
    EXPECT_FALSE(Parse({L"ledger"}).request.json);
    // --json may come before or after ledger or plan.
    EXPECT_TRUE(Parse({L"--json", L"ledger"}).request.json);
    EXPECT_EQ(Parse({L"plan", L"--json"}).request.verb, Verb::Plan);
    EXPECT_TRUE(Parse({L"plan", L"--json"}).request.json);
    // After "--" a word that looks like an option is an argument.
    EXPECT_EQ(Parse({L"launch", L"--", L"--odd.exe"}).request.launchPath, L"--odd.exe");
}

// Each row checks only that the error contains a fragment, so the wording around it may change.
// The firefox rows show that a field without a command code has no bare shorthand, and that under
// set it asks for --persist.
TEST(CtlCommandLine, UsageErrorsSayWhatIsWrong) {
    const struct {
        std::initializer_list<const wchar_t*> line;
        const wchar_t* says;
    } cases[] = {
        {{}, L"no command"},
        {{L"frobnicate"}, L"unknown command \"frobnicate\""},
        {{L"status", L"now"}, L"status takes no arguments"},
        {{L"start", L"2"}, L"start takes no arguments"},
        {{L"log"}, L"log takes on or off"},
        {{L"log", L"1"}, L"log takes on or off"},
        {{L"tray"}, L"tray takes show or hide"},
        {{L"tray", L"toggle"}, L"tray takes show or hide"},
        {{L"launch"}, L"launch takes the path"},
        {{L"get"}, L"get takes one field"},
        {{L"get", L"colour"}, L"unknown field \"colour\" (fields: firefox, tweetdeck"},
        {{L"set", L"colour", L"1"}, L"unknown field \"colour\""},
        {{L"set", L"periodic"}, L"set takes a field and a value"},
        {{L"set", L"periodic", L"0"}, L"periodic takes whole minutes from 1 to 35791, not \"0\""},
        {{L"periodic", L"99999"}, L"periodic takes whole minutes from 1 to 35791"},
        {{L"periodic"}, L"periodic takes one value"},
        {{L"itunes", L"maybe"}, L"itunes takes on or off"},
        {{L"set", L"firefox", L"off"}, L"Add --persist"},
        {{L"firefox", L"off"}, L"unknown command \"firefox\""},
        {{L"tab", L"--persist"}, L"--persist goes with set"},
        {{L"tray", L"show", L"--exe", L"x.exe"}, L"--exe goes with status, get, set, init"},
        {{L"status", L"--exe"}, L"--exe needs a value"},
        {{L"status", L"--exe="}, L"--exe needs the path"},
        {{L"ping", L"--timeout", L"0"}, L"--timeout takes whole seconds from 1 to 3600"},
        {{L"ping", L"--timeout", L"soon"}, L"--timeout takes whole seconds"},
        {{L"ping", L"--verbose"}, L"unknown option \"--verbose\""},
        {{L"status", L"--json"}, L"--json goes with ledger and plan only"},
        {{L"ledger", L"latest"}, L"ledger takes no arguments"},
        {{L"plan", L"now"}, L"plan takes no arguments"},
        {{L"plan", L"--persist"}, L"--persist goes with set"},
        {{L"smart", L"maybe"}, L"smart takes on or off, not \"maybe\""},
        {{L"smart-load", L"0"}, L"smart-load takes a whole percent from 1 to 100, not \"0\""},
        {{L"set", L"smart-takeback", L"101"},
         L"smart-takeback takes a whole percent from 1 to 100"},
        {{L"smart-backoff", L"4"}, L"smart-backoff takes whole minutes from 5 to 1440"},
        {{L"smart-backoff", L"1441"}, L"smart-backoff takes whole minutes from 5 to 1440"},
        {{L"smart-load", L"80%"}, L"smart-load takes a whole percent"},
        {{L"smart"}, L"smart takes one value"},
        {{L"get", L"smart-lod"}, L"smart-priority, pause-fullscreen, never-trim, pause-while)"},
        {{L"set", L"smart", L"on", L"off"}, L"set takes a field and a value"},
        {{L"set", L"never-trim"}, L"set takes a field and a value"},
        {{L"never-trim"}, L"never-trim takes program names, e.g. never-trim game.exe obs64.exe"},
        {{L"set", L"never-trim", L"C:\\Games\\game.exe"},
         L"never-trim takes program names separated by commas: \"C:\\Games\\game.exe\" is a "
         L"path, not a program's name (game.exe)"},
        {{L"pause-while", L"obs64.exe", L"a*.exe"},
         L"pause-while takes program names separated by commas: \"a*.exe\" holds *, which no "
         L"program's name holds"},
        {{L"pause-while", L"p1.exe,p2.exe,p3.exe,p4.exe,p5.exe,p6.exe,p7.exe,p8.exe,p9.exe,"
                          L"p10.exe,p11.exe,p12.exe,p13.exe,p14.exe,p15.exe,p16.exe,p17.exe,"
                          L"p18.exe,p19.exe,p20.exe,p21.exe,p22.exe,p23.exe,p24.exe,p25.exe,"
                          L"p26.exe,p27.exe,p28.exe,p29.exe,p30.exe,p31.exe,p32.exe,p33.exe"},
         L"pause-while takes program names separated by commas: more than 32 names"},
    };
    for (const auto& c : cases) {
        const ParseResult r = ParseCommandLine({c.line.begin(), c.line.end()});
        // An empty line has no first word to take as a label, so "(empty)" stands in for it.
        const std::string line = c.line.size() ? Narrow(*c.line.begin()) : "(empty)";
        EXPECT_FALSE(r.ok) << line;
        // The full error is printed on a mismatch so the actual wording can be compared with the
        // fragment.
        EXPECT_NE(r.error.find(c.says), std::wstring::npos) << line << ": " << Narrow(r.error);
    }
}

// The help text must mention each command, option and exit code by the exact wording listed, and
// every field must appear too.
TEST(CtlCommandLine, HelpNamesEveryCommandAndField) {
    const std::wstring help = HelpText();
    for (const wchar_t* word : {L"status",
                                L"launch PATH",
                                L"start",
                                L"quit",
                                L"exit",
                                L"ping",
                                L"tab",
                                L"reload",
                                L"log on|off",
                                L"tray show|hide",
                                L"watchlist",
                                L"send CODE",
                                L"set FIELD VALUE",
                                L"get FIELD",
                                L"init",
                                L"ledger [--json]",
                                L"--exe PATH",
                                L"--persist",
                                L"--timeout SECONDS",
                                L"--json",
                                L"Exit codes: 0 done, 1 Tarnwell is not running, 2 usage error"})
        EXPECT_NE(help.find(word), std::wstring::npos) << Narrow(word);
    // Each field must start an indented help line and be followed by a space, which stops a name
    // from matching only as the prefix of a longer one.
    for (const Field& field : AllFields())
        EXPECT_NE(help.find(L"\n  " + std::wstring(field.name) + L" "), std::wstring::npos)
            << Narrow(field.name);
    // Smart mode's keys with the ranges the wire facts give, and their defaults.
    for (const wchar_t* line : {L"\n  smart            on|off    default off\n",
                                L"\n  smart-load       1..100    default 80\n",
                                L"\n  smart-takeback   1..100    default 75\n",
                                L"\n  smart-backoff    5..1440   default 60\n",
                                L"\n  never-trim       names     default (none)\n",
                                L"\n  pause-while      names     default (none)\n"})
        EXPECT_NE(help.find(line), std::wstring::npos) << Narrow(line);
    // Every line fits an 80-column console.
    size_t start = 0;
    // Measures each segment between newlines, including a last segment with no newline (where end
    // is npos and the text's size is used instead), and requires at most 80 characters per
    // segment.
    while (start < help.size()) {
        const size_t end = help.find(L'\n', start);
        EXPECT_LE((end == std::wstring::npos ? help.size() : end) - start, 80u)
            << Narrow(help.substr(start, 60));
        if (end == std::wstring::npos)
            break;
        // Steps past the newline so the next search starts on the following line.
        start = end + 1;
    }
}
