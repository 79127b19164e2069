// The administrator's policy taken into the store: when Tarnwell starts, at command code 17
// and before each timed release, beside its two settings files.
#pragma once

// Reads the policy (settings/policy_registry.h) and puts it into the store; event logging,
// which no file keeps, takes the policy's switch while it sets one and the user's again after.
// While logging is on, names each value the policy cannot use once per run and distinct
// value ("Action: [ Policy ] HKCU\...\PeriodicMinutes = 0: out of range 1-35791, ignored"),
// and each option whose policy changed. True when the policy changed. Main thread.
bool LoadPolicy();
