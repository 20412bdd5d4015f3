// Decoding of ImageDocument: synchronous (every wanted page in one call of the page decoder) and
// stepwise (band by band, for a view's decode thread).

#include "news-scanner/documents/image_document.h"

#include <algorithm>

namespace imaging {

// A target side of 0 means the native size for that side. One scale serves both sides, so the
// shape is kept, and the cap of 1.0 lets a picture shrink but not grow. For 400x300 into 100x100
// the ratios are 0.25 and 0.333; the smaller wins and gives 100x75. Native sides of 0 return early
// because they are divisors below.
FitSize ComputeFitSize(int tw, int th, int nw, int nh) {
    if (nw == 0 || nh == 0) {
        return {0, 0};
    }
    if (tw == 0) {
        tw = nw;
    }
    if (th == 0) {
        th = nh;
    }
    const float horizontal = static_cast<float>(tw) / static_cast<float>(nw);
    const double vertical = static_cast<double>(th) / nh;
    const double scale = std::min({static_cast<double>(horizontal), vertical, 1.0});
    const int width = static_cast<int>(nw * scale + 0.5);
    const int height = static_cast<int>(nh * scale + 0.5);
    // A very flat picture could round to nothing: 4000x2 into width 100 scales by 0.025, so its
    // height of 0.05 truncates to 0 even with the half added. Such a side becomes 1.
    return {std::max(width, 1), std::max(height, 1)};
}

PageDecodeRequest ImageDocument::RequestFor(int index, const DecodeOptions& options) {
    PageDecodeRequest r;
    PagePtr page = GetPage(index);
    const FitSize fit = page ? ComputeFitSize(options.width, options.height, page->info.width, page->info.height)
                             : FitSize {};
    r.pageIndex = index;
    r.width = fit.width;
    r.height = fit.height;
    r.bitsPerPixel = options.bitsPerPixel;
    r.paletteMode = options.paletteMode;
    r.gamma = options.gamma;
    r.flags = (options.topDown ? DECODE_TOP_DOWN : 0u) |
              (options.fixedPalette && options.bitsPerPixel == 8 ? DECODE_FIXED_PALETTE : 0u) |
              (options.renderVector ? DECODE_RENDER_VECTOR : 0u);
    r.progress = options.progress;
    r.userData = options.userData;
    return r;
}

// The page decoder's bitmap and palette into the page; with `own` the page takes them over.
void ImageDocument::TakeResults(ImagePage& page, bool own) {
    // Without `own` the page only shares the bitmap while rows still arrive. No ownership bit is
    // set then, so DetachBitmap and DetachPalette return null until the results are handed over.
    page.bitmap = m_pageDecoder->GetBitmap(own);
    page.palette = m_pageDecoder->GetPalette(own);
    page.state &= ~(PAGE_OWNS_BITMAP | PAGE_OWNS_PALETTE | PAGE_OWNS_METAFILE);
    if (own) {
        page.state |= (page.bitmap ? PAGE_OWNS_BITMAP : 0u) | (page.palette ? PAGE_OWNS_PALETTE : 0u);
    }
    if (page.bitmap) {
        page.width = page.bitmap->width();
        page.height = page.bitmap->height();
        page.bitsPerPixel = page.bitmap->bitCount();
    } else {
        // With no bitmap the page still gets the size that was asked for. This reads m_options, so
        // callers must reset m_options after this call, not before.
        const FitSize fit = m_options ? ComputeFitSize(m_options->width, m_options->height, page.info.width, page.info.height)
                                      : FitSize {page.info.width, page.info.height};
        page.width = fit.width;
        page.height = fit.height;
        page.bitsPerPixel = 24;
    }
}

void ImageDocument::ReleasePages(const DecodeOptions& options) {
    if (options.allPages) {
        for (int i = 0; i < PageCountLocked(); ++i) {
            ReleasePage(i);
        }
    } else {
        ReleasePage(-1);
    }
}

bool ImageDocument::Decode(const DecodeOptions& options) {
    // An existing page decoder means a stepwise decode has not been finished. It works on m_image,
    // so a second decode is refused and the last result stays untouched.
    if (m_pageDecoder != nullptr) {
        return false;
    }
    ReleasePages(options);
    m_lastResult = 0;
    m_decodeTime = 0;
    const auto start = std::chrono::steady_clock::now();
    m_lastResult = Open();
    if (m_lastResult < 0) {
        EndDecode();
        return false;
    }
    m_pageDecoder = std::make_unique<PageDecoder>(m_decoder, m_image);
    m_options = std::make_unique<DecodeOptions>(options);
    int index = options.allPages ? 0 : m_currentPage;
    bool readOk = ReadPageInfos(index) == IMG_OK;
    if (!readOk) {
        m_lastResult = IMG_NO_PAGE;
    }
    while (readOk) {
        const PageDecodeRequest request = RequestFor(index, options);
        m_lastResult = m_pageDecoder->DecodePage(request);
        PagePtr page = GetPage(index);
        page->state |= PAGE_COMPLETE; // also when the decode failed: callers test the bitmap
        TakeResults(*page, true);
        // Further pages are tried only with allPages and when one of the two lowest image flag
        // bits is set. A failed page ends the run and leaves its code in m_lastResult.
        if (m_lastResult < 0 || !options.allPages || !(m_info.flags & 3u)) {
            break;
        }
        ++index;
        if (index >= MAX_PAGES || ReadPageInfos(index) != IMG_OK) {
            break;
        }
    }
    // The page decoder has to go before EndDecode, which takes a living one for a decode broken
    // off: it would zero the time and drop the bitmap of an incomplete page.
    m_pageDecoder.reset();
    m_options.reset();
    EndDecode();
    if (options.allPages && m_lastResult == IMG_NO_PAGE) {
        m_lastResult = 0;
    }
    m_decodeTime =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return m_lastResult == 0;
}

// False comes in two forms: when the page information cannot be read the page decoder still
// exists, but after a failed StartPage, DecodeFinish has already destroyed it. DecodeStart and
// DecodeStep therefore test m_pageDecoder before they finish the decode themselves.
bool ImageDocument::StartCurrentPage() {
    if (int rc = ReadPageInfos(m_currentPage); rc != IMG_OK) {
        if (m_currentPage == 0) {
            m_lastResult = rc;
        }
        return false;
    }
    m_lastResult = m_pageDecoder->StartPage(RequestFor(m_currentPage, *m_options));
    if (m_lastResult != IMG_OK) {
        DecodeFinish(true);
        return false;
    }
    if (PagePtr page = GetPage(m_currentPage)) {
        page->state &= ~(PAGE_COMPLETE | PAGE_OWNS_BITMAP | PAGE_OWNS_PALETTE | PAGE_OWNS_METAFILE);
        TakeResults(*page, false);
    }
    return true;
}

bool ImageDocument::DecodeStart(const DecodeOptions& options) {
    if (m_pageDecoder != nullptr) {
        return false;
    }
    m_options = std::make_unique<DecodeOptions>(options);
    ReleasePages(options);
    m_lastResult = 0;
    m_decodeStart = std::chrono::steady_clock::now();
    m_decodeStarted = true;
    m_lastResult = Open();
    if (m_lastResult != IMG_OK) {
        EndDecode();
        m_decodeTime = 0;
        return false;
    }
    m_pageDecoder = std::make_unique<PageDecoder>(m_decoder, m_image);
    if (!StartCurrentPage()) {
        if (m_pageDecoder != nullptr) { // the page could not be read: nothing was started
            DecodeFinish(true);
        }
        return false;
    }
    return true;
}

// Progress runs to 10000. Below that the result of the rows decides the return value; once it is
// reached the page takes over its bitmap and true is returned. For a single page the page decoder
// stays alive, so the caller still has to call DecodeFinish or EndDecode.
bool ImageDocument::DecodeStep(int rows, std::vector<Rect>* rects) {
    if (m_pageDecoder == nullptr) {
        m_lastResult = IMG_WRONG_STATE;
        return false;
    }
    m_lastResult = m_pageDecoder->DecodeRows(rows, rects);
    if (m_pageDecoder->GetProgress(false) < 10000) {
        return m_lastResult == IMG_OK;
    }
    PagePtr page = GetPage(m_currentPage);
    if (page) {
        TakeResults(*page, true);
        page->state |= PAGE_COMPLETE;
    }
    if (m_options && m_options->allPages) {
        const int previous = m_currentPage;
        const int countBefore = PageCountLocked();
        ++m_currentPage;
        if (!StartCurrentPage()) {
            // No further page could be started: go back to the last good one and cut off records
            // the attempt appended. With three records known, m_currentPage goes from 2 to 3 and
            // back, and pageCount becomes 3 even if the header announced more.
            m_currentPage = previous;
            {
                std::lock_guard lock(m_pagesLock);
                if (static_cast<int>(m_pages.size()) > countBefore) {
                    m_pages.resize(static_cast<std::size_t>(countBefore));
                }
                m_info.pageCount = static_cast<int>(m_pages.size());
            }
            if (m_pageDecoder != nullptr) {
                DecodeFinish(false);
            }
            m_lastResult = 0;
        }
    }
    return true;
}

// The rows decoded so far stay on the page either way. markIncomplete matters only below full
// progress, where it leaves the page without PAGE_COMPLETE.
int ImageDocument::DecodeFinish(bool markIncomplete) {
    if (m_pageDecoder == nullptr) {
        return IMG_WRONG_STATE;
    }
    PagePtr page = GetPage(m_currentPage);
    const bool unfinished = m_pageDecoder->GetProgress(false) < 10000;
    if (page) {
        TakeResults(*page, true);
        if (unfinished && markIncomplete) {
            page->state &= ~PAGE_COMPLETE;
        } else {
            page->state |= PAGE_COMPLETE;
        }
    }
    if (m_decodeStarted) {
        m_decodeTime =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_decodeStart).count();
        m_decodeStarted = false;
    }
    m_pageDecoder.reset();
    m_options.reset();
    const std::int64_t time = m_decodeTime;
    EndDecode();
    m_decodeTime = time;
    return 1;
}

// During a decode the page decoder answers; afterwards the PAGE_COMPLETE bit of the current page
// does, since it outlives the page decoder.
bool ImageDocument::IsDecodeComplete() const {
    if (m_pageDecoder != nullptr && m_options) {
        const bool all = m_options->allPages;
        return m_pageDecoder->GetProgress(all) == 10000 && (!all || m_currentPage == PageCountLocked() - 1);
    }
    PagePtr page = GetPage(-1);
    return page && (page->state & PAGE_COMPLETE);
}

int ImageDocument::GetDecodeProgress() const {
    if (m_pageDecoder != nullptr) {
        return m_pageDecoder->GetProgress(m_options && m_options->allPages);
    }
    PagePtr page = GetPage(-1);
    return page && (page->state & PAGE_COMPLETE) ? 10000 : 0;
}

Rect ImageDocument::GetDecodedRect() const {
    if (m_pageDecoder != nullptr) {
        return m_pageDecoder->GetDecodedRect();
    }
    PagePtr page = GetPage(-1);
    return page ? Rect {0, 0, page->width, page->height} : Rect {};
}

} // namespace imaging
