#include "settings/smart_settings_file.h"
#include "settings/settings_store.h"
#include "settings/smart_settings_text.h"
#include "util/event_log.h"
#include "util/module_directory.h"
#include <set>
#include <windows.h>

namespace {
constexpr wchar_t kLogStep[] = L"Action: [ Smart Settings ] ";
// Distinct problems named in a run; past this many, new ones are no longer named, so a file
// that another program keeps rewriting cannot fill the event log.
constexpr size_t kMaxNamedProblems = 256;

// The problems already named, by kind and line text (not by number: a line inserted above a
// bad one moves it without making it another).
std::set<std::string> g_namedProblems;

void Log(const std::wstring& text) {
    LogEvent(L"%s", (kLogStep + text).c_str());
}

void NameOnce(std::string key, const std::wstring& text) {
    if (g_namedProblems.size() >= kMaxNamedProblems ||
        !g_namedProblems.insert(std::move(key)).second)
        return;
    Log(text);
}

void NameProblems(const SmartSettingsText& parsed) {
    for (const SmartSettingsProblem& problem : parsed.problems)
        NameOnce(std::to_string(static_cast<int>(problem.kind)) + ":" + problem.line,
                 DescribeSmartSettingsProblem(problem));
    if (parsed.moreProblems)
        NameOnce("more:" + std::to_string(parsed.moreProblems),
                 DescribeMoreSmartSettingsProblems(parsed.moreProblems));
}

// The codec's UTF-8 (a list's names may be any characters).
std::wstring FromUtf8(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    std::wstring text(static_cast<size_t>(size), L'\0');
    text.resize(static_cast<size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), size)));
    return text;
}
} // namespace

std::wstring SmartSettingsFilePath() {
    return std::wstring(GetModuleDirectory()) + L"\\" + wire::kSmartSettingsFileName;
}

SettingsFileRead ReadSmartSettingsFile(std::string& text) {
    SettingsFileRead result = SettingsFileRead::Failed;
    RetryReadBriefly([&] {
        result = ReadFileStart(SmartSettingsFilePath(), wire::kSmartFileMaxBytes + 1, text);
        return result != SettingsFileRead::Failed;
    });
    return result;
}

SettingsFileRead LoadSmartSettings() {
    std::string text;
    const SettingsFileRead result = ReadSmartSettingsFile(text);
    // A file that cannot be read now says nothing about the settings.
    if (result == SettingsFileRead::Failed)
        return result;
    const SmartSettingsText parsed = ParseSmartSettingsText(text);
    const SmartSettings before = CurrentUserSmartSettings();
    StoreSmartSettings(parsed.values);
    if (g_bEventLogging) {
        NameProblems(parsed);
        if (parsed.values != before)
            Log(FromUtf8(DescribeSmartSettings(parsed.values)));
    }
    return result;
}

bool WriteSmartSettingsChanges(const SmartSettings& from, const SmartSettings& to,
                               SmartSettingsFileUndo& undo) {
    undo = {};
    std::string text;
    const SettingsFileRead read = ReadSmartSettingsFile(text);
    if (read == SettingsFileRead::Failed || text.size() > wire::kSmartFileMaxBytes)
        return false;
    const std::string edited =
        WithSmartSettings(text, WithSmartChanges(ParseSmartSettingsText(text).values, from, to));
    if (edited == text)
        return true; // nothing changes (a missing file already means every default)
    // An appended line past what Tarnwell reads would never be read.
    if (edited.size() > wire::kSmartFileMaxBytes)
        return false;
    static const bool swept = (RemoveStaleTemporaries(SmartSettingsFilePath()), true);
    (void)swept;
    if (!ReplaceFileDurably(SmartSettingsFilePath(), edited.data(), edited.size()))
        return false;
    undo = {true, read == SettingsFileRead::Read, std::move(text)};
    return true;
}

bool UndoSmartSettingsWrite(const SmartSettingsFileUndo& undo) {
    if (!undo.written)
        return true;
    if (undo.existed)
        return ReplaceFileDurably(SmartSettingsFilePath(), undo.text.data(), undo.text.size());
    return ::DeleteFileW(SmartSettingsFilePath().c_str()) ||
           ::GetLastError() == ERROR_FILE_NOT_FOUND;
}
