// The shared data directory "ZABRIX" under the common documents folder. Exported for
// other modules; the program itself does not use it.
//
// Other programs call the exports from a copy of the executable that they load: a copy
// whose start-up code never ran and whose imports may not be bound (Wine does not bind
// them for an .exe). So these two reach every system function through the loader's own
// module list and use no C runtime and no object built at start-up; such a copy writes its
// event-log texts through functions it finds the same way.
#pragma once
#include <cstddef>

extern "C" {
__declspec(dllexport) void CreateZABRIXDirectory();
__declspec(dllexport) bool DoesZABRIXDirectoryExists();
}

constexpr size_t kZABRIXPathChars = 260; // every text below, terminator included

struct ZABRIXPaths {
    wchar_t directory[kZABRIXPathChars]; // base + "\ZABRIX"
    wchar_t marker[kZABRIXPathChars];    // directory + "\options.txt"
    wchar_t report[kZABRIXPathChars];    // "Method: [CreateZABRIXDirectory] == " + marker
};
// False, with nothing usable in paths, when any of the three would not fit.
bool FormZABRIXPaths(const wchar_t* base, ZABRIXPaths& paths) noexcept;
