// Parsers for Wine's debug output. Formats (Wine 8):
//   0128:trace:eventlog:ReportEventW L"Requirement: [ ORVA Ctor ]"
//   0130:Call KERNEL32.K32EmptyWorkingSet(00000068) ret=00401bdc
//   0130:Ret  KERNEL32.K32EmptyWorkingSet() retval=00000001 ret=00401bdc
// (64-bit processes print 16 hex digits per argument.)
#include "harness.h"

#include <map>

namespace harness {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting bit 0x20 turns 'A'..'F' into 'a'..'f', so both cases map to 10..15; any other
    // character gives -1.
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads hex digits from pos; false when there are none.
bool ReadHex(const std::string& s, size_t& pos, unsigned long long& value) {
    // value starts again at 0 and pos stops at the first non-hex character, e.g. "0130:Call" gives
    // 0x130 with pos on the colon.
    const size_t start = pos;
    value = 0;
    while (pos < s.size() && HexDigit(s[pos]) >= 0)
        value = value * 16 + static_cast<unsigned>(HexDigit(s[pos++]));
    return pos > start;
}

// Decodes Wine's debugstr_w form starting at the L of L"...".
std::wstring DecodeWineString(const std::string& s, size_t pos) {
    std::wstring out;
    // Anything other than L" here yields an empty string.
    if (s.compare(pos, 2, "L\"") != 0)
        return out;
    // Decoding stops at the first unescaped quote; a line that ends first gives what has been
    // decoded so far.
    for (pos += 2; pos < s.size() && s[pos] != '"'; ++pos) {
        if (s[pos] != '\\' || pos + 1 >= s.size()) {
            // Going through unsigned char widens bytes of 0x80 and above to 0x80..0xFF instead of
            // negative values; a backslash at the very end is kept as it is.
            out.push_back(static_cast<unsigned char>(s[pos]));
            continue;
        }
        const char e = s[++pos];
        if (e == 'n')
            out.push_back(L'\n');
        else if (e == 'r')
            out.push_back(L'\r');
        else if (e == 't')
            out.push_back(L'\t');
        else if (HexDigit(e) >= 0 && pos + 3 < s.size()) {
            unsigned value = 0;
            for (int i = 0; i < 4; ++i)
                value = value * 16 + static_cast<unsigned>(HexDigit(s[pos + i]));
            out.push_back(static_cast<wchar_t>(value));
            pos += 3;
        } else {
            out.push_back(static_cast<unsigned char>(e)); // \" and \\ (backslash)
        }
    }
    return out;
}

} // namespace

// Gives one string per line that holds the marker, in trace order; a line whose text does not
// start with L" still adds an empty string.
std::vector<std::wstring> EventLogStrings(const std::vector<std::string>& trace) {
    std::vector<std::wstring> strings;
    static const std::string kMarker = "eventlog:ReportEventW ";
    for (const auto& line : trace) {
        const size_t at = line.find(kMarker);
        if (at != std::string::npos)
            strings.push_back(DecodeWineString(line, at + kMarker.size()));
    }
    return strings;
}

std::vector<RelayCall> RelayCalls(const std::vector<std::string>& trace,
                                  const std::string& function) {
    std::vector<RelayCall> calls;
    std::map<unsigned, std::vector<size_t>> open; // per thread: calls not yet returned
    for (const auto& line : trace) {
        size_t pos = 0;
        unsigned long long tid = 0;
        // Each relay line begins with a hex id and a colon; anything else is skipped.
        if (!ReadHex(line, pos, tid) || pos >= line.size() || line[pos] != ':')
            continue;
        ++pos;
        const bool isCall = line.compare(pos, 5, "Call ") == 0;
        const bool isRet = line.compare(pos, 5, "Ret  ") == 0;
        // Trace lines such as ":trace:" lines are neither and are skipped.
        if (!isCall && !isRet)
            continue;
        pos += 5;
        const size_t paren = line.find('(', pos);
        const size_t dot = line.find('.', pos);
        if (paren == std::string::npos || dot == std::string::npos || dot > paren)
            continue; // "Call PE DLL (...)", "Call TLS callback (...)"
        const std::string module = line.substr(pos, dot - pos);
        const std::string name = line.substr(dot + 1, paren - dot - 1);
        if (!function.empty() && name != function)
            continue;
        // Returns are matched only against calls made on the same thread.
        auto& pending = open[static_cast<unsigned>(tid)];
        if (isCall) {
            RelayCall call;
            call.tid = static_cast<unsigned>(tid);
            call.module = module;
            call.function = name;
            size_t p = paren + 1;
            unsigned long long value = 0;
            while (p < line.size() && line[p] != ')') {
                // Arguments are kept as their low 32 bits, so 64-bit handles are truncated; a
                // non-hex argument is stored as 0, and "()" gives no arguments.
                call.args.push_back(ReadHex(line, p, value) ? static_cast<uint32_t>(value) : 0);
                while (p < line.size() && line[p] != ',' && line[p] != ')')
                    ++p;
                if (p < line.size() && line[p] == ',')
                    ++p;
            }
            // An index is stored, not a reference, because calls.push_back may reallocate.
            pending.push_back(calls.size());
            calls.push_back(call);
            continue;
        }
        // Searching newest first pairs a return with the innermost open call of the same function,
        // as nested or recursive calls need.
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            RelayCall& call = calls[*it];
            if (call.function != name || call.module != module)
                continue;
            // A return without retval= still closes its call, leaving retval empty; a return
            // matching no open call is ignored.
            const size_t at = line.find("retval=", paren);
            size_t p = at == std::string::npos ? line.size() : at + 7;
            unsigned long long value = 0;
            if (ReadHex(line, p, value))
                call.retval = static_cast<uint32_t>(value);
            // The base of std::next(it) points at the element it refers to.
            pending.erase(std::next(it).base());
            break;
        }
    }
    return calls;
}

// Gives one pid per K32EmptyWorkingSet call, in order: selfPid for the pseudo-handle, otherwise
// the pid that an earlier OpenProcess gave for that handle, or 0 when no such OpenProcess is
// found.
std::vector<DWORD> TrimmedPids(const std::vector<std::string>& trace, DWORD selfPid) {
    std::vector<DWORD> pids;
    std::map<uint32_t, DWORD> handleToPid;
    for (const auto& call : RelayCalls(trace)) {
        if (call.function == "OpenProcess" && call.retval && call.args.size() >= 3) {
            // OpenProcess takes the pid as its third argument; a failed open returns 0 and is
            // skipped, and a reused handle overwrites the older mapping.
            handleToPid[*call.retval] = call.args[2];
        } else if (call.function == "K32EmptyWorkingSet" && !call.args.empty()) {
            const uint32_t handle = call.args[0];
            // The current-process pseudo-handle is -1, which truncated to 32 bits is 0xFFFFFFFF.
            if (handle == 0xFFFFFFFFu) {
                pids.push_back(selfPid);
            } else {
                const auto it = handleToPid.find(handle);
                pids.push_back(it == handleToPid.end() ? 0 : it->second);
            }
        }
    }
    return pids;
}

} // namespace harness
