#include "news-scanner/documents/document_picture_reader.h"

#include "news-scanner/documents/image_document.h"

namespace imaging {

std::optional<scanner::PictureFacts> DocumentPictureReader::Read(const std::string& path, int cellWidth,
                                                                 int cellHeight) {
    auto doc = ImageDocument::ForDownloadedFile(path);
    if (m_pim != nullptr) {
        doc->SetPlugInManager(m_pim);
    }
    DecodeOptions options;
    options.width = cellWidth;
    options.height = cellHeight;
    if (!doc->Decode(options)) {
        return std::nullopt;
    }
    scanner::PictureFacts facts;
    facts.width = doc->GetNativeWidth();
    facts.height = doc->GetNativeHeight();
    facts.bitsPerPixel = doc->GetSourceDepth();
    facts.pages = std::max(1, doc->GetPageCount());
    if (BitmapPtr bitmap = doc->GetBitmap()) {
        facts.thumbnail = std::make_shared<Dib>(*bitmap);
    }
    return facts;
}

} // namespace imaging
