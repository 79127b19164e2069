// The release ledger a running Tarnwell publishes in a named file mapping.
#pragma once
#include "win_instance.h"
#include "wire/orva_wire.h"
#include <windows.h>
#include <string>

namespace ctl {

enum class LedgerRead {
    Copied,       // a whole ledger, written by the running instance
    NotPublished, // the instance says it could not publish one: it keeps it private
    Unnamed,      // the instance does not know the request for the name (an older Tarnwell)
    NoAnswer,     // the instance did not answer the request in time
    Foreign,      // a mapping of that name that the instance did not write (*found says what)
    OtherLayout,  // the instance's ledger, laid out as this tarnwellctl does not read it
                  // (*found says how)
    Failed,       // *error: it cannot be mapped, or it never held still
    Ended,        // the instance ended while it was read
};

// A consistent copy of the ledger the running instance publishes under the name it hands
// out (code kCodeLedgerName), and no other: a mapping of a name anyone can guess may be
// anyone's. Every page is checked before it is read, and the copy must name the
// instance's process and creation time.
LedgerRead ReadPublishedLedger(const Instance& instance, DWORD timeoutMs, wire::ReleaseLedger& copy,
                               DWORD* error, std::wstring* found);

// Whether the running instance publishes a ledger, asked as ReadPublishedLedger asks it
// (code kCodeLedgerName): Copied when it names its mapping, NotPublished, Unnamed, NoAnswer
// or Ended otherwise. Nothing is mapped.
LedgerRead AskLedgerPublished(const Instance& instance, DWORD timeoutMs);

// The ledger's UTC time (100 ns since 1601) in the local time of this machine.
uint64_t LocalFileTime(uint64_t utc);

} // namespace ctl
