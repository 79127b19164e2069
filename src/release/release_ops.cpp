#include "release/release_ops.h"

std::atomic<bool> g_bReleaseSelectedTargets{false};

// Not built yet: the process walk and the release operations come with the release engine.
bool IsFirefoxRunning() { return false; }
void ReleaseFirefoxMemory() {}
void ReleaseFirefoxMemoryOnFileChange() {}
void ReleasePluginContainerMemory() {}
void ReleaseGlobalProcessesMemory() {}
void ReleaseSongbirdMemory() {}
void ReleaseTweetDeckMemory() {}
void ReleaseiTunesMemory() {}
void ReleaseiTunesHelperMemory() {}
void ReleaseSelectedTargets() {}
void EnableDebugPrivilege() {}
void NudgeWindow(HWND) {}
