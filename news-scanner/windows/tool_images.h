#pragma once
// The scanner's pictures, drawn in code: the group icons of the newsgroup lists, the program icon
// and its four tray animation frames, the tool-bar strip and the splash picture.

#include "platform/gfx/painter.h"

namespace pixhaul {

// 0 a group, 1 a subscribed group, 2 a new group (16 x 16).
platform::gfx::Picture groupIcon(int kind);
// The program's icon.
platform::gfx::Picture programIcon(int size = 16);
// Frame 0..3 of the scanning animation (the tray and the update dialog).
platform::gfx::Picture animationFrame(int frame, int size = 16);
// Images for the tool bar, 16 x 16 each, side by side: Update, Start, Stop, Move, Preview,
// Delete, Options, Help.
platform::gfx::Picture toolBarStrip();
platform::gfx::Picture splashPicture();

} // namespace pixhaul
