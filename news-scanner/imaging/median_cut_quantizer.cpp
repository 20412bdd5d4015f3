/*
 * Reduces 24-bit rows to indices into at most 256 colours. Without a given palette, the rows go
 * through CountRow, FinishCounting turns the counts into m_colorMap, and MapRow comes last; with a
 * fixed palette MapRow can follow construction directly. m_histogram changes meaning in between,
 * from pixel counts to cached palette indices, so it has to be zeroed at the change. lookup reads
 * that cache and has fillBlock fill it on a miss. Dithering carries m_errors and m_direction from
 * row to row, so rows must then be mapped in picture order.
 */
#include "news-scanner/imaging/median_cut_quantizer.h"

#include <algorithm>
#include <climits>

namespace imaging {

namespace {

// Distance weights of blue, green and red, and the weighted size of one histogram cell.
constexpr int SCALE[3] = {1, 3, 2};
// Weighted distance between neighbouring cells: the cell widths 8, 4 and 8 times the weights 1, 3
// and 2.
constexpr int STEP[3] = {8, 12, 16};
constexpr int BOX_CELLS[3] = {4, 8, 4};

} // namespace

// Until FinishCounting runs, m_colorCount holds the number of colours wanted; afterwards it is the
// number found. A fixed palette makes it final at once, and calling FinishCounting without counts
// would then set it to 0.
MedianCutQuantizer::MedianCutQuantizer(int colors, bool dither, int width, const std::uint8_t* fixedPalette)
    : m_colorCount(std::clamp(colors, 0, 256)), m_width(std::max(width, 0)), m_dither(dither) {
    m_histogram.assign(32 * 64 * 32, 0);
    if (fixedPalette != nullptr)
        for (int i = 0; i < m_colorCount; ++i)
            for (int c = 0; c < 3; ++c)
                m_colorMap[c][i] = fixedPalette[3 * i + c];
    if (dither) {
        // One spare slot at each end lets the dither loop write behind the first column and ahead
        // of the last without bounds tests.
        m_errors.assign(static_cast<std::size_t>(m_width + 2) * 3, 0);
        // Builds a curve that damps large errors, with index 255 standing for error 0. Errors up
        // to 15 pass unchanged, 16 to 47 grow at half the rate (20 gives 18), and from 48 on the
        // correction stays at 32.
        int out = 0, in = 0;
        for (; in < 16; ++in, ++out) {
            m_errorLimit[255 + in] = out;
            m_errorLimit[255 - in] = -out;
        }
        for (; in < 48; ++in, out += (in & 1) ? 0 : 1) {
            m_errorLimit[255 + in] = out;
            m_errorLimit[255 - in] = -out;
        }
        for (; in <= 255; ++in) {
            m_errorLimit[255 + in] = out;
            m_errorLimit[255 - in] = -out;
        }
    }
}

void MedianCutQuantizer::ResetClampTable() { m_clamp.Reset(); }

// The count sticks at 0xFFFF, since wrapping to 0 would make a very common colour look absent. The
// row must hold m_width pixels in blue, green, red order.
void MedianCutQuantizer::CountRow(const std::uint8_t* row) {
    for (int x = 0; x < m_width; ++x, row += 3) {
        std::uint16_t& count = cell(row[0] >> 3, row[1] >> 2, row[2] >> 3);
        if (count != 0xFFFF)
            ++count;
    }
}

// Moves each face of the box inwards until it touches a used cell, then refreshes the two figures
// by which boxes are chosen. Later faces are tested within the bounds already tightened. A side
// stops at one cell, so even an empty box keeps valid bounds.
void MedianCutQuantizer::shrink(Box& b) {
    const auto anyIn = [&](int a0, int a1, int b0, int b1, int c0, int c1) {
        for (int i = a0; i <= a1; ++i)
            for (int j = b0; j <= b1; ++j)
                for (int k = c0; k <= c1; ++k)
                    if (cell(i, j, k) != 0)
                        return true;
        return false;
    };
    while (b.c0min < b.c0max && !anyIn(b.c0min, b.c0min, b.c1min, b.c1max, b.c2min, b.c2max))
        ++b.c0min;
    while (b.c0max > b.c0min && !anyIn(b.c0max, b.c0max, b.c1min, b.c1max, b.c2min, b.c2max))
        --b.c0max;
    while (b.c1min < b.c1max && !anyIn(b.c0min, b.c0max, b.c1min, b.c1min, b.c2min, b.c2max))
        ++b.c1min;
    while (b.c1max > b.c1min && !anyIn(b.c0min, b.c0max, b.c1max, b.c1max, b.c2min, b.c2max))
        --b.c1max;
    while (b.c2min < b.c2max && !anyIn(b.c0min, b.c0max, b.c1min, b.c1max, b.c2min, b.c2min))
        ++b.c2min;
    while (b.c2max > b.c2min && !anyIn(b.c0min, b.c0max, b.c1min, b.c1max, b.c2max, b.c2max))
        --b.c2max;
    // volume is really the squared weighted diagonal, not a product of sides. A box of a single
    // cell gets 0, which marks it as impossible to split.
    const std::int64_t d0 = (b.c0max - b.c0min) * 8, d1 = (b.c1max - b.c1min) * 12, d2 = (b.c2max - b.c2min) * 16;
    b.volume = d0 * d0 + d1 * d1 + d2 * d2;
    // Counts distinct used cells, not pixels, so a large flat area does not attract extra splits.
    b.colorCount = 0;
    for (int i = b.c0min; i <= b.c0max; ++i)
        for (int j = b.c1min; j <= b.c1max; ++j)
            for (int k = b.c2min; k <= b.c2max; ++k)
                if (cell(i, j, k) != 0)
                    ++b.colorCount;
}

void MedianCutQuantizer::FinishCounting() {
    const bool anyCount = std::any_of(m_histogram.begin(), m_histogram.end(), [](std::uint16_t v) { return v != 0; });
    const int wanted = m_colorCount;
    m_colorCount = 0;
    if (!anyCount || wanted < 1) {
        std::fill(m_histogram.begin(), m_histogram.end(), 0);
        return;
    }
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(wanted));
    boxes.push_back({0, 31, 0, 63, 0, 31, 0, 0});
    shrink(boxes[0]);
    while (static_cast<int>(boxes.size()) < wanted) {
        // The first half of the splits goes to boxes with many colours, the rest to the largest
        // ones. For 256 colours the change comes once there are 129 boxes.
        const bool byPopulation = 2 * static_cast<int>(boxes.size()) <= wanted;
        Box* pick = nullptr;
        std::int64_t best = 0;
        for (Box& b : boxes) {
            if (byPopulation) {
                if (b.colorCount > best && b.volume > 0) {
                    best = b.colorCount;
                    pick = &b;
                }
            } else if (b.volume > best) {
                best = b.volume;
                pick = &b;
            }
        }
        // No box can be divided any further, so a picture with few distinct colours ends with
        // fewer entries than wanted.
        if (pick == nullptr)
            break;
        Box next = *pick;
        // The side longest by weight is halved; on a tie green goes before red, and both before
        // blue. That side spans at least two cells, and shrink left a used cell on each of its
        // faces, so neither half is empty. A range of 0 to 31 becomes 0 to 15 and 16 to 31.
        const int lb = (pick->c0max - pick->c0min) * 8, lg = (pick->c1max - pick->c1min) * 12, lr = (pick->c2max - pick->c2min) * 16;
        if (std::max(lg, lr) >= lb) {
            if (lg < lr) {
                const int split = (pick->c2min + pick->c2max) / 2;
                pick->c2max = split;
                next.c2min = split + 1;
            } else {
                const int split = (pick->c1min + pick->c1max) / 2;
                pick->c1max = split;
                next.c1min = split + 1;
            }
        } else {
            const int split = (pick->c0min + pick->c0max) / 2;
            pick->c0max = split;
            next.c0min = split + 1;
        }
        shrink(*pick);
        shrink(next);
        boxes.push_back(next);
    }
    // Each palette entry is the average of its box weighted by pixel count, taking every cell at
    // its centre (cell 3 of blue counts as 28). Adding half the total rounds to nearest.
    for (std::size_t n = 0; n < boxes.size(); ++n) {
        const Box& b = boxes[n];
        std::int64_t total = 0, s0 = 0, s1 = 0, s2 = 0;
        for (int i = b.c0min; i <= b.c0max; ++i)
            for (int j = b.c1min; j <= b.c1max; ++j)
                for (int k = b.c2min; k <= b.c2max; ++k) {
                    const std::int64_t w = cell(i, j, k);
                    total += w;
                    s0 += w * (i * 8 + 4);
                    s1 += w * (j * 4 + 2);
                    s2 += w * (k * 8 + 4);
                }
        if (total > 0) {
            m_colorMap[0][n] = static_cast<std::uint8_t>((s0 + total / 2) / total);
            m_colorMap[1][n] = static_cast<std::uint8_t>((s1 + total / 2) / total);
            m_colorMap[2][n] = static_cast<std::uint8_t>((s2 + total / 2) / total);
        }
    }
    m_colorCount = static_cast<int>(boxes.size());
    // Old counts left here would be read by lookup as palette indices.
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
}

// Finds the nearest palette colour for a whole block of 4 × 8 × 4 cells, 32 levels along each
// channel, because neighbouring colours are likely to be asked for next. minc and maxc are the
// centres of its first and last cells: c0 = 5 gives cells 4 to 7 and centres 36 to 60.
void MedianCutQuantizer::fillBlock(int c0, int c1, int c2) {
    const int base[3] = {c0 & ~3, c1 & ~7, c2 & ~3};
    const int minc[3] = {(c0 / 4) * 32 + 4, (c1 / 8) * 32 + 2, (c2 / 4) * 32 + 4};
    const int maxc[3] = {minc[0] + 24, minc[1] + 28, minc[2] + 24};
    int centre[3];
    for (int c = 0; c < 3; ++c)
        centre[c] = (minc[c] + maxc[c]) / 2;

    // For each colour, lo is the least and hi the greatest squared distance to the block. A colour
    // whose lo exceeds the smallest hi is beaten at every cell and can be left out. The colour
    // that sets leastMax always remains, so the candidate list is not empty.
    std::int64_t minDist[256];
    std::int64_t leastMax = INT64_MAX;
    for (int i = 0; i < m_colorCount; ++i) {
        std::int64_t lo = 0, hi = 0;
        for (int c = 0; c < 3; ++c) {
            const int x = m_colorMap[c][i];
            std::int64_t near = 0, far;
            if (x < minc[c]) {
                near = (x - minc[c]) * SCALE[c];
                far = (x - maxc[c]) * SCALE[c];
            } else if (x > maxc[c]) {
                near = (x - maxc[c]) * SCALE[c];
                far = (x - minc[c]) * SCALE[c];
            } else {
                far = (x <= centre[c] ? x - maxc[c] : x - minc[c]) * SCALE[c];
            }
            lo += near * near;
            hi += far * far;
        }
        minDist[i] = lo;
        leastMax = std::min(leastMax, hi);
    }
    int candidates[256];
    int count = 0;
    for (int i = 0; i < m_colorCount; ++i)
        if (minDist[i] <= leastMax)
            candidates[count++] = i;

    std::int64_t bestDist[4 * 8 * 4];
    int bestColor[4 * 8 * 4] = {};
    std::fill(std::begin(bestDist), std::end(bestDist), INT64_MAX);
    for (int n = 0; n < count; ++n) {
        const int colour = candidates[n];
        std::int64_t inc[3];
        std::int64_t dist0 = 0;
        for (int c = 0; c < 3; ++c) {
            inc[c] = std::int64_t{minc[c] - m_colorMap[c][colour]} * SCALE[c];
            dist0 += inc[c] * inc[c];
            // Squared distances are advanced by addition alone, since (d + s)² = d² + 2ds + s². In
            // blue, from centre 4 to a colour at 10 the distance is 36 and the step is -32, giving
            // 4 at centre 12; the step then grows by 128 to 96, giving 100 at centre 20.
            inc[c] = inc[c] * (2 * STEP[c]) + STEP[c] * STEP[c];
        }
        int at = 0;
        std::int64_t xx0 = inc[0];
        for (int i0 = 0; i0 < BOX_CELLS[0]; ++i0) {
            std::int64_t dist1 = dist0, xx1 = inc[1];
            for (int i1 = 0; i1 < BOX_CELLS[1]; ++i1) {
                std::int64_t dist2 = dist1, xx2 = inc[2];
                for (int i2 = 0; i2 < BOX_CELLS[2]; ++i2, ++at) {
                    // The strict comparison leaves ties with the lower palette index.
                    if (dist2 < bestDist[at]) {
                        bestDist[at] = dist2;
                        bestColor[at] = colour;
                    }
                    dist2 += xx2;
                    xx2 += 2 * STEP[2] * STEP[2];
                }
                dist1 += xx1;
                xx1 += 2 * STEP[1] * STEP[1];
            }
            dist0 += xx0;
            xx0 += 2 * STEP[0] * STEP[0];
        }
    }
    int at = 0;
    for (int i0 = 0; i0 < BOX_CELLS[0]; ++i0)
        for (int i1 = 0; i1 < BOX_CELLS[1]; ++i1)
            for (int i2 = 0; i2 < BOX_CELLS[2]; ++i2, ++at)
                cell(base[0] + i0, base[1] + i1, base[2] + i2) = static_cast<std::uint16_t>(bestColor[at] + 1);
}

// All colours of one cell share the answer found for its centre. The channels must lie in 0 to 255
// and the palette must not be empty.
int MedianCutQuantizer::lookup(int b, int g, int r) {
    const int c0 = b >> 3, c1 = g >> 2, c2 = r >> 3;
    if (cell(c0, c1, c2) == 0)
        fillBlock(c0, c1, c2);
    return cell(c0, c1, c2) - 1;
}

void MedianCutQuantizer::MapRow(const std::uint8_t* src, std::uint8_t* dst, int width) {
    if (m_colorCount == 0)
        return;
    // The error row was sized for m_width, so a longer row is cut to it.
    width = std::clamp(width, 0, m_width);
    if (m_dither)
        mapDithered(src, dst, width);
    else
        mapPlain(src, dst, width);
}

void MedianCutQuantizer::mapPlain(const std::uint8_t* src, std::uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x, src += 3)
        dst[x] = static_cast<std::uint8_t>(lookup(src[0], src[1], src[2]));
}

// Errors are kept in sixteenths. cur is the share for the next pixel of this row, while prevBelow
// and below collect the shares for the row underneath until their columns are complete. Each call
// turns the direction round for the next one.
void MedianCutQuantizer::mapDithered(const std::uint8_t* src, std::uint8_t* dst, int width) {
    const bool reverse = m_direction == 1;
    m_direction ^= 1;
    const int dir = reverse ? -1 : 1;
    // Slot k + 1 of the error row belongs to column k; the slot behind the current column is written.
    int slot = reverse ? width + 1 : 0;
    int cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, prevBelow[3] = {0, 0, 0};
    for (int i = 0; i < width; ++i) {
        const int x = reverse ? width - 1 - i : i;
        int value[3];
        for (int c = 0; c < 3; ++c) {
            // slot + dir is the current column's entry from the previous row. It is read before
            // the next step overwrites it, which is why one row of errors is enough. Adding 8
            // rounds the sixteenths.
            const int e = (cur[c] + m_errors[static_cast<std::size_t>(slot + dir) * 3 + c] + 8) >> 4;
            const int limited = m_errorLimit[std::clamp(e, -255, 255) + 255];
            value[c] = m_clamp(src[3 * x + c] + limited);
        }
        const int index = lookup(value[0], value[1], value[2]);
        dst[x] = static_cast<std::uint8_t>(index);
        for (int c = 0; c < 3; ++c) {
            // The error is taken from the clamped value, so what the clamp cut off is not passed
            // on. An error of 4 becomes 12 below the previous column, 20 directly below, 4 below
            // the next column and 28 for the next pixel: 64 sixteenths, the whole error.
            int err = value[c] - m_colorMap[c][index];
            const int next = err;
            const int delta = err * 2;
            err += delta;  // × 3
            m_errors[static_cast<std::size_t>(slot) * 3 + c] = static_cast<std::int16_t>(prevBelow[c] + err);
            err += delta;  // × 5
            prevBelow[c] = below[c] + err;
            below[c] = next;
            err += delta;  // × 7
            cur[c] = err;
        }
        slot += dir;
    }
    // The last column's sum is still pending, because a slot is normally written one pixel later.
    for (int c = 0; c < 3; ++c)
        m_errors[static_cast<std::size_t>(slot) * 3 + c] = static_cast<std::int16_t>(prevBelow[c]);
}

// out needs room for ColorCount() entries; the return value tells how many were written.
int MedianCutQuantizer::GetPalette(platform::gfx::RGBQUAD* out) const {
    for (int i = 0; i < m_colorCount; ++i)
        out[i] = {m_colorMap[0][i], m_colorMap[1][i], m_colorMap[2][i], 0};
    return m_colorCount;
}

// Replaces the colours but not their number, so entries must hold ColorCount() items. Cached
// indices belong to the old colours and are dropped; before FinishCounting this would erase the
// counts instead.
void MedianCutQuantizer::SetPalette(const platform::gfx::RGBQUAD* entries) {
    for (int i = 0; i < m_colorCount; ++i) {
        m_colorMap[0][i] = entries[i].rgbBlue;
        m_colorMap[1][i] = entries[i].rgbGreen;
        m_colorMap[2][i] = entries[i].rgbRed;
    }
    std::fill(m_histogram.begin(), m_histogram.end(), 0);
}

} // namespace imaging
