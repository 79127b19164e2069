#include "schedule/timer_elapse.h"
#include <cmath>
#include <limits>

int64_t ComputeTimerElapse(TimerSlot slot, double value, int32_t millisecondsPerSecond) {
    const double seconds =
        slot == TimerSlot::ReleaseDelay ? (value > 0.0 ? value * 60.0 : 15.0) : value;
    const double elapse = std::trunc(static_cast<double>(millisecondsPerSecond) * seconds);
    // Out of int64 range only for absurd inputs; keep the conversion defined.
    constexpr double kLimit = 9.2e18;
    if (std::isnan(elapse))
        return 0;
    if (elapse > kLimit)
        return std::numeric_limits<int64_t>::max();
    if (elapse < -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(elapse);
}

uint32_t TimerElapseForSystem(int64_t elapseMs) {
    if (elapseMs > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    if (elapseMs < 0) {
        // Keep the sign bit, so the value stays "very large" however negative it was.
        const int64_t clamped = elapseMs < std::numeric_limits<int32_t>::min()
                                    ? std::numeric_limits<int32_t>::min()
                                    : elapseMs;
        return static_cast<uint32_t>(static_cast<int32_t>(clamped));
    }
    return static_cast<uint32_t>(elapseMs);
}

double PeriodSeconds(int32_t minutes) {
    const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(minutes) * 60u);
    // A period of 0 would fire at once, forever: a release, a reload and a log entry every
    // few milliseconds. One minute is the shortest period a companion can set.
    return seconds == 0 ? kShortestPeriodSeconds : static_cast<double>(seconds);
}

double StartDelaySeconds(int32_t minutes) {
    return minutes > 0 ? PeriodSeconds(minutes) : 0.5;
}
