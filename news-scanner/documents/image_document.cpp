/*
 * Opens a picture source through a plug-in decoder and keeps a record for each page read, with its
 * native facts, decoded bitmap, palette and state bits. Open and EndDecode bracket the use of the
 * image handle, while the page records outlive it, so sizes and pixels can be asked for between
 * decodes. Size and depth queries first go through EnsureInfo, which opens a document nobody has
 * opened yet. m_pagesLock guards the list of pages, not the fields inside a page. The rest rotates
 * pages, fills a document from a bitmap in memory, compares documents by file name and writes
 * one-line descriptions.
 */
#include "news-scanner/documents/image_document.h"

#include "news-scanner/imaging/gamma_table.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace imaging {

ImageDocument::ImageDocument() { InitFields(); }

// The default constructor runs first, because InitFields clears m_source; the source may only be
// set after it. InitFields also sets m_ownsSource, so the source created here is deleted with the
// document.
ImageDocument::ImageDocument(const std::string& fileName) : ImageDocument() { m_source = new FileSource(fileName); }

ImageDocument::ImageDocument(const std::string& fileName, std::uint32_t offset, std::uint32_t length) : ImageDocument() {
    m_source = new FileSource(fileName, offset, length);
}

ImageDocument::ImageDocument(const void* data, std::uint32_t size) : ImageDocument() {
    m_source = new MemorySource(data, size);
}

// With `owns` false the caller keeps the source and must let it outlive the document, whose
// destructor still closes it through EndDecode.
ImageDocument::ImageDocument(ImageSource* source, bool owns) : ImageDocument() {
    m_source = source;
    m_ownsSource = owns;
}

std::unique_ptr<ImageDocument> ImageDocument::ForDownloadedFile(const std::string& fileName) {
    return std::make_unique<ImageDocument>(new FileSource(fileName, 0, 0, false), true);
}

ImageDocument::~ImageDocument() {
    // The image and the source must be closed while the source still exists, so this comes before
    // the delete.
    EndDecode();
    if (m_ownsSource) {
        delete m_source;
    }
}

void ImageDocument::InitFields() {
    m_source = nullptr;
    m_ownsSource = true;
    m_decoder.reset();
    m_image = nullptr;
    m_pageDecoder.reset();
    m_info = QvxImageInfo {};
    // This marker, not the page count, tells EnsureInfo that the document still has to be opened.
    m_info.formatId = FORMAT_NEVER_OPENED;
    m_currentPage = 0;
    m_lastResult = 0;
}

// Takes m_pagesLock itself, so callers ask for the count before they take the lock. The number is
// a snapshot and may be outdated once the lock is released.
int ImageDocument::PageCountLocked() const {
    std::lock_guard lock(m_pagesLock);
    return static_cast<int>(m_pages.size());
}

// On success the source and m_image stay open until EndDecode. Callers need EndDecode after a
// failure too: when GetImageInfo fails, the image handle is already set and would block the next
// Open with IMG_WRONG_STATE.
int ImageDocument::Open() {
    if (m_image != nullptr || m_source == nullptr) {
        return IMG_WRONG_STATE;
    }
    // Replaces the never-opened marker before anything can fail, so that EnsureInfo does not try a
    // broken file again at every query.
    m_info.formatId = 0;
    if (m_source->Open() == 0) {
        return IMG_NO_SOURCE;
    }
    int nameFlag = 0;
    m_request = QvxImageOpenRequest {};
    m_request.fileName = m_source->GetFileName(&nameFlag);
    m_request.flags = nameFlag != 0 ? 1u : 0u;
    m_request.data = m_source->Data();
    m_request.size = m_source->TotalSize();
    m_request.require = ImageSourceRequireCallback;
    m_request.source = m_source;
    void* image = nullptr;
    auto decoder = pixhaul::ChooseDecoder(Pim(), m_request, m_decoder, &image, &m_refusal);
    if (decoder == nullptr) {
        m_decoder.reset();
        m_source->Close();
        return IMG_NO_DECODER;
    }
    m_decoder = std::move(decoder);
    m_image = image;
    // The count from an earlier opening is kept because reading pages may have found more than the
    // header tells. With 5 known and 1 announced, the maximum below keeps 5.
    const int before = m_info.pageCount;
    QvxImageInfo info {};
    const int rc = m_decoder->GetImageInfo(m_image, &info);
    if (rc < 0) {
        return rc;
    }
    m_info = info;
    if (info.pageCount > MAX_PAGES) {
        m_info.flags |= QVX_IMAGE_MORE_PAGES; // the first MAX_PAGES pages are offered
    }
    m_info.pageCount = std::clamp(std::max(before, info.pageCount), 0, MAX_PAGES);
    (void)ReadPageInfos(0);
    return IMG_OK;
}

// An image that is already open counts as proof and is left alone, so a running decode is not
// disturbed. Otherwise the document is opened and closed again, and m_lastResult keeps the reason
// for a refusal.
bool ImageDocument::Probe() {
    if (m_image != nullptr) {
        return true;
    }
    m_lastResult = Open();
    EndDecode();
    return m_lastResult == IMG_OK;
}

// May be called in any state and repeatedly, since each part is checked before it is released. The
// page decoder goes first because it was built on the image handle closed below. m_decoder is
// kept: GetErrorText still asks it, and the next Open passes it to ChooseDecoder.
int ImageDocument::EndDecode() {
    if (m_pageDecoder != nullptr) {
        m_pageDecoder.reset();
        m_decodeTime = 0;
        // The page being decoded keeps nothing of the page decoder's and is not complete.
        if (PagePtr page = GetPage(m_currentPage); page && !(page->state & PAGE_COMPLETE)) {
            page->bitmap.reset();
            page->palette.reset();
        }
    }
    m_options.reset();
    m_decodeStarted = false;
    if (m_image != nullptr && m_decoder != nullptr) {
        m_decoder->CloseImage(m_image);
    }
    m_image = nullptr;
    if (m_source != nullptr) {
        m_source->Close();
    }
    return 1;
}

void ImageDocument::EnsureInfo() {
    if (m_info.formatId == FORMAT_NEVER_OPENED && m_image == nullptr) {
        m_lastResult = Open();
        EndDecode();
    }
}

// Appends records until `index` exists. The position in m_pages is the page number, so no page can
// be skipped: with 2 records known, index 4 reads pages 2, 3 and 4. A known index returns at once,
// but the image must be open even then. A failure keeps the records read before it.
int ImageDocument::ReadPageInfos(int index) {
    if (m_decoder == nullptr || m_image == nullptr) {
        return IMG_WRONG_STATE;
    }
    if (index >= MAX_PAGES) {
        return IMG_NO_PAGE;
    }
    while (PageCountLocked() < index + 1) {
        QvxPageInfo info {};
        const int count = PageCountLocked();
        const int rc = m_decoder->GetPageInfo(m_image, count, &info);
        if (rc < 0) {
            return rc;
        }
        // The page's size comes from the plug-in: it must be one a picture can have.
        if (info.width < 0 || info.height < 0 || info.width > platform::gfx::IMAGE_MAX_SIDE ||
            info.height > platform::gfx::IMAGE_MAX_SIDE) {
            return IMG_BITMAP_FAILED;
        }
        auto page = std::make_shared<ImagePage>();
        page->info = info;
        if (info.flags & QVX_PAGE_VECTOR) page->state |= PAGE_VECTOR;
        if (info.flags & QVX_PAGE_METADATA) page->state |= PAGE_HAS_METADATA;
        if (info.flags & QVX_PAGE_GREY) page->state |= PAGE_GREY;
        // The record is complete before it enters the list, and the lock covers only the
        // insertion, so other threads do not wait while the plug-in reads a page.
        std::lock_guard lock(m_pagesLock);
        m_pages.push_back(std::move(page));
        m_info.pageCount = std::max(m_info.pageCount, static_cast<int>(m_pages.size()));
    }
    return IMG_OK;
}

// Ends any running decode, even when the page is already known. The file is opened only for a page
// without a record; if that fails, the former page stays selected.
int ImageDocument::SelectPage(int index) {
    EndDecode();
    if (index >= PageCountLocked()) {
        (void)Open();
        // The result of Open can be ignored, because without an image this call returns
        // IMG_WRONG_STATE.
        const int rc = ReadPageInfos(index);
        EndDecode();
        if (rc != IMG_OK) {
            return IMG_NO_PAGE;
        }
    }
    m_currentPage = index;
    return IMG_OK;
}

int ImageDocument::CountPages() {
    if (int rc = Open(); rc != IMG_OK) {
        m_lastResult = rc;
        EndDecode();
        return 0;
    }
    // The condition does all the work: each call adds one page record until a page cannot be read
    // or MAX_PAGES is reached. The return value is 0 either way; a failed opening shows in
    // m_lastResult.
    for (int i = 0; i < MAX_PAGES && ReadPageInfos(i) == IMG_OK; ++i) {
    }
    EndDecode();
    m_allPagesCounted = true;
    return 0;
}

// An index of -1 means the current page, and an unknown page gives null. The shared pointer keeps
// a record alive for its holder even if Close or DecodeStep removes it from the list meanwhile.
PagePtr ImageDocument::GetPage(int index) const {
    std::lock_guard lock(m_pagesLock);
    if (index == -1) {
        index = m_currentPage;
    }
    if (index < 0 || index >= static_cast<int>(m_pages.size())) {
        return nullptr;
    }
    return m_pages[static_cast<std::size_t>(index)];
}

int ImageDocument::GetWidth(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    // The decoded size comes first, as it may be scaled down or rotated; the native size stands in
    // until a decode has set one.
    return page ? (page->width != 0 ? page->width : page->info.width) : 0;
}

int ImageDocument::GetHeight(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    return page ? (page->height != 0 ? page->height : page->info.height) : 0;
}

int ImageDocument::GetBitsPerPixel(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    return page ? page->bitsPerPixel : 0;
}

int ImageDocument::GetNativeWidth(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    return page ? page->info.width : 0;
}

int ImageDocument::GetNativeHeight(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    return page ? page->info.height : 0;
}

int ImageDocument::GetSourceDepth(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    // Bits of a whole pixel in the file, such as 8 bits times 3 samples = 24. GetBitsPerPixel
    // instead tells the depth of the decoded page.
    return page ? page->info.bitsPerSample * page->info.samplesPerPixel : 0;
}

bool ImageDocument::IsGrey(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    return page && (page->state & PAGE_GREY);
}

std::uint32_t ImageDocument::GetPageFlags(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    return page ? page->info.flags : 0;
}

// Compares the longer native side with its present length. A 4000x3000 page decoded to 1000x750
// gives 1000 / 4000 = 0.25. After a quarter turn the page is 750x1000, so the height is compared
// with the native width and the result is again 0.25.
double ImageDocument::GetZoomToFit(int index) {
    EnsureInfo();
    PagePtr page = GetPage(index);
    if (!page || page->info.width == 0 || page->info.height == 0) {
        return 1.0;
    }
    const double nw = page->info.width, nh = page->info.height;
    const double w = page->width != 0 ? page->width : nw;
    const double h = page->height != 0 ? page->height : nh;
    if (page->rotation == 90 || page->rotation == 270) {
        return nw > nh ? h / nw : w / nh;
    }
    return nw > nh ? w / nw : h / nh;
}

// Only the current page has to be complete. Another page counts as ready as soon as it has a
// record, even if it holds no bitmap.
bool ImageDocument::IsPageReady(int index) const {
    const int current = m_currentPage;
    PagePtr page = GetPage(index);
    if (!page) {
        return false;
    }
    const int at = index == -1 ? current : index;
    return at != current || (page->state & PAGE_COMPLETE);
}

BitmapPtr ImageDocument::GetBitmap(int index) const {
    PagePtr page = GetPage(index);
    return page ? page->bitmap : nullptr;
}

PalettePtr ImageDocument::GetPalette(int index) const {
    PagePtr page = GetPage(index);
    return page ? page->palette : nullptr;
}

// Ownership can be taken once: the bit is cleared, so a second call returns null. The page keeps
// its shared pointer, and GetBitmap goes on returning the same bitmap.
BitmapPtr ImageDocument::DetachBitmap(int index) {
    PagePtr page = GetPage(index);
    if (!page || !(page->state & PAGE_OWNS_BITMAP)) {
        return nullptr;
    }
    page->state &= ~PAGE_OWNS_BITMAP;
    return page->bitmap;
}

PalettePtr ImageDocument::DetachPalette(int index) {
    PagePtr page = GetPage(index);
    if (!page || !(page->state & PAGE_OWNS_PALETTE)) {
        return nullptr;
    }
    page->state &= ~PAGE_OWNS_PALETTE;
    return page->palette;
}

// Reads the metadata on first use and keeps it in the page, which owns the list behind the
// returned pointer. A page without PAGE_HAS_METADATA gives null.
const MetaDataList* ImageDocument::GetMetadata(int index) {
    const int at = index == -1 ? m_currentPage : index;
    PagePtr page = GetPage(at);
    // Remembers whether this call opened the image. If a decode had it open already, EndDecode
    // must not run here, or it would break that decode off.
    bool opened = false;
    if (!page) {
        if (m_image == nullptr && Open() == IMG_OK) {
            opened = true;
        }
        (void)ReadPageInfos(at);
        page = GetPage(at);
    }
    if (!page || page->metadata || !(page->state & PAGE_HAS_METADATA)) {
        if (opened) {
            EndDecode();
        }
        return page ? page->metadata.get() : nullptr;
    }
    if (m_image == nullptr) {
        if (Open() != IMG_OK) {
            EndDecode();
            return nullptr;
        }
        opened = true;
    }
    const QvxMetaDataItem* list = nullptr;
    const int rc = m_decoder->GetMetadata(m_image, at, &list);
    if (rc == 0 && list != nullptr) {
        page->metadata = std::make_unique<MetaDataList>(list); // bounded by METADATA_MAX_ITEMS
        // The plug-in's list goes back to the decoder that supplied it, and only after the page's
        // own list has been built from it.
        m_decoder->FreeMetadata(list);
    }
    if (opened) {
        EndDecode();
    }
    return page->metadata.get();
}

std::uint32_t ImageDocument::GetFormatId() {
    EnsureInfo();
    return m_info.formatId;
}

bool ImageDocument::IsAnimated() {
    EnsureInfo();
    return (m_info.flags & 2u) != 0;
}

std::uint32_t ImageDocument::GetImageFlags() {
    EnsureInfo();
    return m_info.flags;
}

bool ImageDocument::TestImageFlag4() {
    EnsureInfo();
    return (m_info.flags & 4u) != 0;
}

// Does not open the document: before a first opening, the name is looked up for the never-opened
// marker. The result is cut to 8 characters.
std::string ImageDocument::GetFormatName() const {
    std::string name;
    if (!pixhaul::GetFormatName(const_cast<pixhaul::PIM&>(Pim()), name, m_info.formatId, false)) {
        return "Unknown";
    }
    return name.substr(0, 8);
}

std::string ImageDocument::GetDepthName() const {
    PagePtr page = GetPage(-1);
    if (!page) {
        return "Unknown";
    }
    struct DepthName {
        int depth;
        const char* name;
    };
    static constexpr DepthName names[] = {{1, "2"},       {2, "4"},       {3, "8"},         {4, "16"},
                                          {5, "32"},      {6, "64"},      {7, "128"},       {8, "256"},
                                          {15, "Hicolor"}, {16, "Hicolor"}, {24, "Truecolor"}, {32, "Truecolor"}};
    // The total depth picks the name, so 3 samples of 8 bits give 24 and "Truecolor", while a grey
    // page of 8 bits becomes "256 grayscale". A depth outside the table, such as 48, stays
    // "Unknown".
    const int depth = page->info.bitsPerSample * page->info.samplesPerPixel;
    std::string text = "Unknown";
    for (const DepthName& n : names) {
        if (n.depth == depth) {
            text = n.name;
        }
    }
    if (page->state & PAGE_GREY) {
        text += " grayscale";
    }
    return text;
}

std::string ImageDocument::GetErrorText() const {
    // The document's own refusals are explained here; the rest by the decoder and the manager.
    if (m_lastResult == IMG_NO_SOURCE) {
        const char* name = m_source != nullptr ? m_source->GetFileName(nullptr) : nullptr;
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone still exists here
        // and is reported as unreadable rather than missing.
        if (name != nullptr && !std::filesystem::exists(std::filesystem::symlink_status(name, error))) {
            return "The file does not exist.";
        }
        return name != nullptr ? "The file could not be read." : "The picture could not be read.";
    }
    if (m_lastResult == IMG_PALETTE_MODE) {
        return "The colour reduction asked for is not available at this colour depth.";
    }
    // No decoder took the file: the one meant for it says why, when it gave a reason of its own.
    if (m_lastResult == IMG_NO_DECODER && !m_refusal.text.empty()) {
        return m_refusal.text;
    }
    std::string text;
    pixhaul::GetErrorText(m_decoder.get(), m_lastResult, text);
    return text;
}

std::string ImageDocument::GetFileName() const {
    const char* name = m_source != nullptr ? m_source->GetFileName(nullptr) : nullptr;
    return name != nullptr ? name : "";
}

// Drops the pixels but keeps the page's native facts, metadata and last size, so size queries
// still work without a new decode.
void ImageDocument::ReleasePage(int index) {
    PagePtr page = GetPage(index);
    if (!page) {
        return;
    }
    page->bitmap.reset();
    page->palette.reset();
    page->state &= ~(PAGE_COMPLETE | PAGE_OWNS_BITMAP | PAGE_OWNS_METAFILE | PAGE_OWNS_PALETTE);
}

// Without dropPages only the pixels go. With it the document returns to the never-opened state,
// and the next size query opens the source again.
void ImageDocument::Close(bool dropPages) {
    EndDecode();
    for (int i = 0; i < PageCountLocked(); ++i) {
        ReleasePage(i);
    }
    if (dropPages) {
        {
            std::lock_guard lock(m_pagesLock);
            m_pages.clear();
        }
        m_info.formatId = FORMAT_NEVER_OPENED;
        // pageCount has to be cleared too, because Open keeps the larger of the old and the new
        // count.
        m_info.width = m_info.height = m_info.bitsPerSample = m_info.samplesPerPixel = m_info.pageCount = 0;
        // Only now, after EndDecode, may the decoder go, since EndDecode needs it to close the
        // image.
        m_decoder.reset();
        m_allPagesCounted = false;
    }
}

bool ImageDocument::RotatePage(int angle) {
    PagePtr page = GetPage(-1);
    if (!page || !page->bitmap) {
        return false;
    }
    // Brings the angle into 0 to 359 first: -90 becomes 270. If the rotation fails, the page is
    // left as it was.
    auto rotated = RotateBitmap(*page->bitmap, page->palette.get(), (angle % 360 + 360) % 360);
    if (!rotated) {
        return false;
    }
    // The page gets a new bitmap instead of a changed one, so whoever holds the former pointer
    // keeps the unrotated picture. The new one belongs to the page even if the former was
    // detached.
    page->bitmap = std::make_shared<platform::gfx::DibSection>(std::move(rotated.value()));
    page->state |= PAGE_OWNS_BITMAP;
    if (angle != 180) {
        std::swap(page->width, page->height);
    }
    page->rotation = ((page->rotation + angle) % 360 + 360) % 360;
    return true;
}

int ImageDocument::GetRotation() const {
    PagePtr page = GetPage(-1);
    return page && page->bitmap ? page->rotation : 0;
}

// Turns the document into a decoded picture without going through a decoder. nativeSize lets a
// reduced bitmap report the size of its original; without it the bitmap's own size counts as
// native.
int ImageDocument::SetDib(const Dib& dib, const FitSize* nativeSize) {
    if (PageCountLocked() == 0) {
        std::lock_guard lock(m_pagesLock);
        m_pages.push_back(std::make_shared<ImagePage>());
    }
    m_currentPage = 0;
    PagePtr page = GetPage(0);
    page->info = QvxPageInfo {};
    page->info.width = nativeSize ? nativeSize->width : dib.Width();
    page->info.height = nativeSize ? nativeSize->height : dib.Height();
    // Splits the depth into samples: 24 bits become 3 samples of 8, and 4 bits become 1 sample of
    // 4.
    page->info.bitsPerSample = std::min(dib.BitCount(), 8);
    page->info.samplesPerPixel = dib.BitCount() <= 8 ? 1 : 3;
    page->width = dib.Width();
    page->height = dib.Height();
    page->bitsPerPixel = dib.BitCount();
    page->bitmap.reset();
    page->palette.reset();
    page->state = 0;
    m_info = QvxImageInfo {};
    m_info.width = page->info.width;
    m_info.height = page->info.height;
    m_info.bitsPerSample = page->info.bitsPerSample;
    m_info.samplesPerPixel = page->info.samplesPerPixel;
    // Any value other than the never-opened marker keeps EnsureInfo from opening a source and
    // replacing these facts.
    m_info.formatId = FORMAT_FROM_DIB;
    m_info.pageCount = 1;
    m_allPagesCounted = true;
    if (auto section = dib.CreateDibSection()) {
        page->bitmap = std::make_shared<platform::gfx::DibSection>(std::move(section.value()));
        page->state |= PAGE_OWNS_BITMAP;
    }
    if (auto palette = dib.CreatePalette(1.0)) {
        page->palette = std::shared_ptr<platform::gfx::Palette>(std::move(palette));
        page->state |= PAGE_OWNS_PALETTE;
    }
    // Set even when no bitmap could be created, so callers have to test the bitmap itself.
    page->state |= PAGE_COMPLETE;
    return 1;
}

namespace {

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

const char* SourceName(ImageSource* source) { return source != nullptr ? source->GetFileName(nullptr) : nullptr; }

} // namespace

// Compares names without regard to case and does not look at the files. A source without a name
// equals nothing, not even itself.
bool ImageDocument::IsSameFile(const ImageDocument& other) const {
    const char* a = SourceName(m_source);
    const char* b = SourceName(other.m_source);
    return a != nullptr && b != nullptr && Lower(a) == Lower(b);
}

bool ImageDocument::IsFileNameLess(const ImageDocument& other) const {
    const char* a = SourceName(m_source);
    const char* b = SourceName(other.m_source);
    if (a == nullptr) {
        return true;
    }
    if (b == nullptr) {
        return false;
    }
    return Lower(a) < Lower(b);
}

bool ImageDocument::GetAudio(std::uint32_t value) {
    const std::uint32_t request[2] = {0, value};
    // An image opened by a running decode is used as it is and left open; only an image opened
    // here is closed again.
    const bool wasOpen = m_image != nullptr;
    if (!wasOpen) {
        if (int rc = Open(); rc != IMG_OK) {
            m_lastResult = rc;
            EndDecode();
            return false;
        }
    }
    const int rc = m_decoder->GetAudio(m_image, request);
    m_lastResult = rc == IMG_NO_ENTRY ? IMG_NO_AUDIO : rc;
    if (!wasOpen) {
        EndDecode();
    }
    return m_lastResult == 0;
}

std::string FormatImageDescription(pixhaul::PIM& pim, const std::string& path, std::uint32_t formatId, int width,
                                   int height, int bitsPerPixel, int pageCount, bool brackets, bool withFolder) {
    std::string text;
    if (!path.empty()) {
        const std::size_t slash = path.find_last_of('/');
        if (withFolder && slash != std::string::npos) {
            text += path.substr(0, slash) + "/";
        }
        text += path.substr(slash == std::string::npos ? 0 : slash + 1);
        // Only the name is cut, at 256 bytes, before the rest is added, so a long path cannot push
        // out the size and format.
        text = text.substr(0, 256) + " ";
    }
    // Without a known size the line ends after the name and its trailing space.
    if (width == 0 || height == 0) {
        return Lower(text);
    }
    if (brackets) {
        text += "(";
    }
    if (pageCount > 1) {
        text += std::to_string(pageCount) + "@";
    }
    text += std::to_string(width) + "x" + std::to_string(height);
    struct Suffix {
        int bits;
        const char* text;
    };
    static constexpr Suffix suffixes[] = {{1, "x2"},    {2, "x4"},    {3, "x8"},    {4, "x16"},   {5, "x32"},
                                          {6, "x64"},   {7, "x128"},  {8, "x256"},  {12, "x12b"}, {15, "x15b"},
                                          {16, "x16b"}, {18, "x18b"}, {24, "x24b"}, {32, "x32b"}, {48, "x48b"}};
    // A depth that is not in the table adds no suffix.
    for (const Suffix& s : suffixes) {
        if (s.bits == bitsPerPixel) {
            text += s.text;
        }
    }
    std::string name;
    pixhaul::GetFormatName(pim, name, formatId, false);
    text += " " + name.substr(0, 8);
    if (brackets) {
        text += ")";
    }
    return Lower(text);
}

bool IsImageFileName(pixhaul::PIM& pim, const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    // Judges by the name alone, without opening the file. The extension is passed without its dot.
    return dot != std::string::npos && pixhaul::IsImageExtension(pim, std::string_view(path).substr(dot + 1));
}

} // namespace imaging
