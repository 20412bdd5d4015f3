#pragma once
// What windows that size themselves to their contents need of the desktop: the screen's size, the
// work area (the screen less panels and docks), the sizes of window frames and captions
// (GetSystemMetrics, SystemParametersInfo(SPI_GETWORKAREA)), and full-screen, maximised and
// minimised windows. A window manager draws the frames here, so their sizes are the usual ones
// of a decorated window; tests set numbers of their own.

#include "platform/gfx/painter.h"

#include <functional>

namespace platform::ui {

class Form;

enum SystemMetric : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CYCAPTION = 4, SM_CXFRAME = 32, SM_CYFRAME = 33 };

int GetSystemMetrics(int index);
// The primary screen's work area in pixels.
gfx::Rect workArea();

struct SystemMetricsForTesting {
    int screenWidth = 0;
    int screenHeight = 0;
    gfx::Rect workArea;
    int frameWidth = 4;
    int frameHeight = 4;
    int captionHeight = 20;
};
// Makes the calls above answer these numbers; null goes back to the screen's own.
void setSystemMetricsForTesting(const SystemMetricsForTesting* metrics);

// Full screen: the window loses its caption and frame and covers the whole screen; leaving it
// gives the window back its former place and size.
void setFullScreen(Form& form, bool on);
bool isFullScreen(Form& form);
bool isMaximized(Form& form);
bool isMinimized(Form& form);

// Minimised, maximised or neither. Setting a state shows the window in it (a hidden window is
// shown); Normal gives a minimised or maximised window back its normal place and size.
enum class WindowState { Normal, Minimized, Maximized };
void setWindowState(Form& form, WindowState state);
WindowState windowState(Form& form);
// The place the window has, or comes back to, when it is neither minimised nor maximised: left and
// top as Form::Left and Form::Top give them, width and height as Form::Width and Form::Height, in
// pixels.
gfx::Rect normalRect(Form& form);

// Calls the handler with the client area's size each time it changes (minimized tells whether
// the window is minimised then). One handler per window; an empty one removes it.
void setResizeHandler(Form& form, std::function<void(int width, int height, bool minimized)> handler);

} // namespace platform::ui
