// Monitoring switched on and off, and the two sequences that end the program. All of them
// run on the main thread.
#pragma once

// Reads the administrator's policy (settings/policy_load.h) as the settings files are read:
// at a start, code 17 and each timed reload. When it changed, the open settings window and
// targets dialog show what it now sets.
void ReloadPolicy();
// Loads the policy and the settings, stores running = 1, starts the workers and the window-event hook and
// arms the first Firefox release. A start while monitoring ends the earlier workers and
// lets the new ones go on where those were (see CreateWorkerThreads).
void StartMonitoring();
// Closes the watch list and the settings window, blocks every timer slot, ends workers 1-5,
// removes the hook and stores running = 0. A timer armed before still fires once and its
// reload ends the program.
void StopMonitoring();
// The orderly exit: the exit message, the tray's remove command, the end of the main
// window's modal run. Saves, logs "Requirement: [ Stop ORVA ]" and ends the process.
[[noreturn]] void StopAndExit();
// The immediate exit: command code 2, and a reload that finds running = 0.
[[noreturn]] void QuitNow();
// Loads the policy and the settings; ends the program (QuitNow) when the stored running byte is 0. A file
// that cannot be read changes nothing. After a start that could not read the file, the
// first reload that succeeds saves in its stead (running = 1) and does not end the program.
// False when the end is held by the open settings window: the program counts as ended, and
// the timer action that asked releases nothing.
[[nodiscard]] bool ReloadSettingsOrExit();

// While the settings window is open, the program does not end on its own (a reload that finds
// running = 0, the exit watcher finding no Firefox): the user's edits would go with it. The
// window says so, and the end is decided again, by the same rule and with the settings of
// then, once the window has closed (ApplyHeldEnds). Only these two ends are held: a companion's
// exit message, code 2, the tray's remove and the end of the session are not.
//
// The exit watcher's request (WM_ORVA_FIREFOX_GONE): the orderly exit, or held.
void EndWithoutFirefox();
// The settings window has closed (it posts WM_ORVA_SETTINGS_CLOSED): the ends held while it
// was open are decided again.
void ApplyHeldEnds();
