// Where another process keeps the command line it was started with: its process environment
// block points to its process parameters, which hold the command line as a counted string.
// Every address and length here comes from that process, which may have written anything
// there, so each is checked before it is used. No Windows calls: the reading itself is the
// caller's (ReadProcessMemory, or its 64-bit form from a 32-bit program).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Reads exactly `bytes` at `address` of the other process into buffer; false when it cannot.
struct RemoteMemory {
    bool (*read)(void* context, uint64_t address, void* buffer, uint32_t bytes);
    void* context;
};

// The layout of the other process's structures: a 32-bit process's, or a 64-bit one's.
enum class PebWidth : uint8_t { Bits32, Bits64 };

// The longest command line Windows starts a process with, in characters.
constexpr uint32_t kMaxCommandLineChars = 32767;

// The command line from the process environment block at `peb`. False when a read fails, a
// pointer is null or the text is empty. The text ends at its first NUL.
bool ReadCommandLineAtPeb(const RemoteMemory& memory, uint64_t peb, PebWidth width,
                          std::wstring& commandLine);

// The answer of the command-line query (Windows 8.1 and later): a counted string of this
// program's pointer width followed by its text, all inside the `bytes` given. False when the
// string points outside the answer or is empty.
bool CommandLineFromQueryAnswer(const void* answer, size_t bytes, std::wstring& commandLine);
