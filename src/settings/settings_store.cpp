#include "settings/settings_store.h"
#include <cmath>
#include <cstring>

std::atomic<bool> g_bFirefoxEnabled{true};
std::atomic<bool> g_bTweetDeckEnabled{false};
std::atomic<bool> g_bReserved2{false};
std::atomic<bool> g_bReserved3{false};
std::atomic<bool> g_biTunesEnabled{false};
std::atomic<bool> g_bSongbirdEnabled{false};
std::atomic<bool> g_bRunWithoutFirefox{true};
std::atomic<int32_t> g_nStartDelayMinutes{0};
std::atomic<bool> g_bIdleTracking{false};
std::atomic<float> g_fReleaseDelayMinutes{0.0f};
std::atomic<int32_t> g_nPeriodicMinutes{1};
std::atomic<int32_t> g_nFourQuatersMinutes{3};
std::atomic<bool> g_bReserved28{false};
double g_dReserved32 = 0.0;
std::atomic<uint8_t> g_bReserved40{0};
std::atomic<uint8_t> g_bRunning{0};
std::atomic<bool> g_bGlobalProcessesEnabled{false};

void SetFirefoxEnabled(bool value) { g_bFirefoxEnabled = value; }
bool GetFirefoxEnabled() { return g_bFirefoxEnabled; }
void SetTweetDeckEnabled(bool value) { g_bTweetDeckEnabled = value; }
bool GetTweetDeckEnabled() { return g_bTweetDeckEnabled; }
void SetReserved2(bool value) { g_bReserved2 = value; }
bool GetReserved2() { return g_bReserved2; }
void SetReserved3(bool value) { g_bReserved3 = value; }
bool GetReserved3() { return g_bReserved3; }
void SetiTunesEnabled(bool value) { g_biTunesEnabled = value; }
bool GetiTunesEnabled() { return g_biTunesEnabled; }
void SetSongbirdEnabled(bool value) { g_bSongbirdEnabled = value; }
bool GetSongbirdEnabled() { return g_bSongbirdEnabled; }
void SetRunWithoutFirefox(bool value) { g_bRunWithoutFirefox = value; }
bool GetRunWithoutFirefox() { return g_bRunWithoutFirefox; }
void SetStartDelayMinutes(int32_t value) { g_nStartDelayMinutes = value; }
int32_t GetStartDelayMinutes() { return g_nStartDelayMinutes; }
void SetIdleTracking(bool value) { g_bIdleTracking = value; }
bool GetIdleTracking() { return g_bIdleTracking; }
void SetReleaseDelayMinutes(int32_t minutes) { g_fReleaseDelayMinutes = static_cast<float>(minutes); }
int32_t GetReleaseDelayMinutes() {
    // A float of any int32 converts back into range: |float(x)| <= 2^31, and only
    // exactly 2^31 would not fit, which the clamp keeps in range.
    const double minutes = std::trunc(static_cast<double>(g_fReleaseDelayMinutes.load()));
    if (minutes >= 2147483647.0)
        return INT32_MAX;
    if (minutes <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(minutes);
}
void SetPeriodicMinutes(int32_t value) { g_nPeriodicMinutes = value; }
int32_t GetPeriodicMinutes() { return g_nPeriodicMinutes; }
void SetFourQuatersMinutes(int32_t value) { g_nFourQuatersMinutes = value; }
int32_t GetFourQuatersMinutes() { return g_nFourQuatersMinutes; }
void SetReserved28(bool value) { g_bReserved28 = value; }
bool GetReserved28() { return g_bReserved28; }
void SetReserved32(double value) { g_dReserved32 = value; }
double GetReserved32() { return g_dReserved32; }
void SetReserved32Bits(uint64_t bits) { std::memcpy(&g_dReserved32, &bits, sizeof bits); }
uint64_t GetReserved32Bits() {
    uint64_t bits;
    std::memcpy(&bits, &g_dReserved32, sizeof bits);
    return bits;
}
void SetReserved40(uint8_t value) { g_bReserved40 = value; }
uint8_t GetReserved40() { return g_bReserved40; }
void SetRunning(uint8_t value) { g_bRunning = value; }
uint8_t GetRunning() { return g_bRunning; }
void SetGlobalProcessesEnabled(bool value) { g_bGlobalProcessesEnabled = value; }
bool GetGlobalProcessesEnabled() { return g_bGlobalProcessesEnabled; }
