// Reports of the program's milestones to the Windows event log, source "ORVA".
#pragma once
#include <windows.h>
#include <atomic>

// Whether the optional texts are written. 1 at start. Written by the tray commands and
// command code 200 on the main thread; read by every caller of an optional text.
extern std::atomic<BYTE> g_bEventLogging;

// Writes one information entry (event id 0, category 0). The text is formatted with the
// arguments and cut to 255 characters. Texts assembled at run time are passed as the
// argument of L"%s", never as the format.
void LogEvent(const wchar_t* format, ...);

// The event-log calls, replaceable by tests (the event log keeps nothing under Wine).
struct EventLogApi {
    HANDLE(WINAPI* RegisterEventSourceW)(LPCWSTR server, LPCWSTR source);
    BOOL(WINAPI* ReportEventW)(HANDLE, WORD type, WORD category, DWORD id, PSID sid,
                               WORD count, DWORD dataSize, LPCWSTR* strings, LPVOID data);
    BOOL(WINAPI* DeregisterEventSource)(HANDLE);
};
extern EventLogApi g_eventLogApi;
