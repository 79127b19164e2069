/*
 * Gathers what a release pass reads of live processes through g_releaseApi and Windows calls: a
 * Firefox process's command line (for its role), each process's priority class and creation time,
 * the system's memory load and low-memory signal, and a listed or full-screen program found
 * running, as a PauseProgram. The command line comes first from the command-line query on the
 * caller's handle, then from the process's environment block through a handle of its own, with the
 * 32- or 64-bit layout chosen by this build and the target's width. The ntdll calls are looked up
 * once and shared through Nt().
 */
#include "release/process_facts.h"
#include "framework/handle.h"
#include "release/peb_command_line.h"
#include "release/system_calls.h"
#include "settings/smart_settings.h"
#include "util/file_time.h"
#include <vector>

// The policy compares classes against its own constants without Windows headers; these asserts
// keep those constants equal to what GetPriorityClass returns.
static_assert(kIdlePriorityClass == IDLE_PRIORITY_CLASS, "priority classes");
static_assert(kBelowNormalPriorityClass == BELOW_NORMAL_PRIORITY_CLASS, "priority classes");
static_assert(kNormalPriorityClass == NORMAL_PRIORITY_CLASS, "priority classes");

namespace {
using QueryProcessFn = LONG(NTAPI*)(HANDLE process, ULONG infoClass, void* buffer, ULONG bytes,
                                    ULONG* needed);
using ReadMemory64Fn = LONG(NTAPI*)(HANDLE process, ULONG64 address, void* buffer, ULONG64 bytes,
                                    ULONG64* read);

constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessWow64Information = 26;
constexpr ULONG kProcessCommandLineInformation = 60;
// STATUS_INFO_LENGTH_MISMATCH: the buffer was too small, and needed then gives the size it must
// have.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
// The answer holds a counted string (16 bytes at most) and the text.
constexpr ULONG kMaxQueryAnswerBytes = 16 + 2 * (kMaxCommandLineChars + 1);

// ntdll's calls, found once. The 64-bit ones exist only in a 32-bit ntdll on 64-bit Windows
// (Wine's lacks the query).
struct NtCalls {
    // Filled on the first call to Nt(); each member is tested for null before it is used.
    QueryProcessFn query = LookUp<QueryProcessFn>(L"ntdll.dll", "NtQueryInformationProcess");
    QueryProcessFn query64 =
        LookUp<QueryProcessFn>(L"ntdll.dll", "NtWow64QueryInformationProcess64");
    ReadMemory64Fn read64 = LookUp<ReadMemory64Fn>(L"ntdll.dll", "NtWow64ReadVirtualMemory64");
};
const NtCalls& Nt() {
    // A function-local static: the lookups happen once, on the first call, even if several threads
    // arrive together.
    static const NtCalls calls;
    return calls;
}

bool FromCommandLineQuery(HANDLE process, std::wstring& commandLine) {
    const QueryProcessFn query = Nt().query;
    if (!query)
        return false;
    std::vector<ULONG_PTR> answer(2048 / sizeof(ULONG_PTR)); // aligned for the counted string
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ULONG bytes = static_cast<ULONG>(answer.size() * sizeof(ULONG_PTR));
        ULONG needed = 0;
        const LONG status =
            query(process, kProcessCommandLineInformation, answer.data(), bytes, &needed);
        // Grows at most once, and only to a size no real answer exceeds (16 + 2 × 32768 = 65552
        // bytes); a larger need, or a second mismatch, ends in false.
        if (status == kInfoLengthMismatch && needed > bytes && needed <= kMaxQueryAnswerBytes) {
            // Rounds up: a need of 3000 bytes with 8-byte elements gives 376 elements, or 3008
            // bytes.
            answer.resize(needed / sizeof(ULONG_PTR) + 1);
            continue;
        }
        return status >= 0 && CommandLineFromQueryAnswer(answer.data(), bytes, commandLine);
    }
    return false;
}

// The process's environment block as ProcessBasicInformation gives it: the second pointer.
ULONG_PTR EnvironmentBlock(HANDLE process) {
    ULONG_PTR basic[6] = {};
    return Nt().query(process, kProcessBasicInformation, basic, sizeof basic, nullptr) >= 0
               ? basic[1]
               : 0;
}

// Non-zero for a 32-bit process on 64-bit Windows: the address of its 32-bit environment
// block (Wine answers 1 for another process).
ULONG_PTR Wow64Value(HANDLE process) {
    ULONG_PTR value = 0;
    return Nt().query(process, kProcessWow64Information, &value, sizeof value, nullptr) >= 0
               ? value
               : 0;
}

bool ReadNative(void* process, uint64_t address, void* buffer, uint32_t bytes) {
    // In a 32-bit build this rejects addresses past 4 GB, and in either build it keeps the range
    // from wrapping; a short read counts as a failure.
    if (address > UINTPTR_MAX - bytes)
        return false;
    SIZE_T read = 0;
    return ::ReadProcessMemory(static_cast<HANDLE>(process),
                               reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                               buffer, bytes, &read) &&
           read == bytes;
}

#ifndef _WIN64
bool ReadFrom64Bit(void* process, uint64_t address, void* buffer, uint32_t bytes) {
    ULONG64 read = 0;
    return Nt().read64(static_cast<HANDLE>(process), address, buffer, bytes, &read) >= 0 &&
           read == bytes;
}
#endif

bool FromEnvironmentBlock(HANDLE process, std::wstring& commandLine) {
    // Wow64Value and EnvironmentBlock call query without testing it, so it is tested here.
    if (!Nt().query)
        return false;
    const RemoteMemory native{&ReadNative, process};
    const ULONG_PTR wow64 = Wow64Value(process);
    // Values 0 and 1 are no address: 0 is a native process, and 1 is Wine's answer.
    if (wow64 > 1 && ReadCommandLineAtPeb(native, wow64, PebWidth::Bits32, commandLine))
        return true;
#ifdef _WIN64
    // Every process on 64-bit Windows has a 64-bit block; a 32-bit one's holds the same text.
    return ReadCommandLineAtPeb(native, EnvironmentBlock(process), PebWidth::Bits64, commandLine);
#else
    // The block the system names to a 32-bit program is a 32-bit one, unless the process is
    // 64-bit: on 64-bit Windows, one that is not 32-bit as this program is.
    const bool self32On64 = Wow64Value(::GetCurrentProcess()) != 0;
    // Here a 32-bit block is read: on 32-bit Windows every process is 32-bit, and a target with a
    // non-zero Wow64 value is 32-bit too.
    if (!self32On64 || wow64 != 0)
        return ReadCommandLineAtPeb(native, EnvironmentBlock(process), PebWidth::Bits32,
                                    commandLine);
    // The target is 64-bit and this program 32-bit, so its addresses may lie past 4 GB; only
    // ntdll's 64-bit query and read can reach them.
    if (!Nt().query64 || !Nt().read64)
        return false;
    ULONG64 basic[6] = {};
    if (Nt().query64(process, kProcessBasicInformation, basic, sizeof basic, nullptr) < 0)
        return false;
    const RemoteMemory wide{&ReadFrom64Bit, process};
    return ReadCommandLineAtPeb(wide, basic[1], PebWidth::Bits64, commandLine);
#endif
}

} // namespace

bool ReadProcessCommandLine(HANDLE process, DWORD id, std::wstring& commandLine) {
    // The query needs only the caller's handle. Reading the environment block opens a second
    // handle with kCommandLineReadAccess, which is closed when this returns.
    commandLine.clear();
    if (FromCommandLineQuery(process, commandLine))
        return true;
    const UniqueHandle reader(g_releaseApi.OpenProcess(kCommandLineReadAccess, FALSE, id));
    return reader && FromEnvironmentBlock(reader.Get(), commandLine);
}

ProcessFacts ReadProcessFacts(HANDLE process, DWORD id, bool firefox) {
    ProcessFacts facts;
    // Only a Firefox process's role is read; for any other process the role stays as ProcessFacts
    // leaves it.
    if (firefox) {
        std::wstring commandLine;
        facts.role = g_releaseApi.ReadCommandLine(process, id, commandLine)
                         ? ProcessRoleOfCommandLine(commandLine)
                         : ProcessRole::Unknown;
    }
    // GetPriorityClass answers 0 when it fails, and the policy takes 0 to mean the class could not
    // be read.
    facts.priorityClass = g_releaseApi.GetPriorityClass(process);
    FILETIME creation{}, exit{}, kernel{}, user{};
    if (g_releaseApi.GetProcessTimes(process, &creation, &exit, &kernel, &user))
        facts.creationTime = FileTimeValue(creation);
    return facts;
}

uint64_t ProcessCreationTimeOf(const VisitedProcess& process) {
    // A time already read is reused. 0 means none was read, and a failed query gives 0 again.
    if (process.creationTime != 0)
        return process.creationTime;
    FILETIME creation{}, exit{}, kernel{}, user{};
    return g_releaseApi.GetProcessTimes(process.handle, &creation, &exit, &kernel, &user)
               ? FileTimeValue(creation)
               : 0;
}

DWORD ForegroundProcessId() { return g_releaseApi.ForegroundProcessId(); }

HANDLE LowMemoryNotification() {
    // Created once and kept for the program's life. When creation fails the handle is null, and
    // lowMemorySignalled stays false.
    static const UniqueHandle notification(
        ::CreateMemoryResourceNotification(LowMemoryResourceNotification));
    return notification.Get();
}

MemoryPressure ReadMemoryPressure(uint32_t loadThreshold) {
    MemoryPressure pressure;
    pressure.loadThreshold = loadThreshold;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // memoryLoad is the percentage of physical memory in use; it keeps its default when the call
    // fails.
    if (g_releaseApi.GlobalMemoryStatusEx(&status))
        pressure.memoryLoad = status.dwMemoryLoad;
    const HANDLE notification = LowMemoryNotification();
    // A zero timeout polls without blocking, so the answer is the memory state at this moment.
    pressure.lowMemorySignalled =
        notification && ::WaitForSingleObject(notification, 0) == WAIT_OBJECT_0;
    return pressure;
}

namespace {
using CompareOrdinalFn = int(WINAPI*)(LPCWCH, int, LPCWCH, int, BOOL);

// Windows compares file names by the file system's own upper-case table, which
// CompareStringOrdinal applies (Vista on: looked up; ASCII letters folded before it).
bool SameProgramName(const std::wstring& listed, const wchar_t* name) {
    // Looked up once. A length of -1 means NUL-terminated text, and TRUE ignores case; without the
    // call, ProcessNameEquals decides.
    static const CompareOrdinalFn compare =
        LookUp<CompareOrdinalFn>(L"kernel32.dll", "CompareStringOrdinal");
    if (compare)
        return compare(listed.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
    return ProcessNameEquals(listed.c_str(), name);
}
} // namespace

ProgramNames::ProgramNames(std::wstring_view listText) : m_names(ProgramListNames(listText)) {}

bool ProgramNames::Holds(const wchar_t* name) const {
    // A null name matches nothing; otherwise the list is scanned in order until one name matches.
    if (!name)
        return false;
    for (const std::wstring& listed : m_names)
        if (SameProgramName(listed, name))
            return true;
    return false;
}

bool FindRunningProgramOf(const ProgramNames& list, PauseProgram& found) {
    if (list.Empty())
        return false;
    std::vector<ListedProcess> processes;
    if (!g_releaseApi.ListProcesses(processes))
        return false;
    for (const ListedProcess& listed : processes) {
        // Id 0 is the System Idle Process, never a listed program, and processes of another
        // session are passed over.
        if (listed.id == 0 || IsOfAnotherSession(listed) || !list.Holds(listed.name.c_str()))
            continue;
        // The first matching process in the system's list is the one reported, even when other
        // listed programs run too.
        found = {listed.id, listed.name};
        return true;
    }
    return false;
}

bool FindFullScreenProgram(PauseProgram& found) {
    ForegroundWindowFacts facts;
    DWORD processId = 0;
    // If this reads nothing, the default facts (no window present, state not read) make the test
    // below false.
    g_releaseApi.ReadForegroundWindow(facts, processId);
    if (!IsFullScreenProgramInFront(facts))
        return false;
    found.processId = processId;
    // A program whose name cannot be read is still reported, under kUnknownProcessName.
    found.name = kUnknownProcessName;
    if (const UniqueHandle process{g_releaseApi.OpenProcess(kNameQueryAccess, FALSE, processId)}) {
        wchar_t name[kProcessNameChars];
        QueryProcessBaseName(process.Get(), name);
        found.name = name;
    }
    return true;
}
