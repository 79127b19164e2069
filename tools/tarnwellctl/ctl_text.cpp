/*
 * Text helpers for ASCII case folding, strict decimal parsing, and hex or shortest round-trip
 * decimal formatting. Each function stands alone and shares no state.
 */
#include "ctl_text.h"
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace ctl {

// Only A to Z are folded; every other character, accented letters included, is copied unchanged.
std::wstring ToLowerAscii(std::wstring_view text) {
    std::wstring lower(text);
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return lower;
}

bool ParseWholeNumber(std::wstring_view text, int64_t& value) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    // A lone sign such as "-" reaches this check with nothing after it and is rejected, as is an
    // empty string.
    if (i == text.size())
        return false;
    // Past 2^40 nothing fits any field or code: stop there instead of overflowing.
    constexpr uint64_t kLimit = 1ull << 40;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return false;
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - L'0');
        // The limit is checked after every digit, so the magnitude never gets past 2^40 * 10 + 9
        // and cannot wrap.
        if (magnitude > kLimit)
            return false;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::wstring FormatReal(double value) {
    wchar_t buffer[64];
    // Tries 1 to 17 significant digits and keeps the first that reads back exactly: 0.1 stops at
    // precision 1, while a NaN never compares equal and ends at 17.
    for (int precision = 1; precision <= 17; ++precision) {
        std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%.*g", precision, value);
        if (std::wcstod(buffer, nullptr) == value)
            break;
    }
    return buffer;
}

std::wstring FormatHex(uint64_t value, int digits) {
    wchar_t buffer[32];
    // The width is a minimum filled with zeros and the digits are upper case: 0x1A2B4 with 8 gives
    // "0x0001A2B4".
    std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"0x%0*llX", digits,
                  static_cast<unsigned long long>(value));
    return buffer;
}

} // namespace ctl
