// Message maps as data: a static table per class, chained to the base class's table.
// A handler is a plain function that casts the window object back to its class, so the
// tables can be constant-initialised and need no macros.
#pragma once
#include <windows.h>
#include <cstddef>

class CWnd;

using MessageHandler = LRESULT (*)(CWnd& self, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;           // the message, or WM_COMMAND for a command entry
    const UINT* registered; // for a registered message: where its id lives (read at dispatch)
    UINT commandId;         // for a command entry: the command id
    MessageHandler handler;
};

struct MessageMap {
    const MessageMap* base;
    const MessageMapEntry* first;
    const MessageMapEntry* last;
};

template <class T, size_t N>
constexpr MessageMap MakeMessageMap(const MessageMap* base, const MessageMapEntry (&entries)[N]) {
    return MessageMap{base, entries, entries + N};
}

namespace message_map_detail {
template <class T, LRESULT (T::*Fn)(WPARAM, LPARAM)>
LRESULT CallMessage(CWnd& self, WPARAM w, LPARAM l) {
    return (static_cast<T&>(self).*Fn)(w, l);
}
template <class T, void (T::*Fn)()>
LRESULT CallCommand(CWnd& self, WPARAM, LPARAM) {
    (static_cast<T&>(self).*Fn)();
    return 0;
}
} // namespace message_map_detail

// An ordinary window message handled by T::Fn(wParam, lParam).
template <class T, LRESULT (T::*Fn)(WPARAM, LPARAM)>
constexpr MessageMapEntry OnMessage(UINT message) {
    return {message, nullptr, 0, &message_map_detail::CallMessage<T, Fn>};
}

// A message registered with RegisterWindowMessageW at run time.
template <class T, LRESULT (T::*Fn)(WPARAM, LPARAM)>
constexpr MessageMapEntry OnRegisteredMessage(const UINT* id) {
    return {0, id, 0, &message_map_detail::CallMessage<T, Fn>};
}

// A WM_COMMAND from a menu, an accelerator or a button with the given id.
template <class T, void (T::*Fn)()>
constexpr MessageMapEntry OnCommand(UINT id) {
    return {WM_COMMAND, nullptr, id, &message_map_detail::CallCommand<T, Fn>};
}

// Finds the first entry of the chain that takes the message, or null.
const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, WPARAM wParam);
