// The shared data directory "ZABRIX" under the common documents folder. Exported for
// other modules; the program itself does not use it.
#pragma once

extern "C" {
__declspec(dllexport) void CreateZABRIXDirectory();
__declspec(dllexport) bool DoesZABRIXDirectoryExists();
}
