// The release ledger a running Tarnwell publishes in a named file mapping.
#pragma once
#include "win_instance.h"
#include "wire/orva_wire.h"
#include <windows.h>
#include <string>

namespace ctl {

enum class LedgerRead {
    Copied,  // a whole ledger, written by the running instance
    Missing, // the instance publishes none (an older Tarnwell, or it keeps it private)
    Foreign, // a mapping of that name that the instance did not write (*found says what)
    OtherLayout, // the instance's ledger, laid out as this tarnwellctl does not read it
                 // (*found says how)
    Failed,  // *error: it cannot be mapped, or it never held still
    Ended,   // the instance ended while it was read
};

// A consistent copy of the ledger the running instance publishes under its own name. Every
// page is checked before it is read (a mapping another program made may have pages that
// are reserved only), and the copy must name the instance's process and creation time.
LedgerRead ReadPublishedLedger(const Instance& instance, wire::ReleaseLedger& copy, DWORD* error,
                               std::wstring* found);

// The ledger's UTC time (100 ns since 1601) in the local time of this machine.
uint64_t LocalFileTime(uint64_t utc);

} // namespace ctl
