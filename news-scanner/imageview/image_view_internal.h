#pragma once
// What the picture view's source files share: the document slot that the view and its decode
// thread share, the facts of the shown page, and conversions between the view's rectangles.

#include "news-scanner/imageview/image_view.h"
#include "news-scanner/imageview/view_geometry.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace imaging {

struct ImageView::PageFacts {
    int nativeWidth = 0, nativeHeight = 0;
    int decodedWidth = 0;
    double zoomToFit = 1.0;
    int rotation = 0;
    int pageCount = 0;
    bool decoding = false;
    bool read = false; // false: the document could not be looked at and nothing was read before
};

// The document a view shows, with the lock that every decode step and every look at the document
// from the user-interface thread takes while a decode thread may run. A decode thread that did
// not stop in time keeps the slot (and so the document) alive until it ends.
struct ViewDocumentSlot {
    std::shared_ptr<ImageDocument> document;
    std::recursive_timed_mutex lock;
    // Looks from the user-interface thread (paints, the view's facts) waiting for the lock: the
    // decode thread lets them have it before its next step, since a thread that takes the lock
    // again at once would otherwise keep it from them.
    std::atomic<int> viewsWaiting {0};
    // The facts of the page the view read last (user-interface thread only), for when a step
    // that does not end keeps the lock from it.
    ImageView::PageFacts lastFacts;
    int lastFactsPage = -1;
};

// A drag of no more than this many pixels each way is a click.
constexpr int BAND_MINIMUM = 2;
// Half the system's drag distance: a band starts once the pointer moved this far.
constexpr int DRAG_START = 2;

inline ScrollPoint ToScroll(platform::gfx::Point p) { return {p.x, p.y}; }
inline platform::gfx::Rect ToGfx(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
inline Rect FromGfx(const platform::gfx::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

} // namespace imaging
