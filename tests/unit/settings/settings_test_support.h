// Helpers the settings tests share.
#pragma once
#include "settings/smart_settings.h"

// Smart mode's four numbers as a test names them; every other value at its default.
inline SmartSettings Smart(bool on, int32_t load = 80, int32_t takeback = 75, int32_t backoff = 60) {
    SmartSettings settings;
    settings.smart = on;
    settings.loadPercent = load;
    settings.takebackPercent = takeback;
    settings.backoffMinutes = backoff;
    return settings;
}

// Settings with the lists set as SetSmartList takes them.
inline SmartSettings WithLists(SmartSettings settings, std::wstring_view neverTrim,
                               std::wstring_view pauseWhile = L"") {
    SetSmartList(settings, wire::smart::kNeverTrim, neverTrim);
    SetSmartList(settings, wire::smart::kPauseWhile, pauseWhile);
    return settings;
}
