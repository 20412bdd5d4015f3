#pragma once
// The scanner's picture reader over picture documents: a downloaded file is decoded to the
// thumbnail cell (its links and shortcuts are not followed) and its facts are read from the
// document.

#include "news-scanner/plugins/pim.h"
#include "news-scanner/scanner/thumbnail_maker.h"

namespace imaging {

class DocumentPictureReader final : public scanner::PictureReader {
public:
    // The program's manager when none is given.
    explicit DocumentPictureReader(pixhaul::PIM* pim = nullptr) : m_pim(pim) {}
    std::optional<scanner::PictureFacts> Read(const std::string& path, int cellWidth, int cellHeight) override;

private:
    pixhaul::PIM* m_pim;
};

} // namespace imaging
