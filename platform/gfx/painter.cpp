/*
 * Carries out the programs' GDI-like drawing with Qt. The ways to load a picture end in a QImage
 * that pictureFrom puts into a Picture. A Painter works through one QPainter pointer, which leads
 * either to a QPainter it owns on a Picture's image or to one lent by painterOn. Methods that need
 * special settings save and restore the QPainter, so the pen, brush and font set before stay in
 * force. For DIBs, drawDib wraps the rows without copying where Qt knows the format and otherwise
 * converts them with Picture::fromDib.
 */
#include "platform/gfx/painter.h"

#include "platform/core/error_codes.h"
#include "platform/gfx/dib_section.h"
#include "platform/gfx/painter_bridge.h"
#include "platform/resources/resources.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>
#include <QSvgRenderer>
#include <algorithm>
#include <map>
#include <optional>

namespace platform::gfx {

namespace {

QColor toQColor(Color c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
Color fromQColor(QColor c) { return RGB(c.red(), c.green(), c.blue()); }
// Rect's right and bottom are exclusive, so its width and height are passed rather than its
// corners.
QRect toQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
// The length is passed because a string_view need not end in a zero byte.
QString toQ(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

Qt::PenStyle toQPen(PenStyle style) {
    switch (style) {
    case PenStyle::Dash: return Qt::DashLine;
    case PenStyle::Dot: return Qt::DotLine;
    case PenStyle::None: return Qt::NoPen;
    case PenStyle::Solid: break;
    }
    return Qt::SolidLine;
}

int toQAlignment(int format) {
    int flags = 0;
    // Centre wins over right, and left is what remains when neither is set; the next line treats
    // the vertical flags alike.
    flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    if (format & DT_WORDBREAK) {
        flags |= Qt::TextWordWrap;
    }
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
    }
    return flags;
}

} // namespace

Color GetSysColor(int index) {
    struct Entry {
        Color classic;
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
    };
    // Built at the first call and then kept. Each colour has a fixed classic value and a place in
    // the Qt palette; grey text is the one taken from the disabled group.
    static const std::map<int, Entry> colours = {
        {COLOR_WINDOW, {RGB(255, 255, 255), QPalette::Active, QPalette::Base}},
        {COLOR_WINDOWTEXT, {RGB(0, 0, 0), QPalette::Active, QPalette::Text}},
        {COLOR_HIGHLIGHT, {RGB(0, 0, 128), QPalette::Active, QPalette::Highlight}},
        {COLOR_HIGHLIGHTTEXT, {RGB(255, 255, 255), QPalette::Active, QPalette::HighlightedText}},
        {COLOR_BTNFACE, {RGB(192, 192, 192), QPalette::Active, QPalette::Button}},
        {COLOR_BTNSHADOW, {RGB(128, 128, 128), QPalette::Active, QPalette::Mid}},
        {COLOR_GRAYTEXT, {RGB(128, 128, 128), QPalette::Disabled, QPalette::Text}},
        {COLOR_BTNTEXT, {RGB(0, 0, 0), QPalette::Active, QPalette::ButtonText}},
        {COLOR_BTNHIGHLIGHT, {RGB(255, 255, 255), QPalette::Active, QPalette::Light}},
        {COLOR_3DDKSHADOW, {RGB(0, 0, 0), QPalette::Active, QPalette::Shadow}},
        {COLOR_3DLIGHT, {RGB(223, 223, 223), QPalette::Active, QPalette::Midlight}},
        {COLOR_INFOTEXT, {RGB(0, 0, 0), QPalette::Active, QPalette::ToolTipText}},
        {COLOR_INFOBK, {RGB(255, 255, 225), QPalette::Active, QPalette::ToolTipBase}},
    };
    auto it = colours.find(index);
    if (it == colours.end()) {
        // An index not in the table gives black.
        return RGB(0, 0, 0);
    }
    // Without an application there is no desktop palette to follow, so programs and tests without
    // a display get the classic colours.
    if (!qGuiApp) {
        return it->second.classic;
    }
    return fromQColor(QGuiApplication::palette().color(it->second.group, it->second.role));
}

// ---- Picture ----

Picture::Picture() : m_impl(std::make_unique<Impl>()) {}
Picture::Picture(int width, int height, Color fill) : m_impl(std::make_unique<Impl>()) {
    // Negative sizes become 0, and a side of 0 gives a null image, which empty() reports.
    m_impl->image = QImage(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32_Premultiplied);
    m_impl->image.fill(toQColor(fill));
}
Picture::~Picture() = default;
// QImage shares its pixels between copies until one is changed, so this is cheap and the two
// pictures stay independent.
Picture::Picture(const Picture& other) : m_impl(std::make_unique<Impl>(*other.m_impl)) {}
Picture& Picture::operator=(const Picture& other) {
    *m_impl = *other.m_impl;
    return *this;
}
// The source is left with the new, empty Impl and not a null pointer, so its methods can still be
// called.
Picture::Picture(Picture&& other) noexcept : m_impl(std::make_unique<Impl>()) { std::swap(m_impl, other.m_impl); }
Picture& Picture::operator=(Picture&& other) noexcept {
    // The source receives this picture's old image, and both keep a valid Impl.
    std::swap(m_impl, other.m_impl);
    return *this;
}

Picture pictureFrom(QImage image) {
    Picture picture;
    picture.impl().image = std::move(image);
    return picture;
}

platform::Result<Picture> Picture::fromBytes(const unsigned char* data, std::size_t size) {
    QImage image;
    // The size is tested before it is narrowed to int; a larger one would turn negative or wrap.
    if (size > static_cast<std::size_t>(INT32_MAX) || !image.loadFromData(data, static_cast<int>(size))) {
        return platform::makeError(1, "The picture data cannot be read.");
    }
    return pictureFrom(std::move(image));
}

platform::Result<Picture> Picture::fromResource(std::string_view name) {
    auto bytes = platform::resources::picture(name);
    if (!bytes) {
        return bytes.error();
    }
    auto made = fromBytes(bytes->data(), bytes->size());
    if (!made) {
        // Replaces the error of fromBytes, which cannot know the name of the picture.
        return platform::makeError(1, "The picture \"" + std::string(name) + "\" cannot be read.");
    }
    return made;
}

platform::Result<Picture> Picture::fromResource(std::string_view name, int width, int height, Fit fit) {
    if (width <= 0 || height <= 0) {
        return platform::makeError(1, "The picture \"" + std::string(name) + "\" cannot be drawn at that size.");
    }
    // Looks at the last four characters in any case, so "Icon.SVG" counts. Such a drawing is
    // rendered at the wanted size, which stays sharp, while other pictures are loaded and then
    // resampled.
    if (name.size() > 4 && QString::fromUtf8(name.substr(name.size() - 4)).toLower() == QStringLiteral(".svg")) {
        auto bytes = platform::resources::picture(name);
        if (!bytes) {
            return bytes.error();
        }
        auto drawn =
            fromSvg(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), width, height, fit);
        if (!drawn) {
            return platform::makeError(1, "The picture \"" + std::string(name) + "\" cannot be read.");
        }
        return drawn;
    }
    auto loaded = fromResource(name);
    if (!loaded) {
        return loaded;
    }
    // A picture that has the right size already is returned without resampling, which would cost
    // time for nothing.
    if (loaded->width() == width && loaded->height() == height) {
        return loaded;
    }
    if (fit == Fit::Fill) {
        return loaded->scaled(width, height);
    }
    // The result has exactly the wanted size, with the picture centred and the rest transparent. A
    // 100 × 50 picture in 64 × 64 becomes 64 × 32 and starts at y = 16.
    QImage shown(width, height, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    const QImage scaled = imageOf(*loaded).scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&shown);
    painter.drawImage((width - scaled.width()) / 2, (height - scaled.height()) / 2, scaled);
    // Painting must end before the image is moved away below.
    painter.end();
    return pictureFrom(std::move(shown));
}

platform::Result<Picture> Picture::fromSvg(std::string_view svg, int width, int height, Fit fit) {
    if (width <= 0 || height <= 0 || svg.size() > static_cast<std::size_t>(INT32_MAX)) {
        return platform::makeError(1, "The drawing cannot be drawn at that size.");
    }
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!renderer.isValid()) {
        return platform::makeError(1, "The drawing cannot be read.");
    }
    QRectF area(0, 0, width, height);
    if (fit == Fit::KeepProportions) {
        // The view box gives the drawing's proportions; without one its default size does. If both
        // are empty, the drawing fills the whole area.
        const QSizeF own = renderer.viewBoxF().size().isEmpty() ? QSizeF(renderer.defaultSize()) : renderer.viewBoxF().size();
        if (!own.isEmpty()) {
            // A 20 × 10 view box in 32 × 32 becomes 32 × 16 with its top at 8.
            const QSizeF fitted = own.scaled(width, height, Qt::KeepAspectRatio);
            area = QRectF((width - fitted.width()) / 2, (height - fitted.height()) / 2, fitted.width(), fitted.height());
        }
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the drawing may leave some uncovered.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is moved into the result.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, area);
    }
    return pictureFrom(std::move(image));
}

platform::Result<Picture> Picture::fromFile(const std::string& path) {
    QImage image;
    if (!image.load(QString::fromStdString(path))) {
        return platform::makeError(2, "The picture file " + path + " cannot be read.");
    }
    return pictureFrom(std::move(image));
}

platform::Result<Picture> Picture::fromPixels(const unsigned char* rows, int width, int height, int stride,
                                              int bitsPerPixel, RowOrder order) {
    // A stride shorter than a row would make the loop read into the next one. A longer stride is
    // fine, as rows are often padded.
    if (!rows || width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        stride < width * (bitsPerPixel / 8)) {
        return platform::makeError(1, "The pixel rows do not describe a picture.");
    }
    QImage image(width, height, QImage::Format_RGB32);
    const int step = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        const int sourceRow = order == RowOrder::BottomUp ? height - 1 - y : y;
        // Widened before multiplying, so the offset of a late row does not overflow an int.
        const unsigned char* source = rows + static_cast<std::ptrdiff_t>(sourceRow) * stride;
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = source + x * step;
            // The bytes lie as blue, green, red. The fourth byte of a 32-bit pixel is ignored, and
            // qRgb makes the pixel opaque.
            target[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    return pictureFrom(std::move(image));
}

namespace {

// One colour channel of a bit-field pixel, scaled to 0..255.
int channel(std::uint32_t value, std::uint32_t mask) {
    // Also keeps the loop below from running without end, since a mask of 0 has no set bit to stop
    // at.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    // The largest value the channel can hold: mask 0x07E0 has shift 5, which gives 63.
    const std::uint32_t max = mask >> shift;
    // Half of max is added to round to nearest. With max 63, a channel value of 32 gives (8160 +
    // 31) / 63 = 130. The product is taken in 64 bits because a wide mask times 255 overflows 32.
    return static_cast<int>((static_cast<std::uint64_t>((value & mask) >> shift) * 255 + max / 2) / max);
}

} // namespace

platform::Result<Picture> Picture::fromDib(const DibSection& dib) {
    const BITMAPINFOHEADER& header = dib.header();
    if (dib.empty()) {
        return platform::makeError(ERROR_INVALID_PARAMETER, "The bitmap has no pixels.");
    }
    if (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) {
        return platform::makeError(ERROR_INVALID_PARAMETER, "Compressed bitmaps cannot be shown.");
    }
    const int width = dib.width();
    const int height = dib.height();
    const int bits = dib.bitCount();
    const std::vector<RGBQUAD>& table = dib.colorTable();
    const bool fields = header.biCompression == BI_BITFIELDS;
    const std::uint32_t* masks = dib.masks();
    // 16 bits without masks are 5-5-5; 32 bits without masks are blue, green, red, unused.
    const std::uint32_t mask16[3] = {0x7C00, 0x03E0, 0x001F};
    const std::uint32_t mask32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    // Only the 16-bit and 32-bit cases below read the masks; for other depths the choice has no
    // effect.
    const std::uint32_t* m = fields ? masks : bits == 16 ? mask16 : mask32;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // scanLine counts from the top in both row orders, so the image comes out top-down without
        // a flip here.
        const std::uint8_t* row = dib.scanLine(y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            case 1:
            case 4:
            case 8: {
                const int perByte = 8 / bits;
                // The leftmost pixel is in the highest bits. At 4 bits, x = 0 shifts by 4 and x =
                // 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
                const int shift = 8 - bits * (x % perByte + 1);
                const std::size_t index = (row[x / perByte] >> shift) & ((1u << bits) - 1);
                // The table may be shorter than the depth allows, when the header states fewer
                // colours; an index beyond it shows black.
                const RGBQUAD c = index < table.size() ? table[index] : RGBQUAD{};
                out[x] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
                break;
            }
            case 16: {
                // The low byte comes first, whatever the byte order of the machine.
                const std::uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                out[x] = qRgb(channel(v, m[0]), channel(v, m[1]), channel(v, m[2]));
                break;
            }
            case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            case 32: {
                const std::uint8_t* p = row + 4 * x;
                // The top byte is widened first, because 255 shifted left by 24 does not fit a
                // signed int.
                const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
                out[x] = qRgb(channel(v, m[0]), channel(v, m[1]), channel(v, m[2]));
                break;
            }
            default: return platform::makeError(ERROR_INVALID_PARAMETER, "The bitmap's depth cannot be shown.");
            }
        }
    }
    return pictureFrom(std::move(image));
}

bool Picture::empty() const { return m_impl->image.isNull(); }
int Picture::width() const { return m_impl->image.width(); }
int Picture::height() const { return m_impl->image.height(); }
Color Picture::pixel(int x, int y) const {
    if (!m_impl->image.valid(x, y)) {
        // The value for a point outside is the same as for black, so callers that must tell them
        // apart check the range themselves.
        return 0;
    }
    return fromQColor(m_impl->image.pixelColor(x, y));
}
Picture Picture::copy(const Rect& area) const {
    // An area that sticks out partly is cut to the picture, so the copy can be smaller than asked;
    // QImage would otherwise pad it.
    return pictureFrom(m_impl->image.copy(toQRect(area).intersected(m_impl->image.rect())));
}
Picture Picture::scaled(int width, int height) const {
    // Nothing to scale or no room for it gives an empty picture and no error, which fromResource
    // avoids by checking the size first.
    if (empty() || width <= 0 || height <= 0) {
        return Picture();
    }
    return pictureFrom(m_impl->image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}
platform::Status Picture::savePng(const std::string& path) const {
    // The format is named, so the file is a PNG whatever its extension.
    if (empty() || !m_impl->image.save(QString::fromStdString(path), "PNG")) {
        return platform::makeError(2, "The picture could not be written to " + path + ".");
    }
    return {};
}

// ---- Painter ----

struct Painter::Impl {
    // Holds a value only when painting on a Picture; a lent QPainter leaves it empty and is not
    // ended with this object.
    std::optional<QPainter> owned;
    // Points into `owned` or to the lent QPainter; the drawing methods use this pointer and need
    // not know which.
    QPainter* painter = nullptr;
    // Kept apart because Qt draws text with the pen, while here text and outlines have separate
    // colours.
    QColor textColor = Qt::black;
    QPen pen{Qt::black};
};

Painter::Painter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The Impl stays where it is on the heap, so the pointer into `owned` remains valid after a move.
Painter::Painter(Painter&&) noexcept = default;

Painter::Painter(Picture& target) : m_impl(std::make_unique<Impl>()) {
    QImage& image = target.impl().image;
    // A loaded file can have a format QPainter cannot paint on, such as one with a colour table.
    // The target itself is converted, and this happens before the QPainter is attached, since it
    // must work on the final pixels.
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // The QPainter keeps the address of the image, so the picture must live longer than this
    // Painter.
    m_impl->owned.emplace(&image);
    m_impl->painter = &*m_impl->owned;
}

Painter::~Painter() = default;

Painter painterOn(QPainter& painter) {
    auto impl = std::make_unique<Painter::Impl>();
    // Only borrowed: the caller's QPainter must outlive the result, and settings made through it
    // remain on that QPainter.
    impl->painter = &painter;
    impl->pen = painter.pen();
    return Painter(std::move(impl));
}

void Painter::setPen(Color color, int width, PenStyle style) {
    m_impl->pen = QPen(toQColor(color), width, toQPen(style));
    m_impl->painter->setPen(m_impl->pen);
}
void Painter::setBrush(Color color) { m_impl->painter->setBrush(toQColor(color)); }
void Painter::setNoBrush() { m_impl->painter->setBrush(Qt::NoBrush); }
void Painter::setTextColor(Color color) { m_impl->textColor = toQColor(color); }
void Painter::setFont(std::string_view family, int pointSize, bool bold) {
    // For QFont a size of -1 means the default size. The font is built anew, so nothing of the
    // earlier one remains, whereas setBold changes the weight alone.
    QFont font(toQ(family), pointSize > 0 ? pointSize : -1);
    font.setBold(bold);
    m_impl->painter->setFont(font);
}
void Painter::setBold(bool bold) {
    QFont font = m_impl->painter->font();
    font.setBold(bold);
    m_impl->painter->setFont(font);
}

void Painter::fillRect(const Rect& rect, Color color) { m_impl->painter->fillRect(toQRect(rect), toQColor(color)); }
// QPainter outlines include the right and bottom line; the rectangle's own edges are exclusive.
void Painter::drawRect(const Rect& rect) { m_impl->painter->drawRect(toQRect(rect).adjusted(0, 0, -1, -1)); }
// Drawn one pixel smaller for the same reason as drawRect, so both stay inside the exclusive
// edges.
void Painter::drawEllipse(const Rect& rect) { m_impl->painter->drawEllipse(toQRect(rect).adjusted(0, 0, -1, -1)); }
// A 1-pixel line includes its last point, unlike GDI's LineTo.
void Painter::drawLine(Point from, Point to) { m_impl->painter->drawLine(from.x, from.y, to.x, to.y); }
void Painter::drawFocusRect(const Rect& rect) {
    QPainter& p = *m_impl->painter;
    // The dotted pen and the empty brush apply to this rectangle only.
    p.save();
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(toQRect(rect).adjusted(0, 0, -1, -1));
    p.restore();
}
void Painter::invertRect(const Rect& rect) {
    QPainter& p = *m_impl->painter;
    p.save();
    // XOR with white flips each colour bit, so inverting the same rectangle twice brings the old
    // pixels back.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(toQRect(rect), Qt::white);
    p.restore();
}

Rect Painter::drawEdge(const Rect& rect, int edge) {
    QPainter& p = *m_impl->painter;
    Rect inside = rect;
    // One ring per border: light top-left and dark bottom-right when raised, the reverse sunken.
    auto ring = [&](Color topLeft, Color bottomRight) {
        // Two opposite lines need two pixels. A smaller rectangle gets no ring and is passed on
        // unchanged.
        if (inside.width() < 2 || inside.height() < 2) {
            return;
        }
        p.fillRect(QRect(inside.left, inside.top, inside.width(), 1), toQColor(topLeft));
        p.fillRect(QRect(inside.left, inside.top, 1, inside.height()), toQColor(topLeft));
        // Drawn after the light lines, so the bottom-right colour takes the two corners that both
        // share.
        p.fillRect(QRect(inside.left, inside.bottom - 1, inside.width(), 1), toQColor(bottomRight));
        p.fillRect(QRect(inside.right - 1, inside.top, 1, inside.height()), toQColor(bottomRight));
        // The next ring goes inside this one. A 10 × 10 rectangle with an outer and an inner
        // border leaves 6 × 6 for the caller.
        inside = inside.deflated(1, 1);
    };
    // Raised wins if both outer flags are set; the inner pair below is decided in the same way and
    // on its own.
    if (edge & BDR_RAISEDOUTER) {
        ring(GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
    } else if (edge & BDR_SUNKENOUTER) {
        ring(GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    }
    if (edge & BDR_RAISEDINNER) {
        ring(GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
    } else if (edge & BDR_SUNKENINNER) {
        ring(GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
    }
    return inside;
}

// Values outside 0 to 1 are clamped. The opacity applies to all later drawing until it is set
// again.
void Painter::setOpacity(double opacity) { m_impl->painter->setOpacity(std::clamp(opacity, 0.0, 1.0)); }

void Painter::drawText(int x, int y, std::string_view text) {
    QPainter& p = *m_impl->painter;
    p.save();
    p.setPen(m_impl->textColor);
    // Qt places text by its baseline, while y is the top of the line, so the ascent is added.
    p.drawText(QPoint(x, y + p.fontMetrics().ascent()), toQ(text));
    p.restore();
}
void Painter::drawText(const Rect& rect, std::string_view text, int format) {
    QPainter& p = *m_impl->painter;
    QString shown = toQ(text);
    // Qt's drawing flags do not shorten text, so it is cut to the width of the rectangle
    // beforehand, with the current font.
    if (format & DT_END_ELLIPSIS) {
        shown = p.fontMetrics().elidedText(shown, Qt::ElideRight, rect.width());
    }
    p.save();
    p.setPen(m_impl->textColor);
    p.drawText(toQRect(rect), toQAlignment(format), shown);
    p.restore();
}
int Painter::textWidth(std::string_view text) const { return m_impl->painter->fontMetrics().horizontalAdvance(toQ(text)); }
int Painter::textHeight() const { return m_impl->painter->fontMetrics().height(); }
std::string Painter::elidedText(std::string_view text, int width) const {
    return m_impl->painter->fontMetrics().elidedText(toQ(text), Qt::ElideRight, width).toStdString();
}

void Painter::drawPicture(int x, int y, const Picture& picture) { m_impl->painter->drawImage(QPoint(x, y), imageOf(picture)); }
void Painter::drawPicture(const Rect& target, const Picture& picture) {
    m_impl->painter->save();
    // Smooths the scaling for this call only; the overload with a source rectangle leaves the
    // painter's own setting as it is.
    m_impl->painter->setRenderHint(QPainter::SmoothPixmapTransform);
    m_impl->painter->drawImage(toQRect(target), imageOf(picture));
    m_impl->painter->restore();
}
void Painter::drawPicture(const Rect& target, const Picture& picture, const Rect& source) {
    m_impl->painter->drawImage(toQRect(target), imageOf(picture), toQRect(source));
}

namespace {

// Draws an image that wraps the caller's rows; bottom-up rows are drawn mirrored into place.
void drawWrapped(QPainter& p, const Rect& target, const QImage& image, const Rect& source, bool bottomUp) {
    p.save();
    // Turned off even if a lent painter has it on, so scaled pixels keep their exact colours.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    QRect from = toQRect(source);
    if (bottomUp) {
        // Moves the source to where its rows lie in memory. In a picture 10 high, rows 2 to 4 from
        // the top are stored as rows 5 to 7, and 10 - 5 gives the new top, 5.
        from.moveTop(image.height() - source.bottom);
        // Together with the scale this maps y to top + bottom - y, which mirrors the target onto
        // itself: from 20 to 50, edge 20 goes to 50 and back.
        p.translate(0, target.top + target.bottom);
        p.scale(1, -1);
    }
    p.drawImage(toQRect(target), image, from);
    p.restore();
}

bool sourceInside(const Rect& source, int width, int height) {
    // Right and bottom are exclusive, so they may equal the width and height.
    return !source.empty() && source.left >= 0 && source.top >= 0 && source.right <= width && source.bottom <= height;
}

} // namespace

bool Painter::drawPixels(const Rect& target, const unsigned char* rows, int width, int height, int stride,
                         int bitsPerPixel, Picture::RowOrder order, const Rect& source) {
    // False means that the arguments are unusable and nothing was drawn. The source must lie
    // wholly inside the picture and is not clipped.
    if (!rows || width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        stride < width * (bitsPerPixel / 8) || !sourceInside(source, width, height)) {
        return false;
    }
    // Tested after the arguments, so bad rows are reported even when there is nothing to paint.
    if (target.empty()) {
        return true;
    }
    // The image only borrows the rows for this call; nothing writes through it.
    const QImage image(rows, width, height, stride, bitsPerPixel == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    drawWrapped(*m_impl->painter, target, image, source, order == Picture::RowOrder::BottomUp);
    return true;
}

bool Painter::drawDib(const Rect& target, const DibSection& dib, const Rect& source) {
    const BITMAPINFOHEADER& header = dib.header();
    if (dib.empty() || !sourceInside(source, dib.width(), dib.height())) {
        return false;
    }
    // With bit-field masks the channels can lie anywhere, so only plain rows can be handed to Qt
    // as they are.
    const bool plain = header.biCompression == BI_RGB;
    const auto order = dib.bottomUp() ? Picture::RowOrder::BottomUp : Picture::RowOrder::TopDown;
    const int stride = static_cast<int>(dib.stride());
    if (plain && (dib.bitCount() == 24 || dib.bitCount() == 32)) {
        return drawPixels(target, dib.bits(), dib.width(), dib.height(), stride, dib.bitCount(), order, source);
    }
    if (target.empty()) {
        return true;
    }
    if (plain && dib.bitCount() == 8) {
        // A non-const buffer keeps QImage from copying the rows when the colour table is set.
        QImage image(const_cast<std::uint8_t*>(dib.bits()), dib.width(), dib.height(), stride, QImage::Format_Indexed8);
        // All 256 entries are filled, so an index beyond the section's table shows black, as it
        // does in fromDib.
        QList<QRgb> colours(256, qRgb(0, 0, 0));
        const std::vector<RGBQUAD>& table = dib.colorTable();
        for (std::size_t i = 0; i < table.size() && i < 256; ++i) {
            colours[static_cast<qsizetype>(i)] = qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        }
        image.setColorTable(colours);
        // The image points at the section's own rows, so they must stay unchanged until this call
        // has drawn them.
        drawWrapped(*m_impl->painter, target, image, source, dib.bottomUp());
        return true;
    }
    // Other depths (1, 4 and 16 bits, bit fields) are converted as the screen shows them.
    auto picture = Picture::fromDib(dib);
    if (!picture) {
        return false;
    }
    // fromDib has already put the top row first, so no mirroring is wanted here even for a
    // bottom-up section.
    drawWrapped(*m_impl->painter, target, imageOf(picture.value()), source, false);
    return true;
}

void Painter::drawDottedRect(const Rect& rect, Color dots, Color gaps) {
    // An empty rectangle would get a negative size from the adjustment below.
    if (rect.empty()) {
        return;
    }
    QPainter& p = *m_impl->painter;
    p.save();
    // Smoothing would blend dots and gaps into one mixed colour.
    p.setRenderHint(QPainter::Antialiasing, false);
    // In opaque mode Qt fills the gaps of a dashed line with the background colour, so one pass
    // paints both colours.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(toQColor(gaps));
    QPen pen(toQColor(dots), 1, Qt::CustomDashLine);
    // Lengths count in pen widths, so with width 1 this is one pixel on and one off.
    pen.setDashPattern({1, 1});
    // Other cap styles lengthen each dash at both ends and would close the one-pixel gaps.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(toQRect(rect).adjusted(0, 0, -1, -1));
    p.restore();
}

// Replaces the earlier clip and does not narrow it.
void Painter::setClip(const Rect& rect) { m_impl->painter->setClipRect(toQRect(rect)); }
// Turns clipping off altogether, which on a lent QPainter includes a clip its owner had set.
void Painter::clearClip() { m_impl->painter->setClipping(false); }

} // namespace platform::gfx
