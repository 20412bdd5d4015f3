#pragma once
// ImageDocument: one picture (a file, a slice of one, or a memory block) read through an
// ImageSource. A decoder plug-in chosen by the plug-in manager tells its format, size and pages and
// decodes pages into DIB sections, in one call or band by band. The picture is held open only while
// a query or a decode needs it. ImagePage is one page or animation frame.
//
// A decode thread may grow the page list while the user-interface thread reads it: the list is
// guarded by a lock and pages are handed out as shared pointers.

#include "news-scanner/documents/image_source.h"
#include "news-scanner/documents/page_decoder.h"
#include "news-scanner/imaging/metadata.h"
#include "news-scanner/plugins/pim.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace imaging {

// Pages read from one picture at most.
constexpr int MAX_PAGES = 4096;

enum : std::uint32_t {
    PAGE_COMPLETE = 0x01,
    PAGE_OWNS_BITMAP = 0x02,
    PAGE_OWNS_METAFILE = 0x04,
    PAGE_OWNS_PALETTE = 0x08,
    PAGE_VECTOR = 0x20,
    PAGE_HAS_METADATA = 0x40,
    PAGE_GREY = 0x80,
};

// Format ids a document reports before a decoder has spoken.
constexpr std::uint32_t FORMAT_NEVER_OPENED = 1;
constexpr std::uint32_t FORMAT_FROM_DIB = 2;

struct ImagePage {
    int width = 0, height = 0, bitsPerPixel = 0; // as decoded
    BitmapPtr bitmap;
    PalettePtr palette;
    std::uint32_t state = 0;
    int rotation = 0;
    std::unique_ptr<MetaDataList> metadata;
    QvxPageInfo info {};
};
using PagePtr = std::shared_ptr<ImagePage>;

struct DecodeOptions {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;
    int paletteMode = 1;
    double gamma = 1.0;
    bool topDown = false;
    bool fixedPalette = false;
    bool allPages = false;
    bool renderVector = true;
    ProgressCallback progress = nullptr;
    void* userData = nullptr;
};

struct FitSize {
    int width = 0;
    int height = 0;
};
// The size of a picture of native size nw × nh fitted into tw × th (0 = native), never enlarged.
FitSize ComputeFitSize(int tw, int th, int nw, int nh);

class ImageDocument final {
public:
    ImageDocument();
    explicit ImageDocument(const std::string& fileName);
    ImageDocument(const std::string& fileName, std::uint32_t offset, std::uint32_t length);
    ImageDocument(const void* data, std::uint32_t size);
    ImageDocument(ImageSource* source, bool owns);
    ~ImageDocument();
    ImageDocument(const ImageDocument&) = delete;
    ImageDocument& operator=(const ImageDocument&) = delete;

    // A document of a file that came from outside (a download): no shortcut or link is followed.
    static std::unique_ptr<ImageDocument> ForDownloadedFile(const std::string& fileName);

    // The manager whose decoders are asked (the program's by default).
    void SetPlugInManager(pixhaul::PIM* pim) { m_pim = pim; }

    int Open();
    bool Probe();
    int EndDecode();
    int ReadPageInfos(int index);
    int SelectPage(int index);
    int CountPages();
    bool AllPagesCounted() const { return m_allPagesCounted; }
    int GetPageCount() const { return m_info.pageCount; }
    int GetCurrentPage() const { return m_currentPage; }
    int GetLastResult() const { return m_lastResult; }

    // Page queries: index -1 is the current page.
    PagePtr GetPage(int index) const;
    int GetWidth(int index = -1);
    int GetHeight(int index = -1);
    int GetBitsPerPixel(int index = -1);
    int GetNativeWidth(int index = -1);
    int GetNativeHeight(int index = -1);
    int GetSourceDepth(int index = -1);
    bool IsGrey(int index = -1);
    std::uint32_t GetPageFlags(int index = -1);
    double GetZoomToFit(int index = -1);
    bool IsPageReady(int index = -1) const;
    BitmapPtr GetBitmap(int index = -1) const;
    PalettePtr GetPalette(int index = -1) const;
    BitmapPtr DetachBitmap(int index = -1);
    PalettePtr DetachPalette(int index = -1);
    const MetaDataList* GetMetadata(int index = -1);

    std::uint32_t GetFormatId();
    bool IsAnimated();
    std::uint32_t GetImageFlags();
    bool TestImageFlag4();
    std::string GetFormatName() const;
    std::string GetDepthName() const;
    std::string GetErrorText() const;
    // The picture's file name; "" for a picture in memory.
    std::string GetFileName() const;

    void ReleasePage(int index = -1);
    void Close(bool dropPages);
    bool RotatePage(int angle);
    int GetRotation() const;
    int SetDib(const Dib& dib, const FitSize* nativeSize = nullptr);

    bool IsSameFile(const ImageDocument& other) const;
    bool IsFileNameLess(const ImageDocument& other) const;
    bool GetAudio(std::uint32_t value);

    // Decoding.
    bool Decode(const DecodeOptions& options);
    bool DecodeStart(const DecodeOptions& options);
    bool DecodeStep(int rows, std::vector<Rect>* rects);
    int DecodeFinish(bool markIncomplete);
    bool IsDecoding() const { return m_pageDecoder != nullptr; }
    bool IsDecodeComplete() const;
    int GetDecodeProgress() const;
    Rect GetDecodedRect() const;
    std::int64_t GetDecodeTime() const { return m_pageDecoder ? 0 : m_decodeTime; }

private:
    void InitFields();
    void EnsureInfo();
    int PageCountLocked() const;
    PageDecodeRequest RequestFor(int index, const DecodeOptions& options);
    void TakeResults(ImagePage& page, bool own);
    bool StartCurrentPage();
    void ReleasePages(const DecodeOptions& options);
    pixhaul::PIM& Pim() { return m_pim != nullptr ? *m_pim : pixhaul::ThePIM(); }
    const pixhaul::PIM& Pim() const { return m_pim != nullptr ? *m_pim : pixhaul::ThePIM(); }

    ImageSource* m_source = nullptr;
    bool m_ownsSource = true;
    pixhaul::PIM* m_pim = nullptr;
    std::shared_ptr<pixhaul::DecoderPlugIn> m_decoder;
    // The decoder meant for the file that refused it at the last open, with its own code.
    pixhaul::DecoderRefusal m_refusal;
    void* m_image = nullptr;
    QvxImageInfo m_info {};
    QvxImageOpenRequest m_request {};
    std::unique_ptr<PageDecoder> m_pageDecoder;
    bool m_allPagesCounted = false;
    std::unique_ptr<DecodeOptions> m_options;
    std::chrono::steady_clock::time_point m_decodeStart;
    bool m_decodeStarted = false;
    std::int64_t m_decodeTime = 0;
    int m_lastResult = 0;
    int m_currentPage = 0;
    mutable std::mutex m_pagesLock;
    std::vector<PagePtr> m_pages;
};

// "title (3@640x480x2 gif)": a picture's description, lower-cased.
std::string FormatImageDescription(pixhaul::PIM& pim, const std::string& path, std::uint32_t formatId, int width,
                                   int height, int bitsPerPixel, int pageCount, bool brackets, bool withFolder);
// Whether an enabled decoder lists the extension after the path's last dot.
bool IsImageFileName(pixhaul::PIM& pim, const std::string& path);

} // namespace imaging
