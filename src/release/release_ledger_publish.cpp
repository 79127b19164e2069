// Publishes the ledger: a copy, read-only to other programs, in a file mapping named after
// the process and a secret handed out on request, rewritten after each change and never
// read back.
#include "release/release_ledger_publish.h"
#include "release/release_ledger_store.h"
#include "util/event_log.h"
#include <ntsecapi.h>
#include <sddl.h>
#include <algorithm>
#include <atomic>

namespace ledger_store {
namespace {

// Others may read the published ledger, nobody may write it or change who may: the entry
// for the owner's rights takes the place of the owner's implicit right to rewrite the list.
constexpr wchar_t kPublishedLedgerSddl[] = L"D:P(A;;GR;;;OW)(A;;GR;;;AU)(A;;GR;;;SY)";

// The secret of the mapping's name: drawn from the system's random source, neither half
// below kLedgerLeastSecretHalf. 0 when the source fails.
uint64_t DrawNameSecret() noexcept {
    for (int tries = 0; tries < 4; ++tries) {
        uint64_t secret = 0;
        if (!::RtlGenRandom(&secret, sizeof(secret)))
            return 0;
        if (uint32_t(secret) >= wire::kLedgerLeastSecretHalf &&
            uint32_t(secret >> 32) >= wire::kLedgerLeastSecretHalf)
            return secret;
    }
    return 0;
}

} // namespace

// The published mapping under this process's own name, or null when it cannot be had. A
// mapping of that name that is already there was made by another program: it may be of any
// size, hold anything and be rewritten at any time, so it is never used.
ReleaseLedger* Ledger::MapPublished() noexcept {
    m_nameSecret = DrawNameSecret();
    if (m_nameSecret == 0)
        return nullptr;
    wchar_t name[wire::kLedgerMappingNameChars];
    wire::LedgerMappingName(m_ledger.header.writerProcessId, m_ledger.header.writerCreationTime,
                            m_nameSecret, name);
    PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kPublishedLedgerSddl, SDDL_REVISION_1, &rawDescriptor, nullptr))
        return nullptr;
    const UniqueLocalMemory descriptor(rawDescriptor);
    SECURITY_ATTRIBUTES security{sizeof(security), rawDescriptor, FALSE};
    m_mapping.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, &security, PAGE_READWRITE, 0,
                                         sizeof(ReleaseLedger), name));
    if (m_mapping && ::GetLastError() == ERROR_ALREADY_EXISTS)
        m_mapping.Reset();
    if (!m_mapping)
        return nullptr;
    auto* view = static_cast<ReleaseLedger*>(
        ::MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(ReleaseLedger)));
    if (!view)
        m_mapping.Reset();
    return view;
}

void Ledger::Mirror(SlotMask touched) noexcept {
    if (!m_view)
        return;
    uint32_t& sequence = m_view->header.sequence;
    __atomic_store_n(&sequence, ++m_viewSequence, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    // The count a reader watches keeps its odd value through the copy.
    wire::LedgerHeader header = m_ledger.header;
    header.sequence = m_viewSequence;
    m_view->header = header;
    for (uint32_t slot = 0; slot < wire::kLedgerReleases; ++slot)
        if (touched & (SlotMask(1) << slot))
            m_view->releases[slot] = m_ledger.releases[slot];
    if (touched & kPlanSlot)
        m_view->plan = m_ledger.plan;
    __atomic_store_n(&sequence, ++m_viewSequence, __ATOMIC_RELEASE);
}

void Ledger::Publish() noexcept {
    CriticalSectionLock guard(m_lock);
    if (m_view)
        return;
    m_view = MapPublished();
    if (!m_view) {
        if (g_bEventLogging)
            LogEvent(L"Action: [ Release Ledger Kept Private ]");
        return;
    }
    // A fresh mapping reads as zeros: only what is used is copied, so untouched pages stay
    // unmapped.
    const uint32_t used = std::min(m_ledger.header.releasesSinceStart, wire::kLedgerReleases);
    Mirror(((SlotMask(1) << used) - 1) | (m_ledger.header.plansSinceStart ? kPlanSlot : 0));
}

} // namespace ledger_store

using namespace ledger_store;

void PublishReleaseLedger() {
    TheLedger().Publish();
}

uint32_t PublishedLedgerSecretHalf(int32_t half) {
    return TheLedger().NameSecretHalf(half);
}
