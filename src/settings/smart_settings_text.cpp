#include "settings/smart_settings_text.h"
#include <algorithm>

namespace {
using wire::smart::Key;
using wire::smart::kKeys;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kShownLineChars = 60;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

bool FindKey(std::string_view name, Key& key) {
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i)
        if (EqualsIgnoringCase(name, kKeys[i].name)) {
            key = static_cast<Key>(i);
            return true;
        }
    return false;
}

bool ParseSwitch(std::string_view text, int32_t& value) {
    for (const char* on : {"on", "yes", "true", "1"})
        if (EqualsIgnoringCase(text, on)) {
            value = 1;
            return true;
        }
    for (const char* off : {"off", "no", "false", "0"})
        if (EqualsIgnoringCase(text, off)) {
            value = 0;
            return true;
        }
    return false;
}

// Digits with an optional sign. A number too large for any range reads as just past the
// int32 range, so it is out of range rather than unreadable.
bool ParseWholeNumber(std::string_view text, int64_t& value) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return false;
    constexpr int64_t kPastRange = int64_t(1) << 32;
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        magnitude = std::min(magnitude * 10 + (c - '0'), kPastRange);
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    SmartSettingsText Run() {
        const size_t limit = std::min(text_.size(), wire::kSmartFileMaxBytes);
        size_t begin =
            text_.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
        size_t lineNumber = 0;
        while (begin < limit) {
            ++lineNumber;
            size_t end = text_.find('\n', begin);
            if (end == std::string_view::npos || end >= limit) {
                if (text_.size() > limit)
                    break; // the line goes on past what is read
                end = text_.size();
            }
            TakeLine(lineNumber, begin, end);
            begin = end + 1;
        }
        if (text_.size() > limit) {
            SmartSettingsProblem problem;
            problem.kind = SmartLineProblem::TooLarge;
            problem.lineNumber = begin < limit ? lineNumber : lineNumber + 1;
            Report(std::move(problem));
        }
        return std::move(result_);
    }

private:
    void TakeLine(size_t lineNumber, size_t begin, size_t end) {
        std::string_view line = text_.substr(begin, end - begin);
        const std::string_view content = Trimmed(line);
        if (content.empty() || content.front() == ';' || content.front() == '#')
            return;
        SmartSettingsProblem problem;
        problem.lineNumber = lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        problem.line = std::string(line);
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            problem.kind = SmartLineProblem::NotKeyValue;
            return Report(std::move(problem));
        }
        Key key{};
        if (!FindKey(Trimmed(content.substr(0, equals)), key)) {
            problem.kind = SmartLineProblem::UnknownKey;
            return Report(std::move(problem));
        }
        problem.key = key;
        SmartKeyPlace& place = result_.places[key];
        if (place.lineNumber != 0) {
            problem.kind = SmartLineProblem::Repeated;
            problem.firstLine = place.lineNumber;
            return Report(std::move(problem));
        }
        place = {lineNumber, begin, begin + line.size()};
        const std::string_view valueText = Trimmed(content.substr(equals + 1));
        int64_t value = 0;
        if (kKeys[key].isSwitch) {
            int32_t on = 0;
            if (!ParseSwitch(valueText, on)) {
                problem.kind = SmartLineProblem::NotOnOff;
                return Report(std::move(problem));
            }
            value = on;
        } else if (!ParseWholeNumber(valueText, value)) {
            problem.kind = SmartLineProblem::NotNumber;
            return Report(std::move(problem));
        } else if (value < kKeys[key].minValue || value > kKeys[key].maxValue) {
            problem.kind = SmartLineProblem::OutOfRange;
            return Report(std::move(problem));
        }
        SetSmartValue(result_.values, key, static_cast<int32_t>(value));
    }

    void Report(SmartSettingsProblem problem) {
        if (result_.problems.size() < kMaxSmartProblems)
            result_.problems.push_back(std::move(problem));
        else
            ++result_.moreProblems;
    }

    std::string_view text_;
    SmartSettingsText result_;
};

std::string ValueText(Key key, int32_t value) {
    if (kKeys[key].isSwitch)
        return value ? "on" : "off";
    return std::to_string(value);
}

std::string RangeText(Key key) {
    return kKeys[key].isSwitch ? "on or off"
                               : std::to_string(kKeys[key].minValue) + " to " +
                                     std::to_string(kKeys[key].maxValue) + kKeys[key].unit;
}

// The line end the file uses: that of its first line, CRLF for a file without one.
std::string_view LineEndOf(std::string_view text) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        return "\r\n";
    return newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

// What a new file begins with, so that a person who opens it sees the keys.
std::string NewFileHeader(std::string_view lineEnd) {
    std::string header = "; Tarnwell's smart mode (see README.md): one key = value a line.";
    header += lineEnd;
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        std::string name = kKeys[i].name;
        name.resize(16, ' ');
        header += ";   " + name + RangeText(key) + " (default " +
                  ValueText(key, kKeys[i].defaultValue) + ")";
        header += lineEnd;
    }
    return header;
}

// Appends a code point as UTF-16 (or UTF-32 where wchar_t is 32 bits wide).
void AppendCodePoint(std::wstring& out, char32_t c) {
    if (c < 0x20 && c != '\t')
        c = 0xFFFD;
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<wchar_t>(c);
    }
}

// The length of the UTF-8 sequence a byte begins; 0 for a byte that begins none.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

// At most maxChars characters of UTF-8 text; an invalid byte is one U+FFFD. True when all
// of it fitted.
bool DecodeUtf8(std::string_view text, size_t maxChars, std::wstring& out) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Below these a sequence is an overlong form of a shorter one.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) {
        if (chars == maxChars)
            return false;
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = SequenceLength(lead);
        char32_t c = lead & kLeadBits[length];
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        valid = valid && c >= kLeast[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        AppendCodePoint(out, valid ? c : 0xFFFD);
        i += valid ? length : 1;
    }
    return true;
}

std::wstring Widened(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}
} // namespace

SmartSettingsText ParseSmartSettingsText(std::string_view text) {
    return Parser(text).Run();
}

std::string SmartSettingLine(Key key, int32_t value) {
    return std::string(kKeys[key].name) + " = " + ValueText(key, SmartValueOrDefault(key, value));
}

std::string DescribeSmartSettings(const SmartSettings& settings) {
    std::string text;
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        text += (i ? ", " : "") + SmartSettingLine(key, SmartValue(settings, key));
    }
    return text;
}

std::string WithSmartSetting(std::string_view text, Key key, int32_t value) {
    const SmartKeyPlace place = ParseSmartSettingsText(text).places[key];
    const std::string line = SmartSettingLine(key, value);
    std::string edited(text);
    if (place.lineNumber != 0)
        return edited.replace(place.begin, place.end - place.begin, line);
    const std::string_view lineEnd = LineEndOf(text);
    const std::string_view content =
        text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? text.substr(3) : text;
    if (content.empty())
        edited += NewFileHeader(lineEnd);
    else if (edited.back() == '\r') // a line end cut short
        edited += '\n';
    else if (edited.back() != '\n')
        edited += lineEnd;
    return edited + line + std::string(lineEnd);
}

std::string WithSmartSettings(std::string_view text, const SmartSettings& settings) {
    std::string edited(text);
    const SmartSettings before = ParseSmartSettingsText(text).values;
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        if (SmartValue(before, key) != SmartValue(settings, key))
            edited = WithSmartSetting(edited, key, SmartValue(settings, key));
    }
    return edited;
}

std::wstring DescribeSmartSettingsProblem(const SmartSettingsProblem& problem) {
    std::wstring text = L"line " + std::to_wstring(problem.lineNumber);
    if (problem.kind == SmartLineProblem::TooLarge)
        return text + L": the file is larger than " + std::to_wstring(wire::kSmartFileMaxBytes) +
               L" bytes, the rest is not read";
    std::wstring shown;
    const bool whole = DecodeUtf8(Trimmed(problem.line), kShownLineChars, shown);
    text += L" \"" + shown + (whole ? L"\": " : L"...\": ");
    const Key key = problem.key;
    const std::wstring fallback = L", using " + Widened(ValueText(key, kKeys[key].defaultValue));
    switch (problem.kind) {
    case SmartLineProblem::NotKeyValue:
        return text + L"not a key = value line, ignored";
    case SmartLineProblem::UnknownKey:
        return text + L"unknown key, ignored";
    case SmartLineProblem::NotOnOff:
        return text + L"not on or off" + fallback;
    case SmartLineProblem::NotNumber:
        return text + L"not a whole number" + fallback;
    case SmartLineProblem::OutOfRange:
        return text + L"out of range " + std::to_wstring(kKeys[key].minValue) + L"-" +
               std::to_wstring(kKeys[key].maxValue) + fallback;
    case SmartLineProblem::Repeated:
        return text + L"repeats line " + std::to_wstring(problem.firstLine) + L", ignored";
    case SmartLineProblem::TooLarge:
        break;
    }
    return text;
}

std::wstring DescribeMoreSmartSettingsProblems(size_t count) {
    return std::to_wstring(count) + (count == 1 ? L" more line" : L" more lines") +
           L" that cannot be used";
}
