/*
 * Turns the words of a command line into a ParseResult for the control tool, and builds the tool's
 * help text. ParseOptions runs first: it pulls the double-dash options out of the line wherever
 * they stand and leaves the other words, in order, as positional words. Parser then reads the
 * first positional word as the command and the rest as its arguments. It fills the Request with a
 * verb and whatever that verb needs (messages, a field and value, or a path), and it refuses
 * options that do not go with the verb. Any failure leaves an error text in the result. HelpText
 * draws its field lists from the same field tables the parser looks names up in.
 */
#include "ctl_command_line.h"
#include "ctl_text.h"
#include <algorithm>
#include <cstdio>

namespace ctl {

namespace {

using namespace wire;

// Holds what ParseOptions gathered. Without --timeout, the wait is 30000 ms, which is 30 s.
struct Options {
    std::vector<std::wstring> positional;
    bool help = false;
    bool persist = false;
    bool json = false;
    bool hasExe = false;
    std::wstring exe;
    uint32_t timeoutMs = 30000;
};

// Callers pass a lowered word, so "-H" counts too. The slash form is accepted as well.
bool IsHelpWord(const std::wstring& word) {
    return word == L"--help" || word == L"-h" || word == L"-?" || word == L"/?";
}

// Splits options (anywhere on the line) from the rest. "--name value" and "--name=value".
bool ParseOptions(const std::vector<std::wstring>& args, Options& options, std::wstring& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Help words are checked before anything else, so "-h" is never taken as a positional
        // word.
        if (IsHelpWord(ToLowerAscii(arg))) {
            options.help = true;
            continue;
        }
        // Anything not starting with two dashes becomes a positional word, including an empty
        // argument and any single-dash word other than the help words.
        if (arg.size() < 2 || arg.compare(0, 2, L"--") != 0) {
            options.positional.push_back(arg);
            continue;
        }
        // Only the option name is lowered. The value keeps its case, which matters for paths.
        std::wstring name = ToLowerAscii(arg), value;
        bool hasValue = false;
        // The split happens at the first '=', so a value may itself contain '='.
        if (const size_t eq = arg.find(L'='); eq != std::wstring::npos) {
            name = ToLowerAscii(arg.substr(0, eq));
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Uses the inline value if there is one. Otherwise it takes the next argument whatever it
        // looks like and advances i past it, so "--timeout 5" consumes "5" and the loop does not
        // read it again.
        auto takeValue = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= args.size()) {
                error = name + L" needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // The flag options take no inline value, so "--persist=1" falls through to the
        // unknown-option error.
        if (name == L"--persist" && !hasValue) {
            options.persist = true;
        } else if (name == L"--json" && !hasValue) {
            options.json = true;
        } else if (name == L"--exe") {
            if (!takeValue())
                return false;
            // "--exe=" gives an empty value, which is refused here.
            if (value.empty()) {
                error = L"--exe needs the path of tarnwell.exe";
                return false;
            }
            options.hasExe = true;
            options.exe = value;
        } else if (name == L"--timeout") {
            if (!takeValue())
                return false;
            int64_t seconds = 0;
            // Only whole seconds from 1 to kMaxTimeoutSeconds pass. For example, "--timeout 90"
            // becomes 90000 ms.
            if (!ParseWholeNumber(value, seconds) || seconds < 1 || seconds > kMaxTimeoutSeconds) {
                error = L"--timeout takes whole seconds from 1 to " +
                        std::to_wstring(kMaxTimeoutSeconds) + L", not \"" + value + L"\"";
                return false;
            }
            options.timeoutMs = static_cast<uint32_t>(seconds) * 1000u;
        } else if (arg == L"--") {
            options.positional.insert(options.positional.end(), args.begin() + i + 1, args.end());
            break;
        } else {
            error = L"unknown option \"" + arg + L"\"";
            return false;
        }
    }
    return true;
}

// A name of a list that reads like several typed with blanks between ("a.exe b.exe"): a
// name may hold blanks, so it is kept as given, with a word in case a comma was meant. names
// is the list as held: no blanks at a name's ends, ", " between names.
std::wstring BlankSeparatedNote(const std::wstring& field, const std::wstring& names) {
    const size_t at = ToLowerAscii(names).find(L".exe ");
    if (at == std::wstring::npos)
        return L"";
    const size_t before = names.rfind(L", ", at);
    const size_t start = before == std::wstring::npos ? 0 : before + 2;
    // When the name is the last in the list, find returns npos and min turns the end into the
    // list's length.
    const size_t end = std::min(names.find(L", ", at), names.size());
    return field + L" takes \"" + names.substr(start, end - start) +
           L"\" as one name (a name may hold blanks); did you mean a comma?";
}

// Accepts "on" and "off" in any case. Any other word leaves value untouched and returns false.
bool ParseOnOff(const std::wstring& text, int32_t& value) {
    const std::wstring word = ToLowerAscii(text);
    if (word == L"on" || word == L"off") {
        value = word == L"on";
        return true;
    }
    return false;
}

// Builds the ParseResult from gathered options in r_ over a single Run call. Every failure goes
// through FailFalse, which sets ok to false and stores the error. The step methods return bool so
// that ParseCommand can stop at the first failure.
class Parser {
public:
    explicit Parser(Options options) : o_(std::move(options)) {}

    ParseResult Run() {
        // The timeout is copied first, so even a help request carries it.
        r_.request.timeoutMs = o_.timeoutMs;
        // The help option wins over any command, even an unknown one.
        if (o_.help) {
            r_.request.verb = Verb::Help;
            return Ok();
        }
        if (o_.positional.empty())
            return Fail(L"no command given");
        // The command is compared in lower case, but the unknown-command error quotes the word as
        // typed.
        command_ = ToLowerAscii(o_.positional[0]);
        if (command_ == L"help") {
            r_.request.verb = Verb::Help;
            return Ok();
        }
        args_.assign(o_.positional.begin() + 1, o_.positional.end());
        // On failure, r_ already holds the error, so it is returned as it stands.
        if (!ParseCommand())
            return r_;
        // Options that mean nothing to a command are refused rather than silently ignored.
        Request& q = r_.request;
        if (o_.persist && q.verb != Verb::Set)
            return Fail(L"--persist goes with set and the setting commands only");
        if (o_.json && q.verb != Verb::Ledger && q.verb != Verb::Plan)
            return Fail(L"--json goes with ledger and plan only");
        // Only the verbs that read or write a settings file, or end the program, take --exe.
        if (o_.hasExe && q.verb != Verb::Status && q.verb != Verb::Get && q.verb != Verb::Set &&
            q.verb != Verb::Init && q.verb != Verb::Quit && q.verb != Verb::Exit)
            return Fail(L"--exe goes with status, get, set, init, quit, exit and the setting "
                        L"commands only");
        q.persist = o_.persist;
        q.json = o_.json;
        q.exePath = o_.exe;
        return Ok();
    }

private:
    bool ParseCommand() {
        Request& q = r_.request;
        if (command_ == L"status" || command_ == L"init" || command_ == L"quit" ||
            command_ == L"exit" || command_ == L"ledger" || command_ == L"plan") {
            if (!NoArguments())
                return false;
            q.verb = command_ == L"status"   ? Verb::Status
                     : command_ == L"init"   ? Verb::Init
                     : command_ == L"quit"   ? Verb::Quit
                     : command_ == L"ledger" ? Verb::Ledger
                     : command_ == L"plan"   ? Verb::Plan
                                             : Verb::Exit;
            return true;
        }
        // Each of these commands sends one fixed code and argument pair and takes no arguments.
        // The done text is what is reported after sending.
        if (command_ == L"start")
            return Simple({kCodeStart, kStartArgument}, L"monitoring started");
        if (command_ == L"ping")
            return Simple({kCodeAskRunning, 0}, L"Tarnwell answers");
        if (command_ == L"tab")
            return Simple({kCodeTabSelected, 0},
                          L"tab switch reported: Firefox is released after the release delay");
        if (command_ == L"reload")
            return Simple({kCodeReloadSettings, 0}, L"settings file reread");
        if (command_ == L"watchlist")
            return Simple({kCodeTray, kTrayOpenWatchList}, L"watch list window opened");
        if (command_ == L"settings")
            return Simple({kCodeTray, kTrayOpenSettings}, L"settings window opened");
        if (command_ == L"log")
            return Log();
        if (command_ == L"tray")
            return Tray();
        if (command_ == L"send")
            return Send();
        if (command_ == L"launch")
            return Launch();
        if (command_ == L"get")
            return Get();
        if (command_ == L"set") {
            if (args_.size() < 2)
                return FailFalse(L"set takes a field and a value, e.g. set periodic 5");
            return Set(args_[0], {args_.begin() + 1, args_.end()});
        }
        // The short form "FIELD VALUE" takes a regular field only if it has a command code. A
        // file-only field (code 0) falls back to a smart field of the same name, and without one
        // it ends as an unknown command, so file-only fields need "set".
        const Field* field = FindField(command_);
        if (!field || field->code == 0)
            field = FindSmartField(command_);
        if (field) {
            // A list needs at least one word. An empty argument "" counts as one and stands for no
            // names.
            if (field->kind == FieldKind::List && args_.empty())
                return FailFalse(command_ + L" takes program names, e.g. " + command_ +
                                 L" game.exe obs64.exe, or \"\" for none");
            // The example value matches the field's kind: "on" for a switch and "5" for anything
            // else.
            if (field->kind != FieldKind::List && args_.size() != 1)
                return FailFalse(command_ + L" takes one value, e.g. " + command_ + L" " +
                                 (field->kind == FieldKind::Switch ? L"on" : L"5"));
            return Set(command_, args_);
        }
        return FailFalse(L"unknown command \"" + o_.positional[0] + L"\"");
    }

    // Succeeds for a command given no arguments. Otherwise it stores an error naming the command.
    bool NoArguments() {
        if (args_.empty())
            return true;
        return FailFalse(command_ + L" takes no arguments");
    }

    bool Simple(OrvaMessage message, const wchar_t* done) {
        if (!NoArguments())
            return false;
        r_.request.verb = Verb::Commands;
        r_.request.messages = {message};
        r_.request.done = done;
        return true;
    }

    // Sends code kCodeEventLogging with 1 for on or 0 for off, with the word in any case.
    bool Log() {
        int32_t on = 0;
        if (args_.size() != 1 || !ParseOnOff(args_[0], on))
            return FailFalse(L"log takes on or off");
        r_.request.verb = Verb::Commands;
        r_.request.messages = {{kCodeEventLogging, on}};
        r_.request.done = on ? L"event logging on" : L"event logging off";
        return true;
    }

    bool Tray() {
        // A wrong number of arguments leaves an empty word, which falls into the same error as an
        // unknown word.
        const std::wstring what = args_.size() == 1 ? ToLowerAscii(args_[0]) : L"";
        if (what != L"show" && what != L"hide")
            return FailFalse(L"tray takes show or hide");
        r_.request.verb = Verb::Commands;
        if (what == L"show") {
            // Showing sends two messages, from ShowTrayMessages, which launch also uses.
            r_.request.messages = ShowTrayMessages();
            r_.request.done = L"tray icon shown, monitoring restarted";
        } else {
            r_.request.messages = {{kCodeTray, kTrayHide}};
            r_.request.done = L"tray icon hidden";
        }
        return true;
    }

    // The argument defaults to 0 when it is left out.
    bool Send() {
        if (args_.empty() || args_.size() > 2)
            return FailFalse(L"send takes a command code and an argument, e.g. send 14 5");
        int64_t code = 0, argument = 0;
        // The code must fit a uint32_t and the argument an int32_t. For example, "send 14 5" sends
        // the pair {14, 5}.
        if (!ParseWholeNumber(args_[0], code) || code < 0 || code > 0xFFFFFFFFll)
            return FailFalse(L"the command code must be a whole number from 0 to 4294967295, "
                             L"not \"" +
                             args_[0] + L"\"");
        if (args_.size() == 2 &&
            (!ParseWholeNumber(args_[1], argument) || argument < INT32_MIN || argument > INT32_MAX))
            return FailFalse(L"the argument must be a whole number from -2147483648 to "
                             L"2147483647, not \"" +
                             args_[1] + L"\"");
        r_.request.verb = Verb::Send;
        r_.request.messages = {{static_cast<uint32_t>(code), static_cast<int32_t>(argument)}};
        return true;
    }

    bool Launch() {
        // An empty path is refused. The path itself is checked only when the launch runs.
        if (args_.size() != 1 || args_[0].empty())
            return FailFalse(L"launch takes the path of tarnwell.exe");
        r_.request.verb = Verb::Launch;
        r_.request.launchPath = args_[0];
        return true;
    }

    bool Get() {
        if (args_.size() != 1)
            return FailFalse(L"get takes one field, e.g. get periodic");
        const Field* field = LookUpField(args_[0]);
        // LookUpField has already stored the error.
        if (!field)
            return false;
        r_.request.verb = Verb::Get;
        r_.request.field = field;
        return true;
    }

    // A list takes its names as one argument or several ("game.exe," "obs64.exe", as a shell
    // splits a list typed without quotes).
    bool Set(const std::wstring& name, const std::vector<std::wstring>& values) {
        const Field* field = LookUpField(name);
        if (!field)
            return false;
        // Only a list field takes several words, so "set periodic 5 6" is refused.
        if (values.size() != 1 && field->kind != FieldKind::List)
            return FailFalse(L"set takes a field and a value, e.g. set periodic 5");
        std::wstring valueText;
        // Words are joined with ", ", so {"game.exe", "obs64.exe"} becomes "game.exe, obs64.exe",
        // the same as one quoted argument.
        for (const std::wstring& value : values)
            valueText += (valueText.empty() ? L"" : L", ") + value;
        std::wstring error;
        if (!ParseFieldValue(*field, valueText, r_.request.value, &error))
            return FailFalse(error);
        // This runs after the value is parsed, so a bad value is reported before a missing
        // --persist. A field without a code can only be written to the file, apart from smart-file
        // fields.
        if (field->code == 0 && !IsSmartFileField(*field) && !o_.persist)
            return FailFalse(std::wstring(field->name) +
                             L" has no command: Tarnwell takes it from its settings file only. "
                             L"Add --persist to write it there");
        r_.request.verb = Verb::Set;
        r_.request.field = field;
        // A list that parsed is still checked for names that look like several names separated by
        // blanks. The note is advisory, and ok stays true.
        if (field->kind == FieldKind::List)
            r_.note = BlankSeparatedNote(field->name, r_.request.value.names);
        return true;
    }

    // Looks in the regular table first and then in the smart table. On a miss, it stores an error
    // listing every name of both tables in that order and returns null.
    const Field* LookUpField(const std::wstring& name) {
        if (const Field* field = FindField(name))
            return field;
        if (const Field* field = FindSmartField(name))
            return field;
        std::wstring names;
        for (const auto* fields : {&AllFields(), &SmartFields()})
            for (const Field& field : *fields)
                names += (names.empty() ? L"" : L", ") + std::wstring(field.name);
        FailFalse(L"unknown field \"" + name + L"\" (fields: " + names + L")");
        return nullptr;
    }

    // Ok and Fail return a copy of r_, so Run can return either one directly.
    ParseResult Ok() {
        r_.ok = true;
        return r_;
    }
    ParseResult Fail(const std::wstring& error) {
        FailFalse(error);
        return r_;
    }
    bool FailFalse(const std::wstring& error) {
        r_.ok = false;
        r_.error = error;
        return false;
    }

    Options o_;
    ParseResult r_;
    std::wstring command_;
    std::vector<std::wstring> args_;
};

// Pads text to width with blanks. A text that already fills the width gets two blanks instead, so
// the columns stay apart. For example, Padded(L"idle", 17) adds 13 blanks.
std::wstring Padded(const std::wstring& text, size_t width) {
    return text.size() >= width ? text + L"  " : text + std::wstring(width - text.size(), L' ');
}

// Two lines of the help's field lists: name, values and where, then what it means.
std::wstring FieldHelp(const Field& field, const std::wstring& where) {
    std::wstring values;
    switch (field.kind) {
    case FieldKind::Switch:
        values = L"on|off";
        break;
    case FieldKind::Minutes:
    case FieldKind::Percent:
    case FieldKind::Byte:
        // Numeric kinds show their allowed range, such as "1..60", taken from the field's own
        // minimum and maximum.
        values = std::to_wstring(field.minValue) + L".." + std::to_wstring(field.maxValue);
        break;
    case FieldKind::Real:
        values = L"number";
        break;
    case FieldKind::List:
        values = L"names";
        break;
    }
    return L"  " + Padded(field.name, 17) + Padded(values, 10) + where + L"\n" +
           std::wstring(21, L' ') + field.meaning + L"\n";
}

} // namespace

// If an option is wrong, the result carries only that error and no command is parsed.
ParseResult ParseCommandLine(const std::vector<std::wstring>& args) {
    Options options;
    std::wstring error;
    if (!ParseOptions(args, options, error)) {
        ParseResult result;
        result.error = error;
        return result;
    }
    return Parser(std::move(options)).Run();
}

// Shows the tray icon first and then starts monitoring, because, as the help notes say, showing
// the icon stops monitoring.
std::vector<OrvaMessage> ShowTrayMessages() {
    return {{kCodeTray, kTrayShow}, {kCodeStart, kStartArgument}};
}

// Fixed text, followed by two lines for each field in AllFields and then in SmartFields, so the
// help follows the field tables.
std::wstring HelpText() {
    std::wstring text =
        L"tarnwellctl: controls a running Tarnwell (a window of class \"orva\") and its\n"
        L"settings files gZpo.dat and tarnwell-smart.ini.\n"
        L"\n"
        L"Usage: tarnwellctl COMMAND [ARGUMENTS] [OPTIONS]\n"
        L"\n"
        L"Commands:\n"
        L"  status             whether Tarnwell runs, its process id, the administrator's\n"
        L"                     policy values, and its settings file decoded field by field\n"
        L"                     (with the running byte), then smart mode's keys as Tarnwell\n"
        L"                     takes them and every line of tarnwell-smart.ini it cannot\n"
        L"                     use; each value names its source (policy, byte, line,\n"
        L"                     default)\n"
        L"  launch PATH        start PATH (tarnwell.exe) unless Tarnwell runs, then show\n"
        L"                     the tray icon and keep monitoring on (Startup shortcut)\n"
        L"  start              start monitoring (code 1 with 2)\n"
        L"  quit               end Tarnwell at once (code 2); waits until it has ended\n"
        L"  exit               ask Tarnwell to exit in order (the exit message); waits\n"
        L"                     until it has ended\n"
        L"  ping               check that Tarnwell answers (code 4; changes nothing)\n"
        L"  tab                report a browser tab switch: Firefox is released after the\n"
        L"                     release delay (code 5)\n"
        L"  reload             reread both settings files (code 17)\n"
        L"  log on|off         event logging (code 200 with 1 or 0)\n"
        L"  tray show|hide     show the tray icon (code 300 with 1, then code 1 with 2;\n"
        L"                     see the notes) or hide it (code 300 with 0)\n"
        L"  watchlist          open the watch list window (code 300 with 2)\n"
        L"  settings           open the settings window, or bring the open one to the\n"
        L"                     front (code 300 with 3)\n"
        L"  send CODE [ARG]    send any command code with its argument (default 0) and\n"
        L"                     print the answer\n"
        L"  set FIELD VALUE    change a field in memory through its code; with --persist\n"
        L"                     also in the settings file. A smart mode key: write it to\n"
        L"                     tarnwell-smart.ini (its other lines kept), then code 17\n"
        L"  get FIELD          print a field as Tarnwell takes it: the policy's value, or\n"
        L"                     the settings file's (a smart mode key from\n"
        L"                     tarnwell-smart.ini); stderr names the source\n"
        L"  init               write a settings file with Tarnwell's starting values\n"
        L"                     (Firefox on, run without Firefox on, PeriodicRAM 1,\n"
        L"                     FourQuatersRAM 3) unless one exists\n"
        L"  FIELD VALUE        the same as set FIELD VALUE, for a field with a code and\n"
        L"                     for a smart mode key\n"
        L"  set LIST NAME...   a smart mode list: program names, as one argument\n"
        L"                     (\"game.exe, obs64.exe\") or several; \"\" for none\n"
        L"  ledger [--json]    the latest releases: what each trimmed, the working sets\n"
        L"                     before, just after and a minute after, the page faults in\n"
        L"                     that minute, and the totals since Tarnwell started\n"
        L"  plan [--json]      what the next timed release (PeriodicRAM) would do (code\n"
        L"                     401), from all it reads for a release: each process \"would\n"
        L"                     trim\" or \"would skip: reason\", a pause that holds; nothing\n"
        L"                     is trimmed, sent or changed\n"
        L"\n"
        L"Fields (byte offset in gZpo.dat, command code):\n";
    // Each field line gives the field's byte offset, plus its command code, or "file only" when
    // the code is 0.
    for (const Field& field : AllFields()) {
        const std::wstring where =
            L"byte " + std::to_wstring(field.offset) +
            (field.code ? L", code " + std::to_wstring(field.code) : std::wstring(L", file only"));
        text += FieldHelp(field, where);
    }
    text += L"\n"
            L"Smart mode's keys (tarnwell-smart.ini beside tarnwell.exe: key = value lines;\n"
            L"a line Tarnwell cannot use leaves its key at the default). A list holds up to\n" +
            std::to_wstring(wire::smart::kListNames) +
            L" names of programs (game.exe, no path), separated by commas, and holds with\n"
            L"smart mode off too:\n";
    for (const Field& field : SmartFields()) {
        FieldValue standard;
        // A smart field's default comes from the keys table when smartKey is 0 or more. Otherwise
        // the default-built FieldValue is shown.
        if (field.smartKey >= 0)
            standard.number = wire::smart::kKeys[field.smartKey].defaultValue;
        text += FieldHelp(field, L"default " + ShownFieldValue(field, standard));
    }
    text += L"\n"
            L"Options:\n"
            L"  --exe PATH         the tarnwell.exe whose settings file (beside it) to use;\n"
            L"                     default: the running Tarnwell's. quit and exit: end\n"
            L"                     Tarnwell only when it runs from PATH\n"
            L"  --persist          set: also write the settings file (a temporary sibling,\n"
            L"                     then an atomic replace that keeps every other byte)\n"
            L"  --json             ledger, plan: one JSON object (bytes, UTC times, null for a\n"
            L"                     reading that failed or is still to come)\n"
            L"  --timeout SECONDS  how long to wait for an answer, a window or an end\n"
            L"                     (default 30)\n"
            L"\n"
            L"Notes:\n"
            L"  A setting changed in memory lasts until Tarnwell next reads its settings\n"
            L"  file, which it does before every timed release; --persist makes it stay.\n"
            L"  Fields marked \"file only\" need --persist; a running Tarnwell then reloads\n"
            L"  the whole file at once, so settings changed in memory only take the file's\n"
            L"  values. Setting a smart mode key does the same: code 17 rereads\n"
            L"  tarnwell-smart.ini and gZpo.dat alike.\n"
            L"  Showing the tray icon (code 300 with 1) also stops monitoring, and then\n"
            L"  Tarnwell's next timed release ends it: tray show and launch restart\n"
            L"  monitoring right after (code 1 with 2), so the icon stays. send 300 1\n"
            L"  does not.\n"
            L"  idle off removes the idle tracker's mouse hook and clears the field.\n"
            L"  An option the administrator's policy sets (a value under HKLM or HKCU\n"
            L"  \\Software\\Policies\\Tarnwell) holds whatever the files say: set, the\n"
            L"  setting commands and log refuse to change it (exit code 4).\n"
            L"\n"
            L"  ledger shows what the system reports; a reading that failed is \"missing\",\n"
            L"  never 0.\n"
            L"\n"
            L"Exit codes: 0 done, 1 Tarnwell is not running, 2 usage error (nothing sent\n"
            L"or written), 3 failed (no answer or no end in time, a file that cannot be\n"
            L"read or written, a program that cannot be started), 4 the administrator's\n"
            L"policy sets the option (nothing sent or written).\n";
    // The whole text is built on every call and nothing is cached.
    return text;
}

} // namespace ctl
