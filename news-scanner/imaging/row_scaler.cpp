/*
 * Reduces a picture row by row in fixed-point arithmetic, where 4096 stands for one full target
 * pixel. Setup must succeed first: it derives the two step weights, sizes the work buffers and
 * resets the streaming state. PutRow then unpacks each source row, adds it to per-column sums, and
 * on completing a target row scales that average horizontally and, if asked, passes it through the
 * sharpening ring. ScaleRow shares only the unpack buffer and the horizontal pass, so it leaves
 * the vertical progress alone.
 */
#include "news-scanner/imaging/row_scaler.h"

#include "news-scanner/imaging/pixel_rows.h"
#include "news-scanner/imaging/resample.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

// The colour table must hold 2, 16 or 256 entries for depths 1, 4 and 8, because 1 << sourceDepth
// of them are copied. The deeper formats ignore it, and they also ignore the grey flag.
bool RowScaler::Setup(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int sourceDepth, bool grey,
                      const platform::gfx::RGBQUAD* colors, bool sharpen) {
    if (sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1 || targetWidth > sourceWidth ||
        targetHeight > sourceHeight)
        return false;
    if (sourceDepth != 1 && sourceDepth != 4 && sourceDepth != 8 && sourceDepth != 16 && sourceDepth != 24)
        return false;
    if (sourceDepth <= 8 && colors == nullptr)
        return false;
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
    m_sourceDepth = sourceDepth;
    m_grey = grey && sourceDepth <= 8;
    m_outputDepth = m_grey ? 8 : 24;
    m_sharpen = sharpen;
    const int comps = m_grey ? 1 : 3;
    try {
        if (sourceDepth <= 8)
            m_palette.assign(colors, colors + (1 << sourceDepth));
        m_unpacked.assign(static_cast<std::size_t>(sourceWidth) * 3, 0);
        m_averaged.assign(static_cast<std::size_t>(sourceWidth) * comps, 0);
        m_accumulators.assign(static_cast<std::size_t>(sourceWidth) * comps, 0);
        for (auto& row : m_ring)
            row.assign(static_cast<std::size_t>(targetWidth) * comps, 0);
        m_scaled.assign(static_cast<std::size_t>(targetWidth) * comps, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A step of 0 would never complete a pixel; with 1 the repeated last row still gets there.
    m_horizontalStep = std::max(MulDiv(targetWidth, 4096, sourceWidth), 1);
    m_verticalStep = std::max(MulDiv(targetHeight, 4096, sourceHeight), 1);
    // Resetting the progress fields here lets one object handle picture after picture. The first
    // target row needs the full 4096, and the first source row brings one vertical step.
    m_room = 4096;
    m_rowWeight = m_verticalStep;
    m_rowsCompleted = 0;
    m_ringRows = 0;
    m_flushed = false;
    return true;
}

void RowScaler::unpack(const std::uint8_t* source, std::uint8_t* out) const {
    const int w = m_sourceWidth;
    if (m_grey) {
        const std::uint8_t* idx = source;
        if (m_sourceDepth != 8) {
            // The packed indexes are copied into the output and widened there, so the expanders
            // must accept the same buffer as source and target. The byte count rounds up: 5 pixels
            // of 4 bits take (20 + 7) / 8 = 3 bytes.
            std::memcpy(out, source, static_cast<std::size_t>((w * m_sourceDepth + 7) / 8));
            if (m_sourceDepth == 4)
                Expand4To8(out, out, w);
            else
                Expand1To8(out, out, w, 0, 1);
            idx = out;
        }
        Expand8ToGrey(idx, out, w, m_palette.data());
        return;
    }
    switch (m_sourceDepth) {
    case 1:
        Expand1ToBgr(source, out, w, m_palette.data());
        break;
    case 4:
        Expand4ToBgr(source, out, w, m_palette.data());
        break;
    case 8:
        Expand8ToBgr(source, out, w, m_palette.data());
        break;
    case 16:
        Unpack555To24(source, out, w);
        break;
    default:
        std::memcpy(out, source, static_cast<std::size_t>(w) * 3);
        break;
    }
}

void RowScaler::scaleHorizontally(const std::uint8_t* row, std::uint8_t* target) const {
    const int comps = m_grey ? 1 : 3;
    if (m_targetWidth == m_sourceWidth) {
        std::memcpy(target, row, static_cast<std::size_t>(m_sourceWidth) * comps);
        return;
    }
    // Each component is a separate pass. Going from 4 pixels to 3 the step is 3072: target 0 takes
    // 3072 of source 0 and 1024 of source 1, target 1 takes 2048 each of sources 1 and 2, and
    // target 2 takes 1024 of source 2 and 3072 of source 3.
    for (int c = 0; c < comps; ++c) {
        int remaining = 4096;
        int acc = 0;
        int out = 0;
        int value = 0;
        // A step rounded up can fill the last target pixel before the source row ends; the test on
        // out then keeps the loop from writing past the target.
        for (int x = 0; x < m_sourceWidth && out < m_targetWidth; ++x) {
            value = row[x * comps + c];
            int share = m_horizontalStep;
            if (share >= remaining) {
                target[out * comps + c] = static_cast<std::uint8_t>(std::min((acc + remaining * value) >> 12, 255));
                ++out;
                // The next pixel's sum starts at 2048, half of 4096, so that its shift by 12
                // rounds to nearest. Adding 4096 to remaining before the full step is subtracted
                // below leaves exactly 4096 minus the share carried over.
                acc = 2048;
                share -= remaining;
                remaining += 4096;
            }
            acc += share * value;
            remaining -= m_horizontalStep;
        }
        // A step rounded down can leave the last pixel short of its weight: it takes the rest from
        // the last source pixel rather than staying unwritten.
        if (out < m_targetWidth)
            target[out * comps + c] = static_cast<std::uint8_t>(std::min((acc + std::max(remaining, 0) * value) >> 12, 255));
    }
}

void RowScaler::ScaleRow(const std::uint8_t* source, std::uint8_t* target) {
    unpack(source, m_unpacked.data());
    scaleHorizontally(m_unpacked.data(), target);
}

// The output runs one row behind the input, since a row can be sharpened only once the one below
// it is in. Row 1 returns false, row 2 releases row 1 unchanged, row 3 releases row 2 sharpened,
// and PutRow hands out the last row at the end.
bool RowScaler::sharpenStage(const std::uint8_t* row, std::uint8_t* target) {
    const int comps = m_grey ? 1 : 3;
    const std::size_t bytes = static_cast<std::size_t>(m_targetWidth) * comps;
    if (m_targetHeight < 3 || m_targetWidth < 3) {
        std::memcpy(target, row, bytes);
        return true;
    }
    std::memcpy(m_ring[m_ringRows % 3].data(), row, bytes);
    const int n = ++m_ringRows;  // rows received, 1-based
    if (n == 1)
        return false;
    if (n == 2) {
        std::memcpy(target, m_ring[0].data(), bytes);
        return true;
    }
    const std::uint8_t* above = m_ring[(n - 3) % 3].data();
    const std::uint8_t* mid = m_ring[(n - 2) % 3].data();
    const std::uint8_t* below = m_ring[(n - 1) % 3].data();
    for (int c = 0; c < comps; ++c) {
        target[c] = mid[c];
        target[bytes - static_cast<std::size_t>(comps) + static_cast<std::size_t>(c)] = mid[bytes - static_cast<std::size_t>(comps) + static_cast<std::size_t>(c)];
    }
    for (std::size_t i = static_cast<std::size_t>(comps); i + static_cast<std::size_t>(comps) < bytes; ++i) {
        const std::size_t l = i - static_cast<std::size_t>(comps), r = i + static_cast<std::size_t>(comps);
        // The weights sum to 28 - 8 - 4 = 16, so flat areas keep their value: 100 gives 1600, and
        // (1600 + 7) >> 4 is 100. A 110 among neighbours of 100 gives 1880 and becomes 117.
        const int s = 28 * mid[i] - 2 * (mid[l] + mid[r] + above[i] + below[i]) - (above[l] + above[r] + below[l] + below[r]);
        target[i] = static_cast<std::uint8_t>(s < 0 ? 0 : s > 4080 ? 255 : (s + 7) >> 4);
    }
    return true;
}

bool RowScaler::PutRow(const std::uint8_t* source, std::uint8_t* target) {
    if (m_sourceWidth == 0)
        return false;
    const int comps = m_grey ? 1 : 3;
    const std::size_t bytes = static_cast<std::size_t>(m_targetWidth) * comps;
    if (m_rowsCompleted >= m_targetHeight) {
        // The source is not read in this branch. Only a sharpened picture of at least 3 by 3 still
        // has a row held back, and it is released once.
        if (!m_sharpen || m_flushed || m_targetHeight < 3 || m_targetWidth < 3)
            return false;
        m_flushed = true;
        std::memcpy(target, m_ring[(m_ringRows - 1) % 3].data(), bytes);
        return true;
    }
    unpack(source, m_unpacked.data());
    const std::size_t count = static_cast<std::size_t>(m_sourceWidth) * comps;
    bool written = false;
    // No source row weighs more than 4096, so one call completes at most one target row. The row's
    // weight is split: m_room of it finishes this target row and the rest opens the next one
    // below.
    if (m_rowWeight >= m_room) {
        for (std::size_t i = 0; i < count; ++i) {
            m_averaged[i] = static_cast<std::uint8_t>(std::min((m_accumulators[i] + m_room * m_unpacked[i]) >> 12, 255));
            m_accumulators[i] = 2048;
        }
        ++m_rowsCompleted;
        m_rowWeight -= m_room;
        m_room += 4096;
        if (m_sharpen) {
            scaleHorizontally(m_averaged.data(), m_scaled.data());
            written = sharpenStage(m_scaled.data(), target);
        } else {
            scaleHorizontally(m_averaged.data(), target);
            written = true;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        m_accumulators[i] += m_rowWeight * m_unpacked[i];
    m_rowWeight = m_verticalStep;
    m_room -= m_verticalStep;
    return written;
}

} // namespace imaging
