// The directory watcher's lines on their way to the watch list, which lives on the main
// thread and is created and destroyed there: the watcher hands each line over here, and the
// main window adds it to the list if one is still open when it arrives.
#pragma once
#include <windows.h>
#include <string>

// Sent to the main window with a line (lParam) while the watch list is open.
constexpr UINT WM_ORVA_WATCH_ENTRY = WM_APP + 1002;

// Whether a watch list is open: kept by the watch list window as it registers and
// unregisters. Only a hint for the watcher (lines are not handed over while it is clear); the
// main thread tests again before it touches the list.
void SetWatchListOpen(bool open) noexcept;
[[nodiscard]] bool WatchListOpen() noexcept;

// Watcher thread: hands one line to the main window (nothing while no list is open).
void HandOverWatchLine(const std::wstring& line);
