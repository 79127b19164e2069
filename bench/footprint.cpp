// Resident memory of tarnwell.exe 10 s after its start, against a bare hidden dialog
// program (bare_dialog.exe, same toolchain and flags) started the same way that loads the
// system libraries tarnwell.exe needs and starts COM, with its main thread only
// (bare_dialog.exe --with-libraries 1), and the sizes of both executables. Resident memory is the working set that GetProcessMemoryInfo
// reports (under Wine: the VmRSS of the process's Unix side). A second baseline is the
// bare dialog with the system libraries tarnwell.exe needs loaded, COM started and as many
// threads as tarnwell.exe has at that moment (bare_dialog.exe --with-libraries N): the part
// of the footprint that the platform and the design set. Under Wine every thread costs
// about 1 MB of resident memory of its own (most of a 1 MB region Wine gives each thread
// besides its stack), whatever its stack size. The bare dialog without the libraries is
// printed too.
// Under Wine the Linux side also tells anonymous from file-backed memory and which mapped
// files make the difference.
//
//   footprint [rounds]      default 3; the median of the rounds is compared
#include "harness.h"
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSettleMs = 10000;

struct Memory {
    double workingSetKb = 0;
    int threads = 0;
    double anonymousKb = 0; // Linux side: RssAnon
    std::map<std::string, long long> filesKb; // Linux side: resident KB per mapped file
};

// Anonymous resident memory and resident memory per mapped file of the process whose
// command line holds `marker`.
void ReadLinuxSide(const std::wstring& marker, Memory& memory) {
    const std::string script =
        "m='" + harness::ToUtf8(marker) + "'\n"
        "for d in /proc/[0-9]*; do\n"
        "  if tr '\\0' ' ' <$d/cmdline 2>/dev/null | grep -qF -- \"$m\"; then\n"
        "    grep RssAnon $d/status\n"
        "    awk '/^[0-9a-f]+-[0-9a-f]+ /{f=$6; n=split(f,a,\"/\"); f=(f==\"\")?\"[anonymous]\":a[n]}"
        " /^Rss:/{r[f]+=$2} END{for(k in r) if(r[k]>0) print \"file\", k, r[k]}' $d/smaps\n"
        "    break\n"
        "  fi\n"
        "done\n";
    std::string output;
    if (harness::RunUnixShell(script, &output) != 0)
        return;
    std::istringstream lines(output);
    std::string key;
    while (lines >> key) {
        if (key == "RssAnon:") {
            lines >> memory.anonymousKb;
            lines >> key; // kB
        } else if (key == "file") {
            std::string name;
            long long kb = 0;
            lines >> name >> kb;
            memory.filesKb[name] += kb;
        }
    }
}

std::wstring BareDialogPath() {
    const std::wstring tarnwell = harness::TarnwellExePath();
    return tarnwell.substr(0, tarnwell.find_last_of(L'\\')) + L"\\bare_dialog.exe";
}

long long FileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Settings of a user who runs it without Firefox, with the program's own default timers.
std::vector<uint8_t> Settings() {
    std::vector<uint8_t> bytes(harness::kSettingsFileSize, 0);
    bytes[0] = 1; // Firefox enabled
    bytes[6] = 1; // run without Firefox
    const int32_t periodic = 1, fourQuaters = 3;
    std::memcpy(&bytes[20], &periodic, 4);
    std::memcpy(&bytes[24], &fourQuaters, 4);
    bytes[41] = 1;
    return bytes;
}

Memory MeasureAfterSettle(const harness::Process& process, unsigned long long started,
                          const std::wstring& marker) {
    const unsigned long long due = started + kSettleMs;
    while (harness::NowMs() < due)
        harness::PumpFor(static_cast<DWORD>(std::min<unsigned long long>(100, due - harness::NowMs())));
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    Memory memory;
    if (::GetProcessMemoryInfo(process.Handle(), &counters, sizeof counters))
        memory.workingSetKb = counters.WorkingSetSize / 1024.0;
    memory.threads = harness::ThreadCount(process.Pid());
    if (harness::IsRunningUnderWine())
        ReadLinuxSide(marker, memory);
    return memory;
}

Memory MeasureTarnwell() {
    harness::TarnwellFolder folder(Settings());
    const unsigned long long started = harness::NowMs();
    harness::Process process = folder.Start();
    if (!process.Valid() || !harness::WaitForInstanceWindow())
        return {};
    const std::wstring path = folder.Dir().Path();
    const Memory memory = MeasureAfterSettle(process, started, path.substr(path.rfind(L'\\') + 1));
    harness::EndTarnwell(process);
    return memory;
}

// withThreads > 0: the libraries, COM and that many threads in all.
Memory MeasureBareDialog(int withThreads) {
    // A copy in a folder of its own, as tarnwell.exe gets.
    harness::TempDir folder;
    const std::wstring exe = folder.File(L"bare_dialog.exe");
    if (!::CopyFileW(BareDialogPath().c_str(), exe.c_str(), FALSE))
        return {};
    const unsigned long long started = harness::NowMs();
    harness::LaunchOptions options;
    if (withThreads > 0)
        options.args = L"--with-libraries " + std::to_wstring(withThreads);
    harness::Process process = harness::Process::Start(exe, options);
    if (!process.Valid())
        return {};
    const Memory memory =
        MeasureAfterSettle(process, started, folder.Path().substr(folder.Path().rfind(L'\\') + 1));
    process.Terminate();
    process.WaitForExit(10000);
    return memory;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 3;
    const long long tarnwellBytes = FileSizeOf(harness::TarnwellExePath());
    const long long bareBytes = FileSizeOf(BareDialogPath());
    std::printf("footprint (%d-bit): resident memory %lu s after the start, median of %d rounds\n",
                static_cast<int>(sizeof(void*) * 8), static_cast<unsigned long>(kSettleMs / 1000), rounds);
    std::vector<double> tarnwellWs, bareWs, librariesWs, oneThreadWs;
    Memory lastTarnwell, lastBare;
    for (int round = 1; round <= rounds; ++round) {
        // Alternating, so that a drift of the machine touches all alike.
        const Memory tarnwell = MeasureTarnwell();
        const Memory bare = MeasureBareDialog(0);
        const Memory libraries = MeasureBareDialog(tarnwell.threads > 0 ? tarnwell.threads : 7);
        const Memory oneThread = MeasureBareDialog(1);
        std::printf("  round %d: tarnwell.exe %.0f KB (anonymous %.0f KB, %d threads), bare dialog "
                    "%.0f KB (anonymous %.0f KB, %d thread), bare dialog with the libraries and "
                    "%d threads %.0f KB (anonymous %.0f KB), with the libraries and one thread "
                    "%.0f KB (anonymous %.0f KB)\n",
                    round, tarnwell.workingSetKb, tarnwell.anonymousKb, tarnwell.threads,
                    bare.workingSetKb, bare.anonymousKb, bare.threads, libraries.threads,
                    libraries.workingSetKb, libraries.anonymousKb, oneThread.workingSetKb,
                    oneThread.anonymousKb);
        tarnwellWs.push_back(tarnwell.workingSetKb);
        bareWs.push_back(bare.workingSetKb);
        librariesWs.push_back(libraries.workingSetKb);
        oneThreadWs.push_back(oneThread.workingSetKb);
        lastTarnwell = tarnwell;
        lastBare = bare;
    }
    const double ws = Median(tarnwellWs), bareMedian = Median(bareWs),
                 librariesMedian = Median(librariesWs), oneThreadMedian = Median(oneThreadWs);
    if (ws <= 0 || bareMedian <= 0) {
        std::printf("FAILED: a working set could not be read\n");
        return 1;
    }
    // Where the difference lies (last round): resident KB per mapped file.
    std::vector<std::pair<long long, std::string>> differences;
    for (const auto& [file, kb] : lastTarnwell.filesKb) {
        const auto it = lastBare.filesKb.find(file);
        const long long extra = kb - (it == lastBare.filesKb.end() ? 0 : it->second);
        if (extra != 0)
            differences.emplace_back(extra, file);
    }
    std::sort(differences.rbegin(), differences.rend());
    if (!differences.empty())
        std::printf("  resident KB that tarnwell.exe has beyond the bare dialog, by mapping:\n");
    for (size_t i = 0; i < differences.size() && i < 14; ++i)
        std::printf("    %+6lld KB  %s\n", differences[i].first, differences[i].second.c_str());
    if (oneThreadMedian > 0)
        std::printf("RESULT footprint working set: tarnwell.exe %.0f KB (%d threads) / bare "
                    "dialog with the same libraries %.0f KB = %.3f (goal <= 1.15)\n",
                    ws, lastTarnwell.threads, oneThreadMedian, ws / oneThreadMedian);
    std::printf("  tarnwell.exe %.0f KB / bare dialog without the libraries %.0f KB = %.3f\n",
                ws, bareMedian, ws / bareMedian);
    if (librariesMedian > 0)
        std::printf("RESULT footprint working set: tarnwell.exe %.0f KB / bare dialog with the "
                    "same libraries and threads %.0f KB = %.3f\n",
                    ws, librariesMedian, ws / librariesMedian);
    std::printf("RESULT footprint exe size: tarnwell.exe %lld bytes (%.0f KB, goal <= 400 KB for "
                "i686), bare_dialog.exe %lld bytes\n",
                tarnwellBytes, tarnwellBytes / 1024.0, bareBytes);
    return 0;
}
