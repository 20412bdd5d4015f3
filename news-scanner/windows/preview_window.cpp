/*
 * Shows one picture at a time in a window that follows the picture's size, and runs the commands
 * on it. The picture comes either from the thumbnail records, with m_index as its position, or
 * from a handed-over list, with m_index at -1 and m_current as the place in it. Both ways end in
 * ShowDocument, which reads the facts, gives the document to the view and lays out the window.
 * Zoom changes go through SetZoomPercent, mostly followed by LayoutWindow; m_inLayout and
 * m_layoutSize keep the resulting resize events from starting another fit.
 */
#include "news-scanner/windows/preview_window.h"

#include "news-scanner/scanner/scanner_settings.h"
#include "news-scanner/windows/picture_commands.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_placement.h"

#include <algorithm>

namespace pixhaul {

namespace {

namespace ui = platform::ui;

constexpr const char* COPY_FAILED_CAPTION = "Cannot copy image.";
constexpr const char* COPY_FAILED_TEXT = "The picture could not be put on the clipboard.";
constexpr const char* DELETE_FAILED_TEXT = "The picture could not be moved to the trash.";
// Smaller than the 120 that LayoutWindowRect keeps to, so this width matters for sizes set by
// other means, such as dragging the border.
constexpr int MIN_TRACK_WIDTH = 100;
constexpr int MIN_TRACK_HEIGHT = 20;
constexpr int WHEEL_NOTCH = 120;

// The keys of the preview and the commands they run.
struct KeyBinding {
    const char* keys;
    int command;
};
// Several keys may share a command. The menu texts in BuildCommands spell out one key each and
// have to be changed together with this table.
constexpr KeyBinding PREVIEW_KEYS[] = {
    {"PgUp", ID_PREV_IMAGE},
    {"Backspace", ID_PREV_IMAGE},
    {"PgDown", ID_NEXT_IMAGE},
    {"Space", ID_NEXT_IMAGE},
    {"Ctrl+C", ID_PREVIEW_COPY},
    {"Ctrl+Shift+W", ID_WALLPAPER_TILED},
    {"Ctrl+W", ID_WALLPAPER_CENTERED},
    {"Ctrl+R", ID_WALLPAPER_RESTORE},
    {"Num+-", ID_ZOOM_REDUCE},
    {"-", ID_ZOOM_REDUCE},
    {"Num++", ID_ZOOM_ENLARGE},
    {"+", ID_ZOOM_ENLARGE},
    {"=", ID_ZOOM_ENLARGE},
    {"Num+/", ID_ZOOM_100},
    {"\\", ID_ZOOM_100},
    {"Num+*", ID_ZOOM_FIT_SCREEN},
    {"8", ID_ZOOM_FIT_SCREEN},
    {"F", ID_FULL_SCREEN},
    {"Ctrl+F", ID_FULL_SCREEN},
    {"Z", ID_FIT_TO_WINDOW},
    {"Ctrl+Z", ID_FIT_TO_WINDOW},
    {"Esc", ID_PREVIEW_CLOSE},
    {"Left", ID_SCROLL_LEFT},
    {"Right", ID_SCROLL_RIGHT},
    {"Up", ID_SCROLL_UP},
    {"Down", ID_SCROLL_DOWN},
    {"Shift+Left", ID_SCROLL_PAGE_LEFT},
    {"Shift+Right", ID_SCROLL_PAGE_RIGHT},
    {"Shift+Up", ID_SCROLL_PAGE_UP},
    {"Shift+Down", ID_SCROLL_PAGE_DOWN},
    {"Menu", ID_PREVIEW_CONTEXT_MENU},
    {"Shift+F10", ID_PREVIEW_CONTEXT_MENU},
};

// Shared by BuildCommands and ShowThumbnail, which both add this item.
constexpr const char* DELETE_IMAGE_TEXT = "Delete Image";

} // namespace

// The view keeps a plain reference to the preview that owns it, so it must not outlive that
// preview.
CPreviewImageView::CPreviewImageView(ui::Form& parent, CPreviewWindow& preview)
    : imaging::ImageView(parent), m_preview(preview) {}

void CPreviewImageView::OnSelectionClick() {
    m_preview.ZoomToSelection();
    // ZoomToSelection drops the selection itself, but not when it returns early for want of a
    // document; this call covers that case.
    CancelSelection();
}

bool CPreviewImageView::OnMouseWheel(int delta, int keys, int x, int y) {
    (void)x, (void)y;
    m_preview.OnWheel(delta, keys);
    return true;
}

// An index of 0 or more picks a record and leaves the list unused; a negative one takes the list.
// Opening can fail, so the maker has to ask IsOpen afterwards, as MakePreviewFactory does.
CPreviewWindow::CPreviewWindow(ThumbnailRecords& records, scanner::CScannerSettings& settings, int index,
                               PictureList pictures, PIM* pim)
    : m_records(records), m_settings(settings), m_pim(pim), m_index(index), m_menu(commands()) {
    m_fullScreenAtOpen = m_settings.bViewFullScreen != 0;
    m_fitToWindow = m_settings.bFitToWindow != 0;
    std::shared_ptr<imaging::ImageDocument> first;
    std::string path;
    if (index >= 0) {
        first = OpenRecord(index);
        if (first) {
            path = m_records.RecordPath(index);
        }
    } else {
        m_index = -1;
        m_list = std::move(pictures);
        for (PictureListNode& node : m_list) {
            // Null results are kept as well, so that m_listDocuments and m_list share the same
            // positions.
            m_listDocuments.push_back(TakeDocument(node));
        }
        if (!m_listDocuments.empty()) {
            first = m_listDocuments.front();
            path = m_list.front().path;
        }
    }
    if (!first) {
        return; // no window for a picture that cannot be opened
    }
    // Build creates m_view, which ShowDocument and LayoutWindow use without a check.
    Build();
    ShowDocument(std::move(first), path);
    if (m_fullScreenAtOpen) {
        SetFullScreen(true);
    } else {
        LayoutWindow();
    }
    UpdateTitle();
    m_inLayout = true;
    Form::Show();
    m_inLayout = false;
    // Set last, because ShowDocument tests it: during construction the window stays hidden until
    // its size and title are ready.
    m_open = true;
}

CPreviewWindow::~CPreviewWindow() {
    // The handlers capture this, so they have to leave the shared command map before the object is
    // gone.
    commands().remove(m_commands);
    if (m_view) {
        // Decoding ends before the view lets go of the document the thread works on.
        m_view->StopDecodeThread();
        m_view->SetDocument(nullptr);
    }
}

void CPreviewWindow::Build() {
    setBackColor(0);
    ui::setMinimumSize(*this, MIN_TRACK_WIDTH, MIN_TRACK_HEIGHT);
    m_view = std::make_unique<CPreviewImageView>(*this, *this);
    m_view->selectionEnabled = true;
    m_view->onDoubleClick = [this] { ToggleFullScreen(); };
    m_view->onContextMenu = [this](int x, int y) { TrackContextMenu(x, y); };
    BuildCommands();
    ui::setResizeHandler(*this, [this](int width, int height, bool minimized) { OnResize(width, height, minimized); });

    // The window's first size: the picture with the frame around it, centred on the desktop.
    const PreviewMetrics metrics = Metrics();
    const platform::gfx::Rect area = metrics.workArea;
    const platform::gfx::Rect centred{(area.left + area.right) / 2, (area.top + area.bottom) / 2,
                                      (area.left + area.right) / 2, (area.top + area.bottom) / 2};
    // A size of 0 x 0 gives the empty window of 500 x 100. The rectangle passed as current has no
    // extent, since its centre is all that counts; ShowDocument later lays out the real picture
    // around the same point.
    ui::setWindowRect(*this, LayoutWindowRect(0, 0, 1.0, centred, metrics));
}

// Connects the command ids with the methods, then hangs the keys and the menu on the same ids, so
// a key and a menu item for one command run the same handler.
void CPreviewWindow::BuildCommands() {
    ui::CommandMap& map = m_commands;
    map.on(ID_PREV_IMAGE, [this] { Previous(); });
    map.on(ID_NEXT_IMAGE, [this] { Next(); });
    map.on(ID_PREVIEW_COPY, [this] { CopyImage(); });
    map.on(ID_WALLPAPER_TILED, [this] { SetWallpaper(WallpaperAction::Tiled); });
    map.on(ID_WALLPAPER_CENTERED, [this] { SetWallpaper(WallpaperAction::Centered); });
    map.on(ID_WALLPAPER_RESTORE, [this] { SetWallpaper(WallpaperAction::Restore); });
    map.on(ID_ZOOM_REDUCE, [this] { Reduce(); });
    map.on(ID_ZOOM_ENLARGE, [this] { Enlarge(); });
    // SetZoomPercent leaves the window's size alone, so the layout has to follow it, here and in
    // the fit to screen below.
    map.on(ID_ZOOM_100, [this] {
        SetZoomPercent(100);
        LayoutWindow();
    });
    map.on(ID_ZOOM_FIT_SCREEN, [this] {
        FitToScreen();
        LayoutWindow();
    });
    map.on(ID_FULL_SCREEN, [this] { ToggleFullScreen(); });
    map.onUpdate(ID_FULL_SCREEN, [this](ui::CommandState& state) { state.checked = IsFullScreen(); });
    map.on(ID_FIT_TO_WINDOW, [this] { ToggleFitToWindow(); });
    map.onUpdate(ID_FIT_TO_WINDOW, [this](ui::CommandState& state) { state.checked = m_fitToWindow; });
    map.on(ID_DELETE_IMAGE, [this] { DeleteImage(); });
    // A picture from a list has no record to delete.
    map.onUpdate(ID_DELETE_IMAGE, [this](ui::CommandState& state) { state.enabled = m_index >= 0; });
    map.on(ID_PREVIEW_CLOSE, [this] { Close(); });
    // Takes the whole range of ids, so the scroll commands must stay consecutive, with
    // ID_SCROLL_LEFT first and ID_SCROLL_PAGE_DOWN last.
    map.onRange(ID_SCROLL_LEFT, ID_SCROLL_PAGE_DOWN, [this](int id) { ScrollByStep(id); });
    // A key press brings no mouse position, so the menu opens at the middle of the window.
    map.on(ID_PREVIEW_CONTEXT_MENU, [this] {
        const platform::gfx::Rect frame = ui::windowRect(*this);
        TrackContextMenu((frame.left + frame.right) / 2, (frame.top + frame.bottom) / 2);
    });
    commands().addFirst(map);
    for (const KeyBinding& key : PREVIEW_KEYS) {
        addAccelerator(key.keys, key.command);
    }

    m_menu.addItem(ID_PREV_IMAGE, "Prev Image\tPgUp");
    m_menu.addItem(ID_NEXT_IMAGE, "Next Image\tPgDn");
    m_menu.addSeparator();
    m_menu.addItem(ID_PREVIEW_COPY, "&Copy\tCtrl+C");
    ui::CommandMenu& wallpaper = m_menu.addSubmenu("&Wallpaper");
    wallpaper.addItem(ID_WALLPAPER_TILED, "&Tiled\tCtrl+Shift+W");
    wallpaper.addItem(ID_WALLPAPER_CENTERED, "&Centered\tCtrl+W");
    wallpaper.addItem(ID_WALLPAPER_RESTORE, "&Restore\tCtrl+R");
    ui::CommandMenu& zoom = m_menu.addSubmenu("&Zoom");
    zoom.addItem(ID_ZOOM_REDUCE, "&Reduce\tNumpad -");
    zoom.addItem(ID_ZOOM_ENLARGE, "&Enlarge\tNumpad +");
    zoom.addItem(ID_ZOOM_100, "&100%\tNumpad /");
    zoom.addItem(ID_ZOOM_FIT_SCREEN, "&Fit to screen\tNumpad *");
    m_menu.addItem(ID_FULL_SCREEN, "&Full-screen\tCtrl+F");
    m_menu.addItem(ID_FIT_TO_WINDOW, "Fit to window\tCtrl+Z");
    m_menu.addSeparator();
    // Reflects the mode at opening; ShowThumbnail and ShowList add or remove the item when the
    // mode changes.
    if (m_index >= 0) {
        m_menu.addItem(ID_DELETE_IMAGE, DELETE_IMAGE_TEXT);
    }
    m_menu.addItem(ID_PREVIEW_CLOSE, "&Close\tEsc");
}

// Asked anew on each call, so a changed work area or frame size counts from the next layout on.
PreviewMetrics CPreviewWindow::Metrics() const {
    PreviewMetrics metrics;
    metrics.workArea = ui::workArea();
    metrics.frameWidth = ui::GetSystemMetrics(ui::SM_CXFRAME);
    metrics.frameHeight = ui::GetSystemMetrics(ui::SM_CYFRAME);
    metrics.captionHeight = ui::GetSystemMetrics(ui::SM_CYCAPTION);
    return metrics;
}

// Gives null for a position out of range or a file that fails the probe, and changes no member.
// Next, Previous and ShowThumbnail rely on this: they open first and move m_index after success,
// so a failure leaves the old picture on show.
std::shared_ptr<imaging::ImageDocument> CPreviewWindow::OpenRecord(int index) const {
    if (index < 0 || index >= m_records.RecordCount()) {
        return nullptr;
    }
    std::shared_ptr<imaging::ImageDocument> document = OpenFile(m_records.RecordPath(index));
    if (!document || !document->Probe()) {
        return nullptr;
    }
    return document;
}

std::shared_ptr<imaging::ImageDocument> CPreviewWindow::OpenFile(const std::string& path) const {
    // Pictures are downloaded files: a posted link or shortcut is not followed.
    std::shared_ptr<imaging::ImageDocument> document = imaging::ImageDocument::ForDownloadedFile(path);
    if (document && m_pim != nullptr) {
        document->SetPlugInManager(m_pim);
    }
    return document;
}

// Takes the document out of the node, which keeps its path for ShowNode. A node without a document
// is opened from that path, without the probe OpenRecord makes.
std::shared_ptr<imaging::ImageDocument> CPreviewWindow::TakeDocument(PictureListNode& node) const {
    if (!node.document) {
        return OpenFile(node.path);
    }
    std::shared_ptr<imaging::ImageDocument> document(std::move(node.document));
    if (m_pim != nullptr) {
        document->SetPlugInManager(m_pim);
    }
    return document;
}

// The document must not be null, as it is used at once. The view must exist already.
void CPreviewWindow::ShowDocument(std::shared_ptr<imaging::ImageDocument> document, const std::string& path) {
    // The facts the title and the sizes need are read before the view's decode thread starts.
    m_facts = PictureFacts{};
    m_facts.formatId = document->GetFormatId();
    m_facts.width = document->GetNativeWidth();
    m_facts.height = document->GetNativeHeight();
    m_facts.depth = document->GetSourceDepth();
    m_facts.pages = document->GetPageCount();
    m_document = std::move(document);
    m_path = path;
    m_view->SetDocument(m_document, 0, m_document->GetCurrentPage());
    m_view->FitToParent();
    m_view->StartDecodeThread();
    m_view->setVisible(true);
    LayoutWindow();
    UpdateTitle();
    // Set again here because LayoutWindow, called just above, may have cleared it; a resize event
    // caused by Show must not refit the picture.
    m_inLayout = true;
    if (m_open) {
        Form::Show();
    }
    m_inLayout = false;
}

// An entry that could not be opened changes neither m_current nor the picture on show.
void CPreviewWindow::ShowNode(std::size_t node) {
    if (node >= m_listDocuments.size() || !m_listDocuments[node]) {
        return;
    }
    m_current = node;
    ShowDocument(m_listDocuments[node], m_list[node].path);
}

// Switches to the thumbnail records. On false the preview is unchanged, still in its former mode.
bool CPreviewWindow::ShowThumbnail(int index) {
    auto document = OpenRecord(index);
    if (!document) {
        return false;
    }
    m_index = index;
    // The picture on show survives this, since m_document holds its own share of it.
    m_list.clear();
    m_listDocuments.clear();
    if (!m_menu.hasItem(ID_DELETE_IMAGE)) {
        // Close is taken out and added again so that the delete item stands above it, as in
        // BuildCommands.
        m_menu.removeItem(ID_PREVIEW_CLOSE);
        m_menu.addItem(ID_DELETE_IMAGE, DELETE_IMAGE_TEXT);
        m_menu.addItem(ID_PREVIEW_CLOSE, "&Close\tEsc");
    }
    ShowDocument(std::move(document), m_records.RecordPath(index));
    return true;
}

void CPreviewWindow::ShowList(PictureList pictures) {
    if (pictures.empty()) {
        Close();
        return;
    }
    std::vector<std::shared_ptr<imaging::ImageDocument>> documents;
    for (PictureListNode& node : pictures) {
        documents.push_back(TakeDocument(node));
    }
    m_list = std::move(pictures);
    m_listDocuments = std::move(documents);
    // From here on Next and Previous walk the list instead of the records.
    m_index = -1;
    m_menu.removeItem(ID_DELETE_IMAGE);
    ShowNode(0);
}

// Form_Unload sets m_closed, so a repeated call does not unload twice.
void CPreviewWindow::Close() {
    if (!m_closed) {
        Unload();
    }
}

void CPreviewWindow::Form_Unload(int& Cancel) {
    (void)Cancel;
    // Set before PreviewClosed is called, so a Close coming back from there does nothing.
    m_closed = true;
    if (m_view) {
        m_view->StopDecodeThread();
    }
    // The thumbnail view retires this preview; it is deleted once this call has returned.
    m_records.PreviewClosed();
}

void CPreviewWindow::RecordsRemoved(int first, int count) {
    if (m_index < 0 || count <= 0) {
        return;
    }
    // Removing 2 records from position 3 moves a picture at 7 to 5; one at 3 or 4 is itself gone,
    // and one before 3 keeps its place.
    if (m_index >= first + count) {
        m_index -= count;
    } else if (m_index >= first) {
        Close(); // the view closes the preview first; this keeps a stale position from being shown
    }
}

void CPreviewWindow::Next() {
    if (m_records.Trimming()) {
        return;
    }
    if (m_index < 0) {
        if (m_current + 1 < m_listDocuments.size()) {
            ShowNode(m_current + 1);
        }
        return;
    }
    // Stops at the last record without wrapping round. The index moves after the document has
    // opened.
    if (m_index < m_records.RecordCount() - 1) {
        if (auto document = OpenRecord(m_index + 1)) {
            ++m_index;
            ShowDocument(std::move(document), m_records.RecordPath(m_index));
        }
    }
}

// The mirror of Next: it stops at the first picture in either mode.
void CPreviewWindow::Previous() {
    if (m_records.Trimming()) {
        return;
    }
    if (m_index < 0) {
        if (m_current > 0) {
            ShowNode(m_current - 1);
        }
        return;
    }
    if (m_index > 0) {
        if (auto document = OpenRecord(m_index - 1)) {
            --m_index;
            ShowDocument(std::move(document), m_records.RecordPath(m_index));
        }
    }
}

// Sets the view's factor and the number in the title together, 150 becoming 1.5. The window keeps
// its size, which FitToWindow relies on.
void CPreviewWindow::SetZoomPercent(int percent) {
    m_zoomPercent = percent;
    m_view->SetZoom(percent / 100.0);
    UpdateTitle();
}

void CPreviewWindow::Enlarge() {
    // Starts from the view's own zoom, which need not be a step: 333 % after zooming to a
    // selection goes to 500, and Reduce takes it to 300.
    SetZoomPercent(ZoomStepAbove(m_view->GetZoom()));
    LayoutWindow();
}

void CPreviewWindow::Reduce() {
    SetZoomPercent(ZoomStepBelow(m_view->GetZoom()));
    LayoutWindow();
}

void CPreviewWindow::FitToScreen() {
    // 0 means the picture has no size; the zoom then stays as it is.
    if (const int percent = FitToScreenPercent(m_facts.width, m_facts.height, Metrics()); percent > 0) {
        SetZoomPercent(percent);
    }
}

// Fits the picture to the window, the reverse of LayoutWindow, and so does not call it: that would
// resize the window the user has just sized.
void CPreviewWindow::FitToWindow() {
    const platform::gfx::Point client = ui::clientSize(*this);
    if (const int percent = FitToWindowPercent(client.x, client.y, m_facts.width, m_facts.height); percent > 0) {
        SetZoomPercent(percent);
    }
}

void CPreviewWindow::ToggleFitToWindow() {
    m_fitToWindow = !m_fitToWindow;
    m_settings.bFitToWindow = m_fitToWindow ? 1 : 0;
    m_settings.SavePreviewFlags();
    const platform::gfx::Point client = ui::clientSize(*this);
    // Runs the resize path with the present size. A window still at the size LayoutWindow gave it
    // keeps its zoom even when the option is switched on.
    OnResize(client.x, client.y, ui::isMinimized(*this));
}

void CPreviewWindow::OnResize(int width, int height, bool minimized) {
    (void)width, (void)height;
    if (minimized || !m_view) {
        return;
    }
    // Sizes this window gave itself do not refit the picture.
    const platform::gfx::Rect frame = ui::windowRect(*this);
    // The flag covers events that arrive during the layout; the size comparison covers those that
    // arrive after it has ended.
    const bool ownLayout = m_inLayout || (frame.width() == m_layoutSize.x && frame.height() == m_layoutSize.y);
    if (m_fitToWindow && !ownLayout) {
        FitToWindow();
    }
    m_view->FitToParent();
}

void CPreviewWindow::SetFullScreen(bool on) {
    ui::setFullScreen(*this, on);
    // While full screen, LayoutWindow leaves the window's size alone, so a picture or zoom changed
    // meanwhile is caught up with on leaving.
    if (!on) {
        LayoutWindow();
    }
    m_view->FitToParent();
}

bool CPreviewWindow::IsFullScreen() { return ui::isFullScreen(*this); }

void CPreviewWindow::ToggleFullScreen() {
    SetFullScreen(!IsFullScreen());
    // Stores the state the window reports after the switch, not the one asked for. The constructor
    // calls SetFullScreen directly and so writes no setting.
    m_settings.bViewFullScreen = IsFullScreen() ? 1 : 0;
    m_settings.SavePreviewFlags();
}

void CPreviewWindow::LayoutWindow() {
    // A full-screen or maximized window keeps its size, and the view alone is fitted.
    if (IsFullScreen() || ui::isMaximized(*this)) {
        m_view->FitToParent();
        return;
    }
    m_inLayout = true;
    const platform::gfx::Rect rect =
        LayoutWindowRect(m_facts.width, m_facts.height, m_view->GetZoom(), ui::windowRect(*this), Metrics());
    ui::setWindowRect(*this, rect);
    // Read back, because the window system may grant another size than asked; OnResize compares
    // with what it really gave.
    const platform::gfx::Rect placed = ui::windowRect(*this);
    m_layoutSize = {placed.width(), placed.height()};
    m_view->FitToParent();
    m_inLayout = false;
}

void CPreviewWindow::ZoomToSelection() {
    if (!m_document) {
        return;
    }
    // Read before the selection is cancelled, as it could not be had afterwards.
    const imaging::Rect selection = SelectionForCommands();
    m_view->CancelSelection();
    if (selection.Empty()) {
        return;
    }
    const platform::gfx::Rect inclusive{selection.left, selection.top, selection.right, selection.bottom};
    const SelectionZoom zoom = ZoomForSelection(inclusive, Metrics());
    SetZoomPercent(zoom.percent);
    // The window has to be laid out first: the scroll target depends on the client size and scroll
    // range at the new zoom.
    LayoutWindow();
    const platform::gfx::Point target =
        ScrollForSelection(inclusive, zoom.scale, m_view->clientSize(), m_view->ScrollRange());
    const platform::gfx::Point now = m_view->ScrollPosition();
    // ScrollBy takes a distance, so the present position is subtracted from the target.
    m_view->ScrollBy(target.x - now.x, target.y - now.y);
    m_view->Invalidate();
}

imaging::Rect CPreviewWindow::SelectionForCommands() const {
    // The view's rectangle leaves its right and bottom edges out; the commands take them inclusive.
    const platform::gfx::Rect selection = m_view->GetSelectionRect(imaging::SELECTION_PICTURE);
    if (selection.empty()) {
        return {};
    }
    // Edges 10 and 110 from the view become 10 and 109, still 100 pixels wide.
    return {selection.left, selection.top, selection.right - 1, selection.bottom - 1};
}

// Uses the stored facts rather than the document, which the decode thread may be working on by
// now.
void CPreviewWindow::UpdateTitle() {
    if (!m_document) {
        setCaption("");
        return;
    }
    std::string title = imaging::FormatImageDescription(m_pim != nullptr ? *m_pim : ThePIM(), m_path, m_facts.formatId, m_facts.width,
                                                        m_facts.height, m_facts.depth, m_facts.pages, true, false);
    title += " - " + std::to_string(m_zoomPercent) + "%";
    setCaption(title);
}

void CPreviewWindow::DeleteImage() {
    if (m_index < 0) {
        return;
    }
    // Kept aside because m_index is worked out from it again after the deletion.
    const int deleted = m_index;
    if (!m_records.DeleteRecord(deleted)) {
        ui::MsgBox(DELETE_FAILED_TEXT, ui::vbOKOnly | ui::vbExclamation);
        return;
    }
    const int count = m_records.RecordCount();
    if (count == 0) {
        Close();
        return;
    }
    // The next record has moved up into the freed position; after deleting the last of five,
    // min(4, 3) shows the new last one.
    m_index = std::min(deleted, count - 1);
    auto document = OpenRecord(m_index);
    if (!document) {
        Close(); // the deleted picture must not stay on show
        return;
    }
    ShowDocument(std::move(document), m_records.RecordPath(m_index));
}

void CPreviewWindow::CopyImage() {
    if (!m_document) {
        return;
    }
    if (m_document->GetFileName().empty()) {
        m_view->StopDecodeThread(); // the copy decodes this very document
    }
    if (CopyPictureToClipboard(m_document.get(), 0, SelectionForCommands(), this, m_pim) == 0) {
        ui::MsgBox(COPY_FAILED_TEXT, ui::vbOKOnly | ui::vbExclamation, COPY_FAILED_CAPTION);
    }
}

void CPreviewWindow::SetWallpaper(WallpaperAction action) {
    // Handled before the path check, since restoring needs no picture.
    if (action == WallpaperAction::Restore) {
        SetPictureAsWallpaper(this, nullptr, 0, 1.0, {}, m_pim);
        return;
    }
    // The wallpaper is set from a file, so a picture without a path is passed over.
    if (m_path.empty()) {
        return;
    }
    SetPictureAsWallpaper(this, m_path.c_str(), action == WallpaperAction::Tiled ? 1 : 0, 1.0, SelectionForCommands(),
                          m_pim);
}

// Plain turns change the picture and turns with Ctrl change the zoom, with or without Shift; Shift
// alone does nothing. Just the sign of delta counts, so one event is one step however large it is.
void CPreviewWindow::OnWheel(int delta, int keys) {
    const bool control = (keys & ui::MK_CONTROL) != 0;
    const bool shift = (keys & ui::MK_SHIFT) != 0;
    if (delta == 0 || (shift && !control)) {
        return;
    }
    if (control) {
        delta > 0 ? Enlarge() : Reduce();
    } else {
        delta > 0 ? Previous() : Next();
    }
}

void CPreviewWindow::ScrollByStep(int command) {
    const platform::gfx::Point client = m_view->clientSize();
    const bool page = command >= ID_SCROLL_PAGE_LEFT;
    // A client area 600 wide scrolls by 60, or by 600 for the page commands.
    const int dx = page ? client.x : client.x / 10;
    const int dy = page ? client.y : client.y / 10;
    // Page commands are mapped onto the plain ones by the distance between the two groups, so both
    // must list left, right, up and down in the same order.
    switch (page ? command - (ID_SCROLL_PAGE_LEFT - ID_SCROLL_LEFT) : command) {
    case ID_SCROLL_LEFT:
        m_view->ScrollBy(-dx, 0);
        break;
    case ID_SCROLL_RIGHT:
        m_view->ScrollBy(dx, 0);
        break;
    case ID_SCROLL_UP:
        m_view->ScrollBy(0, -dy);
        break;
    default:
        m_view->ScrollBy(0, dy);
        break;
    }
}

void CPreviewWindow::TrackContextMenu(int x, int y) {
    // Brings check marks and enabled states up to date through the onUpdate handlers before the
    // menu opens.
    commands().updateStates();
    m_menu.track(x, y);
}

// The returned function holds settings by reference and pim as a plain pointer, so both must
// outlive it and the previews it makes. It returns null when the picture could not be opened.
PreviewFactory MakePreviewFactory(scanner::CScannerSettings& settings, PIM* pim) {
    RegisterPictureCommandTexts();
    return [&settings, pim](ThumbnailRecords& records, int index, PictureList pictures) -> std::unique_ptr<PreviewHost> {
        auto preview = std::make_unique<CPreviewWindow>(records, settings, index, std::move(pictures), pim);
        if (!preview->IsOpen()) {
            return nullptr;
        }
        return preview;
    };
}

} // namespace pixhaul
