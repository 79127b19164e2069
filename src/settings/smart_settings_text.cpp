/*
 * Reads and edits the smart settings file's text. Parser walks the bytes in the encoding FormOf
 * detects from a leading mark (UTF-8, or UTF-16 in either byte order) and splits them into lines.
 * For each key = value line it either sets a value into result_.values or records a
 * SmartSettingsProblem, and it also notes the byte range of each key's line in places or
 * listPlaces. The With functions use those ranges to replace one key's line, or to append it (with
 * a header when the file is empty), re-encoding the UTF-8 line so that every other byte stays. The
 * Describe functions word values and problems for the log.
 */
#include "settings/smart_settings_text.h"
#include <algorithm>

namespace {
using wire::smart::Key;
using wire::smart::kKeys;
using wire::smart::kListKeys;
using wire::smart::ListKey;
// FormOf skips this mark so that the first line's key is read without it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kShownLineChars = 60;

// Besides space and tab, CR, form feed and vertical tab count as blank when keys, values and lines
// are trimmed.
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

// Case folding is ASCII only, which is enough for key names and switch words.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// The key of a table (kKeys or kListKeys) whose name this is, in any case.
template <class KeyOf, class Facts, size_t count>
bool FindIn(const Facts (&table)[count], std::string_view name, KeyOf& key) {
    // A row's index is taken as its key, so the tables' rows stand in key order.
    for (size_t i = 0; i < count; ++i)
        if (EqualsIgnoringCase(name, table[i].name)) {
            key = static_cast<KeyOf>(i);
            return true;
        }
    return false;
}

bool FindKey(std::string_view name, Key& key) { return FindIn(kKeys, name, key); }

bool FindListKey(std::string_view name, ListKey& key) { return FindIn(kListKeys, name, key); }

// The words match in any case, so "ON", "Yes" and "TRUE" all read as 1. Anything else, such as "2"
// or "enabled", is NotOnOff.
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
    // A sign alone leaves the text empty, so "-" or "+" is NotNumber.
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
        // The clamp keeps many digits from overflowing int64. "99999999999" reads as 4294967296,
        // which lies past every int32 maximum and so is reported OutOfRange.
        magnitude = std::min(magnitude * 10 + (c - '0'), kPastRange);
    }
    // For example, "-12" gives -12 and "+007" gives 7.
    value = negative ? -magnitude : magnitude;
    return true;
}

// How the file's text is stored: UTF-8 (or any 8-bit text: the keys are ASCII), with or
// without its mark, or UTF-16 with its mark in either byte order (Notepad's "Unicode").
enum class TextEncoding : uint8_t { Utf8, Utf16Le, Utf16Be };
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

struct TextForm {
    TextEncoding encoding = TextEncoding::Utf8;
    size_t markBytes = 0;
    size_t unitBytes = 1;
};

// The marks differ in their first byte, so the order of the tests does not matter. UTF-16 text
// without a mark reads as 8-bit text.
TextForm FormOf(std::string_view text) {
    if (text.substr(0, 2) == kUtf16LeMark)
        return {TextEncoding::Utf16Le, 2, 2};
    if (text.substr(0, 2) == kUtf16BeMark)
        return {TextEncoding::Utf16Be, 2, 2};
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        return {TextEncoding::Utf8, kByteOrderMark.size(), 1};
    return {};
}

// The code unit at byte at. A UTF-16 file's last byte alone is a unit whose other byte is 0,
// as a write completes it, so that what is read before and after a write agrees.
char32_t UnitAt(std::string_view text, const TextForm& form, size_t at) {
    // Bytes past the end read as 0, which also completes a unit that has lost its last byte.
    const auto byte = [&](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    switch (form.encoding) {
    case TextEncoding::Utf8:
        return byte(at);
    case TextEncoding::Utf16Le:
        return byte(at) | (byte(at + 1) << 8);
    case TextEncoding::Utf16Be:
        return (byte(at) << 8) | byte(at + 1);
    }
    return 0;
}

// Takes code points up to U+10FFFF. For example, U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The bytes [begin, end) of a line as UTF-8: as they are in an 8-bit file; from UTF-16 with
// a surrogate that has no partner as U+FFFD.
std::string LineText(std::string_view text, const TextForm& form, size_t begin, size_t end) {
    if (form.encoding == TextEncoding::Utf8)
        return std::string(text.substr(begin, end - begin));
    std::string line;
    for (size_t at = begin; at < end; at += 2) {
        char32_t c = UnitAt(text, form, at);
        // A high surrogate combines only with a low one inside the same line. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (c >= 0xD800 && c <= 0xDBFF && at + 2 < end) {
            const char32_t low = UnitAt(text, form, at + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        // A surrogate left unpaired is written as U+FFFD, because UTF-8 cannot hold one.
        AppendUtf8(line, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
    return line;
}

// The length of the UTF-8 sequence a byte begins; 0 for a byte that begins none.
size_t SequenceLength(unsigned char lead) {
    // Continuation bytes 80 to BF, and bytes F8 to FF, begin no sequence and give 0.
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

// The code point of the UTF-8 sequence at byte at, which at then passes; a byte that begins
// no valid sequence is U+FFFD alone, and clears *valid.
char32_t NextCodePoint(std::string_view text, size_t& at, bool* valid = nullptr) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // Below these a sequence is an overlong form of a shorter one.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = SequenceLength(lead);
    char32_t c = lead & kLeadBits[length];
    // A sequence that runs past the text's end is not whole.
    bool whole = length != 0 && at + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        whole = (next & 0xC0) == 0x80;
        c = (c << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, which is below kLeast[2] = 0x80, so it is rejected as overlong. Encoded
    // surrogates and values past U+10FFFF are rejected too.
    whole = whole && c >= kLeast[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    // A rejected sequence advances one byte only, so the bytes after it are examined again as
    // leads.
    at += whole ? length : 1;
    if (!whole && valid)
        *valid = false;
    return whole ? c : 0xFFFD;
}

// UTF-8 text (what Tarnwell writes: key lines, line ends, comments, a list's names) in the
// file's encoding.
std::string Encoded(std::string_view utf8, const TextForm& form) {
    if (form.encoding == TextEncoding::Utf8)
        return std::string(utf8);
    std::string out;
    // Writes one 16-bit unit in the file's byte order: low byte first for LE, high byte first for
    // BE.
    const auto unit = [&](char32_t u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += form.encoding == TextEncoding::Utf16Le ? low : high;
        out += form.encoding == TextEncoding::Utf16Le ? high : low;
    };
    for (size_t at = 0; at < utf8.size();) {
        const char32_t c = NextCodePoint(utf8, at);
        // Code points above FFFF become a surrogate pair. U+1F600 gives D83D then DE00.
        if (c > 0xFFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Appends a code point as UTF-16 (or UTF-32 where wchar_t is 32 bits wide).
void AppendWide(std::wstring& out, char32_t c) {
    // The pair is needed only where wchar_t is 16 bits; a 32-bit wchar_t holds the code point
    // whole.
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<wchar_t>(c);
    }
}

// UTF-8 text as it is, control characters too (a list's names are checked, not shown); false
// when it is not UTF-8.
bool WideFromUtf8(std::string_view text, std::wstring& out) {
    bool valid = true;
    // Decoding goes on past invalid bytes, which become U+FFFD, but the result is false so that
    // the caller can report NotText.
    for (size_t at = 0; at < text.size();)
        AppendWide(out, NextCodePoint(text, at, &valid));
    return valid;
}

// Wide text as UTF-8; a UTF-16 surrogate without its partner as U+FFFD.
std::string Utf8Of(std::wstring_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        // A high surrogate takes the following low one as its pair; the extra test c > 0x10FFFF
        // matters only for a 32-bit wchar_t.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
            text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
        AppendUtf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c);
    }
    return out;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text), form_(FormOf(text)) {}

    // Lines end in LF, CRLF or a CR alone, in any mix.
    SmartSettingsText Run() {
        // Only the first kSmartFileMaxBytes bytes are examined; ReadSmartSettingsFile reads one
        // byte more so that a larger file can be told.
        const size_t limit = std::min(text_.size(), wire::kSmartFileMaxBytes);
        const size_t unit = form_.unitBytes;
        size_t begin = form_.markBytes;
        size_t lineNumber = 0;
        while (begin < limit) {
            ++lineNumber;
            size_t end = begin;
            size_t next = 0;
            // end steps by whole units from the mark, so in UTF-16 a line end is found only at a
            // unit boundary.
            for (; end < limit; end += unit) {
                const char32_t c = UnitAt(text_, form_, end);
                if (c == '\n' || c == '\r') {
                    next = end + unit;
                    // The LF of a CRLF is looked for up to the text's end, not the limit, so a
                    // CRLF split across the limit still ends the line once.
                    if (c == '\r' && next < text_.size() && UnitAt(text_, form_, next) == '\n')
                        next += unit;
                    break;
                }
            }
            // With no line end before the limit, a larger file's last line is cut and is neither
            // taken nor edited. Otherwise it is the final line without a line end and runs to the
            // text's end.
            if (end >= limit) {
                if (text_.size() > limit)
                    break; // the line goes on past what is read
                end = next = text_.size();
            }
            TakeLine(lineNumber, begin, end);
            begin = next;
        }
        if (text_.size() > limit) {
            SmartSettingsProblem problem;
            problem.kind = SmartLineProblem::TooLarge;
            // If the cut line had begun (begin < limit), it is the line reported; otherwise the
            // line after the last one taken is.
            problem.lineNumber = begin < limit ? lineNumber : lineNumber + 1;
            Report(std::move(problem));
        }
        return std::move(result_);
    }

private:
    void TakeLine(size_t lineNumber, size_t begin, size_t end) {
        std::string line = LineText(text_, form_, begin, end);
        const std::string_view content = Trimmed(line);
        // Blank lines and comment lines are skipped and record no place, so a write appends a new
        // line rather than touching them.
        if (content.empty() || content.front() == ';' || content.front() == '#')
            return;
        SmartSettingsProblem problem;
        problem.lineNumber = lineNumber;
        // The line is kept untrimmed so that its description shows it as written.
        problem.line = line;
        // The first '=' splits the line, so a value may itself hold '='.
        const size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            problem.kind = SmartLineProblem::NotKeyValue;
            return Report(std::move(problem));
        }
        const std::string_view name = Trimmed(content.substr(0, equals));
        const std::string_view valueText = Trimmed(content.substr(equals + 1));
        ListKey listKey{};
        // List names are checked first, so a list line never reaches FindKey.
        if (FindListKey(name, listKey))
            return TakeList(std::move(problem), listKey, {lineNumber, begin, end}, valueText);
        Key key{};
        if (!FindKey(name, key)) {
            problem.kind = SmartLineProblem::UnknownKey;
            return Report(std::move(problem));
        }
        problem.key = key;
        SmartKeyPlace& place = result_.places[key];
        // A later line of the same key is ignored and reports the first line's number. Writes then
        // edit only the first line.
        if (place.lineNumber != 0) {
            problem.kind = SmartLineProblem::Repeated;
            problem.firstLine = place.lineNumber;
            return Report(std::move(problem));
        }
        // The place is recorded before the value is checked, so a line with a bad value is still
        // the one a write replaces, instead of a second line being appended.
        place = {lineNumber, begin, end};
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

    // "never-trim = game.exe, obs64.exe"; "never-trim =" is the empty list.
    void TakeList(SmartSettingsProblem problem, ListKey key, const SmartKeyPlace& here,
                  std::string_view valueText) {
        problem.isList = true;
        problem.listKey = key;
        SmartKeyPlace& place = result_.listPlaces[key];
        if (place.lineNumber != 0) {
            problem.kind = SmartLineProblem::Repeated;
            problem.firstLine = place.lineNumber;
            return Report(std::move(problem));
        }
        // As with values, the place is taken before the names are checked, so a bad list line is
        // replaced by a later write.
        place = here;
        std::wstring names;
        if (!WideFromUtf8(valueText, names)) {
            problem.kind = SmartLineProblem::NotText;
            return Report(std::move(problem));
        }
        std::wstring list;
        switch (CheckProgramList(names, list)) {
        // Only a list without any problem is set; any other case only reports.
        case ProgramListProblem::None:
            return SetSmartList(result_.values, key, list);
        case ProgramListProblem::NotProgramName:
            problem.kind = SmartLineProblem::NotProgramList;
            break;
        case ProgramListProblem::TooMany:
            problem.kind = SmartLineProblem::TooLongList;
            break;
        }
        Report(std::move(problem));
    }

    void Report(SmartSettingsProblem problem) {
        // Past kMaxSmartProblems, problems are only counted, so a huge file cannot grow the list
        // without bound.
        if (result_.problems.size() < kMaxSmartProblems)
            result_.problems.push_back(std::move(problem));
        else
            ++result_.moreProblems;
    }

    std::string_view text_;
    TextForm form_;
    SmartSettingsText result_;
};

std::string ValueText(Key key, int32_t value) {
    // A switch is always written as on or off, however it was spelled when read.
    if (kKeys[key].isSwitch)
        return value ? "on" : "off";
    return std::to_string(value);
}

std::string RangeText(Key key) {
    // Gives "on or off", or the minimum to the maximum followed by the key's unit.
    return kKeys[key].isSwitch ? "on or off"
                               : std::to_string(kKeys[key].minValue) + " to " +
                                     std::to_string(kKeys[key].maxValue) + kKeys[key].unit;
}

// The line end the file uses: that of its first line, CRLF for a file without one.
std::string_view LineEndOf(std::string_view text, const TextForm& form) {
    // The first line end found decides the form: LF, CRLF, or a CR alone.
    for (size_t at = form.markBytes; at < text.size(); at += form.unitBytes) {
        const char32_t c = UnitAt(text, form, at);
        if (c == '\n')
            return "\n";
        if (c == '\r')
            return at + form.unitBytes < text.size() &&
                           UnitAt(text, form, at + form.unitBytes) == '\n'
                       ? "\r\n"
                       : "\r";
    }
    return "\r\n";
}

// What a new file begins with, so that a person who opens it sees the keys.
std::string NewFileHeader(std::string_view lineEnd) {
    // Every header line begins with ';', so the parser skips the header as comments.
    std::string header = "; Tarnwell's smart mode (see README.md): one key = value a line.";
    header += lineEnd;
    const auto column = [](std::string name) {
        // Names are padded to 18 characters so that the ranges after them line up.
        name.resize(18, ' ');
        return ";   " + name;
    };
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        header += column(kKeys[i].name) + RangeText(key) + " (default " +
                  ValueText(key, kKeys[i].defaultValue) + ")";
        header += lineEnd;
    }
    for (const wire::smart::ListKeyFacts& list : kListKeys) {
        header += column(list.name) + "program names, separated by commas (default none)";
        header += lineEnd;
    }
    return header;
}

// At most maxChars characters of UTF-8 text as shown: an invalid byte and a control
// character are one U+FFFD each. True when all of it fitted.
bool DecodeUtf8(std::string_view text, size_t maxChars, std::wstring& out) {
    size_t chars = 0;
    // Exactly maxChars characters still counts as fitting. A 61-character line shows 60 characters
    // and then "...".
    for (size_t i = 0; i < text.size(); ++chars) {
        if (chars == maxChars)
            return false;
        const char32_t c = NextCodePoint(text, i);
        // Control characters other than tab become U+FFFD, so a log line cannot break or hide
        // text.
        AppendWide(out, c < 0x20 && c != '\t' ? 0xFFFD : c);
    }
    return true;
}

// Widens byte by byte, which holds only for the ASCII text ValueText gives.
std::wstring Widened(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}
} // namespace

SmartSettingsText ParseSmartSettingsText(std::string_view text) {
    return Parser(text).Run();
}

std::string SmartSettingLine(Key key, int32_t value) {
    // A value out of range is written as the key's default, so a written line always reads back in
    // range.
    return std::string(kKeys[key].name) + " = " + ValueText(key, SmartValueOrDefault(key, value));
}

std::string SmartListLine(ListKey key, std::wstring_view names) {
    const std::wstring list = ProgramListText(names);
    // An empty list is written as "key =", which reads back as the empty list.
    return std::string(kListKeys[key].name) + (list.empty() ? " =" : " = " + Utf8Of(list));
}

std::string DescribeSmartSettings(const SmartSettings& settings) {
    std::string text;
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        // The keys' lines are joined by ", " into one log line, the lists last.
        text += (i ? ", " : "") + SmartSettingLine(key, SmartValue(settings, key));
    }
    for (size_t i = 0; i < wire::smart::kListKeyCount; ++i) {
        const auto key = static_cast<ListKey>(i);
        text += ", " + SmartListLine(key, SmartList(settings, key));
    }
    return text;
}

namespace {
// The text with the line at place (none: lineNumber 0) replaced by the UTF-8 line, or that
// line appended.
std::string WithLine(std::string_view text, const SmartKeyPlace& place, std::string_view utf8) {
    // The form comes from the text being edited, so the new line matches its encoding and mark.
    const TextForm form = FormOf(text);
    const std::string line = Encoded(utf8, form);
    std::string edited(text);
    if (place.lineNumber != 0)
        return edited.replace(place.begin, place.end - place.begin, line);
    const std::string_view lineEnd = LineEndOf(text, form);
    // A file that is empty, or holds only its mark, first gets the header.
    if (text.size() == form.markBytes) {
        edited += Encoded(NewFileHeader(lineEnd), form);
    } else {
        // A UTF-16 file cut after half a unit: the unit is completed as it was read.
        if ((edited.size() - form.markBytes) % form.unitBytes != 0)
            edited += '\0';
        // The last unit is read after any padding, so it reads as UnitAt read it when parsing.
        const char32_t last = UnitAt(edited, form, edited.size() - form.unitBytes);
        // A file that ends in a lone CR while using CRLF gets only the LF, rather than a second
        // line end.
        if (last == '\r' && lineEnd == "\r\n") // a line end cut short
            edited += Encoded("\n", form);
        else if (last != '\n' && last != '\r')
            edited += Encoded(lineEnd, form);
    }
    // The new line always gets a line end, so a later append starts on a line of its own.
    return edited + line + Encoded(lineEnd, form);
}
} // namespace

std::string WithSmartSetting(std::string_view text, Key key, int32_t value) {
    // The text is parsed again on each call so that the place refers to the bytes being edited.
    return WithLine(text, ParseSmartSettingsText(text).places[key], SmartSettingLine(key, value));
}

std::string WithSmartList(std::string_view text, ListKey key, std::wstring_view names) {
    return WithLine(text, ParseSmartSettingsText(text).listPlaces[key], SmartListLine(key, names));
}

std::string WithSmartSettings(std::string_view text, const SmartSettings& settings) {
    std::string edited(text);
    // Compared with what the text already holds, so keys that are unchanged leave their bytes
    // untouched.
    const SmartSettings before = ParseSmartSettingsText(text).values;
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<Key>(i);
        if (SmartValue(before, key) != SmartValue(settings, key))
            edited = WithSmartSetting(edited, key, SmartValue(settings, key));
    }
    for (size_t i = 0; i < wire::smart::kListKeyCount; ++i) {
        const auto key = static_cast<ListKey>(i);
        // The list is normalized before the comparison, because parsed lists already are, so a
        // spelling difference alone rewrites nothing.
        const std::wstring list = ProgramListText(SmartList(settings, key));
        if (SmartList(before, key) != list)
            edited = WithSmartList(edited, key, list);
    }
    return edited;
}

std::wstring DescribeSmartSettingsProblem(const SmartSettingsProblem& problem) {
    std::wstring text = L"line " + std::to_wstring(problem.lineNumber);
    // A TooLarge problem has no line text; it names only the line where reading stopped.
    if (problem.kind == SmartLineProblem::TooLarge)
        return text + L": the file is larger than " + std::to_wstring(wire::kSmartFileMaxBytes) +
               L" bytes, the rest is not read";
    std::wstring shown;
    // The line is shown trimmed and cut to kShownLineChars characters.
    const bool whole = DecodeUtf8(Trimmed(problem.line), kShownLineChars, shown);
    text += L" \"" + shown + (whole ? L"\": " : L"...\": ");
    const Key key = problem.key;
    // The fallback is used only by kinds that concern a value key.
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
    case SmartLineProblem::NotProgramList:
    case SmartLineProblem::TooLongList: {
        const std::string_view line = Trimmed(problem.line);
        std::wstring names;
        // List problems come only from lines that hold '='. The value after the first '=' is
        // decoded again here to word the list's problem.
        WideFromUtf8(Trimmed(line.substr(line.find('=') + 1)), names);
        const std::wstring why = DescribeProgramListProblem(names);
        return text +
               (problem.kind == SmartLineProblem::NotProgramList
                    ? L"not a list of program names (" + why + L")"
                    : why) +
               L", using none";
    }
    case SmartLineProblem::NotText:
        return text + L"not UTF-8 text (save the file as UTF-8 or Unicode), using none";
    case SmartLineProblem::TooLarge:
        break;
    }
    // TooLarge has already returned above, so this is reached by no kind.
    return text;
}

std::wstring DescribeMoreSmartSettingsProblems(size_t count) {
    // The count picks the singular or plural form: 1 gives "1 more line", 3 gives "3 more lines".
    return std::to_wstring(count) + (count == 1 ? L" more line" : L" more lines") +
           L" that cannot be used";
}
