// Smart mode's switch and its three values, as the store holds them and the smart settings
// file "tarnwell-smart.ini" gives them. Every value lies within its key's range
// (wire::smart::kKeys). No Windows calls.
#pragma once
#include "wire/orva_wire.h"
#include <cstddef>
#include <cstdint>

struct SmartSettings {
    bool smart = wire::smart::kKeys[wire::smart::kSmart].defaultValue != 0;
    int32_t loadPercent = wire::smart::kKeys[wire::smart::kLoad].defaultValue;
    int32_t takebackPercent = wire::smart::kKeys[wire::smart::kTakeback].defaultValue;
    int32_t backoffMinutes = wire::smart::kKeys[wire::smart::kBackoff].defaultValue;

    bool operator==(const SmartSettings& o) const noexcept {
        return smart == o.smart && loadPercent == o.loadPercent &&
               takebackPercent == o.takebackPercent && backoffMinutes == o.backoffMinutes;
    }
    bool operator!=(const SmartSettings& o) const noexcept { return !(*this == o); }
};

// Whether a value lies within the key's range (a switch: 0 or 1).
[[nodiscard]] constexpr bool IsSmartValueInRange(wire::smart::Key key, int32_t value) noexcept {
    return value >= wire::smart::kKeys[key].minValue && value <= wire::smart::kKeys[key].maxValue;
}

// The value itself when in range, else the key's default.
[[nodiscard]] constexpr int32_t SmartValueOrDefault(wire::smart::Key key, int32_t value) noexcept {
    return IsSmartValueInRange(key, value) ? value : wire::smart::kKeys[key].defaultValue;
}

// One value by its key; a switch reads 1 or 0.
[[nodiscard]] constexpr int32_t SmartValue(const SmartSettings& settings,
                                           wire::smart::Key key) noexcept {
    switch (key) {
    case wire::smart::kSmart:
        return settings.smart ? 1 : 0;
    case wire::smart::kLoad:
        return settings.loadPercent;
    case wire::smart::kTakeback:
        return settings.takebackPercent;
    case wire::smart::kBackoff:
        return settings.backoffMinutes;
    }
    return 0;
}

// Sets one value by its key; a value out of range sets the key's default.
constexpr void SetSmartValue(SmartSettings& settings, wire::smart::Key key,
                             int32_t value) noexcept {
    value = SmartValueOrDefault(key, value);
    switch (key) {
    case wire::smart::kSmart:
        settings.smart = value != 0;
        break;
    case wire::smart::kLoad:
        settings.loadPercent = value;
        break;
    case wire::smart::kTakeback:
        settings.takebackPercent = value;
        break;
    case wire::smart::kBackoff:
        settings.backoffMinutes = value;
        break;
    }
}

// base with each value that differs between from and to set as to has it: the values a user
// changed (from what was shown to what is chosen) over values that may have moved meanwhile.
[[nodiscard]] constexpr SmartSettings
WithSmartChanges(SmartSettings base, const SmartSettings& from, const SmartSettings& to) noexcept {
    for (size_t i = 0; i < wire::smart::kKeyCount; ++i) {
        const auto key = static_cast<wire::smart::Key>(i);
        if (SmartValue(from, key) != SmartValue(to, key))
            SetSmartValue(base, key, SmartValue(to, key));
    }
    return base;
}
