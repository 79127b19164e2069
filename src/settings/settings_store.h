// The settings store: process-wide options, each with one setter and one getter.
// Written on the main thread (loads, commands); read without a lock by the workers,
// the window-event procedure and the directory watcher, hence atomics.
#pragma once
#include <atomic>
#include <cstdint>

extern std::atomic<bool> g_bFirefoxEnabled;        // default 1
extern std::atomic<bool> g_bTweetDeckEnabled;      // record byte 1
extern std::atomic<bool> g_bReserved2;             // kept and stored only
extern std::atomic<bool> g_bReserved3;             // kept and stored only
extern std::atomic<bool> g_biTunesEnabled;         // record byte 4
extern std::atomic<bool> g_bSongbirdEnabled;       // record byte 5
extern std::atomic<bool> g_bRunWithoutFirefox;     // default 1
extern std::atomic<int32_t> g_nStartDelayMinutes;  // default 0
extern std::atomic<bool> g_bIdleTracking;          // default 0
extern std::atomic<float> g_fReleaseDelayMinutes;  // default 0.0, whole minutes
extern std::atomic<int32_t> g_nPeriodicMinutes;    // default 1
extern std::atomic<int32_t> g_nFourQuatersMinutes; // default 3
extern std::atomic<bool> g_bReserved28;            // loaded and stored only
extern double g_dReserved32;                       // main thread only
extern std::atomic<uint8_t> g_bReserved40;         // raw byte
extern std::atomic<uint8_t> g_bRunning;            // stored, never loaded
extern std::atomic<bool> g_bGlobalProcessesEnabled;

void SetFirefoxEnabled(bool value);
bool GetFirefoxEnabled();
void SetTweetDeckEnabled(bool value);
bool GetTweetDeckEnabled();
void SetReserved2(bool value);
bool GetReserved2();
void SetReserved3(bool value);
bool GetReserved3();
void SetiTunesEnabled(bool value);
bool GetiTunesEnabled();
void SetSongbirdEnabled(bool value);
bool GetSongbirdEnabled();
void SetRunWithoutFirefox(bool value);
bool GetRunWithoutFirefox();
void SetStartDelayMinutes(int32_t value);
int32_t GetStartDelayMinutes();
void SetIdleTracking(bool value);
bool GetIdleTracking();
void SetReleaseDelayMinutes(int32_t minutes); // stored as a float
int32_t GetReleaseDelayMinutes();             // the float truncated toward zero
void SetPeriodicMinutes(int32_t value);
int32_t GetPeriodicMinutes();
void SetFourQuatersMinutes(int32_t value);
int32_t GetFourQuatersMinutes();
void SetReserved28(bool value);
bool GetReserved28();
void SetReserved32(double value);
double GetReserved32();
// The same field as its stored bit pattern. A double value returned or copied through the
// 32-bit build's x87 unit turns a signalling NaN quiet; the record must keep another
// party's bytes as they were, so the codec moves the bits only.
void SetReserved32Bits(uint64_t bits);
uint64_t GetReserved32Bits();
void SetReserved40(uint8_t value);
uint8_t GetReserved40();
void SetRunning(uint8_t value);
uint8_t GetRunning();
void SetGlobalProcessesEnabled(bool value);
bool GetGlobalProcessesEnabled();
