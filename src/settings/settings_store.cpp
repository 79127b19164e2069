#include "settings/settings_store.h"
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {
// Written on the main thread only; read on every thread. A load of the file changes every
// field, and a reader must see it all at once: a sequence lock, whose count is odd while the
// writer is under way. Readers retry when it moved under them; the writer never waits.
struct AtomicSettings {
    std::atomic<bool> firefoxEnabled{true};
    std::atomic<bool> tweetDeckEnabled{false};
    std::atomic<bool> reserved2{false};
    std::atomic<bool> reserved3{false};
    std::atomic<bool> iTunesEnabled{false};
    std::atomic<bool> songbirdEnabled{false};
    std::atomic<bool> runWithoutFirefox{true};
    std::atomic<int32_t> startDelayMinutes{0};
    std::atomic<bool> idleTracking{false};
    std::atomic<float> releaseDelayMinutes{0.0f};
    std::atomic<int32_t> periodicMinutes{1};
    std::atomic<int32_t> fourQuatersMinutes{3};
    std::atomic<bool> reserved28{false};
    std::atomic<uint64_t> reserved32Bits{0};
    std::atomic<uint8_t> reserved40{0};
    std::atomic<uint8_t> running{0};
    std::atomic<bool> globalProcessesEnabled{false};
};
AtomicSettings g_settings;
// Smart mode's settings, under the same sequence count. A switch is held as 1 or 0.
struct AtomicSmartSettings {
    std::atomic<int32_t> values[wire::smart::kKeyCount] = {{wire::smart::kKeys[0].defaultValue},
                                                           {wire::smart::kKeys[1].defaultValue},
                                                           {wire::smart::kKeys[2].defaultValue},
                                                           {wire::smart::kKeys[3].defaultValue},
                                                           {wire::smart::kKeys[4].defaultValue},
                                                           {wire::smart::kKeys[5].defaultValue}};
};
static_assert(wire::smart::kKeyCount == 6, "one initialiser per key");
// The lists cannot move under a sequence count: a lock of their own, held only to copy them.
std::mutex g_smartListsLock;
std::wstring g_smartLists[wire::smart::kListKeyCount];
AtomicSmartSettings g_smartSettings;
std::atomic<uint32_t> g_sequence{0};
std::atomic<SettingChangeObserver> g_observer{nullptr};

constexpr auto kRelaxed = std::memory_order_relaxed;

// Every field, each as one relaxed access; Copy's caller orders them with the sequence.
template <class From, class To> void Copy(const From& from, To& to) {
    auto move = [](const auto& source, auto& target) {
        using Target = std::remove_reference_t<decltype(target)>;
        if constexpr (std::is_class_v<Target>) // an atomic field of the store
            target.store(source, kRelaxed);
        else
            target = source.load(kRelaxed);
    };
    move(from.firefoxEnabled, to.firefoxEnabled);
    move(from.tweetDeckEnabled, to.tweetDeckEnabled);
    move(from.reserved2, to.reserved2);
    move(from.reserved3, to.reserved3);
    move(from.iTunesEnabled, to.iTunesEnabled);
    move(from.songbirdEnabled, to.songbirdEnabled);
    move(from.runWithoutFirefox, to.runWithoutFirefox);
    move(from.startDelayMinutes, to.startDelayMinutes);
    move(from.idleTracking, to.idleTracking);
    move(from.releaseDelayMinutes, to.releaseDelayMinutes);
    move(from.periodicMinutes, to.periodicMinutes);
    move(from.fourQuatersMinutes, to.fourQuatersMinutes);
    move(from.reserved28, to.reserved28);
    move(from.reserved32Bits, to.reserved32Bits);
    move(from.reserved40, to.reserved40);
    move(from.running, to.running);
    move(from.globalProcessesEnabled, to.globalProcessesEnabled);
}

// The writer's bracket: odd before the first store, even again after the last.
class WriteScope {
public:
    WriteScope() noexcept {
        g_sequence.fetch_add(1, kRelaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~WriteScope() { g_sequence.fetch_add(1, std::memory_order_release); }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;
};

template <class Field, class Value> void Set(std::atomic<Field> AtomicSettings::*field, Value value) {
    const WriteScope write;
    (g_settings.*field).store(static_cast<Field>(value), kRelaxed);
}

// A copy made by copy(value) that no writer changed under it.
template <class Value, class CopyFn> Value ReadConsistent(CopyFn copy) {
    for (;;) {
        const uint32_t before = g_sequence.load(std::memory_order_acquire);
        Value value;
        if ((before & 1) == 0) {
            copy(value);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (g_sequence.load(kRelaxed) == before)
                return value;
        }
        // The main thread is half-way through a load: a few stores from done.
        std::this_thread::yield();
    }
}

void Notify(WatchedSetting changed) {
    if (const SettingChangeObserver observer = g_observer.load())
        observer(changed);
}

// A setter of a watched field: the observer hears of it after the write is complete.
template <class Field, class Value>
void SetWatched(std::atomic<Field> AtomicSettings::*field, Value value, WatchedSetting which) {
    const Field before = (g_settings.*field).load(kRelaxed);
    Set(field, value);
    if ((g_settings.*field).load(kRelaxed) != before)
        Notify(which);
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
    return ReadConsistent<Settings>([](Settings& copy) { Copy(g_settings, copy); });
}

void SetSettingChangeObserver(SettingChangeObserver observer) { g_observer = observer; }

void StoreSettings(const Settings& settings) {
    const bool runWithoutFirefox = g_settings.runWithoutFirefox.load(kRelaxed);
    const uint8_t running = g_settings.running.load(kRelaxed);
    {
        const WriteScope write;
        Copy(settings, g_settings);
    }
    if (settings.runWithoutFirefox != runWithoutFirefox)
        Notify(WatchedSetting::RunWithoutFirefox);
    if (settings.running != running)
        Notify(WatchedSetting::Running);
}

void SetFirefoxEnabled(bool value) { Set(&AtomicSettings::firefoxEnabled, value); }
void SetTweetDeckEnabled(bool value) { Set(&AtomicSettings::tweetDeckEnabled, value); }
void SetReserved2(bool value) { Set(&AtomicSettings::reserved2, value); }
void SetReserved3(bool value) { Set(&AtomicSettings::reserved3, value); }
void SetiTunesEnabled(bool value) { Set(&AtomicSettings::iTunesEnabled, value); }
void SetSongbirdEnabled(bool value) { Set(&AtomicSettings::songbirdEnabled, value); }
void SetRunWithoutFirefox(bool value) {
    SetWatched(&AtomicSettings::runWithoutFirefox, value, WatchedSetting::RunWithoutFirefox);
}
void SetStartDelayMinutes(int32_t value) { Set(&AtomicSettings::startDelayMinutes, value); }
void SetIdleTracking(bool value) { Set(&AtomicSettings::idleTracking, value); }
void SetReleaseDelayMinutes(int32_t minutes) { Set(&AtomicSettings::releaseDelayMinutes, minutes); }
void SetPeriodicMinutes(int32_t value) { Set(&AtomicSettings::periodicMinutes, value); }
void SetFourQuatersMinutes(int32_t value) { Set(&AtomicSettings::fourQuatersMinutes, value); }
void SetReserved28(bool value) { Set(&AtomicSettings::reserved28, value); }
void SetReserved32Bits(uint64_t bits) { Set(&AtomicSettings::reserved32Bits, bits); }
void SetReserved40(uint8_t value) { Set(&AtomicSettings::reserved40, value); }
void SetRunning(uint8_t value) { SetWatched(&AtomicSettings::running, value, WatchedSetting::Running); }
void SetGlobalProcessesEnabled(bool value) { Set(&AtomicSettings::globalProcessesEnabled, value); }

SmartSettings CurrentSmartSettings() {
    SmartSettings copy = ReadConsistent<SmartSettings>([](SmartSettings& values) {
        for (size_t key = 0; key < wire::smart::kKeyCount; ++key)
            SetSmartValue(values, static_cast<wire::smart::Key>(key),
                          g_smartSettings.values[key].load(kRelaxed));
    });
    const std::lock_guard<std::mutex> lists(g_smartListsLock);
    copy.neverTrim = g_smartLists[wire::smart::kNeverTrim];
    copy.pauseWhile = g_smartLists[wire::smart::kPauseWhile];
    return copy;
}

void StoreSmartSettings(const SmartSettings& settings) {
    const int32_t smartBefore = g_smartSettings.values[wire::smart::kSmart].load(kRelaxed);
    const int32_t priorityBefore = g_smartSettings.values[wire::smart::kPriority].load(kRelaxed);
    {
        const WriteScope write;
        for (size_t key = 0; key < wire::smart::kKeyCount; ++key) {
            const auto which = static_cast<wire::smart::Key>(key);
            g_smartSettings.values[key].store(
                SmartValueOrDefault(which, SmartValue(settings, which)), kRelaxed);
        }
    }
    {
        // Held as ProgramListText gives them, whatever the caller built.
        std::wstring lists[wire::smart::kListKeyCount];
        for (size_t key = 0; key < wire::smart::kListKeyCount; ++key)
            lists[key] = ProgramListText(SmartList(settings, static_cast<wire::smart::ListKey>(key)));
        const std::lock_guard<std::mutex> lock(g_smartListsLock);
        for (size_t key = 0; key < wire::smart::kListKeyCount; ++key)
            g_smartLists[key].swap(lists[key]);
    }
    if (g_smartSettings.values[wire::smart::kSmart].load(kRelaxed) != smartBefore)
        Notify(WatchedSetting::SmartMode);
    if (g_smartSettings.values[wire::smart::kPriority].load(kRelaxed) != priorityBefore)
        Notify(WatchedSetting::MemoryPriority);
}

namespace {
void SetSmart(wire::smart::Key key, int32_t value) {
    SmartSettings settings = CurrentSmartSettings();
    SetSmartValue(settings, key, value);
    StoreSmartSettings(settings);
}
} // namespace

void SetSmartMode(bool on) { SetSmart(wire::smart::kSmart, on ? 1 : 0); }
void SetSmartLoadPercent(int32_t percent) { SetSmart(wire::smart::kLoad, percent); }
void SetSmartTakebackPercent(int32_t percent) { SetSmart(wire::smart::kTakeback, percent); }
void SetSmartBackoffMinutes(int32_t minutes) { SetSmart(wire::smart::kBackoff, minutes); }
void SetSmartMemoryPriority(bool on) { SetSmart(wire::smart::kPriority, on ? 1 : 0); }
void SetSmartPauseFullscreen(bool on) { SetSmart(wire::smart::kPauseFullscreen, on ? 1 : 0); }
void SetSmartList(wire::smart::ListKey key, std::wstring_view names) {
    SmartSettings settings = CurrentSmartSettings();
    SetSmartList(settings, key, names);
    StoreSmartSettings(settings);
}
