#include "release/peb_command_line.h"
#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {
// Offsets in the process environment block (ProcessParameters) and in the process
// parameters (CommandLine), and the counted string's own layout: Length and MaximumLength
// (16 bits each, in bytes), then the pointer to the text, aligned to its width.
struct Layout {
    uint32_t parametersAt;
    uint32_t commandLineAt;
    uint32_t pointerBytes;
};
constexpr Layout kLayout32 = {0x10, 0x40, 4};
constexpr Layout kLayout64 = {0x20, 0x70, 8};

bool ReadPointer(const RemoteMemory& memory, uint64_t address, uint32_t width, uint64_t& value) {
    value = 0;
    // Little-endian: the low bytes of value are the pointer of either width.
    return address <= UINT64_MAX - width && memory.read(memory.context, address, &value, width);
}

// The text up to its first NUL; false when that leaves nothing.
bool TakeText(const wchar_t* text, size_t chars, std::wstring& commandLine) {
    const wchar_t* end = std::wmemchr(text, L'\0', chars);
    commandLine.assign(text, end ? static_cast<size_t>(end - text) : chars);
    return !commandLine.empty();
}

static_assert(sizeof(wchar_t) == 2, "Windows text");
} // namespace

bool ReadCommandLineAtPeb(const RemoteMemory& memory, uint64_t peb, PebWidth width,
                          std::wstring& commandLine) {
    commandLine.clear();
    const Layout& layout = width == PebWidth::Bits32 ? kLayout32 : kLayout64;
    uint64_t parameters = 0;
    if (!peb || peb > UINT64_MAX - layout.parametersAt ||
        !ReadPointer(memory, peb + layout.parametersAt, layout.pointerBytes, parameters) ||
        !parameters || parameters > UINT64_MAX - layout.commandLineAt)
        return false;
    const uint64_t counted = parameters + layout.commandLineAt;
    uint16_t length = 0;
    uint64_t text = 0;
    if (!memory.read(memory.context, counted, &length, sizeof length) ||
        !ReadPointer(memory, counted + layout.pointerBytes, layout.pointerBytes, text))
        return false;
    // 16 bits of bytes cannot exceed the longest command line; an odd count has a half
    // character that is dropped.
    const uint32_t chars = std::min<uint32_t>(length / 2u, kMaxCommandLineChars);
    if (!text || chars == 0 || text > UINT64_MAX - chars * 2u)
        return false;
    std::wstring buffer(chars, L'\0');
    if (!memory.read(memory.context, text, buffer.data(), chars * 2u))
        return false;
    return TakeText(buffer.data(), chars, commandLine);
}

bool CommandLineFromQueryAnswer(const void* answer, size_t bytes, std::wstring& commandLine) {
    commandLine.clear();
    struct CountedString {
        uint16_t length;
        uint16_t maximumLength;
        const wchar_t* buffer;
    };
    if (!answer || bytes < sizeof(CountedString))
        return false;
    CountedString counted;
    std::memcpy(&counted, answer, sizeof counted);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(answer);
    const uintptr_t end = begin + bytes;
    const uintptr_t text = reinterpret_cast<uintptr_t>(counted.buffer);
    const size_t chars = counted.length / 2u;
    if (text < begin || text > end || (end - text) / 2u < chars || text % alignof(wchar_t))
        return false;
    return TakeText(counted.buffer, chars, commandLine);
}
