// The release ledger a running Tarnwell publishes in a named file mapping.
#pragma once
#include "wire/orva_wire.h"
#include <windows.h>

namespace ctl {

enum class LedgerRead { Copied, Missing, Failed };

// A consistent copy of the published ledger. Missing when no Tarnwell publishes one;
// Failed (with *error) when it cannot be mapped, is too small, or never held still.
LedgerRead ReadPublishedLedger(wire::ReleaseLedger& copy, DWORD* error);

// The ledger's UTC time (100 ns since 1601) in the local time of this machine.
uint64_t LocalFileTime(uint64_t utc);

} // namespace ctl
