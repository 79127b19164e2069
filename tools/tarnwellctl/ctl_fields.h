// The fields of Tarnwell's 48-byte settings record "gZpo.dat", by the names tarnwellctl
// uses for them: where each lies, what it holds, which command code sets it in memory, and
// which values the tool accepts; and smart mode's keys in "tarnwell-smart.ini", which the
// tool handles as fields of that file. No Windows calls, so the unit tests cover it all.
#pragma once
#include "wire/orva_wire.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

constexpr size_t kRecordSize = wire::kRecordSize;

constexpr int32_t kMaxMinutes = wire::kMaxMinutes;

enum class FieldKind {
    Switch,  // one byte, any non-zero byte counts as on; written as 0 or 1
    Minutes, // little-endian int32
    Byte,    // one raw byte
    Real,    // IEEE 754 double
    Percent, // a whole number of percent (smart mode's keys only)
    List,    // program names separated by commas (smart mode's lists only)
};

struct Field {
    const wchar_t* name;
    size_t offset;
    FieldKind kind;
    uint32_t code;              // the UWM_ORVA_MSG code that sets it in memory; 0: none, file only
    int32_t minValue, maxValue; // Minutes and Byte
    const wchar_t* meaning;
    int smartKey = -1; // the wire::smart::Key of a smart mode key; -1: not one
    int listKey = -1;  // the wire::smart::ListKey of a smart mode list; -1: not one
};

// A key of "tarnwell-smart.ini" (a value or a list), not a field of the record.
inline bool IsSmartFileField(const Field& field) {
    return field.smartKey >= 0 || field.listKey >= 0;
}

struct FieldValue {
    int32_t number = 0; // Switch (0/1), Minutes, Byte
    double real = 0.0;  // Real
    std::wstring names; // List: as Tarnwell holds it ("game.exe, obs64.exe"; empty: none)
};

// Every field, in record order.
const std::vector<Field>& AllFields();
// Null when no field has that name (names are matched without regard to case).
const Field* FindField(std::wstring_view name);

// Smart mode's keys, in the order of wire::smart::Key, then its lists, in the order of
// wire::smart::ListKey, named as in the file. Their kinds and ranges come from
// wire::smart::kKeys; no offset, no code: Tarnwell takes them from "tarnwell-smart.ini" only.
const std::vector<Field>& SmartFields();
const Field* FindSmartField(std::wstring_view name);

// Parses a value for the field: on/off (also 1/0, true/false, yes/no) for switches,
// whole numbers within the field's range, any finite real for the double, program names
// separated by commas for a list (empty: none). On failure, *error says what the field takes
// (for a list, what keeps the text from being one).
bool ParseFieldValue(const Field& field, std::wstring_view text, FieldValue& value,
                     std::wstring* error);

// The argument of the field's command code for a value.
int32_t CommandArgument(const Field& field, const FieldValue& value);

// The field as Tarnwell loads it: bytes missing from a short record read as 0.
FieldValue ReadField(const std::vector<uint8_t>& record, const Field& field);
// Writes the field's bytes, leaving every other byte as it is; a record shorter than
// 48 bytes is first padded with zeros (what Tarnwell reads for the missing bytes).
void WriteField(std::vector<uint8_t>& record, const Field& field, const FieldValue& value);

// "on"/"off", the number, or the real, as `get` prints it and `set` takes it back. A smart
// mode key's value out of range prints as its default, which is what Tarnwell takes.
std::wstring FormatFieldValue(const Field& field, const FieldValue& value);
// The same for a person to read: an empty list as "(none)".
std::wstring ShownFieldValue(const Field& field, const FieldValue& value);

// The record Tarnwell holds in memory before it first loads a file: Firefox on, run
// without Firefox on, PeriodicRAM every minute, FourQuatersRAM every 3 minutes.
std::vector<uint8_t> DefaultRecord();

} // namespace ctl
