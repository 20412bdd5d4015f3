/*
 * Translates between classic clipboard blocks and the MIME data of Qt's clipboard. For writing,
 * OpenClipboard starts a pending state, SetClipboardData parses each block into a picture, a list
 * of addresses or a text kept there, and CloseClipboard hands what was kept to Qt as one
 * QMimeData. Reading goes past the pending state: GetClipboardData builds a block from what Qt's
 * clipboard holds at that moment, whether or not an opening is in progress. The pending state is a
 * single static object, so one opening counts for the whole program.
 */
#include "platform/ui/clipboard.h"

#include "platform/gfx/dib_section.h"
#include "platform/gfx/painter_bridge.h"
#include "platform/ui/application.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <QUrl>

#include <cstring>
#include <memory>
#include <optional>

namespace platform::ui {

namespace {

constexpr const char* GNOME_COPIED_FILES = "x-special/gnome-copied-files";

// What an open clipboard keeps until it is closed.
struct PendingClipboard {
    bool open = false;
    // Tells closing after EmptyClipboard from closing with nothing done: the second leaves the
    // desktop's clipboard alone.
    bool emptied = false;
    // One slot for each kind: a second block of the same kind replaces the first, and a picture or
    // file block that fails to parse empties its slot.
    std::optional<QImage> picture;
    std::optional<QList<QUrl>> files;
    std::optional<QString> text;
};

PendingClipboard& pending() {
    static PendingClipboard state;
    return state;
}

// Copies the bytes instead of casting the pointer, since the offset need not be aligned for T. The
// caller must have checked that offset + sizeof(T) lies inside the block.
template <typename T> T readAt(const std::vector<std::uint8_t>& block, std::size_t offset) {
    T value;
    std::memcpy(&value, block.data() + offset, sizeof(T));
    return value;
}

// A packed DIB (header, masks or colour table, rows) as the picture it shows; none when the block
// does not hold what its header says.
std::optional<QImage> imageOfPackedDib(const std::vector<std::uint8_t>& block) {
    using namespace platform::gfx;
    if (block.size() < sizeof(BITMAPINFOHEADER)) {
        return std::nullopt;
    }
    const auto header = readAt<BITMAPINFOHEADER>(block, 0);
    // Headers larger than the plain one pass too, but only their leading BITMAPINFOHEADER part is
    // read. Keeping biSize within the block means that the offset below cannot start past its end.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > block.size() || !checkDibHeader(header)) {
        return std::nullopt;
    }
    if (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) {
        return std::nullopt;
    }
    std::size_t offset = header.biSize;
    std::uint32_t masks[3] = {0, 0, 0};
    if (header.biCompression == BI_BITFIELDS) {
        // The three masks follow a plain header and sit inside the larger ones.
        const std::size_t at = header.biSize == sizeof(BITMAPINFOHEADER) ? offset : sizeof(BITMAPINFOHEADER);
        if (at + sizeof(masks) > block.size()) {
            return std::nullopt;
        }
        std::memcpy(masks, block.data() + at, sizeof(masks));
        // Only after a plain header do the masks take room of their own: the rows then start at 40
        // + 12 = 52. In a larger header they are already counted in biSize.
        if (header.biSize == sizeof(BITMAPINFOHEADER)) {
            offset += sizeof(masks);
        }
    }
    const int colorCount = header.biCompression == BI_BITFIELDS ? 0 : dibColorCount(header);
    const std::size_t tableBytes = static_cast<std::size_t>(colorCount) * sizeof(RGBQUAD);
    if (offset + tableBytes > block.size()) {
        return std::nullopt;
    }
    std::vector<RGBQUAD> colors(static_cast<std::size_t>(colorCount));
    if (tableBytes > 0) {
        std::memcpy(colors.data(), block.data() + offset, tableBytes);
    }
    offset += tableBytes;
    auto section = DibSection::create(header, colors.data(), colorCount,
                                      header.biCompression == BI_BITFIELDS ? masks : nullptr);
    // The table check above keeps offset within the block, so the subtraction cannot wrap. Bytes
    // left over after the rows are ignored; a missing one refuses the picture.
    if (!section || block.size() - offset < section.value().bitsSize()) {
        return std::nullopt;
    }
    DibSection& dib = section.value();
    std::memcpy(dib.bits(), block.data() + offset, dib.bitsSize());
    auto picture = Picture::fromDib(dib);
    if (!picture) {
        return std::nullopt;
    }
    return imageOf(picture.value());
}

// The absolute file names of a narrow DROPFILES block; none when it is malformed.
std::optional<QList<QUrl>> filesOfDropBlock(const std::vector<std::uint8_t>& block) {
    if (block.size() < sizeof(DROPFILES)) {
        return std::nullopt;
    }
    const auto header = readAt<DROPFILES>(block, 0);
    // pFiles must point behind the header and before the block's end, so the first search has at
    // least one byte to look at.
    if (header.fWide != 0 || header.pFiles < sizeof(DROPFILES) || header.pFiles >= block.size()) {
        return std::nullopt;
    }
    QList<QUrl> files;
    std::size_t at = header.pFiles;
    // Each turn takes one zero-ended name, and an empty name ends the list. With "/tmp/a" at
    // offset 20 the zero is found at 26; the next turn starts at 27, finds a zero at once and
    // stops.
    while (true) {
        const void* end = std::memchr(block.data() + at, 0, block.size() - at);
        if (end == nullptr) {
            return std::nullopt; // the list runs past the block
        }
        const std::size_t length = static_cast<const std::uint8_t*>(end) - (block.data() + at);
        if (length == 0) {
            break;
        }
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(block.data() + at),
                                               static_cast<qsizetype>(length));
        // One unsuitable name refuses the whole list. The count is tested before appending, so
        // exactly CLIPBOARD_MAX_FILES names still pass.
        if (!name.startsWith('/') || files.size() >= static_cast<qsizetype>(CLIPBOARD_MAX_FILES)) {
            return std::nullopt;
        }
        files.append(QUrl::fromLocalFile(name));
        at += length + 1;
        // The name ended on the last byte, so the zero that closes the list is missing.
        if (at >= block.size()) {
            return std::nullopt;
        }
    }
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return files;
}

// Converts to 32-bit pixels first, so that every line can be read as QRgb whatever the source
// format; transparency is lost in this. A null picture, or a size that checkDibHeader refuses,
// gives an empty block, which readers take as "no picture".
std::vector<std::uint8_t> packedDibOf(const QImage& source) {
    using namespace platform::gfx;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    BITMAPINFOHEADER header;
    header.biWidth = image.width();
    header.biHeight = image.height();
    header.biBitCount = 24;
    if (!checkDibHeader(header)) {
        return {};
    }
    const auto stride = static_cast<std::size_t>(dibStride(image.width(), 24));
    header.biSizeImage = static_cast<std::uint32_t>(stride * static_cast<std::size_t>(image.height()));
    // Zero-filled, so the padding at the row ends has a fixed value: a picture 2 wide has 6 colour
    // bytes and 2 padding bytes in each row.
    std::vector<std::uint8_t> block(sizeof(header) + header.biSizeImage, 0);
    std::memcpy(block.data(), &header, sizeof(header));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* row = block.data() + sizeof(header) + static_cast<std::size_t>(image.height() - 1 - y) * stride;
        for (int x = 0; x < image.width(); ++x) {
            row[x * 3] = static_cast<std::uint8_t>(qBlue(line[x]));
            row[x * 3 + 1] = static_cast<std::uint8_t>(qGreen(line[x]));
            row[x * 3 + 2] = static_cast<std::uint8_t>(qRed(line[x]));
        }
    }
    return block;
}

// Addresses that are not local files are left out. When none remains the result is empty, not a
// list without names, which filesOfDropBlock would refuse.
std::vector<std::uint8_t> dropBlockOf(const QList<QUrl>& urls) {
    DROPFILES header;
    std::vector<std::uint8_t> block(sizeof(header));
    std::memcpy(block.data(), &header, sizeof(header));
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        const QByteArray name = url.toLocalFile().toUtf8();
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
    }
    if (block.size() == sizeof(header)) {
        return {};
    }
    block.push_back(0);
    return block;
}

} // namespace

bool OpenClipboard(Form* owner) {
    (void)owner;
    requireUiThread("OpenClipboard");
    PendingClipboard& state = pending();
    if (state.open) {
        return false;
    }
    state = PendingClipboard{};
    state.open = true;
    return true;
}

bool EmptyClipboard() {
    PendingClipboard& state = pending();
    if (!state.open) {
        return false;
    }
    state = PendingClipboard{};
    // The fresh state says closed, so the opening has to be marked again.
    state.open = true;
    state.emptied = true;
    return true;
}

// Parses at once and not at closing, so the caller learns from the result whether this block was
// usable.
bool SetClipboardData(unsigned format, const std::vector<std::uint8_t>& block) {
    PendingClipboard& state = pending();
    if (!state.open || block.size() > CLIPBOARD_MAX_BLOCK) {
        return false;
    }
    switch (format) {
    case CF_DIB:
        state.picture = imageOfPackedDib(block);
        return state.picture.has_value();
    case CF_HDROP:
        state.files = filesOfDropBlock(block);
        return state.files.has_value();
    case CF_TEXT: {
        std::size_t length = block.size();
        // Takes off one final zero at most: {'h', 'i', 0} becomes two characters. An empty block
        // still counts as a text, an empty one.
        if (length > 0 && block[length - 1] == 0) {
            --length;
        }
        state.text = QString::fromUtf8(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(length));
        return true;
    }
    default:
        return false;
    }
}

bool CloseClipboard() {
    requireUiThread("CloseClipboard");
    PendingClipboard& state = pending();
    if (!state.open) {
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    // setMimeData replaces the clipboard's whole content, so kinds not set in this opening
    // disappear even without EmptyClipboard.
    if (state.picture || state.files || state.text) {
        auto data = std::make_unique<QMimeData>();
        if (state.picture) {
            data->setImageData(*state.picture);
        }
        if (state.files) {
            data->setUrls(*state.files);
            QByteArray copied = "copy";
            // The line break goes before each address, so none trails after the last.
            for (const QUrl& url : *state.files) {
                copied += '\n' + url.toEncoded();
            }
            data->setData(GNOME_COPIED_FILES, copied);
        }
        if (state.text) {
            data->setText(*state.text);
        }
        // Qt's clipboard takes ownership of the object, hence release().
        clipboard->setMimeData(data.release());
    } else if (state.emptied) {
        clipboard->clear();
    }
    state = PendingClipboard{};
    return true;
}

// Builds the whole block just to test it, so a large picture costs as much as reading it; in
// return the answer agrees with GetClipboardData, also for content that cannot be converted.
bool IsClipboardFormatAvailable(unsigned format) { return !GetClipboardData(format).empty(); }

std::vector<std::uint8_t> GetClipboardData(unsigned format) {
    requireUiThread("GetClipboardData");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        return {};
    }
    switch (format) {
    case CF_DIB:
        return data->hasImage() ? packedDibOf(qvariant_cast<QImage>(data->imageData())) : std::vector<std::uint8_t>{};
    case CF_HDROP:
        return data->hasUrls() ? dropBlockOf(data->urls()) : std::vector<std::uint8_t>{};
    case CF_TEXT: {
        if (!data->hasText()) {
            return {};
        }
        const QByteArray text = data->text().toUtf8();
        std::vector<std::uint8_t> block(text.begin(), text.end());
        // Added to an empty text as well, which gives one byte and so differs from the empty block
        // for "no text".
        block.push_back(0);
        return block;
    }
    default:
        return {};
    }
}

std::string clipboardMimeData(std::string_view mimeType) {
    requireUiThread("clipboardMimeData");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        return {};
    }
    const QByteArray bytes = data->data(QString::fromUtf8(mimeType.data(), static_cast<qsizetype>(mimeType.size())));
    return bytes.toStdString();
}

} // namespace platform::ui
