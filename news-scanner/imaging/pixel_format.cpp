/*
 * Names the pixel format of a bitmap, ranks the possible target formats for a source and converts
 * a whole picture to a target. ConvertPixels checks the source, looks up the converter for the
 * target and hands it a Conversion, which gives access to source rows, result rows and scratch
 * rows. A converter first calls prepare to allocate the result, then works row by row and reports
 * progress after each one. The scratch rows are shared: wide() supplies 24-bit pixels, bytes()
 * takes 8-bit indices and storeIndices packs them into the result. A converter that returns false,
 * on failure or on a stop from the progress callback, leaves the caller with an empty result.
 */
#include "news-scanner/imaging/pixel_format.h"

#include "news-scanner/imaging/median_cut_quantizer.h"
#include "news-scanner/imaging/one_pass_quantizer.h"
#include "news-scanner/imaging/pixel_rows.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

namespace {

// The position here is the row and column number in COSTS, so both must change together.
constexpr PixelFormat CODES[8] = {PF_555, PF_24, PF_GREY1, PF_GREY4, PF_GREY8, PF_PALETTE1, PF_PALETTE4, PF_PALETTE8};

// The cost is a rank from 0 to 7 within one source's row, with no value repeated, so costs of
// different sources cannot be compared. In each row the lossless targets rank before the lossy
// ones, so picking the lowest cost also prefers a lossless target.
struct CostCell {
    int cost;
    bool lossy;
};

// Rows: source, columns: target, both in the order of CODES.
constexpr CostCell COSTS[8][8] = {
    {{0, false}, {1, false}, {7, true}, {5, true}, {4, true}, {6, true}, {3, true}, {2, true}},
    {{1, true}, {0, false}, {7, true}, {5, true}, {4, true}, {6, true}, {3, true}, {2, true}},
    {{6, false}, {7, false}, {0, false}, {2, false}, {3, false}, {1, false}, {4, false}, {5, false}},
    {{4, false}, {5, false}, {6, true}, {0, false}, {2, false}, {7, true}, {1, false}, {3, false}},
    {{2, false}, {3, false}, {6, true}, {4, true}, {0, false}, {7, true}, {5, true}, {1, false}},
    {{3, false}, {4, false}, {5, true}, {6, true}, {7, true}, {0, false}, {1, false}, {2, false}},
    {{2, false}, {3, false}, {7, true}, {5, true}, {4, true}, {6, true}, {0, false}, {1, false}},
    {{1, false}, {2, false}, {7, true}, {5, true}, {4, true}, {6, true}, {3, true}, {0, false}},
};

// Gives -1 for a code outside the table, which PixelFormatCost passes on as its own -1.
int codeIndex(PixelFormat f) {
    const auto it = std::find(std::begin(CODES), std::end(CODES), f);
    return it == std::end(CODES) ? -1 : static_cast<int>(it - std::begin(CODES));
}

// The 0 for an unknown code makes ConvertPixels refuse the source.
int depthOf(PixelFormat f) {
    switch (f) {
    case PF_555:
        return 16;
    case PF_24:
        return 24;
    case PF_GREY1:
    case PF_PALETTE1:
        return 1;
    case PF_GREY4:
    case PF_PALETTE4:
        return 4;
    case PF_GREY8:
    case PF_PALETTE8:
        return 8;
    default:
        return 0;
    }
}

// One conversion: the source rows, the result being built and the progress count.
class Conversion {
public:
    // Keeps references to the header and the result and the bare pointer to the pixels, so all
    // three must outlive the object. The output stride stays 0 until prepare has run, so outRow is
    // of no use before that.
    Conversion(const DibInfo& info, const std::uint8_t* bits, ConvertedPixels& out, ProgressCallback progress, void* user)
        : m_in(info), m_bits(bits), m_out(out), m_progress(progress), m_user(user), m_width(DibWidth(info.header)),
          m_height(DibHeight(info.header)), m_inStride(DibStride(info.header)) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    int depth() const { return m_in.header.biBitCount; }
    const RGBQUAD* colors() const { return m_in.colors; }
    int colorCount() const { return DibColorCount(m_in.header); }
    const std::uint8_t* row(int y) const { return m_bits + static_cast<std::size_t>(y) * m_inStride; }
    std::uint8_t* outRow(int y) { return m_out.bits.data() + static_cast<std::size_t>(y) * m_outStride; }

    // Allocates the result: `depth` bits, `count` table entries from `table` (none for 16 and 24).
    bool prepare(int depth, const RGBQUAD* table, int count) {
        auto* info = new (std::nothrow) DibInfo;
        if (info == nullptr)
            return false;
        m_out.info.reset(info);
        BITMAPINFOHEADER& h = info->header;
        h.biWidth = m_width;
        // The height is copied with its sign, so a top-down picture stays top-down and row y of
        // the source is row y of the result.
        h.biHeight = m_in.header.biHeight;
        h.biBitCount = static_cast<std::uint16_t>(depth);
        h.biXPelsPerMeter = m_in.header.biXPelsPerMeter;
        h.biYPelsPerMeter = m_in.header.biYPelsPerMeter;
        // Set just for a table shorter than the depth allows, such as 2 entries in a 4-bit
        // picture. The median-cut path passes the full count here and corrects the field once the
        // palette is known.
        if (depth <= 8 && count < (1 << depth))
            h.biClrUsed = static_cast<std::uint32_t>(count);
        // A null table leaves the colours to be filled in later by mapThroughMedianCut.
        if (table != nullptr)
            std::copy_n(table, std::clamp(count, 0, 256), info->colors);
        m_outStride = DibStride(h);
        h.biSizeImage = static_cast<std::uint32_t>(m_outStride * static_cast<std::size_t>(m_height));
        try {
            m_out.bits.assign(m_outStride * static_cast<std::size_t>(m_height), 0);
            m_wide.assign(static_cast<std::size_t>(m_width) * 3 + 4, 0);
            m_bytes.assign(static_cast<std::size_t>(m_width) + 8, 0);
        } catch (const std::bad_alloc&) {
            // The half-built result stays in m_out; ConvertPixels clears it when the converter
            // reports failure.
            return false;
        }
        return true;
    }

    // Source row y as 24-bit pixels.
    const std::uint8_t* wide(int y) {
        const std::uint8_t* in = row(y);
        // Each call overwrites the same scratch row, so the pointer is good until the next call.
        std::uint8_t* w = m_wide.data();
        switch (depth()) {
        case 1:
            Expand1ToBgr(in, w, m_width, colors());
            break;
        case 4:
            Expand4ToBgr(in, w, m_width, colors());
            break;
        case 8:
            Expand8ToBgr(in, w, m_width, colors());
            break;
        case 16:
            Unpack555To24(in, w, m_width);
            break;
        default:
            std::memcpy(w, in, static_cast<std::size_t>(m_width) * 3);
            break;
        }
        return w;
    }

    std::uint8_t* bytes() { return m_bytes.data(); }
    DibInfo& outInfo() { return *m_out.info; }

    // The row of 8-bit indices in bytes() packed into result row y.
    void storeIndices(int y, int depth) {
        if (depth == 1)
            Pack8To1(bytes(), outRow(y), m_width);
        else if (depth == 4)
            Pack8To4(bytes(), outRow(y), m_width);
        else
            std::memcpy(outRow(y), bytes(), static_cast<std::size_t>(m_width));
    }

    // A false result means stop; the converters return it at once.
    bool step(int done, int total) { return reportProgress(m_progress, m_user, done, total); }

    bool copyRows() {
        // The smaller stride keeps the copy inside both buffers; the callers use this for equal
        // depths.
        const std::size_t n = std::min(m_inStride, m_outStride);
        for (int y = 0; y < m_height; ++y) {
            std::memcpy(outRow(y), row(y), n);
            if (!step(y + 1, m_height))
                return false;
        }
        return true;
    }

private:
    const DibInfo& m_in;
    const std::uint8_t* m_bits;
    ConvertedPixels& m_out;
    ProgressCallback m_progress;
    void* m_user;
    int m_width, m_height;
    std::size_t m_inStride, m_outStride = 0;
    std::vector<std::uint8_t> m_wide;   // one row of 24-bit pixels
    std::vector<std::uint8_t> m_bytes;  // one row of 8-bit indices
};

// Maps every row through a median-cut quantiser fixed to `palette` and packs the indices.
bool mapThroughFixed(Conversion& c, const RGBQUAD* palette, int count, int depth) {
    // Room for 256 colours, so count must not exceed that. The entries are repacked as blue,
    // green, red bytes without the fourth byte of RGBQUAD.
    std::uint8_t fixed[256 * 3];
    for (int i = 0; i < count; ++i) {
        fixed[3 * i] = palette[i].rgbBlue;
        fixed[3 * i + 1] = palette[i].rgbGreen;
        fixed[3 * i + 2] = palette[i].rgbRed;
    }
    auto q = std::make_unique<MedianCutQuantizer>(count, true, c.width(), fixed);
    // Rows are expanded to 24 bits first, so one mapping path serves sources of any depth.
    for (int y = 0; y < c.height(); ++y) {
        q->MapRow(c.wide(y), c.bytes(), c.width());
        c.storeIndices(y, depth);
        if (!c.step(y + 1, c.height()))
            return false;
    }
    return true;
}

// Two passes: count every row, cut a palette of `colors`, map every row with dithering.
bool mapThroughMedianCut(Conversion& c, int colors, int depth) {
    // The palette is written straight into the result's header, so prepare must have been called
    // before.
    DibInfo& out = c.outInfo();
    auto q = std::make_unique<MedianCutQuantizer>(colors, true, c.width());
    // Both passes share one progress scale: with 100 rows, counting reports 1..100 of 200 and
    // mapping 101..200.
    const int total = 2 * c.height();
    for (int y = 0; y < c.height(); ++y) {
        q->CountRow(c.wide(y));
        if (!c.step(y + 1, total))
            return false;
    }
    // The palette can be cut only after the last row has been counted, and mapping needs that
    // palette. This is why the source rows are expanded twice.
    q->FinishCounting();
    const int found = q->GetPalette(out.colors);
    // Without a single colour there is nothing to map to, so the conversion fails.
    if (found == 0)
        return false;
    if (found < (1 << depth))
        out.header.biClrUsed = static_cast<std::uint32_t>(found);
    for (int y = 0; y < c.height(); ++y) {
        q->MapRow(c.wide(y), c.bytes(), c.width());
        c.storeIndices(y, depth);
        if (!c.step(c.height() + y + 1, total))
            return false;
    }
    return true;
}

// 1-bit indices spread to `depth` (4 or 8) bits, keeping the 2-entry table.
bool spreadOneBit(Conversion& c, int depth) {
    // The indices stay 0 and 1, so the two source colours carry over exactly and no colour
    // matching is needed.
    if (!c.prepare(depth, c.colors(), 2))
        return false;
    for (int y = 0; y < c.height(); ++y) {
        Expand1To8(c.row(y), c.bytes(), c.width(), 0, 1);
        c.storeIndices(y, depth);
        if (!c.step(y + 1, c.height()))
            return false;
    }
    return true;
}

// For a source that already has the target's depth: indices and colour table are taken over
// unchanged.
bool copyWithTable(Conversion& c) {
    return c.prepare(c.depth(), c.colors(), c.colorCount()) && c.copyRows();
}

const RGBQUAD BLACK_WHITE[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

// A 1-bit grey source is mapped as well, because its table need not be black first and white
// second, as the result's table is.
bool ConvertToGrey1(Conversion& c, PixelFormat) {
    return c.prepare(1, BLACK_WHITE, 2) && mapThroughFixed(c, BLACK_WHITE, 2, 1);
}

bool ConvertToPalette1(Conversion& c, PixelFormat source) {
    if (source == PF_PALETTE1)
        return copyWithTable(c);
    // Any other source ends up in black and white, not in two colours chosen from the picture.
    return ConvertToGrey1(c, source);
}

bool ConvertToGrey4(Conversion& c, PixelFormat source) {
    // Checks the format code and not the depth: a 1-bit picture with a colour table must go
    // through the grey mapping below, or its colours would survive in the result.
    if (source == PF_GREY1)
        return spreadOneBit(c, 4);
    if (source == PF_GREY4)
        return copyWithTable(c);
    RGBQUAD greys[16];
    for (int i = 0; i < 16; ++i) {
        // Sixteen greys in steps of 17 run from 0 to exactly 255.
        const auto v = static_cast<std::uint8_t>(17 * i);
        greys[i] = {v, v, v, 0};
    }
    return c.prepare(4, greys, 16) && mapThroughFixed(c, greys, 16, 4);
}

bool ConvertToPalette4(Conversion& c, PixelFormat) {
    // Here the depth alone decides, since a grey table is as good as a colour one for a palette
    // target. Deeper sources need a palette of 16 colours cut for them.
    if (c.depth() == 1)
        return spreadOneBit(c, 4);
    if (c.depth() == 4)
        return copyWithTable(c);
    return c.prepare(4, nullptr, 16) && mapThroughMedianCut(c, 16, 4);
}


bool ConvertToGrey8(Conversion& c, PixelFormat) {
    RGBQUAD ramp[256];
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        ramp[i] = {v, v, v, 0};
    }
    if (!c.prepare(8, ramp, 256))
        return false;
    // The weights add up to 1024, so a grey keeps its value and white stays 255. Pure red gives
    // 306 × 255 / 1024 = 76.
    const auto luma = [](int r, int g, int b) { return static_cast<std::uint8_t>((306 * r + 601 * g + 117 * b) / 1024); };
    // For palette sources the grey of each colour is worked out once, and pixels just look it up.
    // Indices beyond the colour table find 0 and turn black.
    std::uint8_t table[256] = {};
    if (c.depth() <= 8)
        for (int i = 0; i < c.colorCount(); ++i)
            table[i] = luma(c.colors()[i].rgbRed, c.colors()[i].rgbGreen, c.colors()[i].rgbBlue);
    for (int y = 0; y < c.height(); ++y) {
        const std::uint8_t* in = c.row(y);
        std::uint8_t* o = c.outRow(y);
        switch (c.depth()) {
        case 1:
        case 4:
            if (c.depth() == 1)
                Expand1To8(in, o, c.width(), 0, 1);
            else
                Expand4To8(in, o, c.width());
            // The row was expanded in place as indices, and the same bytes are now replaced by
            // their greys.
            for (int x = 0; x < c.width(); ++x)
                o[x] = table[o[x]];
            break;
        case 8:
            for (int x = 0; x < c.width(); ++x)
                o[x] = table[in[x]];
            break;
        case 16:
            for (int x = 0; x < c.width(); ++x) {
                const unsigned p = load16(in + 2 * x);
                // Scales 5 bits by 8, so a full component counts as 248.
                o[x] = luma(((p >> 10) & 31) * 8, ((p >> 5) & 31) * 8, (p & 31) * 8);
            }
            break;
        default:
            for (int x = 0; x < c.width(); ++x)
                o[x] = luma(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            break;
        }
        if (!c.step(y + 1, c.height()))
            return false;
    }
    return true;
}

bool ConvertToPalette8(Conversion& c, PixelFormat) {
    if (c.depth() == 8)
        return copyWithTable(c);
    if (c.depth() == 1 || c.depth() == 4) {
        // 1- and 4-bit indices fit unchanged into bytes, so the table is kept and no colour is
        // lost.
        if (!c.prepare(8, c.colors(), c.colorCount()))
            return false;
        for (int y = 0; y < c.height(); ++y) {
            if (c.depth() == 1)
                Expand1To8(c.row(y), c.outRow(y), c.width(), 0, 1);
            else
                Expand4To8(c.row(y), c.outRow(y), c.width());
            if (!c.step(y + 1, c.height()))
                return false;
        }
        return true;
    }
    // 16- and 24-bit sources have no table, so a palette of up to 256 colours is cut from the
    // picture.
    return c.prepare(8, nullptr, 256) && mapThroughMedianCut(c, 256, 8);
}

bool ConvertTo555(Conversion& c, PixelFormat) {
    if (!c.prepare(16, nullptr, 0))
        return false;
    if (c.depth() == 16)
        return c.copyRows();
    // Mode 3 selects the ordered 5-5-5 row function, and 65536 lies outside the range for which a
    // colour cube is built. The source depth is 24 whatever the picture has, because wide()
    // supplies the rows.
    OnePassQuantizer q(65536, 3, c.width(), 24);
    for (int y = 0; y < c.height(); ++y) {
        q.ConvertRow(c.wide(y), c.outRow(y), y);
        if (!c.step(y + 1, c.height()))
            return false;
    }
    return true;
}

bool ConvertTo24(Conversion& c, PixelFormat) {
    if (!c.prepare(24, nullptr, 0))
        return false;
    for (int y = 0; y < c.height(); ++y) {
        std::memcpy(c.outRow(y), c.wide(y), static_cast<std::size_t>(c.width()) * 3);
        if (!c.step(y + 1, c.height()))
            return false;
    }
    return true;
}

// The source format is passed along because some converters treat a grey and a colour table of the
// same depth differently.
struct Converter {
    PixelFormat target;
    bool (*convert)(Conversion&, PixelFormat source);
};

constexpr Converter CONVERTERS[] = {
    {PF_GREY1, ConvertToGrey1},     {PF_PALETTE1, ConvertToPalette1}, {PF_GREY4, ConvertToGrey4},
    {PF_PALETTE4, ConvertToPalette4}, {PF_GREY8, ConvertToGrey8},     {PF_PALETTE8, ConvertToPalette8},
    {PF_555, ConvertTo555},         {PF_24, ConvertTo24},
};

bool isGrey(PixelFormat f) { return f == PF_GREY1 || f == PF_GREY4 || f == PF_GREY8; }

} // namespace

// Handles uncompressed bitmaps, where 16 bits mean 5-5-5. For 1, 4 and 8 bits the code is 64 or
// 128 plus the depth, so an 8-bit picture is 72 with a grey table and 136 otherwise; other depths,
// such as 32, are unknown.
PixelFormat GetDibPixelFormat(const DibInfo* info) {
    if (info == nullptr || info->header.biCompression != BI_RGB)
        return PF_UNKNOWN;
    const int bits = info->header.biBitCount;
    if (bits == 16)
        return PF_555;
    if (bits == 24)
        return PF_24;
    if (bits != 1 && bits != 4 && bits != 8)
        return PF_UNKNOWN;
    return (IsGreyPalette(*info) ? 64 : 128) + bits;
}

int PixelFormatCost(PixelFormat source, PixelFormat target, bool* lossy) {
    bool local = false;
    bool& out = lossy != nullptr ? *lossy : local;
    const int s = codeIndex(source), t = codeIndex(target);
    // For an unknown format the caller's lossy flag is left as it was, so the result must be
    // checked first.
    if (s < 0 || t < 0)
        return -1;
    out = COSTS[s][t].lossy;
    return COSTS[s][t].cost;
}

// Returns the listed format with the lowest cost: for a 24-bit source and the list 8-bit grey,
// 5-5-5 the costs are 4 and 1, so 5-5-5 wins. An empty list gives -1. A single unknown code, in
// the list or as source, gives 0 even if other entries would do.
PixelFormat ChoosePixelFormat(PixelFormat source, const PixelFormat* list, int count) {
    if (list == nullptr || count <= 0)
        return -1;
    PixelFormat kept = 0;
    int keptCost = -1;
    for (int i = count - 1; i >= 0; --i) {
        const int cost = PixelFormatCost(source, list[i]);
        if (cost < 0)
            return 0;
        if (keptCost < 0 || cost < keptCost) {
            kept = list[i];
            keptCost = cost;
        }
    }
    return kept;
}

// Returns 1 on success and 0 on a refused source or target, a failed allocation in prepare or a
// stop by the callback. The old content of out is dropped first, so it is lost even when the call
// fails.
int ConvertPixels(PixelFormat source, const DibInfo& info, const std::uint8_t* bits, std::size_t bitsSize,
                  PixelFormat target, ConvertedPixels& out, ProgressCallback progress, void* user) {
    out = ConvertedPixels{};
    const auto converter = std::find_if(std::begin(CONVERTERS), std::end(CONVERTERS), [&](const Converter& c) { return c.target == target; });
    if (converter == std::end(CONVERTERS))
        return 0;
    // The source must be what its code says and hold all its rows.
    if (depthOf(source) == 0 || depthOf(source) != info.header.biBitCount || info.header.biCompression != BI_RGB ||
        !platform::gfx::checkDibHeader(info.header) || bits == nullptr ||
        bitsSize < DibStride(info.header) * static_cast<std::size_t>(DibHeight(info.header)))
        return 0;
    // The result then holds no pixels, just the flag, and the caller goes on using the source.
    // Grey targets are excluded: an 8-bit grey source, for one, may have its table in another
    // order and is rewritten to the plain 0..255 ramp.
    if (target == source && !isGrey(target)) {
        out.sameAsSource = true;
        return 1;
    }
    Conversion conversion(info, bits, out, progress, user);
    if (!converter->convert(conversion, source)) {
        // The converter writes directly into out, so rows finished before the stop have to be
        // thrown away.
        out = ConvertedPixels{};
        return 0;
    }
    return 1;
}

} // namespace imaging
