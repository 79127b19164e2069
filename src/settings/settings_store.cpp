#include "settings/settings_store.h"
#include "settings/settings_policy.h"
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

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
// The administrator's policy: which options it sets (a bit each, and a PolicyScope each) and
// their numbers under the same sequence count, its lists under the lists' lock. Without a
// policy a reader copies the one mask and nothing else. StorePolicy writes the lists and the
// numbers inside one hold of the lists' lock, and a reader of the policy's lists holds it
// across its read of the numbers: the lock keeps the writer out while the sequence count
// keeps out the other writers, which never take the lock inside their WriteScope.
struct AtomicPolicy {
    std::atomic<uint32_t> set{0};
    std::atomic<uint8_t> scopes[wire::policy::kOptionCount] = {};
    std::atomic<int32_t> numbers[wire::policy::kOptionCount] = {};
};
AtomicPolicy g_policy;
// Its lists as ProgramListText gives them, parsed once as the policy is stored, so that
// readers lay them over as they are.
std::wstring g_policyLists[wire::smart::kListKeyCount];
constexpr size_t kListOptions[wire::smart::kListKeyCount] = {
    wire::policy::OptionOf(wire::policy::Setting::SmartList, wire::smart::kNeverTrim),
    wire::policy::OptionOf(wire::policy::Setting::SmartList, wire::smart::kPauseWhile)};
static_assert(wire::smart::kListKeyCount == 2, "one option per list");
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

bool IsOptionSet(size_t option) {
    return option < wire::policy::kOptionCount && (g_policy.set.load(kRelaxed) >> option & 1);
}

// The setter of an option a policy may set: refused while it does. The policy changes on
// the main thread only, as the setters run, so it cannot come between the check and the set.
template <class Field, class Value>
bool SetUnlessPolicy(wire::policy::Setting setting, std::atomic<Field> AtomicSettings::*field,
                     Value value) {
    if (IsOptionSet(wire::policy::OptionOf(setting)))
        return false;
    Set(field, value);
    return true;
}

// The policy's numbers and which options it sets, as plain data: copied under the sequence
// count, turned into a SettingsPolicy (and its lists copied under their lock) only when it
// sets anything.
struct PolicyNumbers {
    uint32_t set = 0;
    uint8_t scopes[wire::policy::kOptionCount];
    PolicyNumberArray numbers;
};
void CopyPolicyNumbers(PolicyNumbers& policy) {
    policy.set = g_policy.set.load(kRelaxed);
    if (!policy.set)
        return;
    for (size_t option = 0; option < wire::policy::kOptionCount; ++option) {
        policy.scopes[option] = g_policy.scopes[option].load(kRelaxed);
        policy.numbers[option] = g_policy.numbers[option].load(kRelaxed);
    }
}

bool Sets(const PolicyNumbers& policy, size_t option) { return policy.set >> option & 1; }

// With its lists: the caller holds g_smartListsLock.
SettingsPolicy PolicyOf(const PolicyNumbers& numbers) {
    SettingsPolicy policy;
    for (size_t option = 0; numbers.set && option < wire::policy::kOptionCount; ++option) {
        policy.values[option].scope = static_cast<PolicyScope>(numbers.scopes[option]);
        policy.values[option].number = numbers.numbers[option];
    }
    for (size_t key = 0; numbers.set && key < wire::smart::kListKeyCount; ++key)
        policy.values[kListOptions[key]].text = g_policyLists[key];
    return policy;
}

// The user's settings and the policy's numbers, from one moment.
struct SettingsSnapshot {
    Settings settings;
    PolicyNumbers policy;
};
SettingsSnapshot ReadSettingsSnapshot() {
    return ReadConsistent<SettingsSnapshot>([](SettingsSnapshot& copy) {
        Copy(g_settings, copy.settings);
        CopyPolicyNumbers(copy.policy);
    });
}

std::wstring& ListOf(SmartSettings& settings, size_t key) {
    return key == wire::smart::kNeverTrim ? settings.neverTrim : settings.pauseWhile;
}

// Smart mode's values as the user has them and the policy's numbers, from one moment, with
// each list the policy's where it sets it (inForce) or else the user's.
struct SmartSnapshot {
    SmartSettings smart;
    PolicyNumbers policy;
};
SmartSnapshot ReadSmartSnapshot(bool inForce) {
    // Held from before the numbers are read: StorePolicy holds it across its write, so the
    // policy's bits and its lists read here are of one policy.
    const std::lock_guard<std::mutex> lists(g_smartListsLock);
    SmartSnapshot copy = ReadConsistent<SmartSnapshot>([](SmartSnapshot& values) {
        for (size_t key = 0; key < wire::smart::kKeyCount; ++key)
            SetSmartValue(values.smart, static_cast<wire::smart::Key>(key),
                          g_smartSettings.values[key].load(kRelaxed));
        CopyPolicyNumbers(values.policy);
    });
    for (size_t key = 0; key < wire::smart::kListKeyCount; ++key)
        ListOf(copy.smart, key) = inForce && Sets(copy.policy, kListOptions[key])
                                      ? g_policyLists[key]
                                      : g_smartLists[key];
    return copy;
}

// A smart value as in force. Main thread (the one writer), so no snapshot is needed.
int32_t SmartValueInForce(wire::smart::Key key) {
    const size_t option = wire::policy::OptionOf(wire::policy::Setting::SmartKey, key);
    return IsOptionSet(option) ? g_policy.numbers[option].load(kRelaxed)
                               : g_smartSettings.values[key].load(kRelaxed);
}

// The observer hears of each watched smart value whose value in force moved.
void NotifySmartChanges(int32_t smartBefore, int32_t priorityBefore) {
    if (SmartValueInForce(wire::smart::kSmart) != smartBefore)
        Notify(WatchedSetting::SmartMode);
    if (SmartValueInForce(wire::smart::kPriority) != priorityBefore)
        Notify(WatchedSetting::MemoryPriority);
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
    const SettingsSnapshot snapshot = ReadSettingsSnapshot();
    return snapshot.policy.set ? OverlaidSettings(snapshot.settings, snapshot.policy.set,
                                                  snapshot.policy.numbers)
                               : snapshot.settings;
}

Settings CurrentUserSettings() {
    return ReadConsistent<Settings>([](Settings& copy) { Copy(g_settings, copy); });
}

void SetSettingChangeObserver(SettingChangeObserver observer) { g_observer = observer; }

void StoreSettings(const Settings& settings) {
    const Settings before = CurrentSettings();
    {
        const WriteScope write;
        Copy(settings, g_settings);
    }
    const Settings after = CurrentSettings();
    if (after.runWithoutFirefox != before.runWithoutFirefox)
        Notify(WatchedSetting::RunWithoutFirefox);
    if (after.running != before.running)
        Notify(WatchedSetting::Running);
    if (after.firefoxEnabled != before.firefoxEnabled)
        Notify(WatchedSetting::FirefoxEnabled);
}

namespace {
using wire::policy::Setting;
} // namespace

bool SetFirefoxEnabled(bool value) {
    const bool before = CurrentSettings().firefoxEnabled;
    if (!SetUnlessPolicy(Setting::Firefox, &AtomicSettings::firefoxEnabled, value))
        return false;
    if (CurrentSettings().firefoxEnabled != before)
        Notify(WatchedSetting::FirefoxEnabled);
    return true;
}
bool SetTweetDeckEnabled(bool value) {
    return SetUnlessPolicy(Setting::TweetDeck, &AtomicSettings::tweetDeckEnabled, value);
}
void SetReserved2(bool value) { Set(&AtomicSettings::reserved2, value); }
void SetReserved3(bool value) { Set(&AtomicSettings::reserved3, value); }
bool SetiTunesEnabled(bool value) {
    return SetUnlessPolicy(Setting::iTunes, &AtomicSettings::iTunesEnabled, value);
}
bool SetSongbirdEnabled(bool value) {
    return SetUnlessPolicy(Setting::Songbird, &AtomicSettings::songbirdEnabled, value);
}
bool SetRunWithoutFirefox(bool value) {
    if (IsSetByPolicy(Setting::RunWithoutFirefox))
        return false;
    SetWatched(&AtomicSettings::runWithoutFirefox, value, WatchedSetting::RunWithoutFirefox);
    return true;
}
bool SetStartDelayMinutes(int32_t value) {
    return SetUnlessPolicy(Setting::StartDelay, &AtomicSettings::startDelayMinutes, value);
}
bool SetIdleTracking(bool value) {
    return SetUnlessPolicy(Setting::IdleTracking, &AtomicSettings::idleTracking, value);
}
bool SetReleaseDelayMinutes(int32_t minutes) {
    return SetUnlessPolicy(Setting::ReleaseDelay, &AtomicSettings::releaseDelayMinutes, minutes);
}
bool SetPeriodicMinutes(int32_t value) {
    return SetUnlessPolicy(Setting::Periodic, &AtomicSettings::periodicMinutes, value);
}
bool SetFourQuatersMinutes(int32_t value) {
    return SetUnlessPolicy(Setting::FourQuaters, &AtomicSettings::fourQuatersMinutes, value);
}
void SetReserved28(bool value) { Set(&AtomicSettings::reserved28, value); }
void SetReserved32Bits(uint64_t bits) { Set(&AtomicSettings::reserved32Bits, bits); }
void SetReserved40(uint8_t value) { Set(&AtomicSettings::reserved40, value); }
void SetRunning(uint8_t value) { SetWatched(&AtomicSettings::running, value, WatchedSetting::Running); }
bool SetGlobalProcessesEnabled(bool value) {
    return SetUnlessPolicy(Setting::GlobalProcesses, &AtomicSettings::globalProcessesEnabled,
                           value);
}

SmartSettings CurrentSmartSettings() {
    SmartSnapshot snapshot = ReadSmartSnapshot(true);
    if (!snapshot.policy.set)
        return std::move(snapshot.smart);
    return OverlaidSmartValues(std::move(snapshot.smart), snapshot.policy.set,
                               snapshot.policy.numbers);
}

SmartSettings CurrentUserSmartSettings() { return ReadSmartSnapshot(false).smart; }

void StoreSmartSettings(const SmartSettings& settings) {
    const int32_t smartBefore = SmartValueInForce(wire::smart::kSmart);
    const int32_t priorityBefore = SmartValueInForce(wire::smart::kPriority);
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
    NotifySmartChanges(smartBefore, priorityBefore);
}

namespace {
// Over the user's own values: those the policy sets beneath it must stay as the user had them.
bool SetSmart(wire::smart::Key key, int32_t value) {
    if (IsOptionSet(wire::policy::OptionOf(Setting::SmartKey, key)))
        return false;
    SmartSettings settings = CurrentUserSmartSettings();
    SetSmartValue(settings, key, value);
    StoreSmartSettings(settings);
    return true;
}
} // namespace

bool SetSmartMode(bool on) { return SetSmart(wire::smart::kSmart, on ? 1 : 0); }
bool SetSmartLoadPercent(int32_t percent) { return SetSmart(wire::smart::kLoad, percent); }
bool SetSmartTakebackPercent(int32_t percent) { return SetSmart(wire::smart::kTakeback, percent); }
bool SetSmartBackoffMinutes(int32_t minutes) { return SetSmart(wire::smart::kBackoff, minutes); }
bool SetSmartMemoryPriority(bool on) { return SetSmart(wire::smart::kPriority, on ? 1 : 0); }
bool SetSmartPauseFullscreen(bool on) {
    return SetSmart(wire::smart::kPauseFullscreen, on ? 1 : 0);
}
bool SetSmartList(wire::smart::ListKey key, std::wstring_view names) {
    if (IsSetByPolicy(Setting::SmartList, key))
        return false;
    SmartSettings settings = CurrentUserSmartSettings();
    SetSmartList(settings, key, names);
    StoreSmartSettings(settings);
    return true;
}

void StorePolicy(const SettingsPolicy& policy) {
    const Settings before = CurrentSettings();
    const int32_t smartBefore = SmartValueInForce(wire::smart::kSmart);
    const int32_t priorityBefore = SmartValueInForce(wire::smart::kPriority);
    {
        std::wstring lists[wire::smart::kListKeyCount];
        for (size_t key = 0; key < wire::smart::kListKeyCount; ++key)
            lists[key] = ProgramListText(policy.values[kListOptions[key]].text);
        // Both under the lists' lock, which the readers of the lists hold across their read of
        // the bits too: none of them sees a list set with the text of another policy.
        const std::lock_guard<std::mutex> lock(g_smartListsLock);
        for (size_t key = 0; key < wire::smart::kListKeyCount; ++key)
            g_policyLists[key].swap(lists[key]);
        const WriteScope write;
        uint32_t set = 0;
        for (size_t option = 0; option < wire::policy::kOptionCount; ++option) {
            g_policy.scopes[option].store(static_cast<uint8_t>(policy.values[option].scope),
                                          kRelaxed);
            g_policy.numbers[option].store(policy.values[option].number, kRelaxed);
            if (policy.IsSet(option))
                set |= 1u << option;
        }
        g_policy.set.store(set, kRelaxed);
    }
    const Settings after = CurrentSettings();
    if (after.runWithoutFirefox != before.runWithoutFirefox)
        Notify(WatchedSetting::RunWithoutFirefox);
    if (after.firefoxEnabled != before.firefoxEnabled)
        Notify(WatchedSetting::FirefoxEnabled);
    NotifySmartChanges(smartBefore, priorityBefore);
}

SettingsPolicy CurrentPolicy() {
    const std::lock_guard<std::mutex> lock(g_smartListsLock);
    const PolicyNumbers numbers = ReadConsistent<PolicyNumbers>(CopyPolicyNumbers);
    return PolicyOf(numbers);
}

bool IsSetByPolicy(wire::policy::Setting setting, uint8_t key) {
    return IsOptionSet(wire::policy::OptionOf(setting, key));
}
