/*
 * Splits, checks and normalizes the program-name lists that smart settings hold, and reads, sets
 * and merges settings by key. ProgramListNames splits text into trimmed names. CheckProgramList
 * first tests every name with IsProgramName, then counts distinct names (ASCII case ignored)
 * against the wire limits. DescribeProgramListProblem repeats that walk to word the first problem
 * it finds. ProgramListText gives the normalized ", "-joined form that SetSmartList stores, and
 * WithSmartChanges applies onto a third snapshot only the keys that differ between two others.
 */
#include "settings/smart_settings.h"

namespace {
// Either separator ends a name, in any mix: "a.exe;b.exe, c.exe" gives three names.
constexpr wchar_t kListSeparators[] = L",;";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Only ASCII letters fold, so other letters must match exactly.
wchar_t FoldedAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldedAscii(a[i]) != FoldedAscii(b[i]))
            return false;
    return true;
}

constexpr std::wstring_view kPathSeparators = L"\\/:";
constexpr std::wstring_view kForbidden = L"\\/:*?\"<>|";

// A base name Windows could give a running program: no path, nothing a file name may not
// hold, and not "." or "..".
bool IsProgramName(std::wstring_view name) {
    if (name.empty() || name.size() > wire::smart::kListNameChars || name == L"." || name == L"..")
        return false;
    // Tab counts as a control character here, so a name holding one is rejected.
    for (const wchar_t c : name)
        if (c < 0x20 || kForbidden.find(c) != std::wstring_view::npos)
            return false;
    return true;
}

// Why a name is no program's name, for DescribeProgramListProblem.
std::wstring DescribeNotProgramName(std::wstring_view name) {
    constexpr size_t kShownChars = 40;
    // Only the first 40 characters are shown, and "..." inside the quotes marks a name that was
    // cut.
    std::wstring shown(name.substr(0, kShownChars));
    for (wchar_t& c : shown)
        if (c < 0x20 && c != L'\t')
            c = 0xFFFD; // as the event log shows a line's control characters
    const std::wstring quoted = L"\"" + shown + (name.size() > kShownChars ? L"...\"" : L"\"");
    // The path test comes before the forbidden-character test, so "C:\Games\game.exe" is worded as
    // a path rather than as holding ':'. Its base "game.exe" is added only when it is itself a
    // valid name.
    if (name.find_first_of(kPathSeparators) != std::wstring_view::npos) {
        const std::wstring_view base = name.substr(name.find_last_of(kPathSeparators) + 1);
        return quoted + L" is a path, not a program's name" +
               (IsProgramName(base) ? L" (" + std::wstring(base) + L")" : L"");
    }
    for (const wchar_t c : name) {
        if (c < 0x20)
            return quoted + L" holds a control character";
        if (kForbidden.find(c) != std::wstring_view::npos)
            return quoted + L" holds " + c + L", which no program's name holds";
    }
    if (name.size() > wire::smart::kListNameChars)
        return quoted + L" is longer than " + std::to_wstring(wire::smart::kListNameChars) +
               L" characters";
    return quoted + L" is not a program's name";
}
} // namespace

std::vector<std::wstring> ProgramListNames(std::wstring_view text) {
    std::vector<std::wstring> names;
    size_t at = 0;
    // The test is <= so that the piece after the last separator is still read. For "a,b", at=0
    // gives "a", at=2 finds no separator and gives "b", and at=4 ends the loop. Empty text makes
    // one pass that finds nothing.
    while (at <= text.size()) {
        size_t end = text.find_first_of(kListSeparators, at);
        if (end == std::wstring_view::npos)
            end = text.size();
        size_t first = at, last = end;
        while (first < last && IsBlank(text[first]))
            ++first;
        while (last > first && IsBlank(text[last - 1]))
            --last;
        if (last > first)
            names.emplace_back(text.substr(first, last - first));
        at = end + 1;
    }
    return names;
}

ProgramListProblem CheckProgramList(std::wstring_view text) {
    const std::vector<std::wstring> names = ProgramListNames(text);
    // Every name is tested before any are counted, so a bad name is reported as NotProgramName
    // even when the list is also too long.
    for (const std::wstring& name : names)
        if (!IsProgramName(name))
            return ProgramListProblem::NotProgramName;
    std::vector<std::wstring> kept;
    size_t chars = 0;
    for (const std::wstring& name : names) {
        bool seen = false;
        for (const std::wstring& other : kept)
            seen = seen || SameName(name, other);
        if (seen)
            continue;
        // The count includes the ", " between kept names, so it is the length ProgramListText
        // would give: "a.exe, b.exe" is 5 + 2 + 5 = 12.
        chars += (kept.empty() ? 0 : 2) + name.size();
        kept.push_back(name);
        // At once: a file's line may hold thousands of names, each compared with those kept.
        if (kept.size() > wire::smart::kListNames || chars > wire::smart::kListChars)
            return ProgramListProblem::TooMany;
    }
    return ProgramListProblem::None;
}

std::wstring DescribeProgramListProblem(std::wstring_view text) {
    switch (CheckProgramList(text)) {
    case ProgramListProblem::None:
        return L"";
    case ProgramListProblem::NotProgramName:
        for (const std::wstring& name : ProgramListNames(text))
            if (!IsProgramName(name))
                return DescribeNotProgramName(name);
        break;
    // The kept names are rebuilt to see which limit tripped. If the name count never passes
    // kListNames, the character total must have.
    case ProgramListProblem::TooMany: {
        std::wstring kept;
        size_t count = 0;
        for (const std::wstring& name : ProgramListNames(text))
            if (!ProgramListHolds(kept, name)) {
                kept += (kept.empty() ? L"" : L", ") + name;
                if (++count > wire::smart::kListNames)
                    return L"more than " + std::to_wstring(wire::smart::kListNames) + L" names";
            }
        return L"more than " + std::to_wstring(wire::smart::kListChars) + L" characters";
    }
    }
    return L"";
}

std::wstring ProgramListText(std::wstring_view text) {
    std::wstring list;
    // A text with any problem gives the empty list, so SetSmartList stores none.
    if (CheckProgramList(text) != ProgramListProblem::None)
        return list;
    for (const std::wstring& name : ProgramListNames(text)) {
        // The list built so far is split again; its ", " joins read back as separators, and a name
        // differing only in ASCII case is dropped.
        if (ProgramListHolds(list, name))
            continue;
        if (!list.empty())
            list += L", ";
        list += name;
    }
    return list;
}

bool ProgramListHolds(std::wstring_view list, std::wstring_view name) {
    for (const std::wstring& listed : ProgramListNames(list))
        if (SameName(listed, name))
            return true;
    return false;
}

const std::wstring& SmartList(const SmartSettings& settings, wire::smart::ListKey key) noexcept {
    // Any key other than kNeverTrim selects pauseWhile.
    return key == wire::smart::kNeverTrim ? settings.neverTrim : settings.pauseWhile;
}

void SetSmartList(SmartSettings& settings, wire::smart::ListKey key, std::wstring_view text) {
    (key == wire::smart::kNeverTrim ? settings.neverTrim : settings.pauseWhile) =
        ProgramListText(text);
}

// For example, if from.loadPercent is 50, to.loadPercent is 60 and base holds 55, the result holds
// 60. Keys that are equal in from and to keep base's value.
SmartSettings WithSmartChanges(SmartSettings base, const SmartSettings& from,
                               const SmartSettings& to) {
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<wire::smart::Key>(i);
        if (SmartValue(from, key) != SmartValue(to, key))
            SetSmartValue(base, key, SmartValue(to, key));
    }
    for (size_t i = 0; i < wire::smart::kListKeyCount; ++i) {
        const auto key = static_cast<wire::smart::ListKey>(i);
        if (SmartList(from, key) != SmartList(to, key))
            SetSmartList(base, key, SmartList(to, key));
    }
    return base;
}
