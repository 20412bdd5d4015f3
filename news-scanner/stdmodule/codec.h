#pragma once
// The codecs of the standard module: each turns the bytes of one file format into frames of 8-bit
// (palette or grey) or 24-bit blue-green-red rows, top row first. The entry points in
// std_module.cpp pack frames into DIBs and hand rows out band by band.

#include "news-scanner/plugins/picture_memory.h"
#include "news-scanner/plugins/qvx_abi.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace stdmodule {

// The module's own result codes (explained by IDP_GetError).
enum : std::int32_t {
    ERR_NOT_MINE = -1000,    // the bytes are not a picture of this format
    ERR_DAMAGED = -1001,     // the file is damaged or cut short
    ERR_TOO_LARGE = -1002,   // the picture is larger than the limits
    ERR_NO_MEMORY = -1003,   // also: the decoded picture would not fit the memory there is
    ERR_UNSUPPORTED = -1004, // a variant of the format this module does not read
    ERR_WRITE = -1005,       // the output file could not be written
    ERR_CANCELLED = -1006,
    ERR_NO_PAGE = -9         // the page after the last one
};

// Largest side and pixel count of any picture or frame (the host's limits).
constexpr std::int64_t MAX_SIDE = 32767;
constexpr std::int64_t MAX_PIXELS = std::int64_t{1} << 27;
// Frames of an animation offered at most; a longer animation offers its first frames and says so.
constexpr int MAX_FRAMES = 4096;
// Scans of a progressive JPEG decoded at most (a file of endless tiny scans stalls the decoder).
constexpr int MAX_JPEG_SCANS = 100;

bool SizeOk(std::int64_t width, std::int64_t height);

// Whether a block of this many bytes, and the copies the host makes of a decoded picture, fit the
// memory there is (the rule the host shares).
using pixhaul::PictureFitsMemory;

struct FreeBlock {
    void operator()(std::uint8_t* block) const { std::free(block); }
};

struct Frame {
    int width = 0;
    int height = 0;
    int bitCount = 0;      // 8 or 24
    bool grey = false;     // 8 bits with a grey ramp
    std::vector<std::uint8_t> colors; // colour table entries (blue, green, red, 0), 4 bytes each
    std::size_t stride = 0;           // bytes per row, padded to 4
    // Top row first, zeroed. The block comes from calloc, whose large blocks are fresh pages the
    // system fills on first touch: memory follows the rows a decoder really writes, so a header
    // claiming a huge picture over a few bytes of data costs only what those bytes decode to.
    std::unique_ptr<std::uint8_t[], FreeBlock> rows;

    // Allocates zeroed rows; false when the size is out of bounds or the rows would not fit the
    // memory there is.
    bool Allocate(int w, int h, int bits);
    std::size_t Bytes() const { return stride * static_cast<std::size_t>(height); }
    std::uint8_t* Row(int y) { return rows.get() + stride * static_cast<std::size_t>(y); }
    const std::uint8_t* Row(int y) const { return rows.get() + stride * static_cast<std::size_t>(y); }
    void SetGreyRamp();
};

// Builds a frame from the rows of a picture, reduced by a whole factor so that it still covers the
// target box (a side of 0 leaves that side free; both 0 keep the native size). A reduced frame is
// the average of each block of source pixels: 8-bit grey stays grey, palette rows become 24-bit.
// Only the reduced frame and one row of sums are held, so memory follows what was asked for.
class FrameBuilder {
public:
    // Rows of `bits` (8: indices into `colors`, 4 bytes each, or grey; 24: blue, green, red).
    // ERR_NO_MEMORY when the frame does not fit.
    std::int32_t Start(int width, int height, int bits, const std::vector<std::uint8_t>& colors, bool grey,
                       int targetWidth, int targetHeight);
    // Source row y (0 = top). Rows come one by one either from the top down or from the bottom up.
    void Put(int y, const std::uint8_t* row);
    // A row of index or grey 0 / black, for rows a picture leaves out.
    const std::uint8_t* EmptyRow() const { return m_empty.data(); }
    int Factor() const { return m_factor; }
    Frame& Result() { return m_frame; }

private:
    void Emit(int outRow);
    Frame m_frame;
    int m_width = 0, m_height = 0, m_bits = 0, m_factor = 1;
    std::vector<std::uint8_t> m_colors;
    std::vector<std::uint64_t> m_sums; // a row of sums per output pixel and channel
    std::vector<std::uint8_t> m_empty;
    int m_blockRows = 0;
    int m_lastRow = -1;
    bool m_descending = false;
};

// A stream of rows for stepwise decoding, top row first.
class RowStream {
public:
    virtual ~RowStream() = default;
    // The next row into the stream's own buffer; 0 or an error code.
    virtual std::int32_t NextRow(const std::uint8_t** row) = 0;
};

// One open picture.
class Picture {
public:
    virtual ~Picture() = default;
    QvxImageInfo info {};
    virtual std::int32_t GetPageInfo(int page, QvxPageInfo* out) = 0;
    // The page at the target size or larger (0 = native); the caller shrinks the rest.
    virtual std::int32_t Decode(int page, int targetWidth, int targetHeight, Frame& out) = 0;
    // Rows of the page one by one; the frame receives the size, depth and colour table. The
    // default decodes the whole page first.
    virtual std::int32_t StartRows(int page, int targetWidth, int targetHeight, Frame& shape,
                                   std::unique_ptr<RowStream>& stream);
};

using Opener = std::int32_t (*)(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out);

std::int32_t OpenJpeg(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out);
std::int32_t OpenPng(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out);
std::int32_t OpenGif(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out);
std::int32_t OpenBmp(const std::uint8_t* data, std::size_t size, std::unique_ptr<Picture>& out);

// Writes a bottom-up packed picture (header, table, rows) as a bitmap file; 0 or an error code.
std::int32_t WriteBmp(const char* fileName, const void* header, const void* pixels,
                      const QvxImageEncodeProgress* progress);

// White, the colour that transparent pixels of every format are put on (also the screen of a GIF
// before and between its frames).
constexpr std::uint8_t TRANSPARENT_BACKGROUND = 255;
inline std::uint8_t OverBackground(int value, int alpha) {
    return static_cast<std::uint8_t>((value * alpha + TRANSPARENT_BACKGROUND * (255 - alpha) + 127) / 255);
}

constexpr std::uint32_t FourCC(char a, char b, char c, char d = 0) {
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
           std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}
constexpr std::uint32_t FORMAT_JPEG = FourCC('J', 'P', 'G');
constexpr std::uint32_t FORMAT_PNG = FourCC('P', 'N', 'G');
constexpr std::uint32_t FORMAT_GIF = FourCC('G', 'I', 'F');
constexpr std::uint32_t FORMAT_BMP = FourCC('B', 'M', 'P');

} // namespace stdmodule
