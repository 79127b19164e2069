#include "settings/smart_settings.h"

namespace {
constexpr wchar_t kListSeparators[] = L",;";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// One case of a letter for the comparisons here: the simple case pairs of ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic, whose capitals lie 32, 37, 38, 63, 64 or 80 places
// before their small letters or pair with the next code point. Left alone: the signs and the
// letters with no simple pair in their block (the multiplication and division signs, sharp s,
// kra, n preceded by apostrophe, long s, dotless i and capital I with dot, whose pairs are
// ASCII letters and differ between languages), so that no name beyond ASCII equals an ASCII one.
wchar_t FoldedCase(wchar_t c) {
    if (c < 0x80)
        return c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return wchar_t(c + 32);
    if (c == 0x178) // Y with diaeresis: its small letter is Latin-1's last
        return 0xFF;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        const bool capitalOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        return (c % 2 == 1) == capitalOdd ? wchar_t(c + 1) : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return wchar_t(c + 32);
    switch (c) {
    case 0x3C2: // final sigma
        return 0x3C3;
    case 0x386:
        return 0x3AC;
    case 0x388: case 0x389: case 0x38A:
        return wchar_t(c + 37);
    case 0x38C:
        return 0x3CC;
    case 0x38E: case 0x38F:
        return wchar_t(c + 63);
    case 0x4C0: // palochka
        return 0x4CF;
    }
    if (c >= 0x410 && c <= 0x42F)
        return wchar_t(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return wchar_t(c + 80);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF))
        return c % 2 == 0 ? wchar_t(c + 1) : c;
    if (c >= 0x4C1 && c <= 0x4CE)
        return c % 2 == 1 ? wchar_t(c + 1) : c;
    return c;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldedCase(a[i]) != FoldedCase(b[i]))
            return false;
    return true;
}

constexpr std::wstring_view kPathSeparators = L"\\/:";
constexpr std::wstring_view kForbidden = L"\\/:*?\"<>|";

constexpr wchar_t kNoBreakSpace = 0x00A0;

// Windows drops the dots and spaces at the end of a file's name, so no running program's name
// ends with one ("game.exe." names game.exe's file, which runs as "game.exe"; "..." names
// nothing). A no-break space is kept, but one at the end is a typing slip no program's name
// carries, and it cannot be seen in the list.
bool EndsAsNoName(std::wstring_view name) {
    const wchar_t last = name.back();
    return last == L'.' || last == L' ' || last == kNoBreakSpace;
}

// A base name Windows could give a running program: no path, nothing a file name may not
// hold, no end Windows drops (so not "." or ".." either).
bool IsProgramName(std::wstring_view name) {
    if (name.empty() || name.size() > wire::smart::kListNameChars || EndsAsNoName(name))
        return false;
    for (const wchar_t c : name)
        if (c < 0x20 || kForbidden.find(c) != std::wstring_view::npos)
            return false;
    return true;
}

// Why a name is no program's name, for DescribeProgramListProblem.
std::wstring DescribeNotProgramName(std::wstring_view name) {
    constexpr size_t kShownChars = 40;
    std::wstring shown(name.substr(0, kShownChars));
    for (wchar_t& c : shown)
        if (c < 0x20 && c != L'\t')
            c = 0xFFFD; // as the event log shows a line's control characters
    const std::wstring quoted = L"\"" + shown + (name.size() > kShownChars ? L"...\"" : L"\"");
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
    if (!name.empty() && name.back() == kNoBreakSpace)
        return quoted + L" is not a program's name (it ends with a no-break space)";
    if (!name.empty() && EndsAsNoName(name))
        return quoted + L" is not a program's name (Windows drops the dots and spaces at the end "
                        L"of a name)";
    return quoted + L" is not a program's name";
}
} // namespace

namespace {
// Calls visit with each name of the text (blanks around it dropped, empty ones skipped), in
// order, as a view into the text, until visit answers false.
template <class Visit>
void ForEachName(std::wstring_view text, Visit&& visit) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(kListSeparators, at);
        if (end == std::wstring_view::npos)
            end = text.size();
        size_t first = at, last = end;
        while (first < last && IsBlank(text[first]))
            ++first;
        while (last > first && IsBlank(text[last - 1]))
            --last;
        if (last > first && !visit(text.substr(first, last - first)))
            return;
        at = end + 1;
    }
}

// What one pass over a list's names finds: the names kept (a name given twice kept once),
// or what keeps it from being a list. A name that is no program's name decides, wherever it
// stands; past the bounds no name is kept, so each name is compared with at most
// kListNames + 1 others and a 64 KB line of one-letter names costs one pass.
struct ListReading {
    ProgramListProblem problem = ProgramListProblem::None;
    std::wstring_view notProgramName; // NotProgramName: the first such name
    bool tooManyNames = false;        // TooMany: the count went over first, not the characters
    std::vector<std::wstring_view> kept;
};

ListReading ReadProgramList(std::wstring_view text) {
    ListReading reading;
    size_t chars = 0;
    ForEachName(text, [&](std::wstring_view name) {
        if (!IsProgramName(name)) {
            reading.problem = ProgramListProblem::NotProgramName;
            reading.notProgramName = name;
            return false;
        }
        if (reading.problem == ProgramListProblem::TooMany)
            return true;
        for (const std::wstring_view other : reading.kept)
            if (SameName(name, other))
                return true;
        chars += (reading.kept.empty() ? 0 : 2) + name.size();
        reading.kept.push_back(name);
        if (reading.kept.size() > wire::smart::kListNames || chars > wire::smart::kListChars) {
            reading.problem = ProgramListProblem::TooMany;
            reading.tooManyNames = reading.kept.size() > wire::smart::kListNames;
        }
        return true;
    });
    return reading;
}
} // namespace

std::vector<std::wstring> ProgramListNames(std::wstring_view text) {
    std::vector<std::wstring> names;
    ForEachName(text, [&names](std::wstring_view name) {
        names.emplace_back(name);
        return true;
    });
    return names;
}

ProgramListProblem CheckProgramList(std::wstring_view text) {
    return ReadProgramList(text).problem;
}

ProgramListProblem CheckProgramList(std::wstring_view text, std::wstring& list) {
    const ListReading reading = ReadProgramList(text);
    list.clear();
    if (reading.problem != ProgramListProblem::None)
        return reading.problem;
    for (const std::wstring_view name : reading.kept) {
        if (!list.empty())
            list += L", ";
        list += name;
    }
    return ProgramListProblem::None;
}

std::wstring DescribeProgramListProblem(std::wstring_view text) {
    const ListReading reading = ReadProgramList(text);
    switch (reading.problem) {
    case ProgramListProblem::None:
        break;
    case ProgramListProblem::NotProgramName:
        return DescribeNotProgramName(reading.notProgramName);
    case ProgramListProblem::TooMany:
        return reading.tooManyNames
                   ? L"more than " + std::to_wstring(wire::smart::kListNames) + L" names"
                   : L"more than " + std::to_wstring(wire::smart::kListChars) + L" characters";
    }
    return L"";
}

std::wstring ProgramListText(std::wstring_view text) {
    std::wstring list;
    static_cast<void>(CheckProgramList(text, list)); // list is empty when it is none
    return list;
}

bool ProgramListHolds(std::wstring_view list, std::wstring_view name) {
    bool holds = false;
    ForEachName(list, [&](std::wstring_view listed) {
        holds = SameName(listed, name);
        return !holds;
    });
    return holds;
}

const std::wstring& SmartList(const SmartSettings& settings, wire::smart::ListKey key) noexcept {
    return key == wire::smart::kNeverTrim ? settings.neverTrim : settings.pauseWhile;
}

void SetSmartList(SmartSettings& settings, wire::smart::ListKey key, std::wstring_view text) {
    (key == wire::smart::kNeverTrim ? settings.neverTrim : settings.pauseWhile) =
        ProgramListText(text);
}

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
