// Smart mode's memory priorities: which Firefox process gets a low memory priority and
// which gets its normal one back. A pure function of what a pass reads of each process and
// of what Tarnwell did to it before; no Windows calls, so that a release, the pass after a
// tab switch and a plan (which only records) decide alike.
#pragma once
#include "release/process_role.h"
#include "release/trim_policy.h"
#include <cstdint>

// The priority a background tab gets. Windows reuses standby pages lowest priority first:
// 1 (very low) is what the system gives work it runs in the background on its own
// (background-mode processes, the prefetcher), which should go before a tab the user may
// switch back to in a minute; 2 still ranks that tab's pages below those of every program
// at the default 5, so they are what is given up first when memory runs short, and nothing
// is lost while it is plentiful.
constexpr uint8_t kMemoryPriorityBackgroundTab = 2;
static_assert(kMemoryPriorityBackgroundTab >= 1 &&
                  kMemoryPriorityBackgroundTab < wire::kMemoryPriorityNormal,
              "a low memory priority");

enum class PriorityStep : uint8_t {
    Keep,    // leave the process as it is
    Lower,   // set kMemoryPriorityBackgroundTab
    Restore, // set wire::kMemoryPriorityNormal back
};

struct PriorityFacts {
    bool smartMode = false;
    bool memoryPriority = false; // the smart-priority key
    TrimTarget target = TrimTarget::Firefox;
    ProcessRole role = ProcessRole::Unknown;
    uint32_t priorityClass = 0; // as GetPriorityClass answers; 0: could not be read
    bool lowered = false;       // Tarnwell set this very process's priority low and holds it
    bool onNeverTrimList = false; // its executable's name is on the never-trim list
};

//   lowered by Tarnwell, and smart mode or the key off        Restore
//   lowered by Tarnwell, its name now on the never-trim list   Restore (the user wants it
//                                                              left as it would be without us)
//   lowered by Tarnwell, its class unreadable or not idle      Restore (the user went back to
//                                                              the tab, it plays media)
//   lowered by Tarnwell, still a content process in idle       Keep (never lowered twice)
//   smart mode or the key off                                  Keep
//   its name on the never-trim list                            Keep
//   a Firefox content process in the idle class                Lower
//   anything else (another target, the global pass, Firefox's
//     browser, helpers, tabs in any other or unread class)     Keep
// Only Firefox's priority manager says that a tab is in the background; nothing says that of
// another target's process, so none is ever lowered.
[[nodiscard]] PriorityStep DecideMemoryPriority(const PriorityFacts& facts) noexcept;
