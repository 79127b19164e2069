#include "util/event_log.h"
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <strsafe.h>

std::atomic<BYTE> g_bEventLogging{1};

EventLogApi g_eventLogApi{&::RegisterEventSourceW, &::ReportEventW, &::DeregisterEventSource};

namespace {
constexpr wchar_t kEventSource[] = L"ORVA";
}

void LogEvent(const wchar_t* format, ...) {
    // 256 characters: longer texts are cut to their first 255.
    wchar_t text[256];
    va_list args;
    va_start(args, format);
    ::StringCchVPrintfW(text, 256, format, args);
    va_end(args);

    // A fresh source each time: no handle outlives a call, so any thread may log.
    HANDLE source = g_eventLogApi.RegisterEventSourceW(nullptr, kEventSource);
    if (!source) {
        std::fwprintf(stdout, L"%ls\n", text);
        return;
    }
    LPCWSTR strings[1] = {text};
    g_eventLogApi.ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings,
                               nullptr);
    g_eventLogApi.DeregisterEventSource(source);
}
