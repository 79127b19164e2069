// Times as Windows keeps them (100 ns since 1601, UTC) in one 64-bit number, as the release
// ledger stores them and the process list gives them.
#pragma once
#include <windows.h>
#include <cstdint>

[[nodiscard]] inline uint64_t FileTimeValue(const FILETIME& time) noexcept {
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

[[nodiscard]] inline uint64_t FileTimeNow() noexcept {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return FileTimeValue(now);
}

// When process was created; 0 when its handle does not tell.
[[nodiscard]] inline uint64_t ProcessCreationTime(HANDLE process) noexcept {
    FILETIME creation{}, exit{}, kernel{}, user{};
    return ::GetProcessTimes(process, &creation, &exit, &kernel, &user) ? FileTimeValue(creation)
                                                                        : 0;
}
