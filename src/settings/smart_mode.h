// Smart mode's switch as the layers above read it: whether releases decide per process and
// whether the scheduling thread answers the system's low-memory notification. The smart
// settings (their file and store) set it whenever they load or change; until they exist it is
// off, the program's default, and only SetSmartModeOn changes it.
#pragma once

[[nodiscard]] bool SmartModeOn() noexcept;
void SetSmartModeOn(bool on) noexcept;

// Told of each change of the switch, on the thread that made it, once the new value can be
// read. One observer (a plain function: the store stays free of Windows calls); null removes
// it.
using SmartModeObserver = void (*)();
void SetSmartModeObserver(SmartModeObserver observer) noexcept;
