// The ledger's releases as Tarnwell itself shows them: the tray tip and its windows.
#pragma once
#include "wire/orva_wire.h"
#include <string>

// The tray tip for a release at local time hour:minute, at most 127 characters:
// "Tarnwell: 14:02 tab switch, firefox.exe ×6, 812 MB → 143 MB"; a paused one "Tarnwell:
// 14:02 PeriodicRAM, nothing trimmed: paused: game.exe is running"; a plan "Tarnwell: 14:02
// plan, would trim firefox.exe ×6, would skip 4".
std::wstring FormatLedgerTip(const wire::LedgerRelease& release, int hour, int minute);
// The tip for the latest release (in local time), or empty before the first.
std::wstring LatestReleaseTip();
// The same without the program's name, for a window that is Tarnwell's own:
// "14:02 tab switch, firefox.exe ×6, 812 MB → 143 MB".
std::wstring LatestReleaseText();
// The cause as the ledger's readers show it ("tab switch", "15 s after start").
std::wstring LedgerCauseText(const wire::LedgerRelease& release);
