// Small owners for Windows handles. Each closes exactly once; none is copyable.
#pragma once
#include <windows.h>
#include <utility>

// Traits supplies Type, Invalid(), IsValid() and Close(); the object holds one value and closes
// it, if valid, when it is replaced or destroyed.
template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;
    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : m_value(value) {}
    ~UniqueResource() { Reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    // The source is left holding Invalid(), so only one of the two objects ever closes the handle.
    UniqueResource(UniqueResource&& other) noexcept : m_value(other.Detach()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        // Moving an object into itself leaves it unchanged.
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    [[nodiscard]] Type Get() const noexcept { return m_value; }
    [[nodiscard]] bool IsValid() const noexcept { return Traits::IsValid(m_value); }
    explicit operator bool() const noexcept { return IsValid(); }
    // Gives up ownership: the caller must close the returned value, and the object is left empty.
    [[nodiscard]] Type Detach() noexcept { return std::exchange(m_value, Traits::Invalid()); }
    void Reset(Type value = Traits::Invalid()) noexcept {
        // The new value is stored before the old one is closed, so the member never names a closed
        // handle, and an invalid old value is not closed at all.
        Type old = std::exchange(m_value, value);
        if (Traits::IsValid(old))
            Traits::Close(old);
    }

private:
    Type m_value = Traits::Invalid();
};

struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { ::CloseHandle(h); }
};
// CreateFileW reports failure as INVALID_HANDLE_VALUE, most others as null: both count as empty.
using UniqueHandle = UniqueResource<KernelHandleTraits>;

struct GdiObjectTraits {
    using Type = HGDIOBJ;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    // DeleteObject fails on an object still selected into a device context, so select it out
    // before resetting.
    static void Close(Type h) noexcept { ::DeleteObject(h); }
};
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;

struct MenuTraits {
    using Type = HMENU;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::DestroyMenu(h); }
};
using UniqueMenu = UniqueResource<MenuTraits>;

struct HookTraits {
    using Type = HHOOK;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::UnhookWindowsHookEx(h); }
};
using UniqueHook = UniqueResource<HookTraits>;

struct LocalMemoryTraits {
    using Type = HLOCAL;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::LocalFree(h); }
};
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

struct VirtualMemoryTraits {
    using Type = void*;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type p) noexcept { return p != nullptr; }
    // p must be the base address VirtualAlloc returned, since MEM_RELEASE takes only that address
    // together with a size of 0.
    static void Close(Type p) noexcept { ::VirtualFree(p, 0, MEM_RELEASE); }
};
// Pages from VirtualAlloc, released whole.
using UniqueVirtualMemory = UniqueResource<VirtualMemoryTraits>;
