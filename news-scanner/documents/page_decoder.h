#pragma once
// PageDecoder: turns one page of a picture that a decoder plug-in holds open into a DIB section of
// the size, depth and palette asked for: in one call (the plug-in's packed DIB, shrunk, reduced and
// gamma-corrected), or band by band (rows scaled while they stream in, reduced and written straight
// into the section). A plug-in without stepwise decoding gets its packed DIB fed back as bottom-up
// rows, so callers see the same bands. Everything a plug-in hands back is checked before use.

#include "news-scanner/imaging/dib.h"
#include "news-scanner/imaging/gamma_table.h"
#include "news-scanner/imaging/median_cut_quantizer.h"
#include "news-scanner/imaging/one_pass_quantizer.h"
#include "news-scanner/imaging/row_scaler.h"
#include "news-scanner/plugins/plugin_kinds.h"

#include <memory>
#include <mutex>
#include <vector>

namespace imaging {

// Result codes of documents and page decoders.
enum : int {
    IMG_OK = 0,
    IMG_BITMAP_FAILED = -1,
    IMG_WRONG_STATE = -2,
    IMG_PALETTE_MODE = -3,
    IMG_NO_ENTRY = -4,
    IMG_NO_DECODER = -6,
    IMG_NO_PAGE = -9,
    IMG_NO_SECTION = -10,
    IMG_NO_AUDIO = -13,
    IMG_PLUGIN_FAILED = -14,
    IMG_NO_PALETTE = -100,
    IMG_NO_SOURCE = -200,
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

using BitmapPtr = std::shared_ptr<platform::gfx::DibSection>;
using PalettePtr = std::shared_ptr<platform::gfx::Palette>;

enum : std::uint32_t {
    DECODE_TOP_DOWN = 0x01,
    DECODE_FIXED_PALETTE = 0x02,
    DECODE_RENDER_VECTOR = 0x04,
};

struct PageDecodeRequest {
    int pageIndex = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    int paletteMode = 1;
    double gamma = 1.0;
    std::uint32_t flags = 0;
    ProgressCallback progress = nullptr;
    void* userData = nullptr;
};

class PageDecoder final {
public:
    PageDecoder(std::shared_ptr<pixhaul::DecoderPlugIn> decoder, void* image);
    ~PageDecoder();
    PageDecoder(const PageDecoder&) = delete;
    PageDecoder& operator=(const PageDecoder&) = delete;

    int DecodePage(const PageDecodeRequest& request);
    int StartPage(const PageDecodeRequest& request);
    // At most `rows` bands; each changed rectangle (target pixels) is appended to `rects` when given.
    int DecodeRows(int rows, std::vector<Rect>* rects);
    int GetProgress(bool wholePicture) const;
    Rect GetDecodedRect() const;
    BitmapPtr GetBitmap(bool take);
    PalettePtr GetPalette(bool take);
    void Reset();

private:
    int NextBand(QvxPageDecodeBand& band);
    int WriteRowBand(const QvxPageDecodeBand& band, bool anyOrder);
    int WriteColumnBand(const QvxPageDecodeBand& band);
    void WriteTargetRow(const std::uint8_t* row, int memoryRow, int rowNumber);
    int MakePalette(const platform::gfx::RGBQUAD* colors, int count);
    void StartSecondPass();
    int RemapStep(std::vector<Rect>* rects);

    std::shared_ptr<pixhaul::DecoderPlugIn> m_decoder;
    void* m_image;
    PageDecodeRequest m_request;
    QvxPageDecodeLayout m_layout {};
    bool m_stepwise = false;
    // Emulation: the plug-in's packed DIB, fed back row by row from the bottom.
    DibPtr m_packed;
    int m_emulatedRow = 0;

    BitmapPtr m_bitmap;
    PalettePtr m_palette;
    bool m_ownsBitmap = false;
    bool m_ownsPalette = false;

    std::unique_ptr<RowScaler> m_scaler;
    std::unique_ptr<OnePassQuantizer> m_quantizer;
    std::unique_ptr<GammaTable> m_gamma;
    // Median cut: pass 1 counts the rows and keeps them (24 bits) in the intermediate block while
    // the one-pass quantiser shows a preview; pass 2 maps them to the palette cut from the counts.
    std::unique_ptr<MedianCutQuantizer> m_medianCut;
    std::vector<std::uint8_t> m_intermediate;
    std::size_t m_intermediateStride = 0;
    int m_pass = 1;
    int m_passes = 1;
    bool m_scaling = false;
    bool m_columns = false; // bands are columns (the rows-written count then counts columns)
    int m_workingDepth = 0;
    int m_targetDepth = 0;
    int m_sourceWidth = 0, m_sourceHeight = 0;
    std::vector<std::uint8_t> m_rowA, m_rowB;
    int m_rowsWritten = 0;
    int m_pageProgress = 0;
    int m_pictureProgress = 0;
    int m_pageCount = 1;
    Rect m_decoded;
};

} // namespace imaging
