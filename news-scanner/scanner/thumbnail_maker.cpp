/*
 * Reads the first 64 KB of a file, finds its picture type from the leading bytes and passes size
 * and depth on in a thumbnail record. SignaturePictureReader tries the four format parsers in
 * turn, each checking the byte count before it touches a field. CThumbnailMaker asks its
 * PictureReader for the facts, counts the outcome in the shared ScanProgress and gives the
 * finished item to the callback.
 */
#include "news-scanner/scanner/thumbnail_maker.h"

#include <cstring>
#include <fstream>

namespace scanner {

namespace {

// How much of a file's start the signature reader looks at.
constexpr std::size_t SIGNATURE_READ = 64 * 1024;

std::uint32_t be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
// The top byte is widened to unsigned first, since a byte of 128 or more shifted left by 24 would
// not fit a signed int.
std::uint32_t be32(const unsigned char* p) { return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::int32_t le32(const unsigned char* p) {
    return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24));
}

std::optional<PictureFacts> png(const unsigned char* b, std::size_t n) {
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 29 || std::memcmp(b, sig, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) {
        return std::nullopt;
    }
    // Samples per pixel by colour type, multiplied by the bits per sample: type 6 at 8 bits gives
    // 4 * 8 = 32. Types 1 and 5, and any above 6, give a depth of 0.
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const int type = b[25] <= 6 ? b[25] : 1;
    return PictureFacts{static_cast<std::int32_t>(be32(b + 16)), static_cast<std::int32_t>(be32(b + 20)),
                        b[24] * (type == 3 ? 1 : channels[type]), 1, nullptr, {}};
}

std::optional<PictureFacts> gif(const unsigned char* b, std::size_t n) {
    if (n < 13 || (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0)) {
        return std::nullopt;
    }
    return PictureFacts{static_cast<std::int32_t>(le16(b + 6)), static_cast<std::int32_t>(le16(b + 8)),
                        (b[10] & 0x07) + 1, 1, nullptr, {}};
}

std::optional<PictureFacts> bmp(const unsigned char* b, std::size_t n) {
    if (n < 30 || b[0] != 'B' || b[1] != 'M' || le32(b + 14) < 40) {
        return std::nullopt;
    }
    const std::int32_t height = le32(b + 22);
    return PictureFacts{le32(b + 18), height < 0 ? -height : height, static_cast<std::int32_t>(le16(b + 28)), 1, nullptr, {}};
}

std::optional<PictureFacts> jpeg(const unsigned char* b, std::size_t n) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return std::nullopt;
    }
    // Walk the marker segments to the first start-of-frame.
    std::size_t i = 2;
    while (i + 9 < n) {
        if (b[i] != 0xFF) {
            return std::nullopt;
        }
        const unsigned marker = b[i + 1];
        const std::size_t length = be16(b + i + 2);
        // C4, C8 and CC lie in the same range but are not frame headers, so they are stepped over
        // like other segments.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Height comes before width in the frame, and the depth is sample precision times
            // components, such as 8 * 3 = 24.
            return PictureFacts{static_cast<std::int32_t>(be16(b + i + 7)), static_cast<std::int32_t>(be16(b + i + 5)),
                                b[i + 4] * b[i + 9], 1, nullptr, {}};
        }
        // The length includes its own two bytes, so a smaller value is malformed; the two marker
        // bytes come on top when stepping on.
        if (length < 2) {
            return std::nullopt;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<PictureFacts> SignaturePictureReader::Read(const std::string& path, int, int) {
    std::ifstream in(path, std::ios::binary);
    std::string head(SIGNATURE_READ, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    for (auto reader : {png, gif, bmp, jpeg}) {
        // A zero or negative size, such as a PNG width above the signed range, counts as no
        // picture.
        if (auto facts = reader(b, n); facts && facts->width > 0 && facts->height > 0) {
            return facts;
        }
    }
    return std::nullopt;
}

CellSize ThumbnailCell(std::int32_t thumbnailSize) {
    return thumbnailSize == 0 ? CellSize{50, 35} : thumbnailSize == 2 ? CellSize{125, 100} : CellSize{70, 50};
}

// The reader and progress are kept by reference and must outlive this object.
CThumbnailMaker::CThumbnailMaker(NewThumbnail onThumbnail, PictureReader& reader, ScanProgress& progress, CellSize cell)
    : m_onThumbnail(std::move(onThumbnail)), m_reader(reader), m_progress(progress), m_cell(cell) {}

void CThumbnailMaker::MakeThumbnail(const std::string& path, const std::string& author, const std::string& newsgroup,
                                    const std::string& subject) {
    auto facts = m_reader.Read(path, m_cell.width, m_cell.height);
    if (!facts) {
        ++m_progress.nNonImages; // the file stays in the download folder
        return;
    }
    auto item = std::make_unique<ThumbnailItem>();
    item->thumbnail = std::move(facts->thumbnail);
    item->width = facts->width;
    item->height = facts->height;
    item->bitsPerPixel = facts->bitsPerPixel;
    item->pages = facts->pages;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
    // the title.
    item->title = path.substr(path.find_last_of('/') + 1);
    item->path = path;
    item->newsgroup = newsgroup;
    item->subject = subject;
    item->author = author;
    item->error = std::move(facts->error);
    if (item->error.empty()) {
        ++m_progress.nImages;
    } else {
        ++m_progress.nNonImages; // shown as an error cell, so the user can delete or move it
    }
    if (m_onThumbnail) {
        m_onThumbnail(std::move(item));
    }
}

} // namespace scanner
