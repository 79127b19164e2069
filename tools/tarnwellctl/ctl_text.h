// Small text helpers shared by the command-line parser and the reports.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ctl {

std::wstring ToLowerAscii(std::wstring_view text);
// Decimal digits with an optional sign, nothing else; false on overflow past 64 bits.
bool ParseWholeNumber(std::wstring_view text, int64_t& value);
// The shortest decimal form that reads back as the same double.
std::wstring FormatReal(double value);
// "0x0001A2B4"
std::wstring FormatHex(uint64_t value, int digits);

} // namespace ctl
