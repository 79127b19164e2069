/*
 * Reads the ledger a running Tarnwell publishes. It asks the instance for the low and then the
 * high half of a secret with kCodeLedgerName, builds the mapping name from process id, creation
 * time and secret, and maps it read-only. Before anything is read, every page the ledger needs is
 * checked to be committed and part of this one mapping. A snapshot is then copied and checked for
 * ended writer, layout and writer identity, in that order. MappedView unmaps the view on every
 * return path.
 */
#include "win_ledger.h"
#include "ctl_ledger.h"
#include "framework/handle.h"
#include "util/file_time.h"

namespace ctl {

namespace {
// Owns a view returned by MapViewOfFile and unmaps it once on destruction; a null view from a
// failed map is allowed and left alone. Copying is deleted so the view cannot be unmapped twice.
class MappedView {
public:
    explicit MappedView(const void* view) noexcept : m_view(view) {}
    ~MappedView() {
        if (m_view)
            ::UnmapViewOfFile(m_view);
    }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    [[nodiscard]] const void* Get() const noexcept { return m_view; }

private:
    const void* m_view;
};

// Whether the view's first `bytes` are committed pages; otherwise what was found instead.
std::wstring CheckCommitted(const void* view, size_t bytes) {
    const auto* at = static_cast<const BYTE*>(view);
    size_t covered = 0;
    while (covered < bytes) {
        MEMORY_BASIC_INFORMATION region{};
        // A region whose AllocationBase is not the view lies past the mapping's end, so the
        // mapping is too small.
        if (::VirtualQuery(at + covered, &region, sizeof(region)) == 0 ||
            region.AllocationBase != view)
            return L"a mapping of " + std::to_wstring(covered) +
                   L" bytes, smaller than a ledger (" + std::to_wstring(bytes) + L" bytes)";
        if (region.State != MEM_COMMIT)
            return L"a mapping whose pages from byte " + std::to_wstring(covered) +
                   L" on are reserved but not committed";
        // Moves to the end of the queried region, even when the query address falls inside it. For
        // example, with a region at offset 0 of size 0x2000, covered becomes 0x2000 and the next
        // query starts there.
        covered +=
            region.RegionSize - (at + covered - static_cast<const BYTE*>(region.BaseAddress));
    }
    return L"";
}

// Both halves of the secret in the name, asked of the instance; LedgerRead::Copied when it
// named its mapping.
LedgerRead AskNameSecret(const Instance& instance, DWORD timeoutMs, uint64_t* secret) {
    *secret = 0;
    // Each half is its own request, low first; any outcome other than Answered ends the loop.
    for (const int32_t half : {wire::kLedgerSecretLow, wire::kLedgerSecretHigh}) {
        const Instance::Answer answer = instance.Send({wire::kCodeLedgerName, half}, timeoutMs);
        if (answer.outcome != Instance::Outcome::Answered)
            return answer.outcome == Instance::Outcome::Ended ? LedgerRead::Ended
                                                              : LedgerRead::NoAnswer;
        // A 32-bit Tarnwell's answer may arrive sign-extended.
        const uint32_t value = static_cast<uint32_t>(answer.value);
        if (value == wire::kLedgerNotPublished)
            return LedgerRead::NotPublished;
        // Answers below the least valid half mean the instance did not take the request as one for
        // the name.
        if (value < wire::kLedgerLeastSecretHalf)
            return LedgerRead::Unnamed;
        *secret |= uint64_t(value) << (half == wire::kLedgerSecretHigh ? 32 : 0);
    }
    return LedgerRead::Copied;
}

} // namespace

LedgerRead AskLedgerPublished(const Instance& instance, DWORD timeoutMs) {
    // The secret is discarded; only the outcome of the same two requests matters here.
    uint64_t secret = 0;
    return AskNameSecret(instance, timeoutMs, &secret);
}

LedgerRead ReadPublishedLedger(const Instance& instance, DWORD timeoutMs, wire::ReleaseLedger& copy,
                               DWORD* error, std::wstring* found) {
    const uint64_t created = instance.CreationTime(error);
    // A creation time of zero is treated as failure.
    if (created == 0)
        return LedgerRead::Failed;
    uint64_t secret = 0;
    if (const LedgerRead named = AskNameSecret(instance, timeoutMs, &secret);
        named != LedgerRead::Copied)
        return named;
    wchar_t name[wire::kLedgerMappingNameChars];
    wire::LedgerMappingName(instance.ProcessId(), created, secret, name);
    const UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, name));
    if (!mapping) {
        *error = ::GetLastError();
        // Tarnwell holds the mapping for as long as it runs.
        return instance.HasEnded() ? LedgerRead::Ended : LedgerRead::Failed;
    }
    // Size 0 maps the whole mapping, so its real length is only learned by CheckCommitted.
    const MappedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    if (!view.Get()) {
        *error = ::GetLastError();
        return LedgerRead::Failed;
    }
    *found = CheckCommitted(view.Get(), sizeof(wire::ReleaseLedger));
    if (!found->empty())
        return LedgerRead::Foreign;
    // HasEnded is checked after the copy, so a copy that failed because its writer died mid-write
    // is reported as Ended instead of ERROR_BUSY.
    const bool copied =
        CopyLedgerSnapshot(static_cast<const wire::ReleaseLedger*>(view.Get()), copy);
    // A writer that ended half-way through a write leaves its count odd for good.
    if (instance.HasEnded())
        return LedgerRead::Ended;
    if (!copied) {
        *error = ERROR_BUSY;
        return LedgerRead::Failed;
    }
    *found = CheckLedgerLayout(copy);
    // A matching magic marks Tarnwell's own ledger in a layout this tool cannot read; anything
    // else is treated as foreign.
    if (!found->empty())
        return copy.header.magic == wire::kLedgerMagic ? LedgerRead::OtherLayout
                                                        : LedgerRead::Foreign;
    // The snapshot must name this instance's process id and creation time, or it counts as a
    // foreign mapping under the same name.
    if (copy.header.writerProcessId != instance.ProcessId() ||
        copy.header.writerCreationTime != created) {
        *found = L"a ledger written by process " + std::to_wstring(copy.header.writerProcessId) +
                 L", not by Tarnwell (process " + std::to_wstring(instance.ProcessId()) + L")";
        return LedgerRead::Foreign;
    }
    return LedgerRead::Copied;
}

uint64_t LocalFileTime(uint64_t utc) {
    // Splits the 64-bit value into FILETIME halves: 0x0000000100000002 becomes low 2 and high 1.
    const FILETIME in{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    FILETIME out;
    // If the conversion fails, the UTC value is returned unchanged.
    if (!::FileTimeToLocalFileTime(&in, &out))
        return utc;
    return FileTimeValue(out);
}

} // namespace ctl
