/*
 * Builds the lines that status prints for the settings record and for the smart mode text file.
 * Each field is read from the record's bytes or from the parsed text. Where the administrator's
 * policy sets the field's option, PolicyLine shows the policy's value and registry path, with the
 * file's own value after "file:". Otherwise the line shows the value, its byte offset or source
 * line, and NoteFor's remark on a raw value with a special meaning. Nonzero spare bytes and parse
 * problems come after the field lines.
 */
#include "ctl_report.h"
#include "ctl_fields.h"
#include "ctl_policy.h"
#include "settings/smart_settings_text.h"

namespace ctl {

namespace {

// Bytes that belong to no field: Tarnwell writes them as 0 and ignores them.
bool IsSpareByte(size_t offset) {
    // The spare offsets are 7, 13 to 15, 29 to 31, and 43 up to kRecordSize. With a 48-byte record
    // that is 1 + 3 + 3 + 5 = 12 bytes.
    return offset == 7 || (offset >= 13 && offset <= 15) || (offset >= 29 && offset <= 31) ||
           (offset >= 43 && offset < kRecordSize);
}

std::wstring NoteFor(const Field& field, const FieldValue& value) {
    const std::wstring name = field.name;
    // The checks run in order and the first match wins, so a switch byte of 2 or more is always
    // noted by its value.
    if (field.kind == FieldKind::Switch && value.number > 1)
        return L"(byte value " + std::to_wstring(value.number) + L")";
    // A delay of 0 or below is noted as the default the text names in its place.
    if (name == L"start-delay" && value.number <= 0)
        return L"(half a second)";
    if (name == L"release-delay" && value.number <= 0)
        return L"(15 seconds)";
    // Minutes outside the field's range are noted with that range. For example, 0 with a range of
    // 1..60 gives "(outside 1..60)".
    if (field.kind == FieldKind::Minutes &&
        (value.number < field.minValue || value.number > field.maxValue))
        return L"(outside " + std::to_wstring(field.minValue) + L".." +
               std::to_wstring(field.maxValue) + L")";
    if (name == L"running" && value.number == 0)
        return L"(a running Tarnwell ends at its next timed release)";
    return L"";
}

std::wstring Padded(const std::wstring& text, size_t width) {
    // Text as wide as the column or wider still gets one space, so the columns never run together.
    return text.size() >= width ? text + L" " : text + std::wstring(width - text.size(), L' ');
}

// The line of a field the policy sets: its value, where it comes from, and what the file says
// beneath it.
std::wstring PolicyLine(const Field& field, const SettingsPolicy& policy, size_t option,
                        const std::wstring& file) {
    // Both number and names are copied from the policy value, so list fields and numeric fields
    // alike show what the policy sets.
    FieldValue value;
    value.number = policy.values[option].number;
    value.names = policy.values[option].text;
    return L"  " + Padded(field.name, 18) + Padded(ShownFieldValue(field, value), 8) +
           Padded(L"policy", 9) + PolicyValuePath(policy.values[option].scope, option) +
           L" (file: " + file + L")";
}

} // namespace

std::vector<std::wstring> DescribeRecord(const std::vector<uint8_t>& bytes,
                                         const SettingsPolicy& policy) {
    std::vector<std::wstring> lines;
    for (const Field& field : AllFields()) {
        const FieldValue value = ReadField(bytes, field);
        if (const size_t option = PolicyOptionOf(field); policy.IsSet(option)) {
            // The file's value is passed as text, so the line can show it after the policy's
            // value.
            lines.push_back(PolicyLine(field, policy, option, FormatFieldValue(field, value)));
            continue;
        }
        std::wstring line =
            L"  " + Padded(field.name, 18) + Padded(FormatFieldValue(field, value), 8) +
            Padded(L"byte " + std::to_wstring(field.offset), 9) + NoteFor(field, value);
        // An empty note leaves the padding at the end of the line; stripping it makes the line end
        // at its last word.
        while (!line.empty() && line.back() == L' ')
            line.pop_back();
        lines.push_back(line);
    }
    std::wstring spare;
    // The loop is bounded by the file's size too, so a short file's missing bytes are never read
    // and bytes past kRecordSize are never reported.
    for (size_t offset = 0; offset < kRecordSize && offset < bytes.size(); ++offset)
        if (IsSpareByte(offset) && bytes[offset] != 0)
            spare += (spare.empty() ? L"" : L", ") + std::to_wstring(offset);
    if (!spare.empty())
        lines.push_back(L"  spare bytes not 0: " + spare + L" (Tarnwell ignores them)");
    return lines;
}

std::wstring DescribeRecordSize(size_t size) {
    if (size == kRecordSize)
        return L"";
    if (size < kRecordSize)
        return std::to_wstring(size) + L" bytes, not 48: the missing bytes load as 0";
    return std::to_wstring(size) + L" bytes, not 48: Tarnwell reads only the first 48";
}

FieldValue SmartFieldValue(const SmartSettingsText& parsed, const Field& field, size_t& line) {
    FieldValue value;
    // A listKey of 0 or more marks a list key. Otherwise smartKey is cast without a check. The
    // line is taken from the place the parser recorded for that key.
    if (field.listKey >= 0) {
        const auto key = static_cast<wire::smart::ListKey>(field.listKey);
        value.names = SmartList(parsed.values, key);
        line = parsed.listPlaces[key].lineNumber;
    } else {
        const auto key = static_cast<wire::smart::Key>(field.smartKey);
        value.number = SmartValue(parsed.values, key);
        line = parsed.places[key].lineNumber;
    }
    return value;
}

std::vector<std::wstring> DescribeSmartSettingsFile(const std::string& text,
                                                    const SettingsPolicy& policy) {
    const SmartSettingsText parsed = ParseSmartSettingsText(text);
    std::vector<std::wstring> lines;
    for (const Field& field : SmartFields()) {
        size_t line = 0;
        const FieldValue value = SmartFieldValue(parsed, field, line);
        // A line of 0 means no line of the file counts, so the source shows as the default.
        const std::wstring source = line ? L"line " + std::to_wstring(line) : L"(default)";
        if (const size_t option = PolicyOptionOf(field); policy.IsSet(option)) {
            // The file's side reads "value, line N" or "value, default", which PolicyLine puts
            // after "file:".
            lines.push_back(PolicyLine(field, policy, option,
                                       ShownFieldValue(field, value) + L", " +
                                           (line ? source : L"default")));
            continue;
        }
        lines.push_back(L"  " + Padded(field.name, 18) + Padded(ShownFieldValue(field, value), 8) +
                        source);
    }
    for (const SmartSettingsProblem& problem : parsed.problems)
        lines.push_back(L"  " + DescribeSmartSettingsProblem(problem));
    // Problems beyond the listed ones are summed up in one closing line.
    if (parsed.moreProblems)
        lines.push_back(L"  " + DescribeMoreSmartSettingsProblems(parsed.moreProblems));
    return lines;
}

} // namespace ctl
