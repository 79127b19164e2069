#include "ctl_run.h"
#include "ctl_ledger.h"
#include "ctl_policy.h"
#include "ctl_report.h"
#include "ctl_text.h"
#include "settings/policy_registry.h"
#include "settings/smart_settings_text.h"
#include "win_console.h"
#include "win_files.h"
#include "win_instance.h"
#include "win_launch.h"
#include "win_ledger.h"
#include <algorithm>
#include <memory>

namespace ctl {

namespace {

int Fail(int code, const std::wstring& message) {
    WriteErr(L"tarnwellctl: " + message + L"\n");
    return code;
}

int NotRunning() {
    return Fail(kExitNotRunning, L"Tarnwell is not running (no window of class \"orva\").\n"
                                 L"Start it with: tarnwellctl launch <folder>\\tarnwell.exe");
}

std::wstring Seconds(DWORD ms) {
    return std::to_wstring(ms / 1000) + L" s";
}

// Sends each message in turn; Tarnwell answers 1 to all it handles.
int SendAll(const Instance& instance, const std::vector<OrvaMessage>& messages, DWORD timeoutMs) {
    const std::wstring error =
        SendEach(instance, messages, timeoutMs, L" (try a longer --timeout)");
    return error.empty() ? kExitOk : Fail(kExitFailed, error);
}

std::wstring Widened(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

// A change of an option the administrator's policy sets is refused before anything is sent or
// written: Tarnwell would refuse it too, and the files must keep the user's own value.
int RefusedByPolicy(const std::wstring& what, size_t option) {
    const SettingsPolicy policy = ReadPolicy().policy;
    if (!policy.IsSet(option))
        return kExitOk;
    return Fail(kExitPolicy, PolicyRefusal(what, policy, option));
}

int RunCommands(const Request& request) {
    for (const OrvaMessage& message : request.messages) {
        const size_t option = PolicyOptionOfCode(message.code);
        if (option < wire::policy::kOptionCount)
            if (const int code = RefusedByPolicy(
                    Widened(wire::policy::kOptions[option].displayName), option);
                code != kExitOk)
                return code;
    }
    const Instance instance = Instance::Find();
    if (!instance)
        return NotRunning();
    // A window a command opens (the settings, the watch list) comes to the front only with
    // the user's leave, which is ours to hand on: the user ran us, not Tarnwell.
    ::AllowSetForegroundWindow(instance.ProcessId());
    const int result = SendAll(instance, request.messages, request.timeoutMs);
    if (result == kExitOk)
        WriteOut(request.done + L"\n");
    return result;
}

int RunSend(const Request& request) {
    const Instance instance = Instance::Find();
    if (!instance)
        return NotRunning();
    const OrvaMessage& message = request.messages.front();
    const Instance::Answer answer = instance.Send(message, request.timeoutMs);
    switch (answer.outcome) {
    case Instance::Outcome::Answered:
        WriteOut(L"answer " + std::to_wstring(answer.value) + L"\n");
        return kExitOk;
    case Instance::Outcome::Ended:
        WriteOut(L"no answer: Tarnwell has ended\n");
        return kExitOk;
    case Instance::Outcome::NoAnswer:
    case Instance::Outcome::Hung:
        break;
    }
    return Fail(kExitFailed, L"Tarnwell did not answer " + CodeText(message) + L" within " +
                                 Seconds(request.timeoutMs));
}

// With --exe, whether the running instance is that program; otherwise the exit code that
// leaves it running, having said why.
int CheckRunsExe(const Request& request, const Instance& instance) {
    if (request.exePath.empty())
        return kExitOk;
    const std::wstring exe = FullPath(request.exePath);
    DWORD error = 0;
    const std::wstring image = instance.ImagePath(&error);
    if (image.empty())
        return Fail(kExitFailed, L"cannot tell which program Tarnwell (process " +
                                     std::to_wstring(instance.ProcessId()) + L") runs: " +
                                     ErrorText(error) + L"; left running");
    if (!IsSamePath(image, exe))
        return Fail(kExitNotRunning,
                    L"the running Tarnwell is " + image + L", not " + exe + L": left running");
    return kExitOk;
}

// quit and exit: the handler ends the process and never answers, so post and watch the
// process instead.
int RunEnding(const Request& request) {
    const Instance instance = Instance::Find();
    if (!instance)
        return NotRunning();
    if (const int code = CheckRunsExe(request, instance); code != kExitOk)
        return code;
    const bool quit = request.verb == Verb::Quit;
    const bool posted = quit ? instance.PostCommand({wire::kCodeQuit, 0}) : instance.PostExit();
    if (!posted)
        return Fail(kExitFailed,
                    L"cannot post to Tarnwell's window: " + ErrorText(::GetLastError()));
    if (!instance.WaitForEnd(request.timeoutMs))
        return Fail(kExitFailed, L"Tarnwell (process " + std::to_wstring(instance.ProcessId()) +
                                     L") did not end within " + Seconds(request.timeoutMs) +
                                     (quit ? L"" : L"; tarnwellctl quit ends it at once"));
    WriteOut(quit ? L"Tarnwell has quit\n" : L"Tarnwell has exited\n");
    return kExitOk;
}

// The executable whose settings file to use: --exe, else the running instance's.
// Empty with the exit code in *code when there is none.
std::wstring ResolveExe(const Request& request, const Instance& instance, int* code) {
    DWORD error = 0;
    const std::wstring image = instance ? instance.ImagePath(&error) : L"";
    if (!request.exePath.empty()) {
        const std::wstring exe = FullPath(request.exePath);
        if (!image.empty() && !IsSamePath(image, exe))
            WriteErr(L"tarnwellctl: note: the running Tarnwell is " + image + L", not " + exe +
                     L"\n");
        return exe;
    }
    if (!instance) {
        *code = Fail(kExitNotRunning, L"Tarnwell is not running, so its settings file is unknown.\n"
                                      L"Give the program with --exe <folder>\\tarnwell.exe");
        return L"";
    }
    if (image.empty())
        *code = Fail(kExitFailed, L"cannot read the path of Tarnwell (process " +
                                      std::to_wstring(instance.ProcessId()) + L"): " +
                                      ErrorText(error) + L"; give it with --exe PATH");
    return image;
}

// The smart settings file beside exe as text; a missing file reads as empty, which is what
// it means. Exit code in *code (kExitOk when read).
std::string ReadSmartFile(const std::wstring& path, bool* missing, int* code) {
    const FileContents file = ReadWholeFile(path);
    *missing = file.status == FileContents::Status::Missing;
    *code = kExitOk;
    if (file.status == FileContents::Status::Failed)
        *code = Fail(kExitFailed, L"cannot read " + path + L": " + ErrorText(file.error));
    return std::string(file.bytes.begin(), file.bytes.end());
}

// status's part on smart mode.
std::wstring DescribeSmartFile(const std::wstring& exe, const SettingsPolicy& policy) {
    const std::wstring path = SmartSettingsPathFor(exe);
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileContents::Status::Failed)
        return L"smart:    " + path + L": cannot be read: " + ErrorText(file.error) + L"\n";
    std::wstring report =
        L"smart:    " + path +
        (file.status == FileContents::Status::Missing ? L": missing (every key at its default)"
                                                      : L"") +
        L"\n";
    for (const std::wstring& line :
         DescribeSmartSettingsFile(std::string(file.bytes.begin(), file.bytes.end()), policy))
        report += line + L"\n";
    return report;
}

// status's part on the policy: where it lies, then each value it sets and each it ignores.
std::wstring DescribePolicyPart(const PolicyDecision& decision) {
    const std::vector<std::wstring> lines = DescribePolicyValues(decision);
    std::wstring report = L"policy:   HKLM and HKCU\\" + std::wstring(wire::policy::kKey) +
                          (lines.empty() ? L": none set\n" : L"\n");
    for (const std::wstring& line : lines)
        report += line + L"\n";
    return report;
}

// What the running instance's ledger header says that status shows: a system that refuses
// memory priorities. Nothing when the ledger cannot be read (`ledger` says why).
std::wstring DescribeRunningLedger(const Instance& instance, DWORD timeoutMs) {
    auto ledger = std::make_unique<wire::ReleaseLedger>();
    DWORD error = 0;
    std::wstring found;
    if (ReadPublishedLedger(instance, timeoutMs, *ledger, &error, &found) != LedgerRead::Copied)
        return L"";
    return (ledger->header.flags & wire::kLedgerNoMemoryPriority)
               ? kNoMemoryPriorityLine + std::wstring(L"\n")
               : L"";
}

int RunStatus(const Request& request) {
    const Instance instance = Instance::Find();
    const PolicyDecision policy = ReadPolicy();
    std::wstring report;
    DWORD error = 0;
    std::wstring image;
    if (instance) {
        report += L"Tarnwell is running: process " + std::to_wstring(instance.ProcessId()) +
                  L", window " + FormatHex(reinterpret_cast<uintptr_t>(instance.Window()), 8) +
                  L"\n";
        image = instance.ImagePath(&error);
        report += L"program:  " + (image.empty() ? L"unknown (" + ErrorText(error) + L")" : image) +
                  L"\n";
        // Bounded: status never waits long on a Tarnwell that does not answer.
        report += DescribeRunningLedger(instance, std::min<DWORD>(request.timeoutMs, 2000));
    } else {
        report += L"Tarnwell is not running\n";
    }
    const int running = instance ? kExitOk : kExitNotRunning;
    report += DescribePolicyPart(policy);
    std::wstring exe = request.exePath.empty() ? image : FullPath(request.exePath);
    if (!image.empty() && !request.exePath.empty() && !IsSamePath(image, exe))
        WriteErr(L"tarnwellctl: note: the running Tarnwell is " + image + L", not " + exe + L"\n");
    if (exe.empty()) {
        WriteOut(report);
        if (!instance)
            WriteErr(L"tarnwellctl: give --exe <folder>\\tarnwell.exe to see the settings file "
                     L"of a stopped Tarnwell\n");
        return running;
    }
    const std::wstring path = SettingsPathFor(exe);
    const FileContents file = ReadWholeFile(path);
    switch (file.status) {
    case FileContents::Status::Missing:
        report += L"settings: " + path + L": missing (Tarnwell loads every field as 0)\n";
        break;
    case FileContents::Status::Failed:
        report += L"settings: " + path + L": cannot be read: " + ErrorText(file.error) + L"\n";
        break;
    case FileContents::Status::Read: {
        const std::wstring size = DescribeRecordSize(file.bytes.size());
        report += L"settings: " + path + (size.empty() ? L"" : L": " + size) + L"\n";
        for (const std::wstring& line : DescribeRecord(file.bytes, policy.policy))
            report += line + L"\n";
        break;
    }
    }
    report += DescribeSmartFile(exe, policy.policy);
    WriteOut(report);
    return running;
}

// Where a value that get prints comes from, on stderr (stdout keeps the value alone).
void WriteSource(const std::wstring& source) {
    WriteErr(L"tarnwellctl: source: " + source + L"\n");
}

// The value the policy sets in place of the file's: printed, with where it comes from and what
// the file says beneath it (fileValue; empty when the file cannot say).
int GetByPolicy(const Field& field, const SettingsPolicy& policy, size_t option,
                const std::wstring& fileValue) {
    FieldValue value;
    value.number = policy.values[option].number;
    value.names = policy.values[option].text;
    WriteSource(PolicySourceText(policy, option) +
                (fileValue.empty() ? L"" : L" (the file says " + fileValue + L")"));
    WriteOut(FormatFieldValue(field, value) + L"\n");
    return kExitOk;
}

// A smart mode key as Tarnwell takes it; a note on stderr when that is its default because
// the file or the key's line says nothing usable.
int GetSmart(const Request& request, const std::wstring& exe, const SettingsPolicy& policy) {
    const Field& field = *request.field;
    const std::wstring path = SmartSettingsPathFor(exe);
    bool missing = false;
    int code = kExitOk;
    const std::string text = ReadSmartFile(path, &missing, &code);
    const size_t option = PolicyOptionOf(field);
    const bool byPolicy = policy.IsSet(option);
    if (code != kExitOk && !byPolicy)
        return code;
    const SmartSettingsText parsed = ParseSmartSettingsText(text);
    size_t line = 0;
    const FieldValue value = SmartFieldValue(parsed, field, line);
    if (byPolicy)
        return GetByPolicy(field, policy, option,
                           code == kExitOk ? ShownFieldValue(field, value) : L"");
    if (missing)
        WriteErr(L"tarnwellctl: note: no " + std::wstring(wire::kSmartSettingsFileName) + L" at " +
                 path + L": Tarnwell takes the default\n");
    for (const SmartSettingsProblem& problem : parsed.problems)
        if (line != 0 && problem.lineNumber == line)
            WriteErr(L"tarnwellctl: note: " + DescribeSmartSettingsProblem(problem) + L"\n");
    WriteSource(line ? L"line " + std::to_wstring(line) + L" of " + path
                     : L"the default (no usable line in " + path + L")");
    // As it is, an empty list as an empty line: what a script reads back.
    WriteOut(FormatFieldValue(field, value) + L"\n");
    return kExitOk;
}

int RunGet(const Request& request) {
    const Instance instance = Instance::Find();
    const SettingsPolicy policy = ReadPolicy().policy;
    const size_t option = PolicyOptionOf(*request.field);
    // The policy's value needs no settings file: without one to name, it is printed alone.
    if (policy.IsSet(option) && !instance && request.exePath.empty())
        return GetByPolicy(*request.field, policy, option, L"");
    int code = kExitOk;
    const std::wstring exe = ResolveExe(request, instance, &code);
    if (exe.empty())
        return code;
    if (IsSmartFileField(*request.field))
        return GetSmart(request, exe, policy);
    const std::wstring path = SettingsPathFor(exe);
    const FileContents file = ReadWholeFile(path);
    if (policy.IsSet(option))
        return GetByPolicy(*request.field, policy, option,
                           file.status == FileContents::Status::Read
                               ? FormatFieldValue(*request.field, ReadField(file.bytes, *request.field))
                               : L"");
    if (file.status == FileContents::Status::Missing)
        return Fail(kExitFailed,
                    L"no settings file at " + path + L" (Tarnwell would load every field as 0)");
    if (file.status == FileContents::Status::Failed)
        return Fail(kExitFailed, L"cannot read " + path + L": " + ErrorText(file.error));
    if (const std::wstring size = DescribeRecordSize(file.bytes.size()); !size.empty())
        WriteErr(L"tarnwellctl: note: " + path + L" is " + size + L"\n");
    WriteSource(path);
    WriteOut(FormatFieldValue(*request.field, ReadField(file.bytes, *request.field)) + L"\n");
    return kExitOk;
}

// Writes the field into the settings file, keeping every other byte.
int PersistField(const Request& request, const std::wstring& path, bool* created) {
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileContents::Status::Failed)
        return Fail(kExitFailed,
                    L"cannot read " + path + L": " + ErrorText(file.error) + L"; nothing written");
    // A missing file is what Tarnwell loads as all zeros: start from that.
    *created = file.status == FileContents::Status::Missing;
    std::vector<uint8_t> bytes = file.bytes;
    WriteField(bytes, *request.field, request.value);
    DWORD error = 0;
    if (!ReplaceFile(path, bytes, &error))
        return Fail(kExitFailed,
                    L"cannot write " + path + L": " + ErrorText(error) + L"; nothing written");
    return kExitOk;
}

// Before a write: a mistyped --exe must not leave a settings file in some other folder.
int CheckWritableTarget(const std::wstring& exe) {
    if (IsExistingFile(exe))
        return kExitOk;
    return Fail(kExitFailed,
                L"no program at " + exe + L"; --exe names tarnwell.exe itself. Nothing written");
}

// ResolveExe's executable, when it is there to write a settings file beside; else empty,
// with the exit code in *code.
std::wstring ResolveWritableExe(const Request& request, const Instance& instance, int* code) {
    const std::wstring exe = ResolveExe(request, instance, code);
    if (exe.empty() || (*code = CheckWritableTarget(exe)) != kExitOk)
        return L"";
    return exe;
}

// Whether the running Tarnwell is the one that reads `path`, a settings file beside a
// tarnwell.exe (`pathFor` names it from the program); else `*other` says which one runs,
// for a message: another folder's Tarnwell would take the value or reload its own files.
bool ReadsFile(const Instance& instance, const std::wstring& path,
               std::wstring (*pathFor)(const std::wstring&), std::wstring* other) {
    DWORD imageError = 0;
    const std::wstring image = instance.ImagePath(&imageError);
    if (!image.empty() && IsSamePath(pathFor(image), path))
        return true;
    *other = image.empty() ? L"process " + std::to_wstring(instance.ProcessId()) +
                                 L", whose program cannot be read: " + ErrorText(imageError)
                           : image;
    return false;
}

// A smart mode key: written to its file, keeping every other line, and a running Tarnwell
// told to reread its files.
int SetSmart(const Request& request) {
    const Field& field = *request.field;
    if (const int refused = RefusedByPolicy(field.name, PolicyOptionOf(field)); refused != kExitOk)
        return refused;
    const Instance instance = Instance::Find();
    int code = kExitOk;
    const std::wstring exe = ResolveWritableExe(request, instance, &code);
    if (exe.empty())
        return code;
    const std::wstring path = SmartSettingsPathFor(exe);
    bool missing = false;
    const std::string text = ReadSmartFile(path, &missing, &code);
    if (code != kExitOk)
        return code;
    if (text.size() > wire::kSmartFileMaxBytes)
        return Fail(kExitFailed, path + L" is larger than " +
                                     std::to_wstring(wire::kSmartFileMaxBytes) +
                                     L" bytes, more than Tarnwell reads; nothing written");
    const std::string edited =
        field.listKey >= 0 ? WithSmartList(text, static_cast<wire::smart::ListKey>(field.listKey),
                                           request.value.names)
                           : WithSmartSetting(text, static_cast<wire::smart::Key>(field.smartKey),
                                              request.value.number);
    // An appended line past what Tarnwell reads would never be read.
    if (edited.size() > wire::kSmartFileMaxBytes)
        return Fail(kExitFailed, path + L" would grow past " +
                                     std::to_wstring(wire::kSmartFileMaxBytes) +
                                     L" bytes, more than Tarnwell reads; nothing written");
    DWORD error = 0;
    if (edited != text &&
        !ReplaceFile(path, std::vector<uint8_t>(edited.begin(), edited.end()), &error))
        return Fail(kExitFailed,
                    L"cannot write " + path + L": " + ErrorText(error) + L"; nothing written");
    std::wstring where = L"in " + path + (missing ? L" (created)" : L"");
    // Only the Tarnwell that reads this file is told: another folder's would reload its own.
    std::wstring other;
    if (!instance) {
        where += L"; Tarnwell is not running";
    } else if (ReadsFile(instance, path, SmartSettingsPathFor, &other)) {
        if (const int result =
                SendAll(instance, {{wire::kCodeReloadSettings, 0}}, request.timeoutMs);
            result != kExitOk)
            return result;
        where += L"; Tarnwell has reloaded its settings files (values set in memory only took "
                 L"gZpo.dat's)";
    } else {
        where += L"; no Tarnwell of that folder is running (the running one is " + other +
                 L"), so none was told";
    }
    WriteOut(std::wstring(field.name) + L" " + ShownFieldValue(field, request.value) + L": " +
             where + L"\n");
    return kExitOk;
}

int RunSet(const Request& request) {
    if (IsSmartFileField(*request.field))
        return SetSmart(request);
    const Field& field = *request.field;
    if (const int refused = RefusedByPolicy(field.name, PolicyOptionOf(field)); refused != kExitOk)
        return refused;
    const Instance instance = Instance::Find();
    if (!instance && !request.persist)
        return Fail(kExitNotRunning,
                    L"Tarnwell is not running, so there is nothing to change in memory.\n"
                    L"Start it (tarnwellctl launch <folder>\\tarnwell.exe), or change the "
                    L"settings file alone with --persist --exe <folder>\\tarnwell.exe");
    const std::wstring setting =
        std::wstring(field.name) + L" " + FormatFieldValue(field, request.value);
    std::wstring where;
    // A Tarnwell of another folder than the one named holds other settings: it is not told.
    std::wstring other;
    const bool otherFolder =
        instance && !request.exePath.empty() &&
        !ReadsFile(instance, SettingsPathFor(FullPath(request.exePath)), SettingsPathFor, &other);
    if (otherFolder && !request.persist)
        return Fail(kExitNotRunning, L"no Tarnwell of that folder is running (the running one is " +
                                         other + L"); nothing changed");
    if (request.persist) {
        int code = kExitOk;
        const std::wstring exe = ResolveWritableExe(request, instance, &code);
        if (exe.empty())
            return code;
        const std::wstring path = SettingsPathFor(exe);
        bool created = false;
        if (const int result = PersistField(request, path, &created); result != kExitOk)
            return result;
        where = (created ? L"in " + path + L" (created)" : L"in " + path);
    }
    if (otherFolder) {
        where += L"; no Tarnwell of that folder is running (the running one is " + other +
                 L"), so none was told";
    } else if (instance && field.code != 0) {
        const OrvaMessage message{field.code, CommandArgument(field, request.value)};
        if (const int result = SendAll(instance, {message}, request.timeoutMs); result != kExitOk)
            return result;
        where = where.empty() ? L"in memory (until Tarnwell next reads its settings file; "
                                L"--persist keeps it)"
                              : L"in memory and " + where;
    } else if (!instance) {
        where += L"; Tarnwell is not running";
    } else {
        // No code sets this field in memory. Tarnwell must hold what the file holds now, or
        // its next save from memory (a stop, an exit) writes the old value back.
        if (const int result =
                SendAll(instance, {{wire::kCodeReloadSettings, 0}}, request.timeoutMs);
            result != kExitOk)
            return result;
        where += L"; Tarnwell has reloaded the file (values set in memory only took the "
                 L"file's)";
    }
    WriteOut(setting + L": " + where + L"\n");
    return kExitOk;
}

int RunInit(const Request& request) {
    const Instance instance = Instance::Find();
    int code = kExitOk;
    const std::wstring exe = ResolveWritableExe(request, instance, &code);
    if (exe.empty())
        return code;
    const std::wstring path = SettingsPathFor(exe);
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileContents::Status::Read) {
        WriteOut(path + L" exists; left as it is\n");
        return kExitOk;
    }
    if (file.status == FileContents::Status::Failed)
        return Fail(kExitFailed, L"cannot read " + path + L": " + ErrorText(file.error));
    DWORD error = 0;
    if (!ReplaceFile(path, DefaultRecord(), &error))
        return Fail(kExitFailed, L"cannot write " + path + L": " + ErrorText(error));
    WriteOut(L"wrote " + path + L" with the starting values\n");
    return kExitOk;
}

// launch PATH: what a Startup shortcut runs.
int RunLaunch(const Request& request) {
    Instance instance;
    const Launched launched =
        FindOrStartTarnwell(FullPath(request.launchPath), request.timeoutMs, &instance);
    if (launched.code != kExitOk)
        return Fail(launched.code, launched.error);
    if (const int result = SendAll(instance, ShowTrayMessages(), request.timeoutMs);
        result != kExitOk)
        return result;
    WriteOut(std::wstring(launched.startedHere ? L"started Tarnwell" : L"Tarnwell was running") +
             L" (process " + std::to_wstring(instance.ProcessId()) +
             L"): tray icon shown, monitoring on\n");
    return kExitOk;
}

// kExitOk for a ledger read, or the exit code after saying why it was not.
int SayLedgerRead(LedgerRead read, const Instance& instance, const Request& request, DWORD error,
                  const std::wstring& found) {
    const std::wstring process =
        L"Tarnwell (process " + std::to_wstring(instance.ProcessId()) + L")";
    switch (read) {
    case LedgerRead::Copied:
        return kExitOk;
    case LedgerRead::NotPublished:
        return Fail(kExitFailed, process + L" could not publish its release ledger: it keeps it "
                                           L"to itself (see its event log)");
    case LedgerRead::Unnamed:
        return Fail(kExitFailed,
                    process + L" does not say which release ledger is its own: it is older "
                              L"than this tarnwellctl, and a mapping of a name any program can "
                              L"know is never shown as Tarnwell's");
    case LedgerRead::NoAnswer:
        return Fail(kExitFailed, process + L" did not say where its release ledger is within " +
                                     Seconds(request.timeoutMs) + L" (try a longer --timeout)");
    case LedgerRead::Ended:
        return Fail(kExitNotRunning, L"no release ledger: Tarnwell ended while it was read.");
    case LedgerRead::Foreign:
        return Fail(kExitFailed, L"the release ledger's mapping of " + process +
                                     L" is not Tarnwell's: " + found);
    case LedgerRead::OtherLayout:
        return Fail(kExitFailed, L"cannot read the release ledger of " + process + L": " + found);
    case LedgerRead::Failed:
        return Fail(kExitFailed, L"cannot read the release ledger: " + ErrorText(error));
    }
    return kExitFailed;
}

// The published ledger of the instance; kExitOk, or the exit code after saying why not.
int ReadLedger(const Instance& instance, const Request& request, wire::ReleaseLedger& ledger) {
    DWORD error = 0;
    std::wstring found;
    const LedgerRead read = ReadPublishedLedger(instance, request.timeoutMs, ledger, &error, &found);
    return SayLedgerRead(read, instance, request, error, found);
}

// Code 401 makes no plan while a release of Tarnwell's main thread is under way (asked from
// inside its wait): a few more tries a moment apart, within --timeout, usually find it done.
constexpr int kPlanTries = 5;
constexpr DWORD kPlanRetryMs = 300;

int RunLedger(const Request& request) {
    const Instance instance = Instance::Find();
    if (!instance)
        return Fail(kExitNotRunning, L"no release ledger: Tarnwell is not running.\n"
                                     L"Start it with: tarnwellctl launch <folder>\\tarnwell.exe");
    // 89 KB: not on the stack of a console tool.
    const auto ledger = std::make_unique<wire::ReleaseLedger>();
    if (const int code = ReadLedger(instance, request, *ledger); code != kExitOk)
        return code;
    WriteOut(request.json ? FormatLedgerJson(*ledger) : FormatLedgerTable(*ledger, &LocalFileTime));
    return kExitOk;
}

// Tarnwell enters the plan in its ledger and answers its serial; the plan is read back from
// there. An older Tarnwell answers 1 to a code it does not know: the entry of that serial is
// then no plan.
int RunPlan(const Request& request) {
    const Instance instance = Instance::Find();
    if (!instance)
        return NotRunning();
    const std::wstring process =
        L"Tarnwell (process " + std::to_wstring(instance.ProcessId()) + L")";
    const OrvaMessage message{wire::kCodePlan, wire::kPlanArgument};
    const ULONGLONG deadline = ::GetTickCount64() + request.timeoutMs;
    const auto remaining = [deadline] {
        const ULONGLONG now = ::GetTickCount64();
        return static_cast<DWORD>(now < deadline ? deadline - now : 0);
    };
    uint32_t serial = wire::kPlanNotMade;
    for (int tries = 1; serial == wire::kPlanNotMade; ++tries) {
        const Instance::Answer answer = instance.Send(message, std::max<DWORD>(remaining(), 1));
        if (answer.outcome == Instance::Outcome::Ended)
            return Fail(kExitNotRunning, L"no plan: Tarnwell ended meanwhile.");
        if (answer.outcome != Instance::Outcome::Answered)
            return Fail(kExitFailed, process + L" did not answer " + CodeText(message) +
                                         L" within " + Seconds(request.timeoutMs) +
                                         L" (try a longer --timeout)");
        // A 32-bit Tarnwell's answer may arrive sign-extended.
        serial = static_cast<uint32_t>(answer.value);
        if (serial != wire::kPlanNotMade)
            break;
        // Without a published ledger no plan is ever made: asking again would not help.
        if (tries == 1) {
            const LedgerRead published =
                AskLedgerPublished(instance, std::max<DWORD>(remaining(), 1));
            if (published != LedgerRead::Copied)
                return SayLedgerRead(published, instance, request, 0, L"");
        }
        if (tries == kPlanTries || remaining() <= kPlanRetryMs)
            return Fail(kExitFailed, process + L" made no plan: a release of its own was under "
                                               L"way each of the " +
                                         std::to_wstring(tries) + L" times it was asked within " +
                                         Seconds(request.timeoutMs) + L"; try again later");
        ::Sleep(kPlanRetryMs);
    }
    const auto ledger = std::make_unique<wire::ReleaseLedger>();
    if (const int code = ReadLedger(instance, request, *ledger); code != kExitOk)
        return code;
    const wire::LedgerRelease* plan = KeptPlan(*ledger, serial);
    if (!plan && ledger->header.plansSinceStart > serial)
        return Fail(kExitFailed, process + L" made plan " + std::to_wstring(serial) +
                                     L", but another plan asked meanwhile took its place "
                                     L"before it was read; try again");
    if (!plan)
        return Fail(kExitFailed, process + L" makes no plans: it is older than this tarnwellctl "
                                           L"(it answered " +
                                     std::to_wstring(serial) + L" to code 401)");
    WriteOut(request.json ? FormatPlanJson(*ledger, *plan)
                          : FormatPlanTable(*ledger, *plan, &LocalFileTime));
    return kExitOk;
}

} // namespace

int RunRequest(const Request& request) {
    switch (request.verb) {
    case Verb::Help:
        WriteOut(HelpText());
        return kExitOk;
    case Verb::Commands:
        return RunCommands(request);
    case Verb::Send:
        return RunSend(request);
    case Verb::Quit:
    case Verb::Exit:
        return RunEnding(request);
    case Verb::Status:
        return RunStatus(request);
    case Verb::Get:
        return RunGet(request);
    case Verb::Set:
        return RunSet(request);
    case Verb::Init:
        return RunInit(request);
    case Verb::Launch:
        return RunLaunch(request);
    case Verb::Ledger:
        return RunLedger(request);
    case Verb::Plan:
        return RunPlan(request);
    }
    return kExitUsage;
}

} // namespace ctl
