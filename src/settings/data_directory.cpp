#include "settings/data_directory.h"
#include "util/event_log.h"
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

namespace {

constexpr wchar_t kDataDirectoryName[] = L"\\ZABRIX";
constexpr wchar_t kMarkerFileName[] = L"\\options.txt";
constexpr wchar_t kReportPrefix[] = L"Method: [CreateZABRIXDirectory] == ";
constexpr wchar_t kMarkerProblem[] =
    L"Method: [ CreateZABRIXDirectory ] Problem Creating ( options.txt ) ";
// Deny guests and anonymous logons, allow authenticated users; inherited by everything.
constexpr wchar_t kDataDirectorySddl[] = L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;AU)";
constexpr DWORD kMarkerAttributes = 0x10; // FILE_ATTRIBUTE_DIRECTORY: ignored for files

// Set by the program's start-up code. A copy of the executable loaded by another program
// never runs it, so there the flag stays clear: the program's writer (LogEvent, built at
// start-up) is not set up, and the export writes its texts through the functions it finds
// itself. The logging switch is constant-initialised, so it reads as in the program.
std::atomic<bool> g_bStartupRan{false};
const bool g_bStartupMarked = (g_bStartupRan.store(::GetCurrentProcessId() != 0), true);

constexpr wchar_t kEventSource[] = L"ORVA";
constexpr size_t kLoggedChars = 255; // the event log's texts are cut here, as LogEvent does

// The system functions used here, found without the import table.
struct DataDirectoryApi {
    HRESULT(WINAPI* SHGetFolderPathW)(HWND, int, HANDLE, DWORD, LPWSTR);
    BOOL(WINAPI* ConvertStringSecurityDescriptorToSecurityDescriptorW)(LPCWSTR, DWORD,
                                                                       PSECURITY_DESCRIPTOR*,
                                                                       PULONG);
    HLOCAL(WINAPI* LocalFree)(HLOCAL);
    BOOL(WINAPI* CreateDirectoryW)(LPCWSTR, LPSECURITY_ATTRIBUTES);
    HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                HANDLE);
    BOOL(WINAPI* CloseHandle)(HANDLE);
    BOOL(WINAPI* PathFileExistsW)(LPCWSTR);
    // Optional: without them the operation goes on unlogged.
    HANDLE(WINAPI* RegisterEventSourceW)(LPCWSTR, LPCWSTR);
    BOOL(WINAPI* ReportEventW)(HANDLE, WORD, WORD, DWORD, PSID, WORD, DWORD, LPCWSTR*, LPVOID);
    BOOL(WINAPI* DeregisterEventSource)(HANDLE);
};

wchar_t LowerAscii(wchar_t c) noexcept { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }

bool EndsWithNoCase(const UNICODE_STRING& text, const wchar_t* tail) noexcept {
    size_t tailChars = 0;
    while (tail[tailChars])
        ++tailChars;
    const size_t textChars = text.Length / sizeof(wchar_t);
    if (!text.Buffer || textChars < tailChars)
        return false;
    const wchar_t* start = text.Buffer + (textChars - tailChars);
    for (size_t i = 0; i < tailChars; ++i) {
        if (LowerAscii(start[i]) != LowerAscii(tail[i]))
            return false;
    }
    return true;
}

bool SameAscii(const char* a, const char* b) noexcept {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Read straight from the thread block (NtCurrentTeb trips a false -Warray-bounds in GCC 12).
const PEB* CurrentPeb() noexcept {
    const PEB* peb;
#if defined(__x86_64__)
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
    return peb;
}

HMODULE FindLoadedKernel32() noexcept {
    const PEB* peb = CurrentPeb();
    const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        if (EndsWithNoCase(entry->FullDllName, L"\\kernel32.dll"))
            return static_cast<HMODULE>(entry->DllBase);
    }
    return nullptr;
}

// Looks a name up in a module's export directory; null for a forwarded entry.
FARPROC FindExport(HMODULE module, const char* name) noexcept {
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        if (!SameAscii(reinterpret_cast<const char*>(base + names[i]), name))
            continue;
        const DWORD rva = functions[ordinals[i]];
        if (rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size)
            return nullptr;
        return reinterpret_cast<FARPROC>(const_cast<BYTE*>(base + rva));
    }
    return nullptr;
}

template <class Fn>
bool Resolve(Fn& fn, FARPROC(WINAPI* getProc)(HMODULE, LPCSTR), HMODULE module,
             const char* name) noexcept {
    fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(getProc(module, name))) : nullptr;
    return fn != nullptr;
}

// The modules loaded here stay loaded: they are system libraries that the program itself
// keeps for its whole life anyway.
bool ResolveApi(DataDirectoryApi& api) noexcept {
    HMODULE kernel32 = FindLoadedKernel32();
    if (!kernel32)
        return false;
    auto getProc = reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(
        reinterpret_cast<void*>(FindExport(kernel32, "GetProcAddress")));
    if (!getProc)
        return false;
    HMODULE(WINAPI * loadLibrary)(LPCWSTR) = nullptr;
    if (!Resolve(loadLibrary, getProc, kernel32, "LoadLibraryW"))
        return false;
    HMODULE shell32 = loadLibrary(L"shell32.dll");
    HMODULE advapi32 = loadLibrary(L"advapi32.dll");
    HMODULE shlwapi = loadLibrary(L"shlwapi.dll");
    if (!Resolve(api.RegisterEventSourceW, getProc, advapi32, "RegisterEventSourceW") ||
        !Resolve(api.ReportEventW, getProc, advapi32, "ReportEventW") ||
        !Resolve(api.DeregisterEventSource, getProc, advapi32, "DeregisterEventSource"))
        api.RegisterEventSourceW = nullptr;
    return Resolve(api.SHGetFolderPathW, getProc, shell32, "SHGetFolderPathW") &&
           Resolve(api.ConvertStringSecurityDescriptorToSecurityDescriptorW, getProc, advapi32,
                   "ConvertStringSecurityDescriptorToSecurityDescriptorW") &&
           Resolve(api.LocalFree, getProc, kernel32, "LocalFree") &&
           Resolve(api.CreateDirectoryW, getProc, kernel32, "CreateDirectoryW") &&
           Resolve(api.CreateFileW, getProc, kernel32, "CreateFileW") &&
           Resolve(api.CloseHandle, getProc, kernel32, "CloseHandle") &&
           Resolve(api.PathFileExistsW, getProc, shlwapi, "PathFileExistsW");
}

// The converted descriptor, released with the LocalFree that was found.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const DataDirectoryApi& api) noexcept : m_api(api) {
        if (!api.ConvertStringSecurityDescriptorToSecurityDescriptorW(
                kDataDirectorySddl, SDDL_REVISION_1, &m_descriptor, nullptr))
            m_descriptor = nullptr;
    }
    ~SecurityDescriptor() {
        if (m_descriptor)
            m_api.LocalFree(m_descriptor);
    }
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    [[nodiscard]] PSECURITY_DESCRIPTOR Get() const noexcept { return m_descriptor; }

private:
    const DataDirectoryApi& m_api;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

bool Append(wchar_t* text, size_t& length, const wchar_t* more) noexcept {
    for (; *more; ++more) {
        if (length + 1 >= kZABRIXPathChars)
            return false;
        text[length++] = *more;
    }
    text[length] = L'\0';
    return true;
}

bool CopyText(wchar_t* text, const wchar_t* first, const wchar_t* second) noexcept {
    size_t length = 0;
    text[0] = L'\0';
    return Append(text, length, first) && Append(text, length, second);
}

bool GetBaseFolder(const DataDirectoryApi& api, wchar_t (&base)[MAX_PATH]) noexcept {
    // The folder's default path, not a redirected one.
    return SUCCEEDED(api.SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr,
                                          SHGFP_TYPE_DEFAULT, base));
}

// One information entry, the text verbatim (cut to 255 characters), while logging is on.
void Report(const DataDirectoryApi& api, const wchar_t* text) noexcept {
    if (g_bEventLogging.load() == 0)
        return;
    if (g_bStartupRan.load()) {
        LogEvent(L"%s", text);
        return;
    }
    if (!api.RegisterEventSourceW)
        return;
    wchar_t cut[kLoggedChars + 1];
    size_t length = 0;
    for (; length < kLoggedChars && text[length]; ++length)
        cut[length] = text[length];
    cut[length] = L'\0';
    HANDLE source = api.RegisterEventSourceW(nullptr, kEventSource);
    if (!source)
        return;
    LPCWSTR strings[1] = {cut};
    api.ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    api.DeregisterEventSource(source);
}

} // namespace

bool FormZABRIXPaths(const wchar_t* base, ZABRIXPaths& paths) noexcept {
    return CopyText(paths.directory, base, kDataDirectoryName) &&
           CopyText(paths.marker, paths.directory, kMarkerFileName) &&
           CopyText(paths.report, kReportPrefix, paths.marker);
}

void CreateZABRIXDirectory() {
    DataDirectoryApi api;
    if (!ResolveApi(api))
        return;
    wchar_t base[MAX_PATH];
    ZABRIXPaths paths;
    if (!GetBaseFolder(api, base) || !FormZABRIXPaths(base, paths))
        return;
    SecurityDescriptor descriptor(api);
    if (!descriptor.Get())
        return;
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.Get();
    attributes.bInheritHandle = FALSE;
    // An existing directory keeps its rights; the marker below is still made if missing.
    api.CreateDirectoryW(paths.directory, &attributes);

    Report(api, paths.report);
    HANDLE marker = api.CreateFileW(paths.marker, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                    CREATE_NEW, kMarkerAttributes, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        api.CloseHandle(marker);
    else
        Report(api, kMarkerProblem);
}

bool DoesZABRIXDirectoryExists() {
    DataDirectoryApi api;
    if (!ResolveApi(api))
        return false;
    wchar_t base[MAX_PATH];
    wchar_t directory[kZABRIXPathChars];
    if (!GetBaseFolder(api, base) || !CopyText(directory, base, kDataDirectoryName))
        return false;
    // Converted only to fail as the create would; the descriptor itself is not needed.
    SecurityDescriptor descriptor(api);
    if (!descriptor.Get())
        return false;
    // Also true for a plain file of that name.
    return api.PathFileExistsW(directory) != FALSE;
}
