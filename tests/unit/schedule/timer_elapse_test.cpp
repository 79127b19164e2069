#include "schedule/timer_elapse.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <limits>

namespace {
constexpr int32_t kMs = 1000;

TEST(ReleaseDelayElapse, MinutesAboveZeroElseFifteenSeconds) {
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::ReleaseDelay, 0.0, kMs), 15000);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::ReleaseDelay, -5.0, kMs), 15000);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::ReleaseDelay, 2.0, kMs), 120000);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::ReleaseDelay, 0.5, kMs), 30000);
    // 0.001 minutes is 60 ms after truncation, not 15 s: only 0 and below fall back.
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::ReleaseDelay, 0.001, kMs), 60);
}

TEST(SecondTimerElapse, FractionsCountAndTruncateTowardZero) {
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::StartDelay, 0.5, kMs), 500);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::StartDelay, 180.0, kMs), 180000);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::Periodic, 0.0, kMs), 0);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::Periodic, 0.0009, kMs), 0);
    // Toward zero, not down: -1.5 ms is -1.
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::FourQuaters, -0.0015, kMs), -1);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::FourQuaters, -60.0, kMs), -60000);
}

TEST(SecondTimerElapse, UsesTheMillisecondFactor) {
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::Periodic, 1.5, 2000), 3000);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::ReleaseDelay, 0.0, 10), 150);
}

TEST(WorkerValues, MinutesBecomeSecondsIn32BitArithmetic) {
    EXPECT_EQ(PeriodSeconds(1), 60.0);
    EXPECT_EQ(PeriodSeconds(3), 180.0);
    EXPECT_EQ(PeriodSeconds(-1), -60.0);
    // (2^31 - 1) * 60 wraps to -60 in 32 bits.
    EXPECT_EQ(PeriodSeconds(std::numeric_limits<int32_t>::max()), -60.0);
}

TEST(WorkerValues, APeriodOfZeroIsOneMinuteNotATimerThatFiresAtOnce) {
    // What a start without a settings file saves, and the counts whose product wraps to 0.
    for (int32_t minutes : {0, 1 << 30, -(1 << 30), std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(PeriodSeconds(minutes), 60.0) << minutes;
        EXPECT_EQ(TimerElapseForSystem(ComputeTimerElapse(TimerSlot::Periodic, PeriodSeconds(minutes), kMs)),
                  60000u)
            << minutes;
    }
}

TEST(WorkerValues, StartDelayOfZeroOrLessIsHalfASecond) {
    EXPECT_EQ(StartDelaySeconds(0), 0.5);
    EXPECT_EQ(StartDelaySeconds(-5), 0.5);
    EXPECT_EQ(StartDelaySeconds(3), 180.0);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::StartDelay, StartDelaySeconds(-5), kMs), 500);
    EXPECT_EQ(ComputeTimerElapse(TimerSlot::StartDelay, StartDelaySeconds(3), kMs), 180000);
}

TEST(SystemElapse, NegativeBecomesHugeAndNothingWrapsToShort) {
    EXPECT_EQ(TimerElapseForSystem(0), 0u);
    EXPECT_EQ(TimerElapseForSystem(60000), 60000u);
    // A periodic count of -1 minute: what a 32-bit hand-over makes of -60000.
    const int64_t negative = ComputeTimerElapse(TimerSlot::Periodic, PeriodSeconds(-1), kMs);
    EXPECT_EQ(TimerElapseForSystem(negative), 4294907296u);
    EXPECT_EQ(TimerElapseForSystem(-1), 0xFFFFFFFFu);
    // Far below 32 bits it stays large rather than wrapping to a short interval.
    EXPECT_GE(TimerElapseForSystem(-5000000000LL), 0x80000000u);
    EXPECT_EQ(TimerElapseForSystem(5000000000LL), 0xFFFFFFFFu);
    EXPECT_EQ(TimerElapseForSystem(ComputeTimerElapse(TimerSlot::ReleaseDelay, 1e300, kMs)),
              0xFFFFFFFFu);
}
} // namespace
