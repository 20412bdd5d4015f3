#pragma once
// The thumbnail view's decisions without windows: the sizes of its cells, where the picture, the
// description and the label go inside one, how a thumbnail is fitted, the label's colour, the
// info tip, how many old thumbnails a full view drops, and where a moved picture goes.

#include "news-scanner/scanner/thumbnail_maker.h"
#include "platform/gfx/painter.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pixhaul {

// The longest info tip shown.
constexpr std::size_t INFO_TIP_MAX = 519;
// The fewest thumbnails the view keeps, whatever the options say.
constexpr int MIN_MAX_THUMBNAILS = 20;
// The longest path a moved picture may get.
constexpr std::size_t MOVE_PATH_MAX = 4095;

// A cell of w x h pixels for the picture with text lines t pixels high.
struct CellMetrics {
    int w = 70;
    int h = 50;
    int t = 13;
    // The item size the list reserves for the picture ((w + w/5) x (h + h/5 + t)).
    platform::gfx::Point imageSize() const { return {w + w / 5, h + h / 5 + t}; }
    // The distance of neighbouring items ((w + w/5 + 4) x (h + h/5 + 2t + 12)).
    platform::gfx::Point spacing() const { return {w + w / 5 + 4, h + h / 5 + 2 * t + 12}; }
};

// The parts of one drawn item.
struct CellParts {
    platform::gfx::Rect cell;        // the framed cell
    platform::gfx::Rect picture;     // the cell less the description line
    platform::gfx::Rect description; // the line of size and depth
    platform::gfx::Rect label;       // the file name's box
};

// The parts of the item whose space (one spacing() box) starts at the item rectangle's corner.
CellParts cellParts(const platform::gfx::Rect& item, const CellMetrics& m);

// Where a thumbnail of tw x th is drawn inside the area: scaled to the cell's w x h (never
// enlarged when narrower than w), rounded to the nearest pixel and centred.
platform::gfx::Rect fitThumbnail(const platform::gfx::Rect& area, int tw, int th, const CellMetrics& m);

// The label's background: the highlight when selected; on screens of more than 15 bits the
// average of the window colour and the format's colour (yellow for a format without one) when
// the file's format is known; otherwise the window colour.
platform::gfx::Color labelBackground(bool selected, int screenBits, bool formatKnown, std::int64_t formatColor,
                                     platform::gfx::Color window, platform::gfx::Color highlight);

// "Filename: ...\nNewsgroup: ...\nSubject: ...\nAuthor: ..." cut to INFO_TIP_MAX characters.
std::string infoTip(const scanner::ThumbnailItem& item);

// How many of the oldest thumbnails go when the view holds count of at most maxThumbnails
// (below MIN_MAX_THUMBNAILS counts as that): a fifth of the maximum once it is passed, else 0.
int thumbnailsToTrim(int count, int maxThumbnails);

// The destination of a moved picture: the folder and the file's title; nothing when the title
// could leave the folder or the path is too long.
std::optional<std::string> moveDestination(const std::string& folder, const std::string& title);

} // namespace pixhaul
