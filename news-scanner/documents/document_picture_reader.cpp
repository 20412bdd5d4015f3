#include "news-scanner/documents/document_picture_reader.h"

#include "news-scanner/documents/image_document.h"

#include <fstream>

namespace imaging {

std::int64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    std::int64_t kib = 0;
    std::string unit;
    while (meminfo >> name >> kib >> unit) {
        if (name == "MemAvailable:") {
            return kib * 1024;
        }
    }
    return 0;
}

std::optional<scanner::PictureFacts> DocumentPictureReader::Read(const std::string& path, int cellWidth,
                                                                 int cellHeight) {
    auto doc = ImageDocument::ForDownloadedFile(path);
    if (m_pim != nullptr) {
        doc->SetPlugInManager(m_pim);
    }
    if (!doc->Probe()) {
        // A file that says it is a picture but that no decoder opens (a header past the limits,
        // a damaged start) is shown as damaged; anything else is no picture.
        scanner::SignaturePictureReader signature;
        std::optional<scanner::PictureFacts> claimed = signature.Read(path, cellWidth, cellHeight);
        if (claimed) {
            claimed->error = doc->GetErrorText();
            if (claimed->error.empty()) {
                claimed->error = "no decoder can open the picture (error " + std::to_string(doc->GetLastResult()) + ")";
            }
        }
        return claimed;
    }
    scanner::PictureFacts facts;
    facts.width = doc->GetNativeWidth();
    facts.height = doc->GetNativeHeight();
    facts.bitsPerPixel = doc->GetSourceDepth();
    facts.pages = std::max(1, doc->GetPageCount());
    const std::int64_t needed = static_cast<std::int64_t>(facts.width) * facts.height * 4;
    if (const std::int64_t free = m_freeMemory ? m_freeMemory() : 0; free > 0 && needed > free / 2) {
        facts.error = "the picture is " + std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                      " pixels: decoding it needs " + std::to_string(needed >> 20) +
                      " MB, more than the memory free allows";
        return facts;
    }

    // Thumbnails at the screen's depth: palettes chosen for 8 and 16 bits, none above.
    DecodeOptions options;
    options.width = cellWidth;
    options.height = cellHeight;
    options.bitsPerPixel = m_screenBits;
    options.paletteMode = m_screenBits == 8 ? 2 : m_screenBits == 16 ? 1 : 0;
    options.gamma = 1.0;
    options.fixedPalette = true;
    options.renderVector = true;
    BitmapPtr bitmap;
    if (doc->Decode(options)) {
        bitmap = doc->GetBitmap();
    }
    if (!bitmap) {
        facts.error = doc->GetErrorText();
        if (facts.error.empty()) {
            facts.error = "cannot decode the picture (error " + std::to_string(doc->GetLastResult()) + ")";
        }
        return facts;
    }
    facts.thumbnail = std::make_shared<Dib>(*bitmap);
    // A picture whose size only the decode tells (some decoders report it late).
    facts.width = doc->GetNativeWidth();
    facts.height = doc->GetNativeHeight();
    facts.bitsPerPixel = doc->GetSourceDepth();
    facts.pages = std::max(1, doc->GetPageCount());
    doc->Close(true);
    return facts;
}

} // namespace imaging
