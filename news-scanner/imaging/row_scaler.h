#pragma once
// RowScaler: a streaming box-averaging reducer. Source rows go in one at a time; a target row comes
// out as soon as the source rows that cover it are in, optionally through a three-row sharpening
// stage. Behind ShrinkDib and the decoder's reduced-size output.

#include "platform/gfx/dib_section.h"

#include <cstdint>
#include <vector>

namespace imaging {

class RowScaler final {
public:
    // Reducing only: target sizes no larger than the source's. Source depths 1, 4, 8, 16 (5-5-5)
    // and 24; grey sources (with a grey table) give one byte per pixel, others 24-bit pixels.
    // False for sizes or depths it cannot handle or when memory runs out.
    bool Setup(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int sourceDepth, bool grey,
               const platform::gfx::RGBQUAD* colors, bool sharpen);
    // Feeds one source row; true when a target row was written into `target`. Once every target row
    // is out, a further call only flushes the sharpening stage's last row.
    bool PutRow(const std::uint8_t* source, std::uint8_t* target);
    // One source row scaled horizontally only (rows that arrive in any order).
    void ScaleRow(const std::uint8_t* source, std::uint8_t* target);
    int OutputDepth() const { return m_outputDepth; }

private:
    void unpack(const std::uint8_t* source, std::uint8_t* out) const;
    void scaleHorizontally(const std::uint8_t* row, std::uint8_t* target) const;
    bool sharpenStage(const std::uint8_t* row, std::uint8_t* target);

    int m_sourceWidth = 0, m_sourceHeight = 0;
    int m_targetWidth = 0, m_targetHeight = 0;
    int m_sourceDepth = 0;
    int m_outputDepth = 24;
    bool m_grey = false;
    std::vector<platform::gfx::RGBQUAD> m_palette;
    std::vector<std::uint8_t> m_unpacked;  // one source row as grey bytes or 24-bit pixels
    std::vector<std::uint8_t> m_averaged;  // the vertical average of one row, at source width
    std::vector<std::int32_t> m_accumulators;  // per source column and component
    int m_horizontalStep = 0;  // share of a target pixel one source pixel covers, in 1/4096
    int m_verticalStep = 0;
    int m_room = 4096;       // weight still missing in the current target row
    int m_rowWeight = 0;     // weight of the current source row not yet used
    int m_rowsCompleted = 0;
    bool m_sharpen = false;
    // The sharpening stage: the last three scaled rows in a ring.
    std::vector<std::uint8_t> m_ring[3];
    std::vector<std::uint8_t> m_scaled;  // a scaled row on its way into the ring
    int m_ringRows = 0;
    bool m_flushed = false;
};

} // namespace imaging
