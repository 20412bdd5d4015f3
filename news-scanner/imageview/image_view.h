#pragma once
// ImageView: the picture view. A custom-drawn child control that shows one page or animation frame
// of an ImageDocument, zoomed (SetZoom) or fitted into a box (SetFitBox), pans a picture larger
// than the window with the left button, draws a rubber-band selection, plays animations, and
// decodes its picture band by band on a decode thread of its own, so a large picture grows on the
// screen as it arrives.
//
// The decode thread shares ownership of the document and never touches the control: it posts the
// changed band rectangles (bitmap pixels) and its progress, and the control scales them to window
// pixels and repaints them on the user-interface thread. Every other member runs on the
// user-interface thread. A derived view (the scanner's preview) replaces the hooks.

#include "news-scanner/documents/image_document.h"
#include "platform/gfx/painter.h"
#include "platform/ui/custom_control.h"
#include "platform/ui/messages.h"

#include <functional>
#include <memory>
#include <mutex>

namespace platform::ui {
class TimerSet;
}
namespace platform::sync {
class Event;
}

namespace imaging {

struct ViewDecodeJob;
struct ViewDocumentSlot;
struct ViewProgress;

// SetDocument flags.
enum : unsigned {
    VIEW_KEEP_PAGES = 1,     // the previous document keeps its decoded pages
    VIEW_NO_REPAINT = 2,     // no repaint now
    VIEW_OWNS_DOCUMENT = 4,  // the view holds the document for good (it shares ownership anyway)
    VIEW_RESTART = 8,        // release the new document's bitmaps (and show frame 0 of an animation)
};

// GetSelectionRect and GetDragRect modes.
enum : int {
    SELECTION_WINDOW = 0,   // window pixels: zoomed, minus the scroll position
    SELECTION_PICTURE = 1,  // pixels of the picture
    SELECTION_ZOOMED = 2,   // zoomed picture pixels
};

// Timer ids of the view.
constexpr int VIEW_TIMER_ANIMATION = 1;
constexpr int VIEW_TIMER_AUTOSCROLL = 2;

// Pixels from the edge of the window at which a rubber band scrolls the picture, and the period.
constexpr int AUTOSCROLL_PERIOD_MS = 30;
// Frames with no delay of their own advance after this many milliseconds.
constexpr int DEFAULT_FRAME_DELAY_MS = 100;
// How long StopDecodeThread waits for the thread before it leaves it to end by itself.
constexpr int DECODE_THREAD_STOP_WAIT_MS = 3000;

struct ViewSize {
    int width = 0;
    int height = 0;
    bool operator==(const ViewSize&) const = default;
};

class ImageView : public platform::ui::CustomControl {
public:
    // A child of the form, covering its whole client area until FitToParent places it.
    explicit ImageView(platform::ui::Form& parent);
    ~ImageView() override;

    // Shows the document (null: none); page -1 keeps the document's current page. Stops the decode
    // thread first. Returns 1.
    int SetDocument(std::shared_ptr<ImageDocument> document, unsigned flags = 0, int page = -1);
    ImageDocument* GetDocument() const;
    const std::shared_ptr<ImageDocument>& Document() const { return m_document; }
    int ShownPage() const { return m_shownPage; }

    // One decode step of at most `rows` rows (at most 100) on the calling (user-interface) thread;
    // starts the decode when the page is neither decoding nor ready. 1 while decoding goes on, 0
    // when done or failed.
    int DecodeStep(int rows, bool invalidate);
    // Starts the decode thread unless one runs or there is no document; StopDecodeThread waits up
    // to DECODE_THREAD_STOP_WAIT_MS for it.
    void StartDecodeThread();
    void StopDecodeThread();
    bool DecodeThreadRunning() const;

    // Zoom: screen pixels per pixel of the picture. SetZoom decodes again when the new zoom needs
    // more pixels than the page was decoded with, keeping the centre of the window in place.
    void SetZoom(double zoom);
    void SetFitBox(int width, int height);
    double GetZoom() const { return m_zoom; }
    bool ZoomSetExplicitly() const { return m_zoomMode == 1; }
    // 100: one pixel of the decoded bitmap per screen pixel.
    int GetZoomPercent();
    // Sizes the view to the zoomed picture (at most the form's client area), centred in it;
    // hides it without a picture.
    void FitToParent();
    // Fits the view to the form again whenever the form's client area changes size (for a view
    // that is the form's whole content); the picture then scrolls when it is larger.
    void FollowParentSize();
    void UpdateScrollRange();
    ViewSize GetScaledSize();
    platform::gfx::Point ScrollPosition() const { return m_scroll; }
    platform::gfx::Point ScrollRange() const { return m_scrollRange; }

    // Selection and scrolling.
    platform::gfx::Rect GetSelectionRect(int mode) const;
    void CancelSelection();
    void InvalidateSelection(bool erase);
    bool IsInSelection(int x, int y) const;
    platform::gfx::Rect GetDragRect(int mode) const;
    // Moves the rubber band's free corner to (x, y) and repaints it.
    void DrawDragRect(int x, int y);
    // Scrolls by the delta within the scroll range; returns the part applied.
    platform::gfx::Point ScrollBy(int dx, int dy);
    bool Panning() const { return m_panning; }
    bool DrawingBand() const { return m_drawingBand; }

    // Animation.
    bool StartAnimation();
    void StopAnimation();
    void SelectFrame(int index);
    bool WaitingForFrame() const { return m_waitingForFrame; }

    // Where the end of a decode is reported: `message` is posted to `target` with wParam 1 when the
    // picture was decoded completely, 0 when the decode failed.
    void SetForwardTarget(platform::ui::MessagePort target, unsigned message);
    void SetBackgroundColor(platform::gfx::Color color);
    void SetFixedPalette(bool on) { m_fixedPalette = on; }
    void SetBottomUp(bool on) { m_bottomUp = on; }

    // Settings the owner sets directly.
    int paletteMode8 = 1;          // palette mode of the decode on 8-bit screens
    int paletteMode16 = 1;         // on 16-bit screens
    double gamma = 1.0;
    bool animate = true;           // play animations and decode all their frames
    bool selectionEnabled = false; // the left button draws rubber bands
    bool selectionMode = false;    // the next drag draws a band even on a scrollable picture
    bool hideIdleCursor = false;   // no cursor over the picture while nothing is held

    // Notifications to the owner: a double click, a right press, a right release (the point in
    // screen pixels, for a context menu).
    std::function<void()> onDoubleClick;
    std::function<void()> onRightClick;
    std::function<void(int screenX, int screenY)> onContextMenu;

    // The cursor the view shows now (tests).
    platform::ui::CursorShape CurrentCursor() const { return m_cursor; }
    // Fires a timer of the view as if its period had passed (tests).
    void FireTimer(int id);
    bool TimerActive(int id) const;
    int TimerInterval(int id) const;

protected:
    // After every decode step, on the user-interface thread.
    virtual void OnRefresh() {}
    // A rubber band has made a new selection.
    virtual void OnSelectionChanged() {}
    // A left click inside the selection.
    virtual void OnSelectionClick() {}

    virtual void OnLButtonDown(int x, int y, int keys);
    virtual void OnLButtonUp(int x, int y, int keys);
    virtual void OnTimer(int id);

    void OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) override;
    void OnMouseMove(int keys, int x, int y) override;
    void OnMouseDown(platform::ui::MouseButton button, int keys, int x, int y) override;
    void OnMouseUp(platform::ui::MouseButton button, int keys, int x, int y) override;
    void OnDoubleClick(platform::ui::MouseButton button, int keys, int x, int y) override;
    void OnSize(int width, int height) override;
    platform::ui::CursorShape OnSetCursor(int x, int y) override;

private:
    friend struct ViewDocumentSlot; // keeps the facts the view read last
    struct PageFacts;
    PageFacts Facts() const;
    std::unique_lock<std::recursive_timed_mutex> LockForView() const;
    bool StartDecode(bool invalidate);
    DecodeOptions MakeDecodeOptions();
    void AfterDecodeStarted(bool allPages);
    bool EnsureDecoding(bool invalidate);
    void HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    void HandleProgress(ViewProgress& progress);
    void ReportDecodeEnd(bool completed);
    void InvalidateBands(const std::vector<Rect>& bands);
    void StartFrameTimer(int page);
    void StopAutoScroll();
    void RefreshCursor();
    platform::ui::CursorShape ChooseCursor(int keys, int x, int y);
    bool CanScroll() const { return m_scrollRange.x != 0 || m_scrollRange.y != 0; }
    void SetCapture();
    void ReleaseCapture();
    void DropDocument(const std::shared_ptr<ImageDocument>& old, std::shared_ptr<ViewDocumentSlot> oldSlot,
                      unsigned flags);

    platform::ui::Form& m_parent;
    std::shared_ptr<ImageDocument> m_document;
    std::shared_ptr<ViewDocumentSlot> m_slot;  // the document with the lock its decode steps take
    std::shared_ptr<ViewDecodeJob> m_job;      // the running decode thread, if any
    std::shared_ptr<platform::sync::Event> m_go; // set by each paint; a decode thread waits on it
    bool m_startingAllPages = false;           // of the decode the thread is starting
    unsigned m_decodeGeneration = 0;           // counts decode starts; older reports are dropped
    bool m_ownsDocument = false;
    int m_shownPage = 0;
    double m_zoom = 1.0;
    int m_zoomMode = 0;  // 1: set by SetZoom; 0: fitted into the fit box
    int m_fitWidth = 0, m_fitHeight = 0;
    platform::gfx::Point m_scrollRange;
    platform::gfx::Point m_scroll;
    bool m_fixedPalette = false;
    bool m_bottomUp = false;
    platform::gfx::Color m_background = platform::gfx::RGB(0, 0, 0);

    Rect m_selection;                    // picture pixels; empty when none
    platform::gfx::Point m_anchor{NO_POINT, NO_POINT};
    platform::gfx::Point m_lastMouse{NO_POINT, NO_POINT};
    platform::gfx::Point m_cursorPos{NO_POINT, NO_POINT}; // where the mouse was last seen
    int m_lastKeys = 0;
    bool m_panning = false;
    bool m_drawingBand = false;
    bool m_captured = false;
    bool m_waitingForFrame = false;
    bool m_hideSelection = false;        // the outline is left out while InvalidateSelection erases it
    platform::ui::CursorShape m_cursor = platform::ui::CursorShape::Arrow;

    platform::ui::MessagePort m_forwardTarget;
    unsigned m_forwardMessage = 0;
    std::unique_ptr<platform::ui::TimerSet> m_timers;
    std::unique_ptr<platform::ui::MessageReceiver> m_receiver;

    static constexpr int NO_POINT = 0x7fff;
};

} // namespace imaging
