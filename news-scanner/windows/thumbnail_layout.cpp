/*
 * Computes the thumbnail view's geometry, label colour, tip text, trim count and move targets in
 * functions without shared state. To draw an item, the view asks cellParts for the rectangles and
 * passes the picture rectangle on to fitThumbnail. Both need the same CellMetrics, since the cell
 * is sized from the w and h that the thumbnail is scaled to.
 */
#include "news-scanner/windows/thumbnail_layout.h"

#include <algorithm>
#include <cmath>

namespace pixhaul {

namespace gfx = platform::gfx;

CellParts cellParts(const gfx::Rect& item, const CellMetrics& m) {
    const gfx::Point image = m.imageSize();
    const gfx::Point space = m.spacing();
    // The picture's place as the list lays it out: centred across the item, two pixels down.
    const int L = item.left;
    const int R = item.left + space.x;
    const int T = item.top + 2;
    const int B = T + image.y;
    CellParts p;
    // With the default metrics and an item at 0, 0 the spacing is 88 wide, so left is 44 - 7 - 35
    // = 2 and right is 86; the cell runs from y = 2 to 75.
    p.cell.left = (L + R) / 2 - m.w / 10 - m.w / 2;
    p.cell.right = p.cell.left + m.w + m.w / 5;
    p.cell.top = T;
    p.cell.bottom = B;
    p.picture = {p.cell.left, T, p.cell.right, B - m.t};
    p.description = {p.cell.left, p.picture.bottom - m.h / 20 - 1, p.cell.right, B};
    const int labelTop = B + 4;
    p.label = {p.cell.left, labelTop, p.cell.right, labelTop + m.t + 4};
    return p;
}

gfx::Rect fitThumbnail(const gfx::Rect& area, int tw, int th, const CellMetrics& m) {
    // Sizes of zero or less would break the divisions below; they yield an empty rectangle at the
    // area's corner.
    if (tw <= 0 || th <= 0) {
        return {area.left, area.top, area.left, area.top};
    }
    // The smaller ratio keeps the proportions: 200 x 100 in a 70 x 50 cell gives min(0.35, 0.5),
    // so 70 x 35.
    double scale = std::min(static_cast<double>(m.w) / tw, static_cast<double>(m.h) / th);
    if (tw < m.w) {
        scale = std::min(scale, 1.0);
    }
    const int dw = static_cast<int>(std::lround(scale * tw));
    const int dh = static_cast<int>(std::lround(scale * th));
    const int left = (area.left + area.right) / 2 - dw / 2;
    const int top = (area.top + area.bottom) / 2 - dh / 2;
    return {left, top, left + dw, top + dh};
}

gfx::Color labelBackground(bool selected, int screenBits, bool formatKnown, std::int64_t formatColor,
                           gfx::Color window, gfx::Color highlight) {
    if (selected) {
        return highlight;
    }
    if (screenBits <= 15 || !formatKnown) {
        return window;
    }
    const gfx::Color tint = formatColor < 0 ? gfx::RGB(255, 255, 0) : static_cast<gfx::Color>(formatColor);
    // Each channel is averaged in whole numbers: a white window with the yellow tint gives 255,
    // 255, 127.
    return gfx::RGB((gfx::GetRValue(window) + gfx::GetRValue(tint)) / 2,
                    (gfx::GetGValue(window) + gfx::GetGValue(tint)) / 2,
                    (gfx::GetBValue(window) + gfx::GetBValue(tint)) / 2);
}

std::string infoTip(const scanner::ThumbnailItem& item) {
    std::string tip = "Filename: " + item.title + "\nNewsgroup: " + item.newsgroup + "\nSubject: " + item.subject +
                      "\nAuthor: " + item.author;
    if (tip.size() > INFO_TIP_MAX) {
        tip.resize(INFO_TIP_MAX);
        // Never end inside a UTF-8 sequence.
        while (!tip.empty() && (static_cast<unsigned char>(tip.back()) & 0xC0) == 0x80) {
            tip.pop_back();
        }
        // A lead byte without its continuation bytes would be invalid, so it goes too; a
        // multi-byte character that ended exactly at the limit is given up as well.
        if (!tip.empty() && (static_cast<unsigned char>(tip.back()) & 0x80) != 0) {
            tip.pop_back();
        }
    }
    return tip;
}

int thumbnailsToTrim(int count, int maxThumbnails) {
    const int max = std::max(maxThumbnails, MIN_MAX_THUMBNAILS);
    // A maximum of 100 drops 20 once the count reaches 101; a maximum of 5 is raised to 20 and
    // drops 4 at 21.
    const int n = max / 5;
    return count > max && n > 0 ? n : 0;
}

std::optional<std::string> moveDestination(const std::string& folder, const std::string& title) {
    if (folder.empty() || title.empty() || title == "." || title == ".." || title.find('/') != std::string::npos) {
        return std::nullopt;
    }
    std::string path = folder;
    // Trailing slashes go but the root stays: "/pics//" and "a.jpg" give "/pics/a.jpg", and "/"
    // gives "/a.jpg".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    path += (path == "/" ? "" : "/") + title;
    if (path.size() > MOVE_PATH_MAX) {
        return std::nullopt;
    }
    return path;
}

} // namespace pixhaul
