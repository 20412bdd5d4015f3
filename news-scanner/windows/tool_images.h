#pragma once
// The scanner's pictures: the group icons of the newsgroup lists, the program's mark (a receiving
// dish) and its four animation frames, the tool bar's images, the splash picture, the thumbnail
// view's file icons and the About box's pictures. The drawings are embedded (pictures/*.svg).

#include "platform/gfx/painter.h"

#include <vector>

namespace pixhaul {

// 0 a group, 1 a subscribed group, 2 a new group (16 x 16).
platform::gfx::Picture groupIcon(int kind);
// The program's icon.
platform::gfx::Picture programIcon(int size = 16);
// Frame 0..3 of the scanning animation (the tray and the update dialog).
platform::gfx::Picture animationFrame(int frame, int size = 16);
// The tool bar's images, 16 x 16 each, in order: Update, Start, Stop, Move, Preview, Delete,
// Options, Help.
std::vector<platform::gfx::Picture> toolBarImages();
platform::gfx::Picture splashPicture();
// A document of no known picture kind, and one whose picture could not be decoded.
platform::gfx::Picture fileIcon(int size);
platform::gfx::Picture damagedIcon(int size);
// The About box's picture on the left, and frame 0..3 of its 80 x 60 animation.
platform::gfx::Picture aboutBitmap();
platform::gfx::Picture aboutAnimationFrame(int frame);

} // namespace pixhaul
