/*
 * Shows a document's pages in a child window and drives their decoding, either one step at a time
 * on the caller's thread or on a worker thread. Both ways go through StepDocument, and the result
 * reaches HandleProgress directly or as a posted message, which invalidates the changed bands and
 * moves a waiting animation on. The document is shared through a slot whose lock guards it;
 * painting and page facts wait for that lock only for a bounded time. A generation number ties
 * each message to the decode it came from. Changing the document, the frame or the zoom so that
 * pages must be decoded again stops the worker first.
 */
#include "news-scanner/imageview/image_view.h"

#include "news-scanner/imageview/image_view_internal.h"
#include "platform/gfx/screen.h"
#include "platform/sound/sound.h"
#include "platform/sync/event.h"
#include "platform/ui/window.h"
#include "platform/ui/window_placement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace imaging {

using platform::gfx::Point;

// What one decode step reports, posted by the decode thread to the view.
struct ViewProgress {
    // Compared with the view's current number on arrival, so a message still queued from an
    // earlier decode is ignored.
    unsigned generation = 0;  // the decode start it belongs to
    std::vector<Rect> bands;  // changed rectangles, bitmap pixels
    int page = 0;             // the page the bands belong to
    // Differs from page when the step finished one page and moved on to the next; a waiting
    // animation uses it to tell which frames are done.
    int decodingPage = 0;     // the page being decoded after the step
    bool complete = false;    // the whole decode ended well
    bool failed = false;      // the step failed; the decode has ended
};

// One run of the decode thread. The view and the thread share it; the thread never reaches the
// view itself, only its message port.
struct ViewDecodeJob {
    // Holding the slot keeps the document and its lock alive even when the view has let go of this
    // thread.
    std::shared_ptr<ViewDocumentSlot> slot;
    unsigned generation = 0;
    // Also set by a stop request, so that a thread waiting for a paint wakes at once.
    std::shared_ptr<platform::sync::Event> go;  // set by each paint
    // Manual reset, because DecodeThreadRunning and StopDecodeThread both look at it and neither
    // may use it up for the other.
    platform::sync::Event finished {platform::sync::EventReset::Manual};
    std::atomic<bool> stop {false};
    std::atomic<bool> unpainted {false};  // bands were posted that no paint has shown yet
    platform::ui::MessagePort port;
    std::thread thread;
    // Set when the thread starts the decode itself (a plug-in that hangs while it starts then
    // holds this thread, not the window's).
    bool start = false;
    // Read by the thread only when start is true; otherwise the decode is already under way with
    // its own options.
    DecodeOptions options;
};

namespace {

// Its lParam points to a ViewProgress.
constexpr unsigned MSG_PROGRESS = platform::ui::WM_USER + 100;
// Posted by OnPaint to itself when it could not get the document's lock in time.
constexpr unsigned MSG_REPAINT = platform::ui::WM_USER + 101;
// The decode thread's start of the decode: wParam 1 when it started, lParam the generation.
constexpr unsigned MSG_STARTED = platform::ui::WM_USER + 102;
// A step aims at this time; the rows per step move by one towards it.
constexpr auto STEP_TARGET = std::chrono::milliseconds(30);
// Every this many steps the thread lets a pending paint happen, waiting at most PAINT_WAIT_MS.
constexpr int PAINT_EVERY_STEPS = 10;
constexpr int PAINT_WAIT_MS = 30;
// Caps both the growth of the thread's step size and the row count a caller passes to
// ImageView::DecodeStep.
constexpr int MAX_STEP_ROWS = 100;
// The view (painting, reading the page's facts) waits at most this long for a decode step to let
// go of the document.
constexpr auto VIEW_LOCK_WAIT = std::chrono::milliseconds(500);

// One step of the document's decode, under the slot's lock: the bands, and the end when it came.
std::unique_ptr<ViewProgress> StepDocument(ViewDocumentSlot& slot, unsigned generation, int rows) {
    // Null means that no decode was running, and both callers then stop without reporting an end.
    // Otherwise at most one of complete and failed is set; with neither set there is more to
    // decode.
    auto progress = std::make_unique<ViewProgress>();
    progress->generation = generation;
    std::lock_guard lock(slot.lock);
    ImageDocument& document = *slot.document;
    if (!document.IsDecoding()) {
        return nullptr;
    }
    // Read before the step, since the step may advance the current page while its bands still
    // belong to this one.
    progress->page = document.GetCurrentPage();
    const bool ok = document.DecodeStep(std::min(rows, MAX_STEP_ROWS), &progress->bands);
    // A finished decode that is still open has to be closed here; one that the document has
    // already ended by itself must not be finished twice.
    if (ok && document.IsDecoding() && document.IsDecodeComplete()) {
        document.DecodeFinish(false);
        progress->complete = true;
    } else if (ok && !document.IsDecoding()) {
        // The decoder of all pages ended after the last page it could read.
        progress->complete = true;
    } else if (!ok) {
        document.DecodeFinish(false);
        progress->failed = true;
    }
    progress->decodingPage = document.GetCurrentPage();
    return progress;
}

// Body of the worker: start the decode if asked, then step until the end, a failure or a stop
// request. The lock is taken anew for each step, so the view can get at the document in between.
// Every way out sets finished, which StopDecodeThread waits for before it joins.
void RunDecodeThread(const std::shared_ptr<ViewDecodeJob>& job) {
    ViewDocumentSlot& slot = *job->slot;
    if (job->start) {
        bool started = false;
        {
            std::lock_guard lock(slot.lock);
            started = slot.document->DecodeStart(job->options);
        }
        // Posted after the lock is released and before any progress message, so the view sets up
        // zoom and scroll range before it handles the first bands.
        job->port.PostMessage(MSG_STARTED, started ? 1 : 0, static_cast<std::intptr_t>(job->generation));
        if (!started) {
            job->finished.Set();
            return;
        }
    }
    // Used as it is when the page or its width is not known yet; the timing below then corrects it
    // step by step.
    int rows = 20;
    {
        std::lock_guard lock(slot.lock);
        PagePtr page = slot.document->GetPage(-1);
        if (page && page->info.width > 0) {
            rows = FirstStepRows(page->info.width, page->width);
        }
    }
    int steps = 0;
    while (!job->stop.load()) {
        // On steps 10, 20, 30 and so on the thread pauses if posted bands are still unpainted.
        // Without this, fast steps could keep the lock busy while the window shows nothing new.
        // The wait ends after 30 ms even if no paint comes, for instance with a hidden window.
        if (++steps % PAINT_EVERY_STEPS == 0 && job->unpainted.load()) {
            job->go->Wait(PAINT_WAIT_MS);
            if (job->stop.load()) {
                break;
            }
        }
        // A look from the view waiting for the document goes first (for at most as long as it
        // would wait).
        for (const auto limit = std::chrono::steady_clock::now() + VIEW_LOCK_WAIT;
             slot.viewsWaiting.load() > 0 && !job->stop.load() && std::chrono::steady_clock::now() < limit;) {
            // The lock is free during this sleep. Unlocking and locking again straight away could
            // keep a waiting view out, as the mutex promises no order among waiters.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (job->stop.load()) {
            break; // a stop asked while the view went first: no further step
        }
        // The measured time includes waiting for the lock and posting the message, not only the
        // decoding.
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ViewProgress> progress = StepDocument(slot, job->generation, rows);
        if (!progress) {
            break;
        }
        // Must be worked out before progress is moved into the message below.
        const bool goOn = !progress->complete && !progress->failed;
        if (!progress->bands.empty()) {
            // Set before posting: a paint that follows the message clears the flag, and setting it
            // afterwards could mark painted bands as unpainted.
            job->unpainted.store(true);
        }
        job->port.PostMessage(MSG_PROGRESS, 0, std::move(progress));
        if (!goOn) {
            break;
        }
        const bool slow = std::chrono::steady_clock::now() - start > STEP_TARGET;
        // A step of 20 rows that took 45 ms is followed by one of 19, one that took 12 ms by one
        // of 21. The count stays between 1 and 100.
        rows = slow ? std::max(1, rows - 1) : std::min(MAX_STEP_ROWS, rows + 1);
    }
    job->finished.Set();
}

} // namespace


ImageView::ImageView(platform::ui::Form& parent)
    : CustomControl(parent), m_parent(parent), m_go(std::make_shared<platform::sync::Event>(platform::sync::EventReset::Auto, true)),
      m_timers(std::make_unique<platform::ui::TimerSet>([this](int id) { OnTimer(id); })),
      m_receiver(std::make_unique<platform::ui::MessageReceiver>(
          [this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) { HandleMessage(message, wParam, lParam); })) {
    setMouseTracking(true);
    const Point size = platform::ui::clientSize(parent);
    platform::ui::movePixels(*this, {0, 0, size.x, size.y});
}

ImageView::~ImageView() {
    // The thread goes first, so that normally nothing is working on the document when it is closed
    // below. If the thread could not be stopped and holds the lock, DropDocument leaves the
    // document to it.
    StopDecodeThread();
    m_timers->KillAll();
    ReleaseCapture();
    DropDocument(m_document, m_slot, 0);
}

ImageDocument* ImageView::GetDocument() const { return m_document.get(); }

// The view's thread takes the document's lock for a bounded time: a decoder that hangs in a step
// holds the lock for as long as it hangs, and the window must go on answering (and stopping the
// thread) meanwhile.
std::unique_lock<std::recursive_timed_mutex> ImageView::LockForView() const {
    // The caller must check owns_lock, as the lock may come back not held after the wait. The
    // mutex is recursive, so a caller on this thread that already holds it gets it again.
    std::unique_lock lock(m_slot->lock, std::defer_lock);
    // Raised before trying, because the decode thread checks this count between steps and stands
    // back while it is above zero.
    ++m_slot->viewsWaiting;
    (void)lock.try_lock_for(VIEW_LOCK_WAIT);
    --m_slot->viewsWaiting;
    return lock;
}

// Takes a snapshot of what the layout code needs, so callers work on plain numbers without holding
// the lock. With no document, or when the lock is not had and nothing is cached for the shown
// page, the defaults come back with read still false.
ImageView::PageFacts ImageView::Facts() const {
    PageFacts facts;
    if (!m_document) {
        return facts;
    }
    const auto lock = LockForView();
    if (!lock.owns_lock()) {
        // The cached facts are used only for the same page; another page's size would give a wrong
        // scroll range and zoom.
        return m_slot->lastFactsPage == m_shownPage ? m_slot->lastFacts : facts;
    }
    ImageDocument& document = *m_document;
    facts.nativeWidth = document.GetNativeWidth(m_shownPage);
    facts.nativeHeight = document.GetNativeHeight(m_shownPage);
    if (PagePtr page = document.GetPage(m_shownPage)) {
        facts.decodedWidth = page->width;
    }
    facts.zoomToFit = document.GetZoomToFit(m_shownPage);
    facts.rotation = document.GetRotation();
    facts.pageCount = document.GetPageCount();
    facts.decoding = document.IsDecoding();
    facts.read = true;
    m_slot->lastFacts = facts;
    m_slot->lastFactsPage = m_shownPage;
    return facts;
}

// ---- Document ----

int ImageView::SetDocument(std::shared_ptr<ImageDocument> document, unsigned flags, int page) {
    // Comes before everything else, since the code below finishes, closes or swaps the document
    // the thread steps through.
    StopDecodeThread();
    if (document && (flags & VIEW_RESTART)) {
        std::unique_lock<std::recursive_timed_mutex> lock;
        // Only the document already shown has a slot here, and a thread that did not stop may
        // still be using it. The lock is held until the restart block ends.
        if (m_slot && m_document == document) {
            lock = std::unique_lock(m_slot->lock);
        }
        if (document->IsDecoding()) {
            document->DecodeFinish(true);
        }
        document->Close(false);
        if (document->IsAnimated()) {
            document->SelectPage(0);
        }
    }
    // Setting the same document again changes only the ownership flag; zoom, scroll position and
    // selection stay. SetZoom relies on this when it restarts a decode.
    if (document && document == m_document) {
        m_ownsDocument = (flags & VIEW_OWNS_DOCUMENT) != 0;
        return 1;
    }
    // Both are kept until DropDocument near the end, because the old document may first have to go
    // back to its first page.
    std::shared_ptr<ImageDocument> old = std::move(m_document);
    std::shared_ptr<ViewDocumentSlot> oldSlot = std::move(m_slot);
    const bool timerWasRunning = m_timers->KillTimer(VIEW_TIMER_ANIMATION);

    m_document = std::move(document);
    m_slot.reset();
    if (m_document) {
        // Each document gets a fresh slot and lock, so a thread left behind on the old one cannot
        // hold up the new one.
        m_slot = std::make_shared<ViewDocumentSlot>();
        m_slot->document = m_document;
    }
    m_selection = {};
    m_anchor = {NO_POINT, NO_POINT};
    selectionMode = false;
    m_panning = false;
    m_drawingBand = false;
    m_waitingForFrame = false;
    m_shownPage = 0;
    bool ready = true;
    if (m_document) {
        std::lock_guard lock(m_slot->lock);
        // A negative page keeps the page the document is already on.
        if (page >= 0) {
            m_document->SelectPage(page);
        }
        m_shownPage = m_document->GetCurrentPage();
        ready = m_document->IsDecoding() || m_document->IsPageReady(-1);
    }
    ReleaseCapture();
    StopAutoScroll();
    if (timerWasRunning && old && oldSlot) {
        // An animation that was running leaves its document on the first frame, not on whichever
        // one was current.
        std::lock_guard lock(oldSlot->lock);
        old->SelectPage(0);
    }
    if (!(flags & VIEW_NO_REPAINT)) {
        Invalidate();
    }
    // If the page is neither decoding nor ready, the scroll range is left for AfterDecodeStarted
    // to set.
    if (ready) {
        UpdateScrollRange();
    }
    DropDocument(old, std::move(oldSlot), flags);
    m_ownsDocument = (flags & VIEW_OWNS_DOCUMENT) != 0;
    RefreshCursor();
    if (!(flags & VIEW_NO_REPAINT)) {
        UpdateWindow();
    }
    if (m_document && animate) {
        bool start = false;
        {
            std::lock_guard lock(m_slot->lock);
            // Playing starts only once the first frame exists, as its delay sets the first timer
            // interval.
            start = m_document->IsAnimated() && m_document->GetPage(0) != nullptr;
        }
        if (start) {
            m_shownPage = 0;
            m_waitingForFrame = false;
            StartFrameTimer(0);
        }
    }
    return 1;
}

// The previous document: its bitmaps are released unless the caller keeps them, except while a
// decode thread that would not stop still works on it (it ends that decode itself).
void ImageView::DropDocument(const std::shared_ptr<ImageDocument>& old, std::shared_ptr<ViewDocumentSlot> oldSlot,
                             unsigned flags) {
    if (!old || !oldSlot || (flags & VIEW_KEEP_PAGES)) {
        return;
    }
    // Tries without waiting: if a thread is stuck in a step, waiting here would freeze the window
    // along with it.
    std::unique_lock lock(oldSlot->lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    if (old->IsDecoding()) {
        // A running decode is ended before Close, the same order as in the restart branch of
        // SetDocument.
        old->DecodeFinish(true); // the part decoded stays; the page counts as not ready
    }
    old->Close(false);
}

// ---- Decoding ----

DecodeOptions ImageView::MakeDecodeOptions() {
    DecodeOptions options;
    const int depth = platform::gfx::ScreenBitsPerPixel();
    std::lock_guard lock(m_slot->lock);
    ImageDocument& document = *m_document;
    const int nw = document.GetNativeWidth(-1);
    const int nh = document.GetNativeHeight(-1);
    if (m_zoomMode == 1) {
        // Rounded to the nearest pixel: a native width of 333 at zoom 0.5 gives 166.5 + 0.5, so
        // 167.
        options.width = static_cast<int>(nw * m_zoom + 0.5);
        options.height = static_cast<int>(nh * m_zoom + 0.5);
    } else {
        // In fit mode the box itself is passed on, and the resulting zoom is read back in
        // AfterDecodeStarted.
        options.width = m_fitWidth;
        options.height = m_fitHeight;
    }
    options.bitsPerPixel = depth;
    options.paletteMode = depth == 8 ? paletteMode8 : depth == 16 ? paletteMode16 : 0;
    options.fixedPalette = m_fixedPalette;
    options.allPages = animate && document.IsAnimated();
    options.gamma = gamma;
    options.topDown = !m_bottomUp;
    options.renderVector = false;
    return options;
}

// Common follow-up of a decode start on either thread. In fit mode the zoom is taken from the
// document, because it is known only after the start; if the facts cannot be read, the old zoom
// stays. The scroll range comes last as it depends on that zoom.
void ImageView::AfterDecodeStarted(bool allPages) {
    if (allPages) {
        m_shownPage = 0;
        m_waitingForFrame = false;
        StartFrameTimer(0);
    }
    if (m_zoomMode == 0) {
        if (const PageFacts facts = Facts(); facts.read) {
            m_zoom = facts.zoomToFit;
        }
    }
    UpdateScrollRange();
}

bool ImageView::StartDecode(bool invalidate) {
    (void)invalidate; // vector pages are played at paint time; nothing to invalidate before
    const DecodeOptions options = MakeDecodeOptions();
    {
        std::lock_guard lock(m_slot->lock);
        if (!m_document->DecodeStart(options)) {
            return false;
        }
    }
    // Counted only after a successful start here, whereas StartDecodeThread counts beforehand
    // because its job must carry the new number.
    ++m_decodeGeneration;
    AfterDecodeStarted(options.allPages);
    return true;
}

// True when the document is decoding, after starting its decode when the page is not ready yet;
// a start that fails is reported as the decode's end.
bool ImageView::EnsureDecoding(bool invalidate) {
    // False covers both a page that is already complete and a failed start; only the failure is
    // reported to the forward target.
    bool decoding, ready;
    {
        std::lock_guard lock(m_slot->lock);
        decoding = m_document->IsDecoding();
        ready = m_document->IsPageReady(-1);
    }
    if (decoding) {
        return true;
    }
    if (ready) {
        return false; // nothing left to decode
    }
    if (!StartDecode(invalidate)) {
        ReportDecodeEnd(false);
        RefreshCursor();
        return false;
    }
    return true;
}

// Returns 1 while more steps are needed and 0 at the end, on failure or when there is nothing to
// do, so a caller can loop on it. It runs on the caller's thread and handles the result before
// returning.
int ImageView::DecodeStep(int rows, bool invalidate) {
    if (!m_document) {
        return 0;
    }
    if (!EnsureDecoding(invalidate)) {
        return 0;
    }
    std::unique_ptr<ViewProgress> progress = StepDocument(*m_slot, m_decodeGeneration, rows);
    if (!progress) {
        return 0;
    }
    const bool goOn = !progress->complete && !progress->failed;
    if (!invalidate) {
        // Only the repaint is suppressed; the end of the decode and a waiting frame are still
        // handled.
        progress->bands.clear();
    }
    HandleProgress(*progress);
    return goOn ? 1 : 0;
}

void ImageView::StartDecodeThread() {
    if (DecodeThreadRunning() || !m_document) {
        return;
    }
    bool decoding, ready;
    {
        std::lock_guard lock(m_slot->lock);
        decoding = m_document->IsDecoding();
        ready = m_document->IsPageReady(-1);
    }
    if (!decoding && ready) {
        return; // nothing left to decode
    }
    auto job = std::make_shared<ViewDecodeJob>();
    if (!decoding) {
        // The thread starts the decode: the plug-in's start runs off the window's thread.
        job->start = true;
        job->options = MakeDecodeOptions();
        // Raised before the thread exists, so its first message already matches while leftovers of
        // the previous decode no longer do.
        ++m_decodeGeneration;
        // Kept in the view because the started message has room only for the outcome and the
        // generation.
        m_startingAllPages = job->options.allPages;
    }
    job->slot = m_slot;
    job->generation = m_decodeGeneration;
    job->go = m_go;
    job->port = m_receiver->port();
    m_go->Set();
    // The lambda holds its own reference to the job, so the thread can outlive the view without
    // touching it.
    job->thread = std::thread([job] { RunDecodeThread(job); });
    m_job = std::move(job);
    RefreshCursor();
}

void ImageView::StopDecodeThread() {
    if (!m_job) {
        return;
    }
    // Taken out of the member first, so from here on the view counts as having no decode thread.
    std::shared_ptr<ViewDecodeJob> job = std::move(m_job);
    job->stop.store(true);
    // Wakes the thread if it is waiting for a paint, so that it sees the stop flag without sitting
    // out the wait.
    job->go->Set();
    if (job->finished.Wait(DECODE_THREAD_STOP_WAIT_MS)) {
        job->thread.join();
    } else {
        // The thread holds the job, the slot and so the document: it ends by itself after its step.
        platform::sound::MessageBeep(platform::sound::MB_ICONASTERISK);
        job->thread.detach();
    }
}

bool ImageView::DecodeThreadRunning() const { return m_job && !m_job->finished.IsSet(); }

void ImageView::HandleMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == MSG_PROGRESS) {
        auto& progress = *reinterpret_cast<ViewProgress*>(lParam);
        // If decode 3 was replaced by decode 4, progress numbered 3 is dropped here and cannot
        // invalidate areas or report an end for the new one.
        if (progress.generation == m_decodeGeneration && m_document) {
            HandleProgress(progress);
        }
    } else if (message == MSG_REPAINT) {
        Invalidate();
    } else if (message == MSG_STARTED) {
        if (static_cast<unsigned>(lParam) != m_decodeGeneration || !m_document) {
            return;
        }
        if (wParam != 0) {
            AfterDecodeStarted(m_startingAllPages);
            // The whole view is redrawn, as zoom and scroll range may just have changed.
            Invalidate();
        } else {
            ReportDecodeEnd(false);
            RefreshCursor();
        }
    }
}

void ImageView::HandleProgress(ViewProgress& progress) {
    OnRefresh();
    // While an animation decodes ahead, say page 3 with page 1 on show, its bands cause no
    // repaint.
    if (progress.page == m_shownPage && !progress.bands.empty()) {
        InvalidateBands(progress.bands);
    }
    if (progress.complete) {
        ReportDecodeEnd(true);
        RefreshCursor();
    } else if (progress.failed) {
        RefreshCursor();
        ReportDecodeEnd(false);
        // After a failure a waiting animation is not moved on by this message.
        return;
    }
    if (m_waitingForFrame && m_document) {
        const PageFacts facts = Facts();
        const int next = facts.pageCount > 0 ? (m_shownPage + 1) % facts.pageCount : 0;
        // With page 2 of 5 shown, next is 3; once decodingPage is 4 that frame is done. When the
        // decode has ended there is nothing left to wait for, so the timer code is run to check
        // the frame itself.
        if (next < progress.decodingPage || progress.complete || !facts.decoding) {
            OnTimer(VIEW_TIMER_ANIMATION);
        }
    }
}

void ImageView::InvalidateBands(const std::vector<Rect>& bands) {
    const PageFacts facts = Facts();
    // The same factor as in OnPaint, so that the invalidated rectangles match where the pixels are
    // drawn.
    const int factor = ScaleFactor(m_zoom, facts.zoomToFit);
    for (auto it = bands.rbegin(); it != bands.rend(); ++it) {
        const Rect r = ScaleBandRect(*it, factor, ToScroll(m_scroll));
        if (!r.Empty()) {
            Invalidate(ToGfx(r));
        }
    }
}

void ImageView::ReportDecodeEnd(bool completed) {
    m_forwardTarget.PostMessage(m_forwardMessage, completed ? 1 : 0, 0);
}

void ImageView::SetForwardTarget(platform::ui::MessagePort target, unsigned message) {
    m_forwardTarget = std::move(target);
    m_forwardMessage = message;
}

// ---- Zoom, fit and scrolling ----

ViewSize ImageView::GetScaledSize() {
    if (!m_document) {
        return {};
    }
    const PageFacts facts = Facts();
    ViewSize size;
    ScaledSize(facts.nativeWidth, facts.nativeHeight, m_zoom, facts.rotation, size.width, size.height);
    return size;
}

void ImageView::UpdateScrollRange() {
    if (!m_document) {
        m_scrollRange = {};
        m_scroll = {};
        return;
    }
    const ViewSize scaled = GetScaledSize();
    const Point client = clientSize();
    // A picture 800 wide in a client area of 600 gives a range of 200, and an old scroll position
    // of 250 is pulled back to 200. A picture smaller than the window has range 0.
    m_scrollRange = {std::max(0, scaled.width - client.x), std::max(0, scaled.height - client.y)};
    m_scroll = {std::clamp(m_scroll.x, 0, m_scrollRange.x), std::clamp(m_scroll.y, 0, m_scrollRange.y)};
}

// Stores the box and works out the zoom, but neither decodes again nor repaints; the box takes
// effect at the next decode start.
void ImageView::SetFitBox(int width, int height) {
    m_zoomMode = 0;
    m_fitWidth = width;
    m_fitHeight = height;
    if (m_document) {
        const PageFacts facts = Facts();
        m_zoom = FitZoom(facts.nativeWidth, facts.nativeHeight, width, height);
    }
}

void ImageView::SetZoom(double zoom) {
    const double old = m_zoom;
    m_zoom = zoom;
    m_zoomMode = 1;
    if (!m_document) {
        return;
    }
    PageFacts facts = Facts();
    // Without a known size the new zoom is only stored, for the next decode start to use.
    if (facts.nativeWidth == 0) {
        return;
    }
    bool decodedSmaller = false;
    {
        std::lock_guard lock(m_slot->lock);
        PagePtr page = m_document->GetPage(-1);
        decodedSmaller = page && (page->width < page->info.width || page->height < page->info.height);
    }
    // A bitmap decoded below its native size lacks the detail for a larger view, so it is decoded
    // again. Zooming out, or by less than 0.01 above the fit, reuses the existing one.
    if (decodedSmaller && zoom > facts.zoomToFit + 0.01) {
        StopDecodeThread();
        // The ownership flag has to be passed again, because SetDocument overwrites it from the
        // flags.
        SetDocument(m_document, VIEW_RESTART | (m_ownsDocument ? unsigned {VIEW_OWNS_DOCUMENT} : 0u));
        // Starts the decode on this thread with the zoom set above and decodes a first piece, then
        // the worker carries on from there.
        DecodeStep(1, false);
        StartDecodeThread();
    }
    const Point client = clientSize();
    const double ratio = old > 0.0 ? zoom / old : 1.0;
    // Keeps the picture point at the window's centre in place: scroll 100, client width 400, zoom
    // 1 to 2 gives (100 + 200) * 2 - 200 = 400. UpdateScrollRange then clamps the result.
    m_scroll.x = static_cast<int>((m_scroll.x + client.x / 2) * ratio - client.x / 2);
    m_scroll.y = static_cast<int>((m_scroll.y + client.y / 2) * ratio - client.y / 2);
    UpdateScrollRange();
    Invalidate();
}

int ImageView::GetZoomPercent() {
    if (!m_document) {
        return static_cast<int>(m_zoom * 100 + 0.5);
    }
    const PageFacts facts = Facts();
    // The percentage is relative to the page's zoom to fit: a zoom of 1.5 with a fit of 0.5 gives
    // 300. Without a document, 1.5 simply gives 150.
    return static_cast<int>(m_zoom * 100 / facts.zoomToFit + 0.5);
}

// Hides the view when there is no page size to go by. Otherwise the view is limited to the parent
// and centred: a width of 300 in a parent of 800 puts the left edge at 250.
void ImageView::FitToParent() {
    const PageFacts facts = Facts();
    if (!m_document || facts.nativeWidth == 0) {
        setVisible(false);
        return;
    }
    const Point parent = platform::ui::clientSize(m_parent);
    const int width = std::min(static_cast<int>(facts.nativeWidth * m_zoom + 0.5), parent.x);
    const int height = std::min(static_cast<int>(facts.nativeHeight * m_zoom + 0.5), parent.y);
    const int left = std::max(0, (parent.x - width) / 2);
    const int top = std::max(0, (parent.y - height) / 2);
    platform::ui::movePixels(*this, {left, top, left + width, top + height});
    setVisible(true);
}

void ImageView::FollowParentSize() {
    platform::ui::setResizeHandler(m_parent, [this](int, int, bool minimized) {
        if (!minimized) {
            FitToParent();
        }
    });
}

void ImageView::OnSize(int width, int height) {
    (void)width, (void)height;
    UpdateScrollRange();
    if (m_document) {
        Invalidate();
    }
}

// Returns the distance really moved, which the range may cut short: from 190 with a range of 200,
// a request for 30 moves 10.
Point ImageView::ScrollBy(int dx, int dy) {
    const Point old = m_scroll;
    const Point now {std::clamp(old.x + dx, 0, m_scrollRange.x), std::clamp(old.y + dy, 0, m_scrollRange.y)};
    if (now.x != old.x || now.y != old.y) {
        if (m_drawingBand) {
            // The band stays on the same picture pixels: its anchor moves against the scroll.
            m_anchor.x -= now.x - old.x;
            m_anchor.y -= now.y - old.y;
        }
        m_scroll = now;
        if (m_drawingBand) {
            // With a selection band on screen everything is redrawn; shifting the window's pixels
            // would drag the old band along.
            Invalidate();
        } else {
            ScrollWindow(old.x - now.x, old.y - now.y);
        }
    }
    return {now.x - old.x, now.y - old.y};
}

// ---- Animation ----

void ImageView::StartFrameTimer(int page) {
    int delay = 0;
    if (m_document) {
        std::lock_guard lock(m_slot->lock);
        if (PagePtr p = m_document->GetPage(page)) {
            delay = p->info.delayMs;
        }
    }
    // A missing page or a delay of zero or less falls back to the default, so the timer never gets
    // an interval of zero.
    m_timers->SetTimer(VIEW_TIMER_ANIMATION, delay > 0 ? delay : DEFAULT_FRAME_DELAY_MS);
}

bool ImageView::StartAnimation() {
    if (!m_document) {
        return false;
    }
    bool animated;
    {
        std::lock_guard lock(m_slot->lock);
        animated = m_document->IsAnimated() && m_document->GetPage(0) != nullptr;
    }
    if (!animated) {
        return false;
    }
    m_shownPage = 0;
    m_waitingForFrame = false;
    StartFrameTimer(0);
    return true;
}

void ImageView::StopAnimation() {
    // If this stayed set, the next decode progress would call OnTimer and set the animation going
    // again.
    m_waitingForFrame = false;
    m_timers->KillTimer(VIEW_TIMER_ANIMATION);
}

void ImageView::SelectFrame(int index) {
    if (!m_document || index == m_shownPage) {
        return;
    }
    const PageFacts facts = Facts();
    if (index < 0 || index >= facts.pageCount) {
        return;
    }
    // Stopped before the selection, as each step works on the document's current page. Decoding is
    // not started again here.
    StopDecodeThread();
    m_shownPage = index;
    {
        std::lock_guard lock(m_slot->lock);
        m_document->SelectPage(index);
    }
    Invalidate();
}

void ImageView::OnTimer(int id) {
    if (id == VIEW_TIMER_ANIMATION) {
        const PageFacts facts = Facts();
        if (!m_document || facts.pageCount <= 1) {
            m_timers->KillTimer(VIEW_TIMER_ANIMATION);
            return;
        }
        // Wraps around, so after page 4 of 5 comes page 0.
        const int next = (m_shownPage + 1) % facts.pageCount;
        bool ready;
        {
            std::lock_guard lock(m_slot->lock);
            ready = m_document->IsPageReady(next);
        }
        if (ready) {
            StartFrameTimer(next);
            m_waitingForFrame = false;
            m_shownPage = next;
            Invalidate();
            UpdateWindow();
        } else {
            // The timer is stopped instead of polling; HandleProgress calls back here once the
            // frame may be ready.
            m_waitingForFrame = true;
            m_timers->KillTimer(VIEW_TIMER_ANIMATION);
        }
        return;
    }
    if (id == VIEW_TIMER_AUTOSCROLL) {
        const Point client = clientSize();
        const int x = m_cursorPos.x, y = m_cursorPos.y;
        // In a client area 800 wide, a pointer at x 798 or beyond scrolls by 20 pixels, and one at
        // 1 or less by -20. Anywhere between gives 0, and with both directions 0 the timer stops.
        const int dx = x >= client.x - 2 ? client.x / 40 : x <= 1 ? -(client.x / 40) : 0;
        const int dy = y >= client.y - 2 ? client.y / 40 : y <= 1 ? -(client.y / 40) : 0;
        if (dx == 0 && dy == 0) {
            StopAutoScroll();
            return;
        }
        ScrollBy(dx, dy);
        // The picture has moved under a resting pointer, so a mouse move is played at the same
        // place to bring the drag up to date.
        OnMouseMove(0, x, y);
    }
}

void ImageView::StopAutoScroll() { m_timers->KillTimer(VIEW_TIMER_AUTOSCROLL); }

void ImageView::FireTimer(int id) {
    if (m_timers->isActive(id)) {
        m_timers->fire(id);
    }
}
bool ImageView::TimerActive(int id) const { return m_timers->isActive(id); }
int ImageView::TimerInterval(int id) const { return m_timers->interval(id); }

// ---- Painting ----

void ImageView::SetBackgroundColor(platform::gfx::Color color) {
    m_background = color;
    Invalidate();
}

void ImageView::OnPaint(platform::gfx::Painter& painter, const platform::gfx::Rect& dirty) {
    if (m_job) {
        // Cleared and signalled before the lock is tried, so the decode thread is released from
        // its paint wait even when this paint has to give up.
        m_job->unpainted.store(false);
    }
    m_go->Set();
    std::unique_lock<std::recursive_timed_mutex> lock;
    BitmapPtr bitmap;
    Rect valid;
    double zoomToFit = 1.0;
    if (m_document) {
        lock = LockForView();
        if (!lock.owns_lock()) {
            // A decode step that does not end: show the picture at the next paint.
            m_receiver->PostMessage(MSG_REPAINT);
            return;
        }
        bitmap = m_document->GetBitmap(m_shownPage);
        zoomToFit = m_document->GetZoomToFit(m_shownPage);
        if (bitmap && !bitmap->empty()) {
            // Only a page still being decoded is limited to its decoded rectangle; the rest of its
            // bitmap is not filled yet and is painted as background.
            const bool whole = m_document->GetCurrentPage() != m_shownPage || m_document->IsPageReady(m_shownPage);
            valid = whole ? Rect {0, 0, bitmap->width(), bitmap->height()} : m_document->GetDecodedRect();
        }
    }
    if (!bitmap || bitmap->empty()) {
        painter.fillRect(dirty, m_background);
    } else {
        const int factor = ScaleFactor(m_zoom, zoomToFit);
        const PaintBlock block = PaintBlockFor(FromGfx(dirty), factor, ToScroll(m_scroll), bitmap->width(), bitmap->height());
        const Rect validWindow = ScaleAreaRect(valid, factor, ToScroll(m_scroll));
        // The parts of the dirty area outside the decoded picture get the background.
        const Rect d = FromGfx(dirty);
        const Rect inside = IntersectRect(d, validWindow);
        if (inside.Empty()) {
            painter.fillRect(dirty, m_background);
        } else {
            // Four strips surround the picture without overlapping it, which avoids flicker. For a
            // dirty area of 0 to 100 both ways and a picture from (20, 10) to (80, 90), they are
            // the rows 0 to 10 and 90 to 100, then the columns 0 to 20 and 80 to 100 between them.
            painter.fillRect({d.left, d.top, d.right, inside.top}, m_background);
            painter.fillRect({d.left, inside.bottom, d.right, d.bottom}, m_background);
            painter.fillRect({d.left, inside.top, inside.left, inside.bottom}, m_background);
            painter.fillRect({inside.right, inside.top, d.right, inside.bottom}, m_background);
            if (!block.source.Empty()) {
                // The clip keeps the scaled block from running over the strips just painted.
                painter.setClip(ToGfx(inside));
                painter.drawDib(ToGfx(block.target), *bitmap, ToGfx(block.source));
                painter.clearClip();
            }
        }
    }
    // The bitmap has been drawn, so the decode thread may go on while the selection frame is
    // added.
    lock = {};
    // A band being dragged takes the place of the finished selection and uses the two colours the
    // other way round.
    if (m_drawingBand) {
        painter.drawDottedRect(GetDragRect(SELECTION_WINDOW), platform::gfx::RGB(0, 0, 0), platform::gfx::RGB(255, 255, 255));
    } else if (!m_selection.Empty() && !m_hideSelection) {
        painter.drawDottedRect(GetSelectionRect(SELECTION_WINDOW), platform::gfx::RGB(255, 255, 255),
                               platform::gfx::RGB(0, 0, 0));
    }
}

} // namespace imaging
