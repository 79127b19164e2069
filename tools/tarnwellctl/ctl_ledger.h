// The release ledger as `ledger` shows it: a consistent copy of what Tarnwell publishes, a
// table for people and JSON for scripts. No Windows calls.
#pragma once
#include "wire/orva_wire.h"
#include <cstdint>
#include <string>

namespace ctl {

// Copies the ledger at view (Tarnwell may be writing it at this moment) into copy. Tries
// again while Tarnwell writes; never waits for it. False when no try saw a whole ledger.
bool CopyLedgerSnapshot(const wire::ReleaseLedger* view, wire::ReleaseLedger& copy);

// What `status` and `ledger` say when the ledger's header carries kLedgerNoMemoryPriority.
constexpr wchar_t kNoMemoryPriorityLine[] = L"memory priority: not available on this system";

// Empty when this tool understands the copy; else one line saying why it does not.
std::wstring CheckLedgerLayout(const wire::ReleaseLedger& ledger);

// A point in time as the ledger holds it (100 ns since 1601), turned into the local time.
using ToLocalTime = uint64_t (*)(uint64_t utc);

// The kept releases, oldest first, one line per process, with the totals since the start.
// Working sets in MB cut to a tenth, never rounded up; a reading that failed says
// "missing".
std::wstring FormatLedgerTable(const wire::ReleaseLedger& ledger, ToLocalTime toLocal);
// The same as one JSON object: sizes in bytes, times in UTC (ISO 8601), null for a
// reading that failed or is still to come.
std::wstring FormatLedgerJson(const wire::ReleaseLedger& ledger);

// The kept release of that serial, or null.
const wire::LedgerRelease* KeptRelease(const wire::ReleaseLedger& ledger, uint32_t serial);
// The plan of that serial (the ledger's latest plan, as Tarnwell numbers plans), or null: a
// newer plan took its place, or the entry is no plan.
const wire::LedgerRelease* KeptPlan(const wire::ReleaseLedger& ledger, uint32_t serial);
// A plan (kReleasePlan) as `plan` shows it: the pause or the pressure it found, then each
// process with its role, priority class and "would trim" / "would skip: reason", then the
// global pass's counts.
std::wstring FormatPlanTable(const wire::ReleaseLedger& ledger, const wire::LedgerRelease& plan,
                             ToLocalTime toLocal);
// The same as one JSON object: {"tarnwell_process_id": ..., "plan": <a release as ledger
// --json gives it>}.
std::wstring FormatPlanJson(const wire::ReleaseLedger& ledger, const wire::LedgerRelease& plan);

} // namespace ctl
