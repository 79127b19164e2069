/*
 * Keeps two tables of named fields and the conversions between a field's text, its value and its
 * bytes: the record fields come from the wire::record offsets and the smart mode keys and lists
 * from wire::smart::kKeys and kListKeys. A name is looked up in a table, ParseFieldValue turns the
 * command-line text into a FieldValue, and WriteField stores it in the record or CommandArgument
 * turns it into a message argument. ReadField goes the other way for `get` and `status`, and
 * FormatFieldValue or ShownFieldValue prints the result. Both tables are function-local statics
 * built on first use, so the Field pointers that lookups return stay valid for the life of the
 * program.
 */
#include "ctl_fields.h"
#include "ctl_text.h"
#include "settings/smart_settings.h"
#include <cmath>
#include <cwctype>
#include <cstdlib>
#include <cstring>

namespace ctl {

const std::vector<Field>& AllFields() {
    namespace record = wire::record;
    // Fields with code 0 have no UWM_ORVA_MSG and can only be changed in the file. The minValue
    // and maxValue columns are checked only for Minutes and Byte, so the 0 to 0 of reserved32
    // never limits it.
    static const std::vector<Field> fields = {
        {L"firefox", record::kFirefox, FieldKind::Switch, 0, 0, 1, L"Firefox is a release target"},
        {L"tweetdeck", record::kTweetDeck, FieldKind::Switch, wire::kCodeTweetDeck, 0, 1, L"TweetDeck is a release target"},
        {L"reserved2", record::kReserved2, FieldKind::Switch, wire::kCodeReserved2, 0, 1, L"reserved flag, kept"},
        {L"reserved3", record::kReserved3, FieldKind::Switch, wire::kCodeReserved3, 0, 1, L"reserved flag, kept"},
        {L"itunes", record::kiTunes, FieldKind::Switch, wire::kCodeiTunes, 0, 1, L"iTunes is a release target"},
        {L"songbird", record::kSongbird, FieldKind::Switch, wire::kCodeSongbird, 0, 1, L"Songbird is a release target"},
        {L"without-firefox", record::kRunWithoutFirefox, FieldKind::Switch,
         wire::kCodeRunWithoutFirefox, 0, 1,
         L"keep running when no Firefox process is left"},
        {L"start-delay", record::kStartDelay, FieldKind::Minutes, wire::kCodeStartDelay,
         wire::kStartDelayRange.minValue, wire::kStartDelayRange.maxValue,
         L"minutes before watching starts (0: half a second)"},
        {L"idle", record::kIdleTracking, FieldKind::Switch, wire::kCodeIdleTracking, 0, 1, L"idle tracking (a mouse hook)"},
        {L"release-delay", record::kReleaseDelay, FieldKind::Minutes, wire::kCodeReleaseDelay,
         wire::kReleaseDelayRange.minValue, wire::kReleaseDelayRange.maxValue,
         L"minutes from a tab switch to the Firefox release (0: 15 s)"},
        {L"periodic", record::kPeriodic, FieldKind::Minutes, wire::kCodePeriodic,
         wire::kPeriodicRange.minValue, wire::kPeriodicRange.maxValue,
         L"\"PeriodicRAM\" interval, minutes"},
        {L"fourquaters", record::kFourQuaters, FieldKind::Minutes, wire::kCodeFourQuaters,
         wire::kFourQuatersRange.minValue, wire::kFourQuatersRange.maxValue,
         L"\"FourQuatersRAM\" interval, minutes"},
        {L"reserved28", record::kReserved28, FieldKind::Switch, 0, 0, 1, L"reserved flag, kept"},
        {L"reserved32", record::kReserved32, FieldKind::Real, 0, 0, 0, L"reserved real number, kept"},
        {L"reserved40", record::kReserved40, FieldKind::Byte, 0, 0, 255, L"reserved byte, kept"},
        {L"running", record::kRunning, FieldKind::Switch, wire::kCodeRunning, 0, 1,
         L"monitoring runs (a 0 in the file ends Tarnwell)"},
        {L"global-processes", record::kGlobalProcesses, FieldKind::Switch, 0, 0, 1,
         L"every process Tarnwell may open is a release target"},
    };
    return fields;
}

namespace {
// Only the wanted name is lowercased, so a match needs the stored name to be all lowercase, as
// every name in both tables is. The first match wins, and no match gives null.
const Field* FindIn(const std::vector<Field>& fields, std::wstring_view name) {
    const std::wstring wanted = ToLowerAscii(name);
    for (const Field& field : fields)
        if (wanted == field.name)
            return &field;
    return nullptr;
}
} // namespace

const Field* FindField(std::wstring_view name) {
    return FindIn(AllFields(), name);
}

const std::vector<Field>& SmartFields() {
    using namespace wire::smart;
    // Indexed by key number, so the order must follow wire::smart::kKeys.
    static const wchar_t* const meanings[kKeyCount] = {
        L"trim only what helps, and only under memory pressure",
        L"memory load, percent, at which smart mode trims",
        L"back off a process that takes back this percent in a minute",
        L"the longest back-off, minutes (starts at 5, then doubles)",
        L"smart mode lowers background tabs' memory priority",
        L"smart mode pauses while a full-screen program is in front",
    };
    static const wchar_t* const listMeanings[kListKeyCount] = {
        L"programs that no release ever trims (e.g. game.exe)",
        L"no release trims while one of these programs runs",
    };
    // Built before the fields because each Field keeps only a pointer into these strings. The
    // vector is never changed after this, so the pointers never move. Each narrow character is
    // widened on its own, which keeps ASCII names as they are.
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> all;
        for (const KeyFacts& key : kKeys)
            all.emplace_back(key.name, key.name + std::strlen(key.name));
        for (const ListKeyFacts& list : kListKeys)
            all.emplace_back(list.name, list.name + std::strlen(list.name));
        return all;
    }();
    static const std::vector<Field> fields = [] {
        std::vector<Field> all;
        for (size_t i = 0; i < kKeyCount; ++i) {
            const KeyFacts& key = kKeys[i];
            // A key with unit "%" becomes Percent, and every other non-switch key is treated as
            // minutes.
            const FieldKind kind = key.isSwitch                      ? FieldKind::Switch
                                   : std::strcmp(key.unit, "%") == 0 ? FieldKind::Percent
                                                                     : FieldKind::Minutes;
            // Offset and code stay 0 because these keys live in the ini file; smartKey records the
            // key number for FormatFieldValue.
            all.push_back({names[i].c_str(), 0, kind, 0, key.minValue, key.maxValue, meanings[i],
                           static_cast<int>(i)});
        }
        // Lists take the names after the kKeyCount key names, with smartKey -1 and listKey set.
        for (size_t i = 0; i < kListKeyCount; ++i)
            all.push_back({names[kKeyCount + i].c_str(), 0, FieldKind::List, 0, 0, 0,
                           listMeanings[i], -1, static_cast<int>(i)});
        return all;
    }();
    return fields;
}

const Field* FindSmartField(std::wstring_view name) {
    return FindIn(SmartFields(), name);
}

namespace {

// Case is ignored, so "ON" and "Yes" are accepted; any other word, such as "2", fails and leaves
// value untouched.
bool ParseSwitch(std::wstring_view text, int32_t& value) {
    const std::wstring word = ToLowerAscii(text);
    for (const wchar_t* on : {L"on", L"1", L"true", L"yes"})
        if (word == on) {
            value = 1;
            return true;
        }
    for (const wchar_t* off : {L"off", L"0", L"false", L"no"})
        if (word == off) {
            value = 0;
            return true;
        }
    return false;
}

bool ParseReal(std::wstring_view text, double& value) {
    // Leading blanks are rejected here because wcstod would skip them silently.
    if (text.empty() || iswspace(text.front()))
        return false;
    const std::wstring copy(text);
    wchar_t* end = nullptr;
    value = std::wcstod(copy.c_str(), &end);
    // The copy gives wcstod a terminated string. The end check rejects trailing text such as
    // "0.5x", and isfinite rejects "inf", "nan" and overflow to infinity.
    return end == copy.c_str() + copy.size() && std::isfinite(value);
}

std::wstring RangeText(const Field& field) {
    return std::to_wstring(field.minValue) + L" to " + std::to_wstring(field.maxValue);
}

} // namespace

bool ParseFieldValue(const Field& field, std::wstring_view text, FieldValue& value,
                     std::wstring* error) {
    // The error names the field and echoes the text, e.g. idle with "maybe" gives: idle takes on
    // or off, not "maybe". A null error pointer only suppresses the message.
    auto fail = [&](const std::wstring& what) {
        if (error)
            *error = std::wstring(field.name) + L" takes " + what + L", not \"" +
                     std::wstring(text) + L"\"";
        return false;
    };
    switch (field.kind) {
    case FieldKind::Switch:
        if (!ParseSwitch(text, value.number))
            return fail(L"on or off");
        return true;
    case FieldKind::Minutes:
    case FieldKind::Percent:
    case FieldKind::Byte: {
        const wchar_t* what = field.kind == FieldKind::Minutes   ? L"whole minutes from "
                              : field.kind == FieldKind::Percent ? L"a whole percent from "
                                                                 : L"a whole number from ";
        int64_t number = 0;
        // The range is checked on the 64-bit number before narrowing, so reserved40 with "300"
        // fails as "a whole number from 0 to 255" instead of wrapping.
        if (!ParseWholeNumber(text, number) || number < field.minValue || number > field.maxValue)
            return fail(what + RangeText(field));
        value.number = static_cast<int32_t>(number);
        return true;
    }
    case FieldKind::Real:
        // No range applies to a real, only finiteness.
        if (!ParseReal(text, value.real))
            return fail(L"a finite number such as 0.5");
        return true;
    case FieldKind::List:
        // An empty description means the text is a valid list, and the value stored is what
        // ProgramListText makes of it.
        if (const std::wstring why = DescribeProgramListProblem(text); !why.empty()) {
            if (error)
                *error =
                    std::wstring(field.name) + L" takes program names separated by commas: " + why;
            return false;
        }
        value.names = ProgramListText(text);
        return true;
    }
    // Reached only for a kind outside the enumerators handled above.
    return false;
}

int32_t CommandArgument(const Field& field, const FieldValue& value) {
    // A switch always sends 0 or 1 whatever number it holds; every other kind sends its number
    // unchanged.
    return field.kind == FieldKind::Switch ? (value.number ? 1 : 0) : value.number;
}

FieldValue ReadField(const std::vector<uint8_t>& record, const Field& field) {
    // Up to 8 bytes are copied and the copy stops at the record's end, so bytes past a short
    // record read as 0, as Tarnwell loads them.
    uint8_t bytes[8] = {};
    for (size_t i = 0; i < sizeof bytes && field.offset + i < record.size(); ++i)
        bytes[i] = record[field.offset + i];
    FieldValue value;
    switch (field.kind) {
    case FieldKind::Switch:
    case FieldKind::Byte:
        // The raw byte: a status report shows odd values such as 7 in a switch.
        value.number = bytes[0];
        break;
    case FieldKind::Minutes:
    case FieldKind::Percent: {
        // Little-endian, and byte 3 is widened to unsigned before the shift by 24 so it cannot
        // overflow a signed int. Bytes 03 00 00 00 give 3, and FF FF FF FF gives -1.
        const uint32_t raw =
            bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        value.number = static_cast<int32_t>(raw);
        break;
    }
    case FieldKind::Real: {
        uint64_t raw = 0;
        // Byte 7 is shifted in first, so byte 0 ends up lowest; the bits are then taken as a
        // double unchanged.
        for (int i = 7; i >= 0; --i)
            raw = (raw << 8) | bytes[i];
        std::memcpy(&value.real, &raw, sizeof raw);
        break;
    }
    case FieldKind::List: // a smart mode list: no bytes of the record
        break;
    }
    return value;
}

void WriteField(std::vector<uint8_t>& record, const Field& field, const FieldValue& value) {
    // Padding to the full size makes room for every field's bytes. A longer record keeps its extra
    // bytes.
    if (record.size() < kRecordSize)
        record.resize(kRecordSize, 0);
    switch (field.kind) {
    case FieldKind::Switch:
        // Written as 0 or 1, even though ReadField returns the raw byte.
        record[field.offset] = value.number ? 1 : 0;
        break;
    case FieldKind::Byte:
        // Only the low 8 bits are kept; the parser limits the value to 0 to 255.
        record[field.offset] = static_cast<uint8_t>(value.number);
        break;
    case FieldKind::Minutes:
    case FieldKind::Percent: {
        const uint32_t raw = static_cast<uint32_t>(value.number);
        for (size_t i = 0; i < 4; ++i)
            record[field.offset + i] = static_cast<uint8_t>(raw >> (8 * i));
        break;
    }
    case FieldKind::Real: {
        uint64_t raw = 0;
        std::memcpy(&raw, &value.real, sizeof raw);
        for (size_t i = 0; i < 8; ++i)
            record[field.offset + i] = static_cast<uint8_t>(raw >> (8 * i));
        break;
    }
    case FieldKind::List:
        break;
    }
}

std::wstring FormatFieldValue(const Field& field, const FieldValue& value) {
    // Only smart keys go through SmartValueOrDefault; record fields print exactly what was read.
    const int32_t number =
        field.smartKey < 0
            ? value.number
            : SmartValueOrDefault(static_cast<wire::smart::Key>(field.smartKey), value.number);
    switch (field.kind) {
    case FieldKind::Switch:
        return number ? L"on" : L"off";
    case FieldKind::Minutes:
    case FieldKind::Percent:
    case FieldKind::Byte:
        return std::to_wstring(number);
    case FieldKind::Real:
        return FormatReal(value.real);
    case FieldKind::List:
        return value.names;
    }
    return L"";
}

std::wstring ShownFieldValue(const Field& field, const FieldValue& value) {
    // "(none)" is used only for an empty list; every other value prints as in FormatFieldValue.
    return field.kind == FieldKind::List && value.names.empty() ? L"(none)"
                                                                : FormatFieldValue(field, value);
}

std::vector<uint8_t> DefaultRecord() {
    // Every byte not set below stays 0. FindField is dereferenced without a check, so each name
    // used here must exist in AllFields.
    std::vector<uint8_t> record(kRecordSize, 0);
    auto set = [&](const wchar_t* name, int32_t number) {
        FieldValue value;
        value.number = number;
        WriteField(record, *FindField(name), value);
    };
    set(L"firefox", 1);
    set(L"without-firefox", 1);
    set(L"periodic", 1);
    set(L"fourquaters", 3);
    return record;
}

} // namespace ctl
