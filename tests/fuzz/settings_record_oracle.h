// What the settings record rules say a file's bytes become after a load and a save,
// worked out from the record layout alone (not through the codec under test). Shared by
// the native fuzz target and the settings file test under Wine.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace record_oracle {

constexpr size_t kSize = 48;
using Bytes = std::array<uint8_t, kSize>;

// Booleans: any non-zero byte loads as set and is saved as 1.
constexpr size_t kBoolOffsets[] = {0, 1, 2, 3, 4, 5, 6, 12, 28, 42};
// Copied as they are: the three whole-number counts, the double and the raw byte 40.
constexpr size_t kVerbatimRanges[][2] = {{8, 4}, {20, 4}, {24, 4}, {32, 8}, {40, 1}};
constexpr size_t kReleaseDelayOffset = 16;
constexpr size_t kRunningOffset = 41;

inline int32_t Int32At(const uint8_t* p) {
    const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                          uint32_t(p[3]) << 24;
    int32_t value;
    std::memcpy(&value, &bits, 4);
    return value;
}

inline void PutInt32(uint8_t* p, int32_t value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The release delay is held as a float: the count comes back rounded to the nearest
// float, then truncated toward zero; 2^31 (the float of INT32_MAX) stays in range.
inline int32_t ReleaseDelayAfterRoundTrip(int32_t stored) {
    // Through memory: the x87 unit of a 32-bit build would otherwise keep the full value.
    volatile float held = static_cast<float>(stored);
    const double asFloat = static_cast<double>(held);
    const double whole = std::trunc(asFloat);
    if (whole >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(whole);
}

// The first 48 bytes of a file (missing ones as 0), loaded and saved again by a program
// whose running byte is `running`.
inline Bytes Canonical(const uint8_t* data, size_t size, uint8_t running) {
    Bytes in{};
    if (data && size)
        std::memcpy(in.data(), data, size < kSize ? size : kSize);
    Bytes out{}; // reserved gaps stay 0
    for (size_t offset : kBoolOffsets)
        out[offset] = in[offset] != 0 ? 1 : 0;
    for (const auto& range : kVerbatimRanges)
        std::memcpy(&out[range[0]], &in[range[0]], range[1]);
    PutInt32(&out[kReleaseDelayOffset],
             ReleaseDelayAfterRoundTrip(Int32At(&in[kReleaseDelayOffset])));
    out[kRunningOffset] = running;
    return out;
}

// The first offset where two records differ, or -1.
inline int FirstDifference(const uint8_t* a, const uint8_t* b) {
    for (size_t i = 0; i < kSize; ++i)
        if (a[i] != b[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace record_oracle
