#pragma once
// The meeting point of the thumbnail view and the preview window. The view owns the records (one
// per thumbnail cell, in arrival order) and at most one preview; the preview reads records by
// position and asks the view to delete the one it shows. Neither side includes the other's
// header: the frame makes the view, and the view makes its preview through a PreviewFactory.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imaging {
class ImageDocument;
}

namespace pixhaul {

// A picture of a selection handed to the preview (or to a drag): the document opened on its file,
// owned by the node, and the position of its thumbnail record when the list was made.
struct PictureListNode {
    std::unique_ptr<imaging::ImageDocument> document;
    std::string path;
    int index = -1;
};
using PictureList = std::vector<PictureListNode>;

// What the preview needs of the thumbnail view.
class ThumbnailRecords {
public:
    virtual ~ThumbnailRecords() = default;
    virtual int RecordCount() const = 0;
    virtual std::string RecordPath(int index) const = 0;
    // Set while the view drops its oldest thumbnails; the preview's next and previous do nothing.
    virtual bool Trimming() const = 0;
    // Removes the cell and record at index and moves its file to the trash. The view does not
    // call the preview back from inside this call. False (and nothing removed) when the file
    // could not be moved.
    virtual bool DeleteRecord(int index) = 0;
    // The preview window was closed (by the user or by Close()); the view drops its pointer.
    virtual void PreviewClosed() = 0;
};

// What the view needs of the preview.
class PreviewHost {
public:
    virtual ~PreviewHost() = default;
    // One-thumbnail mode on another record; false when its picture cannot be opened (the former
    // picture stays).
    virtual bool ShowThumbnail(int index) = 0;
    // List mode on a new list; an empty list closes the preview.
    virtual void ShowList(PictureList pictures) = 0;
    // Closes the window; PreviewClosed() follows.
    virtual void Close() = 0;
    // The view is about to erase count records starting at first; the shown position moves with
    // them (the view closes the preview first when the shown record is among them).
    virtual void RecordsRemoved(int first, int count) = 0;
    // The shown record's position, -1 in list mode.
    virtual int ShownIndex() const = 0;
};

// Opens a preview on record index (one-thumbnail mode, pictures empty) or on pictures (list mode,
// index -1). Null when the picture cannot be opened.
using PreviewFactory = std::function<std::unique_ptr<PreviewHost>(ThumbnailRecords& records, int index,
                                                                  PictureList pictures)>;

} // namespace pixhaul
