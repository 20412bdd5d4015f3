#pragma once
// Turns each decoded file into a thumbnail record on the decode worker's hand-on thread. What a
// file holds is asked of a picture reader: the picture documents of the imaging library once they
// are wired in; until then a reader that knows pictures by their signature and reads their size
// from the file's header, and makes no thumbnail bitmap.

#include "news-scanner/scanner/nntp_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace imaging {
class Dib;
}

namespace scanner {

struct ThumbnailItem {
    std::shared_ptr<imaging::Dib> thumbnail; // fitted to the cell; null shows the file type's icon
    std::int32_t width = 0;                  // of the whole picture
    std::int32_t height = 0;
    std::int32_t bitsPerPixel = 0;
    std::int32_t pages = 0;
    std::string title; // file name without folder
    std::string path;
    std::string newsgroup;
    std::string subject;
    std::string author;
    // Set when a decoder took the file but could not decode it (a corrupt picture): the cell
    // shows this instead of a picture.
    std::string error;
};

// What a reader learns of a picture file.
struct PictureFacts {
    std::int32_t width = 0, height = 0, bitsPerPixel = 0, pages = 1;
    std::shared_ptr<imaging::Dib> thumbnail;
    std::string error; // a decoder took the file but failed on it; no thumbnail then
};

class PictureReader {
public:
    virtual ~PictureReader() = default;
    // The picture's facts with a thumbnail fitted into cellWidth x cellHeight, or nothing when the
    // file is no picture any decoder reads. A picture a decoder opens but cannot decode gives its
    // facts with `error` set.
    virtual std::optional<PictureFacts> Read(const std::string& path, int cellWidth, int cellHeight) = 0;
    // The scan is ending: a read still waiting gives up at once and returns nothing, and so does
    // every later one. Called from any thread.
    virtual void Cancel() {}
};

// Knows JPEG, PNG, GIF and BMP files by their signature and reads size and depth from the header.
class SignaturePictureReader final : public PictureReader {
public:
    std::optional<PictureFacts> Read(const std::string& path, int cellWidth, int cellHeight) override;
};

// The cell of thumbnail size 0 (50 x 35), 2 (125 x 100) or any other (70 x 50).
struct CellSize {
    int width, height;
};
CellSize ThumbnailCell(std::int32_t thumbnailSize);

using NewThumbnail = std::function<void(std::unique_ptr<ThumbnailItem> item)>;

class CThumbnailMaker final {
public:
    CThumbnailMaker(NewThumbnail onThumbnail, PictureReader& reader, ScanProgress& progress, CellSize cell);
    void MakeThumbnail(const std::string& path, const std::string& author, const std::string& newsgroup,
                       const std::string& subject);

private:
    NewThumbnail m_onThumbnail;
    PictureReader& m_reader;
    ScanProgress& m_progress;
    CellSize m_cell;
};

} // namespace scanner
