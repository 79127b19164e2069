// The ledger's published copy, which companions read.
#pragma once
#include <cstdint>

// Publishes the ledger in the process's mapping, from the program's start on, so that
// companions find it (empty) before the first release. Main thread, once. When it cannot
// (no random source, no memory, a mapping of that name already there) the ledger stays
// private, and the event log says so once. Programs that never call it (tests, benchmarks)
// publish nothing.
void PublishReleaseLedger();
// The answer to code wire::kCodeLedgerName: that half of the secret in the published
// mapping's name, or wire::kLedgerNotPublished.
uint32_t PublishedLedgerSecretHalf(int32_t half);
