#pragma once
// The state of the modifier keys as programs ask for it at any moment (GetAsyncKeyState), also
// while they wait without handling window events.

namespace platform::ui {

inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12; // Alt

// Bit 0x8000: the key is down now (asked of the window system). Bit 1: the key was pressed since
// the previous query of it (in one of the program's windows, or down now); the query clears it.
// Other keys give 0.
short GetAsyncKeyState(int virtualKey);

} // namespace platform::ui
