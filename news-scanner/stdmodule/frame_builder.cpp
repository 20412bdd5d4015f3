// Frames built row by row at a reduced size.

#include "news-scanner/stdmodule/codec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace stdmodule {

// Allocates zeroed picture storage and fills it from source rows handed over singly, copying them
// or averaging square blocks into a smaller picture. Start picks the whole-number reduction and
// sizes the frame, so it must succeed before Put is called. When reducing, Put adds pixels to
// per-column sums and calls Emit once a block's last row arrives; rows must then come
// consecutively, from the top or the bottom.
bool Frame::Allocate(int w, int h, int bits) {
    if (!SizeOk(w, h) || (bits != 8 && bits != 24)) {
        return false;
    }
    // Each row is padded to a multiple of four bytes: 5 pixels of 24 bits need 15 bytes and get
    // 16.
    const std::size_t rowBytes = (static_cast<std::size_t>(w) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    if (!PictureFitsMemory(static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(h))) {
        return false;
    }
    rows.reset(static_cast<std::uint8_t*>(std::calloc(rowBytes * static_cast<std::size_t>(h), 1)));
    if (rows == nullptr) {
        return false;
    }
    width = w;
    height = h;
    bitCount = bits;
    stride = rowBytes;
    return true;
}

std::int32_t FrameBuilder::Start(int width, int height, int bits, const std::vector<std::uint8_t>& colors,
                                 bool grey, int targetWidth, int targetHeight) {
    m_width = width;
    m_height = height;
    m_bits = bits;
    m_colors = colors;
    if (bits == 8 && grey && m_colors.empty()) {
        Frame ramp;
        ramp.SetGreyRamp();
        m_colors = ramp.colors;
    }
    // Padding to 256 entries of four bytes keeps every possible index byte inside the table when
    // Put looks it up.
    m_colors.resize(256 * 4, 0);
    m_blockRows = 0;
    m_lastRow = -1;
    const int byWidth = targetWidth > 0 ? width / targetWidth : width;
    const int byHeight = targetHeight > 0 ? height / targetHeight : height;
    // The smaller ratio wins, so neither side falls below its target: 1000 × 600 for 300 × 300
    // gives min(3, 2) = 2, hence 500 × 300. A target larger than the picture gives 0, raised to 1.
    m_factor = targetWidth <= 0 && targetHeight <= 0 ? 1 : std::max(1, std::min(byWidth, byHeight));
    try {
        m_empty.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(bits / 8), 0);
        if (m_factor == 1) {
            if (!m_frame.Allocate(width, height, bits)) {
                return ERR_NO_MEMORY;
            }
            if (bits == 8) {
                m_frame.colors = colors.empty() ? m_colors : colors;
                m_frame.grey = grey;
            }
            return 0;
        }
        const int outWidth = (width + m_factor - 1) / m_factor;
        const int outHeight = (height + m_factor - 1) / m_factor;
        const bool greyOut = bits == 8 && grey;
        // Averaged palette indices would mean nothing, so a reduced palette picture becomes 24-bit
        // colour; only grey stays at 8 bits.
        if (!m_frame.Allocate(outWidth, outHeight, greyOut ? 8 : 24)) {
            return ERR_NO_MEMORY;
        }
        if (greyOut) {
            m_frame.SetGreyRamp();
        }
        m_sums.assign(static_cast<std::size_t>(outWidth) * (greyOut ? 1 : 3), 0);
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
    return 0;
}

void FrameBuilder::Put(int y, const std::uint8_t* row) {
    if (y < 0 || y >= m_height) {
        return;
    }
    if (m_factor == 1) {
        std::memcpy(m_frame.Row(y), row, static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_bits / 8));
        return;
    }
    const bool greyOut = m_frame.bitCount == 8;
    const int k = m_factor;
    for (int x = 0; x < m_width; ++x) {
        const std::size_t out = static_cast<std::size_t>(x / k);
        if (greyOut) {
            m_sums[out] += m_colors[static_cast<std::size_t>(row[x]) * 4];
        } else {
            const std::uint8_t* px = m_bits == 8 ? &m_colors[static_cast<std::size_t>(row[x]) * 4] : row + 3 * x;
            m_sums[out * 3] += px[0];
            m_sums[out * 3 + 1] += px[1];
            m_sums[out * 3 + 2] += px[2];
        }
    }
    if (m_lastRow < 0) {
        // The first row put settles the direction; a picture of one row counts as ascending.
        m_descending = y == m_height - 1 && m_height > 1;
    }
    m_lastRow = y;
    ++m_blockRows;
    // The block of an output row ends with this row in the direction the rows come.
    if (m_descending ? y % k == 0 : (y % k == k - 1 || y == m_height - 1)) {
        Emit(y / k);
    }
}

void FrameBuilder::Emit(int outRow) {
    const bool greyOut = m_frame.bitCount == 8;
    const int channels = greyOut ? 1 : 3;
    std::uint8_t* dst = m_frame.Row(outRow);
    for (int ox = 0; ox < m_frame.width; ++ox) {
        // The last block may be narrower: width 10 at factor 4 leaves 2 columns, and dividing by
        // the full factor would darken that edge.
        const int columns = std::min(m_factor, m_width - ox * m_factor);
        const std::uint64_t count = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(m_blockRows);
        for (int c = 0; c < channels; ++c) {
            std::uint64_t& sum = m_sums[static_cast<std::size_t>(ox) * channels + c];
            // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3.
            dst[ox * channels + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            sum = 0;
        }
    }
    m_blockRows = 0;
}

} // namespace stdmodule
