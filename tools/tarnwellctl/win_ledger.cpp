#include "win_ledger.h"
#include "ctl_ledger.h"
#include "framework/handle.h"

namespace ctl {

namespace {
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
} // namespace

LedgerRead ReadPublishedLedger(wire::ReleaseLedger& copy, DWORD* error) {
    const UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, wire::kLedgerMappingName));
    if (!mapping) {
        *error = ::GetLastError();
        return *error == ERROR_FILE_NOT_FOUND ? LedgerRead::Missing : LedgerRead::Failed;
    }
    const MappedView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
    if (!view.Get()) {
        *error = ::GetLastError();
        return LedgerRead::Failed;
    }
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(view.Get(), &region, sizeof(region)) == 0 ||
        region.RegionSize < sizeof(wire::ReleaseLedger)) {
        *error = ERROR_INVALID_DATA;
        return LedgerRead::Failed;
    }
    if (!CopyLedgerSnapshot(static_cast<const wire::ReleaseLedger*>(view.Get()), copy)) {
        *error = ERROR_BUSY;
        return LedgerRead::Failed;
    }
    return LedgerRead::Copied;
}

uint64_t LocalFileTime(uint64_t utc) {
    const FILETIME in{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
    FILETIME out;
    if (!::FileTimeToLocalFileTime(&in, &out))
        return utc;
    return (uint64_t(out.dwHighDateTime) << 32) | out.dwLowDateTime;
}

} // namespace ctl
