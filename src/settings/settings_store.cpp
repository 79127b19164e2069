#include "settings/settings_store.h"
#include <cmath>
#include <cstdint>
#include <mutex>

namespace {
// Written on the main thread only; read on every thread. The lock makes a load of the file,
// which changes every field, appear to readers all at once.
std::mutex g_settingsLock;
Settings g_settings;

template <class Field, class Value> void Set(Field Settings::*field, Value value) {
    const std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings.*field = value;
}
} // namespace

int32_t Settings::ReleaseDelayWholeMinutes() const noexcept {
    // A float of any int32 converts back into range: |float(x)| <= 2^31, and only exactly
    // 2^31 would not fit, which the clamp keeps in range.
    const double minutes = std::trunc(static_cast<double>(releaseDelayMinutes));
    if (minutes >= 2147483647.0)
        return INT32_MAX;
    if (minutes <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(minutes);
}

Settings CurrentSettings() {
    const std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

void StoreSettings(const Settings& settings) {
    const std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = settings;
}

void SetFirefoxEnabled(bool value) { Set(&Settings::firefoxEnabled, value); }
void SetTweetDeckEnabled(bool value) { Set(&Settings::tweetDeckEnabled, value); }
void SetReserved2(bool value) { Set(&Settings::reserved2, value); }
void SetReserved3(bool value) { Set(&Settings::reserved3, value); }
void SetiTunesEnabled(bool value) { Set(&Settings::iTunesEnabled, value); }
void SetSongbirdEnabled(bool value) { Set(&Settings::songbirdEnabled, value); }
void SetRunWithoutFirefox(bool value) { Set(&Settings::runWithoutFirefox, value); }
void SetStartDelayMinutes(int32_t value) { Set(&Settings::startDelayMinutes, value); }
void SetIdleTracking(bool value) { Set(&Settings::idleTracking, value); }
void SetReleaseDelayMinutes(int32_t minutes) {
    Set(&Settings::releaseDelayMinutes, static_cast<float>(minutes));
}
void SetPeriodicMinutes(int32_t value) { Set(&Settings::periodicMinutes, value); }
void SetFourQuatersMinutes(int32_t value) { Set(&Settings::fourQuatersMinutes, value); }
void SetReserved28(bool value) { Set(&Settings::reserved28, value); }
void SetReserved32Bits(uint64_t bits) { Set(&Settings::reserved32Bits, bits); }
void SetReserved40(uint8_t value) { Set(&Settings::reserved40, value); }
void SetRunning(uint8_t value) { Set(&Settings::running, value); }
void SetGlobalProcessesEnabled(bool value) { Set(&Settings::globalProcessesEnabled, value); }
