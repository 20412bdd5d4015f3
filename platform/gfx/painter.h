#pragma once
// Drawing for custom-drawn controls, owner-drawn list cells, tool-bar strips and tray icons:
// colours as the programs write them (RGB(r, g, b)), integer rectangles with exclusive right and
// bottom edges, and a Painter that draws onto a Picture or, inside a paint hook, onto a window.
// Pictures hold pixels in memory; they load from the program's embedded resources or from files
// and can be written as PNG. Built on QPainter and QImage behind the interface.

#include "platform/core/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::gfx {

class DibSection;

// 0x00BBGGRR, the byte order of the programs' colour values.
using Color = std::uint32_t;
constexpr Color RGB(int r, int g, int b) {
    return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(Color c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(Color c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(Color c) { return static_cast<int>((c >> 16) & 0xFF); }

struct Point {
    int x = 0;
    int y = 0;
};

// Right and bottom are outside the rectangle.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    Rect deflated(int dx, int dy) const { return {left + dx, top + dy, right - dx, bottom - dy}; }
    bool operator==(const Rect&) const = default;
};

// Pixels in memory, 32 bits each. An empty picture has no pixels.
class Picture final {
public:
    Picture();
    Picture(int width, int height, Color fill = RGB(255, 255, 255));
    ~Picture();
    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;

    // A picture embedded in the program (platform/resources), by name.
    static platform::Result<Picture> fromResource(std::string_view name);
    // How a drawing takes a size: its view box stretched to fill it, or kept in proportion and
    // centred on transparent pixels.
    enum class Fit { Fill, KeepProportions };
    // The same at a size: a drawing (an SVG file, name ending in ".svg") drawn at that size, any
    // other picture scaled smoothly to it.
    static platform::Result<Picture> fromResource(std::string_view name, int width, int height, Fit fit = Fit::Fill);
    // A drawing in SVG text drawn at the size, on transparent pixels.
    static platform::Result<Picture> fromSvg(std::string_view svg, int width, int height, Fit fit = Fit::Fill);
    // A PNG, JPEG, BMP or GIF file.
    static platform::Result<Picture> fromFile(const std::string& path);
    // Encoded bytes of one of those formats.
    static platform::Result<Picture> fromBytes(const unsigned char* data, std::size_t size);
    // Rows of raw pixels: 24 bits (blue, green, red) or 32 bits (blue, green, red, unused);
    // stride is the byte distance of rows; bottomUp for device-independent bitmaps, whose first
    // row in memory is the picture's last.
    enum class RowOrder { TopDown, BottomUp };
    static platform::Result<Picture> fromPixels(const unsigned char* rows, int width, int height, int stride,
                                                int bitsPerPixel, RowOrder order);
    // A DIB section as it would be displayed: 1, 4 and 8 bits through its colour table, 16 bits
    // as 5-5-5 or by its bit-field masks, 24 and 32 bits.
    static platform::Result<Picture> fromDib(const DibSection& dib);

    bool empty() const;
    int width() const;
    int height() const;
    Color pixel(int x, int y) const;
    // Part of the picture (cut to its bounds).
    Picture copy(const Rect& area) const;
    // The picture scaled smoothly to the size.
    Picture scaled(int width, int height) const;
    platform::Status savePng(const std::string& path) const;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// System colours by the programs' numbers; from the desktop's palette when an application runs,
// else the classic defaults.
enum SysColor : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
    COLOR_BTNTEXT = 18,
    COLOR_BTNHIGHLIGHT = 20,
    COLOR_3DDKSHADOW = 21,
    COLOR_3DLIGHT = 22,
    COLOR_INFOTEXT = 23,
    COLOR_INFOBK = 24,
};
Color GetSysColor(int index);

// Three-dimensional edges: outer and inner borders, raised or sunken.
enum EdgeStyle : int {
    BDR_RAISEDOUTER = 1,
    BDR_SUNKENOUTER = 2,
    BDR_RAISEDINNER = 4,
    BDR_SUNKENINNER = 8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
    EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
};

enum class PenStyle { Solid, Dash, Dot, None };
enum TextFormat : int {
    DT_LEFT = 0,
    DT_CENTER = 1,
    DT_RIGHT = 2,
    DT_VCENTER = 4,
    DT_BOTTOM = 8,
    DT_WORDBREAK = 16,
    DT_SINGLELINE = 32,
    DT_END_ELLIPSIS = 64,
};

// Draws with a pen (lines and outlines), a brush (fills) and a font. A Painter on a Picture
// draws into it until the Painter ends.
class Painter final {
public:
    explicit Painter(Picture& target);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    Painter(Painter&&) noexcept;
    Painter& operator=(Painter&&) = delete;

    void setPen(Color color, int width = 1, PenStyle style = PenStyle::Solid);
    void setBrush(Color color);
    void setNoBrush();
    void setTextColor(Color color);
    void setFont(std::string_view family, int pointSize, bool bold = false);
    void setBold(bool bold);

    void fillRect(const Rect& rect, Color color);
    // Outline with the pen, filled with the brush when one is set.
    void drawRect(const Rect& rect);
    void drawEllipse(const Rect& rect);
    void drawLine(Point from, Point to);
    void drawFocusRect(const Rect& rect);
    // Inverts the colours inside the rectangle (selection marquees).
    void invertRect(const Rect& rect);
    // Draws the borders of an EdgeStyle just inside the rectangle; returns what is left inside.
    Rect drawEdge(const Rect& rect, int edge);
    // 0 (invisible) to 1 (opaque) for what is drawn next (icons blended when selected).
    void setOpacity(double opacity);

    // Text with its top-left corner at (x, y).
    void drawText(int x, int y, std::string_view text);
    // Text placed in the rectangle by TextFormat bits.
    void drawText(const Rect& rect, std::string_view text, int format);
    int textWidth(std::string_view text) const;
    int textHeight() const;
    // The text cut with "..." at its end so that it fits the width.
    std::string elidedText(std::string_view text, int width) const;

    void drawPicture(int x, int y, const Picture& picture);
    // Scales (smoothly) into the rectangle.
    void drawPicture(const Rect& target, const Picture& picture);
    void drawPicture(const Rect& target, const Picture& picture, const Rect& source);
    // Rows of raw pixels (as Picture::fromPixels takes them) or a DIB section drawn straight from
    // their memory, without a copy for 8 (through the colour table), 24 and 32 bits: the source
    // part (pixels counted from the picture's top) goes into the target rectangle, stretched by
    // repeating or dropping pixels (nearest neighbour), as screens show zoomed pictures. False
    // when the rows do not describe a picture.
    bool drawPixels(const Rect& target, const unsigned char* rows, int width, int height, int stride,
                    int bitsPerPixel, Picture::RowOrder order, const Rect& source);
    bool drawDib(const Rect& target, const DibSection& dib, const Rect& source);
    // Outline of dots of one pixel, alternating the two colours (a selection on any picture).
    void drawDottedRect(const Rect& rect, Color dots, Color gaps);

    void setClip(const Rect& rect);
    void clearClip();

    struct Impl;
    explicit Painter(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::gfx
