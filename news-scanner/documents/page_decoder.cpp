/*
 * Turns one page of a plug-in's image into a DIB section and, where there are colours to list, a
 * palette. DecodePage does it in one call; StartPage settles size, depth, gamma and colour
 * reduction and makes the bitmap, and repeated DecodeRows calls then fill it. The bands come from
 * the plug-in's stepwise decoder or, if that does not start, from a whole decoded DIB replayed row
 * by row, and pass through scaler, gamma and quantizer. Median cut adds a second pass over kept
 * 24-bit rows. Both entry points call Reset first, so an object holds one page at a time.
 */
#include "news-scanner/documents/page_decoder.h"

#include "news-scanner/imaging/dib_front_ends.h"
#include "news-scanner/imaging/pixel_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace imaging {

using platform::gfx::DibSection;
using platform::gfx::RGBQUAD;

namespace {

// The block a plug-in returns is released with std::free, so it has to come from malloc or its
// relatives, not from new.
struct FreeBlock {
    void operator()(const void* p) const { std::free(const_cast<void*>(p)); }
};
using PluginBlock = std::unique_ptr<const void, FreeBlock>;

QvxPageDecodeParams MakeParams(const PageDecodeRequest& r) {
    QvxPageDecodeParams p {};
    p.pageIndex = r.pageIndex;
    p.width = r.width;
    p.height = r.height;
    p.one = 1;
    p.progress = r.progress;
    p.userData = r.userData;
    return p;
}

// A plug-in's packed DIB, checked against its size; depths the band writer does not take become 24 bits.
int TakePackedDib(const QvxPageDecodeResult& result, DibPtr& out) {
    // Ownership is taken before the first check, so the block is freed on every return, also when
    // the plug-in reported an error but still set a pointer. Callers must zero the result first,
    // or a stale pointer would be freed here.
    PluginBlock block(result.dib);
    if (block == nullptr || result.dibSize == 0) {
        return IMG_BITMAP_FAILED;
    }
    auto dib = Dib::FromPacked(static_cast<const std::uint8_t*>(block.get()), static_cast<std::size_t>(result.dibSize));
    if (!dib || dib.value() == nullptr || dib.value()->IsEmpty()) {
        return IMG_BITMAP_FAILED;
    }
    out = dib.value();
    const int bits = out->BitCount();
    // Uncompressed 1, 4, 8, 16 and 24 bit DIBs pass unchanged. A 16 bit DIB with colour masks is
    // not BI_RGB, so it is converted to 24 bits as well.
    if (bits == 32 || out->Header()->biCompression != BI_RGB) {
        out = ConvertDibFormat(out, PF_24, nullptr, nullptr);
        if (out == nullptr) {
            return IMG_BITMAP_FAILED;
        }
    }
    return IMG_OK;
}

// Progress in ten-thousandths: 3 of 8 gives 3750. An empty total counts as 0, and a count beyond
// the total stays at 10000.
std::int64_t Ratio(std::int64_t done, std::int64_t all) {
    if (all <= 0) {
        return 0;
    }
    return std::clamp<std::int64_t>(done * 10000 / all, 0, 10000);
}

} // namespace

// The image handle is kept as a plain pointer and is not released by this class; the owner must
// keep it valid while pages are decoded.
PageDecoder::PageDecoder(std::shared_ptr<pixhaul::DecoderPlugIn> decoder, void* image)
    : m_decoder(std::move(decoder)), m_image(image) {}

PageDecoder::~PageDecoder() { Reset(); }

void PageDecoder::Reset() {
    // The stop call comes before the layout is cleared because the plug-in is handed that same
    // structure at start, at each step and at stop. Clearing the flag keeps a second Reset, such
    // as the destructor's, from stopping twice.
    if (m_stepwise) {
        m_decoder->PageDecodeStop(&m_layout);
        m_stepwise = false;
    }
    m_layout = QvxPageDecodeLayout {};
    m_packed.reset();
    m_emulatedRow = 0;
    m_bitmap.reset();
    m_palette.reset();
    m_ownsBitmap = m_ownsPalette = false;
    m_scaler.reset();
    m_quantizer.reset();
    m_gamma.reset();
    m_medianCut.reset();
    m_intermediate.clear();
    // clear() alone would keep the capacity, and this buffer can hold a whole 24 bit picture.
    m_intermediate.shrink_to_fit();
    m_intermediateStride = 0;
    m_pass = 1;
    m_passes = 1;
    m_scaling = false;
    m_columns = false;
    m_rowA.clear();
    m_rowB.clear();
    m_rowsWritten = 0;
    m_pageProgress = m_pictureProgress = 0;
    m_decoded = Rect {};
}

// Builds a new palette object instead of editing the old one, so a caller still holding the
// palette of the first pass keeps its colours when StartSecondPass calls this again.
int PageDecoder::MakePalette(const RGBQUAD* colors, int count) {
    auto palette = std::make_shared<platform::gfx::Palette>();
    palette->entries.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        palette->entries[i].peRed = colors[i].rgbRed;
        palette->entries[i].peGreen = colors[i].rgbGreen;
        palette->entries[i].peBlue = colors[i].rgbBlue;
    }
    m_palette = std::move(palette);
    m_ownsPalette = true;
    return IMG_OK;
}

int PageDecoder::DecodePage(const PageDecodeRequest& request) {
    Reset();
    m_request = request;
    const QvxPageDecodeParams params = MakeParams(request);
    QvxPageDecodeResult result {};
    const int rc = m_decoder->PageDecode(m_image, &params, &result);
    DibPtr dib;
    const int taken = TakePackedDib(result, dib); // frees the block whatever happens
    // The plug-in's own error code wins over a missing or unusable DIB, which would otherwise hide
    // the real cause.
    if (rc < 0) {
        return rc;
    }
    if (taken != IMG_OK) {
        return taken;
    }
    QvxPageInfo info {};
    if (int pi = m_decoder->GetPageInfo(m_image, request.pageIndex, &info); pi < 0) {
        return pi;
    }
    // A requested side of zero or less means the decoded size. Pictures are shrunk to the request
    // but not enlarged, since each side passed to ShrinkDib is the smaller of the two.
    const int width = request.width > 0 ? request.width : dib->Width();
    const int height = request.height > 0 ? request.height : dib->Height();
    if (width < dib->Width() || height < dib->Height()) {
        // The divisions are whole numbers and use the page's full size, not the decoded one: 1000
        // to 300 gives 3 and stays with 0, while 1000 to 250 gives 4 and selects 1.
        const bool fine = (info.width / width) > 3 || (info.height / height) > 3;
        dib = ShrinkDib(*dib, std::min(width, dib->Width()), std::min(height, dib->Height()), fine ? 1 : 0, nullptr,
                        nullptr);
        if (dib == nullptr) {
            return IMG_BITMAP_FAILED;
        }
    }
    const bool fixed = (request.flags & DECODE_FIXED_PALETTE) != 0;
    const int mode = fixed && request.paletteMode == 3 ? 2 : request.paletteMode;
    // A fixed palette forces the reduction even if the DIB is already shallow enough. The counts
    // 236 and 240 are those StartPage gives its quantizers, so both ways of decoding ask for
    // palettes of the same size.
    if (request.bitsPerPixel < dib->BitCount() || fixed) {
        const int colors = request.bitsPerPixel == 8 ? (mode == 3 ? 236 : 240) : 0;
        dib = ReduceDibColors(*dib, mode, request.bitsPerPixel, colors, nullptr, nullptr);
        if (dib == nullptr) {
            return IMG_BITMAP_FAILED;
        }
    }
    if (request.gamma != 1.0) {
        dib->ApplyGamma(request.gamma);
    }
    auto section = dib->CreateDibSection();
    if (!section) {
        return IMG_NO_SECTION;
    }
    DibSection made = std::move(section.value());
    // A negative biHeight makes the new section top-down. Scan lines are numbered from the top of
    // the picture in both sections, so copying line y to line y reverses the order in memory and
    // leaves the picture upright.
    if (request.flags & DECODE_TOP_DOWN) {
        BITMAPINFOHEADER header = made.header();
        header.biHeight = -made.height();
        auto flipped = DibSection::create(header, made.colorTable().data(), static_cast<int>(made.colorTable().size()));
        if (!flipped) {
            return IMG_NO_SECTION;
        }
        for (int y = 0; y < made.height(); ++y) {
            std::memcpy(flipped.value().scanLine(y), made.scanLine(y), made.stride());
        }
        made = std::move(flipped.value());
    }
    m_bitmap = std::make_shared<DibSection>(std::move(made));
    m_ownsBitmap = true;
    if (auto palette = dib->CreatePalette(1.0)) {
        m_palette = std::shared_ptr<platform::gfx::Palette>(std::move(palette));
        m_ownsPalette = true;
    }
    // With a bitmap but neither a stepwise decode nor a packed DIB, DecodeRows returns IMG_OK at
    // once, so callers of StartPage can treat this page like any other.
    m_pageProgress = m_pictureProgress = 10000;
    m_decoded = Rect {0, 0, m_bitmap->width(), m_bitmap->height()};
    return rc;
}

// After an error here a stepwise decode may still be running; the next Reset or the destructor
// stops it. Callers should then not go on to DecodeRows.
int PageDecoder::StartPage(const PageDecodeRequest& request) {
    Reset();
    m_request = request;
    const QvxPageDecodeParams params = MakeParams(request);
    QvxImageInfo imageInfo {};
    if (int rc = m_decoder->GetImageInfo(m_image, &imageInfo); rc < 0) {
        return rc;
    }
    m_pageCount = std::max(1, imageInfo.pageCount);
    QvxPageInfo info {};
    if (int rc = m_decoder->GetPageInfo(m_image, request.pageIndex, &info); rc < 0) {
        return rc;
    }
    // Vector pages are not handed out in bands: they are finished inside this call, with full
    // progress on return.
    if (info.flags & QVX_PAGE_VECTOR) {
        return DecodePage(request);
    }
    // Zero alone counts as started. Any other value, positive ones too, leads to the one-call
    // decode, and PageDecodeStop is then not called because m_stepwise stays false.
    if (m_decoder->PageDecodeStart(m_image, &params, &m_layout) == 0) {
        m_stepwise = true;
    } else {
        QvxPageDecodeResult result {};
        const int rc = m_decoder->PageDecode(m_image, &params, &result);
        const int taken = TakePackedDib(result, m_packed);
        if (rc < 0) {
            return rc;
        }
        if (taken != IMG_OK) {
            return taken;
        }
        // The layout is filled in from the DIB as a stepwise plug-in would have done, so the
        // checks and the set-up below serve both sources and NextBand can replay the rows.
        const BITMAPINFOHEADER& h = *m_packed->Header();
        m_layout = QvxPageDecodeLayout {};
        // A top-down packed DIB stays top-down: its stored rows are handed out from the top.
        m_layout.bandOrder = h.biHeight < 0 ? QVX_BANDS_TOP_DOWN : QVX_BANDS_BOTTOM_UP;
        m_layout.width = m_packed->Width();
        m_layout.height = m_packed->Height();
        m_layout.bitsPerPixel = m_packed->BitCount();
        m_layout.colorCount = std::min(m_packed->ColorCount(), 256);
        std::memcpy(m_layout.colorTable, m_packed->Colors(), static_cast<std::size_t>(m_layout.colorCount) * 4);
        m_emulatedRow = 0;
    }
    // The layout comes from the plug-in: checked before anything is sized by it.
    const int bits = m_layout.bitsPerPixel;
    // 32 bits is refused here; a packed DIB of that depth has already become 24 bits in
    // TakePackedDib. The pixel count is multiplied in 64 bits, so two large sides cannot overflow
    // before the comparison.
    const bool bitsOk = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24;
    if (m_layout.width <= 0 || m_layout.height <= 0 || m_layout.width > platform::gfx::IMAGE_MAX_SIDE ||
        m_layout.height > platform::gfx::IMAGE_MAX_SIDE ||
        std::int64_t {m_layout.width} * m_layout.height > platform::gfx::IMAGE_MAX_PIXELS || !bitsOk ||
        m_layout.colorCount < 0 || m_layout.colorCount > 256) {
        return IMG_WRONG_STATE;
    }
    const std::uint32_t order = m_layout.bandOrder;
    static constexpr std::uint32_t orders[] = {QVX_BANDS_TOP_DOWN, QVX_BANDS_BOTTOM_UP, QVX_BANDS_LEFT_RIGHT,
                                               QVX_BANDS_RIGHT_LEFT, QVX_BANDS_ANY_ROW};
    // The order must equal one of the listed values exactly. A combination of flags is refused,
    // which lets later code tell rows from columns and pick a direction by testing or comparing
    // this one value.
    if (std::find(std::begin(orders), std::end(orders), order) == std::end(orders)) {
        return IMG_WRONG_STATE;
    }
    m_columns = (order & (QVX_BANDS_LEFT_RIGHT | QVX_BANDS_RIGHT_LEFT)) != 0;
    m_sourceWidth = m_layout.width;
    m_sourceHeight = m_layout.height;
    const int width = request.width > 0 ? std::min(request.width, m_sourceWidth) : m_sourceWidth;
    const int height = request.height > 0 ? std::min(request.height, m_sourceHeight) : m_sourceHeight;
    // The request now holds the real target size, no larger than the source. The writing,
    // remapping and progress code reads it from here and relies on both sides being positive.
    m_request.width = width;
    m_request.height = height;

    std::vector<RGBQUAD> palette(static_cast<std::size_t>(m_layout.colorCount));
    std::memcpy(palette.data(), m_layout.colorTable, palette.size() * 4);
    const bool grey = bits <= 8 && (info.flags & QVX_PAGE_GREY);
    m_workingDepth = bits;
    m_scaling = m_sourceWidth > width || m_sourceHeight > height;
    // Along a band: the source's and the target's length; across: their counts of bands.
    const int sourceAlong = m_columns ? m_sourceHeight : m_sourceWidth;
    const int sourceAcross = m_columns ? m_sourceWidth : m_sourceHeight;
    const int targetAlong = m_columns ? height : width;
    const int targetAcross = m_columns ? width : height;
    if (m_scaling) {
        const bool fine = (info.width / targetAlong) > 3 || (info.height / targetAcross) > 3;
        // The table is padded to 256 entries so that an 8 bit pixel beyond the plug-in's colour
        // count still finds an entry.
        std::vector<RGBQUAD> full(256);
        std::copy(palette.begin(), palette.end(), full.begin());
        m_scaler = std::make_unique<RowScaler>();
        if (!m_scaler->Setup(sourceAlong, sourceAcross, targetAlong, targetAcross, bits, grey, full.data(), fine)) {
            return IMG_BITMAP_FAILED;
        }
        // Scaled rows leave the scaler as 8 bit grey or 24 bit colour, so the source's palette no
        // longer fits them. A 4 bit colour source, for example, goes on at 24 bits without a
        // palette.
        m_workingDepth = grey ? 8 : 24;
        palette.clear();
        if (grey) {
            palette.resize(256);
            for (int i = 0; i < 256; ++i) {
                palette[i].rgbBlue = palette[i].rgbGreen = palette[i].rgbRed = static_cast<std::uint8_t>(i);
            }
        }
    }
    const bool fixed = (request.flags & DECODE_FIXED_PALETTE) != 0;
    int mode = request.paletteMode;
    if (fixed && mode == 3) {
        mode = 2;
    }
    if (order == QVX_BANDS_ANY_ROW && mode == 2) {
        mode = 1;
    }
    // Without a reduction the bitmap keeps the working depth: an unscaled 8 bit page stays at 8
    // bits even if 24 were asked for.
    m_targetDepth = m_workingDepth;
    // This must be decided before mode 3 is turned into 2 below. Median cut needs 24 bit rows, so
    // an unscaled 8 bit page uses the one-pass method, while a colour page that is scaled
    // qualifies. Column bands are left out because the second pass works on kept picture rows.
    const bool medianCut = mode == 3 && request.bitsPerPixel == 8 && m_workingDepth == 24 && !m_columns;
    if (mode == 3) {
        mode = 2; // the preview of pass 1 (and the method for sources that are not 24 bits)
    }
    if (request.bitsPerPixel < m_workingDepth || fixed) {
        // At 16 bits just modes 0 and 1 are accepted; a request for mode 2 or 3 ends with
        // IMG_PALETTE_MODE.
        if (request.bitsPerPixel == 16) {
            if (mode != 0 && mode != 1) {
                return IMG_PALETTE_MODE;
            }
            m_quantizer = std::make_unique<OnePassQuantizer>(65536, mode == 0 ? 0 : 3, targetAlong, m_workingDepth);
            m_targetDepth = 16;
        } else if (request.bitsPerPixel == 8) {
            if (mode < 0 || mode > 3) {
                return IMG_PALETTE_MODE;
            }
            const RGBQUAD* colors = m_workingDepth <= 8 && !palette.empty() ? palette.data() : nullptr;
            m_quantizer = std::make_unique<OnePassQuantizer>(240, mode, targetAlong, m_workingDepth, colors);
            m_targetDepth = 8;
        } else {
            return IMG_BITMAP_FAILED;
        }
    }
    if (medianCut && m_quantizer != nullptr) {
        m_medianCut = std::make_unique<MedianCutQuantizer>(236, true, width);
        // Rows are padded to four bytes: 101 pixels take 303 bytes and a stride of 304. The buffer
        // can be very large, so failing to get it is turned into an error code instead of an
        // exception leaving StartPage.
        m_intermediateStride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
        try {
            m_intermediate.assign(m_intermediateStride * static_cast<std::size_t>(height), 0);
        } catch (const std::bad_alloc&) {
            return IMG_NO_SECTION;
        }
        m_passes = 2;
    }
    if (m_quantizer != nullptr) {
        // GetPalette gets room for 256 colours, then the vector is cut to the count it returns,
        // with a negative count treated as none.
        palette.assign(256, RGBQUAD {});
        palette.resize(static_cast<std::size_t>(std::max(0, m_quantizer->GetPalette(palette.data()))));
    }
    if (m_targetDepth > 8) {
        palette.clear();
    }
    if (request.gamma != 1.0) {
        m_gamma = std::make_unique<GammaTable>();
        m_gamma->Build(request.gamma);
        m_gamma->ApplyPalette(palette.data(), static_cast<int>(palette.size()));
    }
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = (request.flags & DECODE_TOP_DOWN) ? -height : height;
    header.biBitCount = static_cast<std::uint16_t>(m_targetDepth);
    // 2835 pixels per metre is 72 per inch.
    header.biXPelsPerMeter = header.biYPelsPerMeter = 2835;
    header.biClrUsed = header.biClrImportant = static_cast<std::uint32_t>(palette.size());
    auto section = DibSection::create(header, palette.data(), static_cast<int>(palette.size()));
    if (!section) {
        return IMG_NO_SECTION;
    }
    m_bitmap = std::make_shared<DibSection>(std::move(section.value()));
    m_ownsBitmap = true;
    if (!palette.empty()) {
        MakePalette(palette.data(), static_cast<int>(palette.size()));
    }
    if (m_columns && m_targetDepth < 8) {
        return IMG_WRONG_STATE; // columns of packed pixels are not written
    }
    // Four bytes per source pixel are enough for a 24 bit row, and the target is no longer than
    // the source along a band. m_rowA takes the scaler's output and m_rowB the gamma output, so a
    // row can pass through both.
    const std::size_t rowBytes = static_cast<std::size_t>(sourceAlong) * 4 + 4;
    m_rowA.assign(rowBytes, 0);
    m_rowB.assign(rowBytes, 0);
    return IMG_OK;
}

// A stepwise decode fills the band itself. The replay hands out one stored row per call and
// returns IMG_WRONG_STATE once the rows are used up.
int PageDecoder::NextBand(QvxPageDecodeBand& band) {
    if (m_stepwise) {
        return m_decoder->PageDecodeStep(&m_layout, &band);
    }
    if (m_packed == nullptr) {
        return IMG_WRONG_STATE;
    }
    const int height = m_packed->Height();
    const int k = m_emulatedRow;
    if (k >= height) {
        return IMG_WRONG_STATE;
    }
    band.left = 0;
    band.right = m_packed->Width();
    if (m_layout.bandOrder == QVX_BANDS_TOP_DOWN) {
        band.top = k;
        band.bottom = k + 1;
    } else {
        // Stored row 0 of a bottom-up DIB is the bottom of the picture: with 100 rows, k = 0 gives
        // the band from 99 to 100. The pixels are read at stored row k in both cases.
        band.top = height - k - 1;
        band.bottom = height - k;
    }
    band.pixels = m_packed->Bits() + m_packed->Stride() * static_cast<std::size_t>(k);
    band.rowsDone = k + 1;
    band.rowsAll = height;
    // Each page weighs 1000 units. Row 50 of 100 on page index 2 gives 500 + 2000 = 2500, which
    // out of 4000 units for four pages becomes 6250 in DecodeRows.
    band.workDone = static_cast<std::int32_t>(static_cast<std::int64_t>(k + 1) * 1000 / height + m_request.pageIndex * 1000);
    band.workAll = m_pageCount * 1000;
    ++m_emulatedRow;
    return IMG_OK;
}

// Takes one finished target row or column through gamma, the median-cut store and the quantizer,
// then into the bitmap. memoryRow is the place in memory order (for columns, the column index),
// while rowNumber goes to the quantizer.
void PageDecoder::WriteTargetRow(const std::uint8_t* row, int memoryRow, int rowNumber) {
    const int width = m_columns ? m_request.height : m_request.width; // pixels along the band
    // Just unquantized 16 and 24 bit rows are corrected here. The result goes to m_rowB because
    // the input may be the plug-in's own memory, which must not be changed.
    if (m_gamma != nullptr && m_targetDepth > 8 && m_quantizer == nullptr) {
        if (m_workingDepth == 16) {
            m_gamma->Apply555(row, m_rowB.data(), width);
        } else {
            m_gamma->ApplyTriples(row, m_rowB.data(), width);
        }
        row = m_rowB.data();
    }
    if (m_medianCut != nullptr) { // rows are kept in picture order from the top
        // The row is counted and stored before gamma; StartSecondPass corrects the palette
        // instead, so gamma is not applied twice to the final picture. In a bottom-up bitmap of
        // 100 rows, memory row 0 is stored as row 99.
        const int top = (m_request.flags & DECODE_TOP_DOWN) ? memoryRow : m_request.height - 1 - memoryRow;
        m_medianCut->CountRow(row);
        std::memcpy(m_intermediate.data() + m_intermediateStride * static_cast<std::size_t>(top), row,
                    static_cast<std::size_t>(width) * 3);
    }
    std::vector<std::uint8_t> mapped;
    if (m_quantizer != nullptr) {
        if (m_gamma != nullptr && m_workingDepth > 8) {
            if (m_workingDepth == 16) {
                m_gamma->Apply555(row, m_rowB.data(), width);
            } else {
                m_gamma->ApplyTriples(row, m_rowB.data(), width);
            }
            row = m_rowB.data();
        }
        mapped.assign(static_cast<std::size_t>(width) * 2 + 4, 0);
        m_quantizer->ConvertRow(row, mapped.data(), rowNumber);
        row = mapped.data();
    }
    if (m_columns) { // memoryRow is the target column; the band's first pixel is the picture's bottom one
        // Whole bytes per pixel can be assumed because StartPage refuses columns at target depths
        // below 8.
        const std::size_t pixelBytes = static_cast<std::size_t>(m_targetDepth / 8);
        const bool topDown = (m_request.flags & DECODE_TOP_DOWN) != 0;
        for (int i = 0; i < width; ++i) {
            const int line = topDown ? width - 1 - i : i;
            std::memcpy(m_bitmap->bits() + m_bitmap->stride() * static_cast<std::size_t>(line) +
                            pixelBytes * static_cast<std::size_t>(memoryRow),
                        row + pixelBytes * static_cast<std::size_t>(i), pixelBytes);
        }
        return;
    }
    // Rounded up to whole bytes: ten 1 bit pixels take 2 bytes, five 4 bit pixels take 3. The
    // padding behind them is left alone.
    const std::size_t bytes = static_cast<std::size_t>((static_cast<std::int64_t>(width) * m_targetDepth + 7) / 8);
    std::memcpy(m_bitmap->bits() + m_bitmap->stride() * static_cast<std::size_t>(memoryRow), row, bytes);
}

namespace {

// The scaler's steps are whole 1/4096 parts of a target row, cut down, so the source can run out
// a little before the last target rows are complete: the last band is fed again until they are
// (as ShrinkDib does). Each feed adds at least 1/4096 of a row, which bounds the loop.
std::int64_t LastBandFeeds(int targetRows) { return static_cast<std::int64_t>(targetRows) * 4096 + 2; }

} // namespace

// Writes one source column. With scaling, several bands may pass before PutRow completes a target
// column. A return of 1 tells DecodeRows that the last target column is in place.
int PageDecoder::WriteColumnBand(const QvxPageDecodeBand& band) {
    const int width = m_request.width;
    if (m_rowsWritten >= width) {
        return IMG_WRONG_STATE;
    }
    const bool leftToRight = m_layout.bandOrder == QVX_BANDS_LEFT_RIGHT;
    const bool last = band.rowsDone == band.rowsAll;
    std::int64_t feeds = 0;
    for (;;) {
        const std::uint8_t* column = band.pixels;
        bool produced = true;
        if (m_scaling) {
            produced = m_scaler->PutRow(band.pixels, m_rowA.data());
            column = m_rowA.data();
        }
        if (produced) {
            // Columns arriving from the right are mirrored: in a picture 100 wide the first one
            // goes to column 99.
            const int target = leftToRight ? m_rowsWritten : width - m_rowsWritten - 1;
            WriteTargetRow(column, target, m_rowsWritten);
            ++m_rowsWritten;
        }
        if (!last || m_rowsWritten >= width || ++feeds > LastBandFeeds(width)) {
            break;
        }
    }
    return m_rowsWritten >= width ? 1 : IMG_OK;
}

int PageDecoder::WriteRowBand(const QvxPageDecodeBand& band, bool anyOrder) {
    const int height = m_request.height;
    const bool layoutBottomUp = (m_layout.bandOrder & QVX_BANDS_BOTTOM_UP) != 0;
    const bool sectionTopDown = (m_request.flags & DECODE_TOP_DOWN) != 0;
    // If layout and bitmap run the same way, the n-th row goes to memory row n; otherwise it is
    // mirrored, so the first row of a top-down source lands in memory row 99 of a bottom-up bitmap
    // of 100 rows.
    auto memoryRowOf = [&](int count) { return layoutBottomUp != sectionTopDown ? count : height - count - 1; };
    if (anyOrder) {
        // The target row follows from the band's position alone: source row 150 of 400 goes to row
        // 37 of 100. Several source rows can share a target row, and the one that comes last
        // stays. m_rowsWritten is not advanced on this path.
        const int r = static_cast<int>(static_cast<std::int64_t>(band.top) * height / m_sourceHeight);
        const std::uint8_t* row = band.pixels;
        if (m_scaling) {
            m_scaler->ScaleRow(band.pixels, m_rowA.data());
            row = m_rowA.data();
        }
        WriteTargetRow(row, memoryRowOf(r), r);
        return IMG_OK;
    }
    if (m_rowsWritten >= height) {
        return IMG_WRONG_STATE;
    }
    const bool last = band.rowsDone == band.rowsAll;
    std::int64_t feeds = 0;
    for (;;) {
        const std::uint8_t* row = band.pixels;
        bool produced = true;
        if (m_scaling) {
            produced = m_scaler->PutRow(band.pixels, m_rowA.data());
            row = m_rowA.data();
        }
        if (produced) {
            WriteTargetRow(row, memoryRowOf(m_rowsWritten), m_rowsWritten);
            ++m_rowsWritten;
        }
        if (!last || m_rowsWritten >= height || ++feeds > LastBandFeeds(height)) {
            break;
        }
    }
    return m_rowsWritten >= height ? 1 : IMG_OK;
}

// Counting has to be finished before the palette is asked for. The colour table is changed in the
// existing bitmap, while the palette becomes a new object that callers must fetch again.
// m_rowsWritten starts over as the row counter of this pass.
void PageDecoder::StartSecondPass() {
    m_pass = 2;
    m_decoded = Rect {};
    m_medianCut->FinishCounting();
    RGBQUAD colors[256] = {};
    const int count = std::clamp(m_medianCut->GetPalette(colors), 0, 256);
    if (m_gamma != nullptr) {
        m_gamma->ApplyPalette(colors, count);
    }
    m_bitmap->SetDIBColorTable(0, count, colors);
    MakePalette(colors, count);
    m_rowsWritten = 0;
}

// Maps one kept row to the median-cut palette, in picture order from the top.
int PageDecoder::RemapStep(std::vector<Rect>* rects) {
    // Handles one row per call, whatever number of rows DecodeRows was asked for. A rectangle is
    // reported just once, for the whole picture, when the last row is done.
    const int width = m_request.width;
    const int height = m_request.height;
    if (m_rowsWritten >= height) {
        return IMG_WRONG_STATE;
    }
    const int y = m_rowsWritten;
    const std::uint8_t* kept = m_intermediate.data() + m_intermediateStride * static_cast<std::size_t>(y);
    m_medianCut->MapRow(kept, m_bitmap->scanLine(y), width);
    ++m_rowsWritten;
    m_decoded = Rect {0, 0, width, m_rowsWritten};
    if (m_rowsWritten == height && rects != nullptr) {
        rects->push_back(Rect {0, 0, width, height});
    }
    return IMG_OK;
}

int PageDecoder::DecodeRows(int rows, std::vector<Rect>* rects) {
    if (m_bitmap == nullptr || (!m_stepwise && m_packed == nullptr)) {
        return m_bitmap != nullptr ? IMG_OK : IMG_WRONG_STATE; // a one-call page has nothing left
    }
    // The first pass reports half its page progress, so 5000 is reached when the last band has
    // been read: 9999 / 2 is still 4999. The switch happens at the start of the following call.
    if (m_passes == 2 && m_pass == 1 && GetProgress(false) == 5000) {
        StartSecondPass();
    }
    if (m_pass == 2) {
        return RemapStep(rects);
    }
    const int width = m_request.width;
    const int height = m_request.height;
    const int before = m_rowsWritten;
    const std::uint32_t order = m_layout.bandOrder;
    for (int i = 0; i < rows && m_pageProgress <= 9999; ++i) {
        QvxPageDecodeBand band {};
        if (int rc = NextBand(band); rc < 0) {
            return rc;
        }
        if (band.rowsAll <= 0 || band.rowsDone < 0) {
            return IMG_WRONG_STATE; // a plug-in reporting no rows
        }
        // Progress is recorded before the band is examined, so a band without area, skipped below,
        // still moves the page forward and the loop can end.
        m_pageProgress = static_cast<int>(Ratio(band.rowsDone, band.rowsAll));
        m_pictureProgress = band.workAll > 0 ? static_cast<int>(Ratio(band.workDone, band.workAll)) : m_pageProgress;
        if (band.right <= band.left || band.bottom <= band.top) {
            continue;
        }
        // A band covers one whole source row (or column) inside the picture; its pixels must be there.
        const bool rowOk = !m_columns && band.left == 0 && band.right == m_sourceWidth && band.top >= 0 &&
                           band.bottom == band.top + 1 && band.bottom <= m_sourceHeight;
        const bool columnOk = m_columns && band.top == 0 && band.bottom == m_sourceHeight && band.left >= 0 &&
                              band.right == band.left + 1 && band.right <= m_sourceWidth;
        if (band.pixels == nullptr || !(rowOk || columnOk)) {
            return IMG_WRONG_STATE;
        }
        const int rc = m_columns ? WriteColumnBand(band) : WriteRowBand(band, order == QVX_BANDS_ANY_ROW);
        if (rc < 0) {
            return rc;
        }
        // The row is worked out as in WriteRowBand, so the reported rectangle names the row just
        // written.
        if (order == QVX_BANDS_ANY_ROW) {
            const int r = static_cast<int>(static_cast<std::int64_t>(band.top) * height / m_sourceHeight);
            if (rects != nullptr) {
                rects->push_back(Rect {0, r, width, r + 1});
            }
        }
        if (rc == 1) {
            break;
        }
    }
    const int now = m_rowsWritten;
    // Rows may land anywhere, so the whole picture counts as decoded after the first call. The
    // other orders grow the rectangle from the edge where decoding began.
    if (order == QVX_BANDS_ANY_ROW) {
        m_decoded = Rect {0, 0, width, height};
    } else if (order == QVX_BANDS_LEFT_RIGHT) {
        if (rects != nullptr && now > before) {
            rects->push_back(Rect {before, 0, now, height});
        }
        m_decoded = Rect {0, 0, now, height};
    } else if (order == QVX_BANDS_RIGHT_LEFT) {
        if (rects != nullptr && now > before) {
            rects->push_back(Rect {width - now, 0, width - before, height});
        }
        m_decoded = Rect {width - now, 0, width, height};
    } else if (order == QVX_BANDS_TOP_DOWN) {
        if (rects != nullptr && now > before) {
            rects->push_back(Rect {0, before, width, now});
        }
        m_decoded = Rect {0, 0, width, now};
    } else {
        // Rectangles count from the top of the picture. With 100 rows, going from 10 to 15 written
        // reports rows 85 to 90, and the decoded part is 85 to 100.
        if (rects != nullptr && now > before) {
            rects->push_back(Rect {0, height - now, width, height - before});
        }
        m_decoded = Rect {0, height - now, width, height};
    }
    return IMG_OK;
}

// With two passes each one takes half of the scale: row 25 of 100 in the second pass gives 1250 +
// 5000 = 6250. The wholePicture choice then has no effect.
int PageDecoder::GetProgress(bool wholePicture) const {
    if (m_passes == 2) {
        if (m_pass == 2) {
            return static_cast<int>(static_cast<std::int64_t>(m_rowsWritten) * 5000 / std::max(1, m_request.height) + 5000);
        }
        return m_pageProgress / 2;
    }
    return wholePicture ? m_pictureProgress : m_pageProgress;
}

Rect PageDecoder::GetDecodedRect() const { return m_decoded; }

// Taking the bitmap just clears the ownership flag. The decoder keeps its pointer until Reset, so
// later DecodeRows calls go on writing into the same bitmap.
BitmapPtr PageDecoder::GetBitmap(bool take) {
    if (take) {
        m_ownsBitmap = false;
    }
    return m_bitmap;
}

// With median cut, a palette fetched during the first pass is the preview's; ask again once the
// second pass has begun. The result is null for bitmaps without a colour table made by StartPage.
PalettePtr PageDecoder::GetPalette(bool take) {
    if (take) {
        m_ownsPalette = false;
    }
    return m_palette;
}

} // namespace imaging
