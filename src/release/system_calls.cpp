#include "release/system_calls.h"
#include <psapi.h>

namespace {
using QueryImageNameFn = decltype(ReleaseApi::QueryFullProcessImageNameW);

// Looked up rather than linked: the program still starts on systems older than Vista.
QueryImageNameFn LookUpQueryImageName() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<QueryImageNameFn>(reinterpret_cast<void*>(
                        ::GetProcAddress(kernel, "QueryFullProcessImageNameW")))
                  : nullptr;
}
} // namespace

ReleaseApi g_releaseApi = {&::EmptyWorkingSet, &::EnumProcesses, &::OpenProcess,
                           LookUpQueryImageName()};
