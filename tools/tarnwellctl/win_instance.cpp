#include "win_instance.h"
#include "util/file_time.h"

namespace ctl {

namespace {
UINT CommandMessage() {
    return ::RegisterWindowMessageW(wire::kCommandMessageName);
}
UINT ExitMessage() {
    return ::RegisterWindowMessageW(wire::kExitMessageName);
}
} // namespace

Instance Instance::Find() {
    Instance instance;
    instance.m_window = ::FindWindowW(wire::kInstanceClass, nullptr);
    if (!instance.m_window)
        return instance;
    ::GetWindowThreadProcessId(instance.m_window, &instance.m_pid);
    instance.m_process.Reset(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, instance.m_pid));
    return instance;
}

std::wstring Instance::ImagePath(DWORD* error) const {
    if (!m_process) {
        if (error)
            *error = ERROR_ACCESS_DENIED;
        return L"";
    }
    // Long paths are legal for the image; grow until it fits.
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
        std::wstring path(capacity, L'\0');
        DWORD size = capacity;
        if (::QueryFullProcessImageNameW(m_process.Get(), 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            if (error)
                *error = ::GetLastError();
            return L"";
        }
    }
    if (error)
        *error = ERROR_INSUFFICIENT_BUFFER;
    return L"";
}

bool Instance::HasEnded() const {
    if (m_process)
        return ::WaitForSingleObject(m_process.Get(), 0) == WAIT_OBJECT_0;
    return !::IsWindow(m_window);
}

uint64_t Instance::CreationTime(DWORD* error) const {
    const uint64_t created = m_process ? ProcessCreationTime(m_process.Get()) : 0;
    if (created == 0)
        *error = m_process ? ::GetLastError() : ERROR_ACCESS_DENIED;
    return created;
}

bool Instance::WaitForEnd(DWORD timeoutMs) const {
    if (m_process)
        return ::WaitForSingleObject(m_process.Get(), timeoutMs) == WAIT_OBJECT_0;
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    while (::IsWindow(m_window)) {
        if (::GetTickCount64() >= deadline)
            return false;
        ::Sleep(50);
    }
    return true;
}

Instance::Answer Instance::Send(const OrvaMessage& message, DWORD timeoutMs, IfHung ifHung) const {
    DWORD_PTR result = 0;
    const UINT flags = ifHung == IfHung::GiveUp ? SMTO_ABORTIFHUNG : SMTO_NORMAL;
    // The argument travels sign-extended, so a negative count arrives as itself in a 32-bit
    // and a 64-bit Tarnwell alike.
    if (::SendMessageTimeoutW(m_window, CommandMessage(), static_cast<WPARAM>(message.code),
                              static_cast<LPARAM>(message.argument), flags, timeoutMs, &result))
        return {Outcome::Answered, static_cast<LRESULT>(result)};
    // SMTO_ABORTIFHUNG fails at once, with the same error as a time-out, on a window that is
    // hung when the message is sent.
    if (ifHung == IfHung::GiveUp && ::IsHungAppWindow(m_window))
        return {Outcome::Hung, 0};
    // A process that ends inside the handler leaves the sender without an answer; give it a
    // moment to be gone before calling the silence a hang.
    return {WaitForEnd(500) ? Outcome::Ended : Outcome::NoAnswer, 0};
}

bool Instance::PostCommand(const OrvaMessage& message) const {
    return ::PostMessageW(m_window, CommandMessage(), static_cast<WPARAM>(message.code),
                          static_cast<LPARAM>(message.argument));
}

bool Instance::PostExit() const {
    return ::PostMessageW(m_window, ExitMessage(), 0, 0);
}

} // namespace ctl
