/*
 * Keeps the list of downloaded pictures, where each list row has its record at the same position
 * in m_records, so both must change together. New items enter through AddThumbnail, which parks
 * them in m_waiting while a CommandScope is open, so that arrivals and trimming cannot shift the
 * rows a command works on. Commands take the selection, act on its records and then usually call
 * RefreshView. A preview that reports its closing moves to m_retired and is destroyed by a later
 * call, since it may still be running at that moment.
 */
#include "news-scanner/windows/thumbnail_view.h"

#include "news-scanner/documents/image_document.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/scanner/scan_engine.h"
#include "news-scanner/scanner/subject_text.h"
#include "news-scanner/windows/properties_dialog.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_moves.h"
#include "platform/gfx/screen.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/drag.h"
#include "platform/ui/message_box.h"

#include <filesystem>

namespace pixhaul {

namespace ui = platform::ui;
namespace gfx = platform::gfx;

namespace {

// A painter needs something to paint on, so a one-pixel picture serves for measuring the text
// height.
int textHeightOfListFont() {
    gfx::Picture scratch(1, 1);
    gfx::Painter painter(scratch);
    return painter.textHeight();
}

// Returns what follows the last dot, without the dot and with its case kept: "a.tar.gz" gives
// "gz". A title without a dot gives an empty string.
std::string extensionOf(const std::string& title) {
    const auto dot = title.find_last_of('.');
    return dot == std::string::npos ? std::string() : title.substr(dot + 1);
}

// Compares exactly, case included, so a caller must pass the text in the form in which the filter
// list stores it.
bool listHas(scanner::CScanEngine& engine, scanner::FilterList which, const std::string& text) {
    scanner::CFilterHistory& filters = engine.Filters();
    for (int i = 0; i < filters.Count(which); ++i) {
        if (filters.Get(which, i) == text) {
            return true;
        }
    }
    return false;
}

// Changes only A to Z, whatever the locale, which leaves the bytes of multi-byte UTF-8 characters
// as they are.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

// Holds back arriving thumbnails for as long as a scope is alive. Scopes may nest, as when
// BeginDrag calls RemoveSelected: m_busy counts them, and only the end of the outermost one adds
// the waiting items, in the order they came.
class CThumbnailView::CommandScope final {
public:
    explicit CommandScope(CThumbnailView& view) : m_view(view) { ++m_view.m_busy; }
    ~CommandScope() {
        if (--m_view.m_busy == 0) {
            // The queue is moved out before the loop, so anything queued meanwhile lands in
            // m_waiting and not in the vector being walked.
            auto waiting = std::move(m_view.m_waiting);
            for (auto& item : waiting) {
                m_view.addNow(std::move(item));
            }
        }
    }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    CThumbnailView& m_view;
};

// Sizes the cells, then binds the list's events and the command numbers to methods. The handlers
// capture this, so the view must stay at its address for as long as they can be called. A null pim
// is allowed: format colours and description lines are then left out.
CThumbnailView::CThumbnailView(ui::Form& form, ThumbnailViewHost& host, PIM* pim, std::int32_t thumbnailSize)
    : list(form, ui::ListViewMode::Icon), m_host(host), m_pim(pim) {
    const scanner::CellSize cell = scanner::ThumbnailCell(thumbnailSize);
    m_metrics = {cell.width, cell.height, textHeightOfListFont()};
    list.InsertColumn(0, texts::LIST_COLUMN, 300);
    list.setSelectionMode(ui::SelectionMode::Multiple);
    const gfx::Point spacing = m_metrics.spacing();
    // The list adds 4 pixels around each item, which makes the spacing.
    list.setCellSize(spacing.x - 4, spacing.y - 4);
    list.setBackColor(gfx::GetSysColor(gfx::COLOR_BTNFACE));
    list.onDrawItem = [this](gfx::Painter& painter, int row, const gfx::Rect& item, const ui::ListCellState& state) {
        drawItem(painter, row, item, state);
    };
    list.onGetInfoTip = [this](int row) {
        return row >= 0 && row < RecordCount() ? infoTip(record(row)) : std::string();
    };
    list.onDblClick = [this](int) { PreviewSelected(); };
    list.onSelectionChanged = [this] { m_host.updateCommandStates(); };
    list.onRightClick = [this](int row, int x, int y) { m_host.contextMenu(row, x, y); };
    list.onBeginDrag = [this](const std::vector<int>&) { BeginDrag(); };

    m_commands.on(ID_PREVIEW, [this] { PreviewSelected(); });
    m_commands.on(ID_DELETE_IMAGES, [this] { DeleteSelected(); });
    m_commands.on(ID_MOVE_TO, [this] { MoveSelected(); });
    m_commands.on(ID_SELECT_ALL, [this] { SelectAll(); });
    m_commands.on(ID_REFRESH_VIEW, [this] { RefreshView(); });
    m_commands.on(ID_CLEAR_VIEW, [this] { ClearView(); });
    m_commands.on(ID_SHELL_OPEN, [this] { OpenSelected(); });
    m_commands.on(ID_EXPLORE, [this] { ExploreSelected(); });
    m_commands.on(ID_PROPERTIES, [this] { ShowSelectedProperties(); });
    m_commands.on(ID_FILTER_AUTHORS, [this] { AddAuthorsToFilter(); });
    m_commands.on(ID_FILTER_SUBJECTS, [this] { AddSubjectsToFilter(); });
}

// The preview holds a reference to this view as its ThumbnailRecords, so it is closed and
// destroyed here, while the members it may call on still exist.
CThumbnailView::~CThumbnailView() {
    ClosePreview();
    m_retired.clear();
}

// Close() reports PreviewClosed(), which already moves the pointer to m_retired; the reset matters
// for a preview that closed without reporting.
void CThumbnailView::ClosePreview() {
    if (m_preview) {
        m_preview->Close();
    }
    m_preview.reset();
}

bool CThumbnailView::hasFocus() const { return list.hasFocus(); }

// An index out of range gives an empty path, so the preview may ask about a position that has just
// gone.
std::string CThumbnailView::RecordPath(int index) const {
    return index >= 0 && index < RecordCount() ? record(index).path : std::string();
}

void CThumbnailView::AddThumbnail(std::unique_ptr<scanner::ThumbnailItem> item) {
    if (!item) {
        return;
    }
    if (m_busy > 0) {
        m_waiting.push_back(std::move(item));
        return;
    }
    addNow(std::move(item));
}

// Appends one item and trims the oldest when the view is over its limit. The options are read anew
// for each item, so a changed maximum takes effect with the next picture.
void CThumbnailView::addNow(std::unique_ptr<scanner::ThumbnailItem> item) {
    m_retired.clear();
    // The title is copied out because the next line moves the item's contents away.
    const std::string title = item->title;
    // The record is stored before the row appears, so a list callback during the insertion finds a
    // record for the new row.
    m_records.push_back(std::move(*item));
    item.reset();
    list.InsertItem(list.GetItemCount(), title);

    scanner::ScanOptions options;
    m_host.engine().GetOptions(&options);
    const int n = thumbnailsToTrim(list.GetItemCount(), options.nMaxThumbnails);
    if (n == 0) {
        return;
    }
    m_trimming = true;
    // The oldest record is always at the front, so position 0 is erased n times: with a maximum of
    // 100, the 101st picture drops 20 and leaves 81.
    for (int i = 0; i < n && RecordCount() > 0; ++i) {
        eraseRecord(0);
    }
    RefreshView();
    m_trimming = false;
}

// Closes the preview only if it shows this very record. In list mode ShownIndex() is -1, which
// matches no row, so such a preview stays open.
void CThumbnailView::closePreviewShowing(int index) {
    if (m_preview && m_preview->ShownIndex() == index) {
        m_preview->Close();
        // Close() reports PreviewClosed(), which retires the preview.
        if (m_preview) {
            // Retiring an unreported preview here keeps eraseRecord from calling RecordsRemoved on
            // a window that is already closed.
            PreviewClosed();
        }
    }
}

// Removes one row and its record but leaves the file alone. The preview is dealt with first: it is
// closed if it shows this record, otherwise told of the removal so that its position can follow.
// The index is not checked, so the caller must pass a valid one.
void CThumbnailView::eraseRecord(int index) {
    closePreviewShowing(index);
    if (m_preview) {
        m_preview->RecordsRemoved(index, 1);
    }
    // The row goes before the record, the reverse of addNow, so the list never has more rows than
    // there are records.
    list.DeleteItem(index);
    m_records.erase(m_records.begin() + index);
}

// A second call does nothing because m_preview is then null; ClearView and closePreviewShowing
// rely on this when they call it after Close().
void CThumbnailView::PreviewClosed() {
    // The preview may be inside one of its own calls: it is deleted later, not now.
    if (m_preview) {
        m_retired.push_back(std::move(m_preview));
    }
}

// One selected picture opens in one-thumbnail mode, several as a list, and a preview that is
// already open is reused. The scope keeps the row numbers valid until the preview has taken them.
void CThumbnailView::PreviewSelected() {
    CommandScope scope(*this);
    m_retired.clear();
    const int count = list.GetSelectedCount();
    if (count == 0) {
        return;
    }
    if (count == 1) {
        const int index = firstSelected();
        if (m_preview) {
            m_preview->ShowThumbnail(index);
        } else if (m_previewFactory) {
            // When the picture cannot be opened the factory returns null; m_preview then stays
            // empty and the next request tries again.
            m_preview = m_previewFactory(*this, index, {});
        } else {
            m_host.showStatus(texts::NO_PREVIEW);
        }
        return;
    }
    PictureList pictures = selectionList();
    if (m_preview) {
        m_preview->ShowList(std::move(pictures));
    } else if (m_previewFactory) {
        m_preview = m_previewFactory(*this, -1, std::move(pictures));
    } else {
        m_host.showStatus(texts::NO_PREVIEW);
    }
}

// Opens a document on each selected file, owned by its node. The stored index is the row at this
// moment and goes stale once rows are removed, so callers keep a CommandScope open while they
// build and hand over the list.
PictureList CThumbnailView::selectionList() const {
    PictureList pictures;
    for (const int row : list.selectedRows()) {
        PictureListNode node;
        node.path = record(row).path;
        node.document = imaging::ImageDocument::ForDownloadedFile(node.path);
        if (m_pim != nullptr) {
            node.document->SetPlugInManager(m_pim);
        }
        node.index = row;
        pictures.push_back(std::move(node));
    }
    return pictures;
}

void CThumbnailView::DeleteSelected() {
    ui::BusyCursor busy;
    RemoveSelected(RemoveMode::DeleteFiles);
    m_host.updateCommandStates();
}

// Erases the selected cells; DeleteFiles first moves each file to the trash, while KeepFiles
// touches no file and suits pictures that have already left their place.
void CThumbnailView::RemoveSelected(RemoveMode mode) {
    CommandScope scope(*this);
    m_retired.clear();
    std::string failures;
    // An erase moves the later rows up by one, so the search resumes at index - 1: with rows 2 and
    // 3 selected, erasing 2 turns 3 into 2, and searching on from 1 finds it.
    for (int index = firstSelected(); index >= 0; index = list.GetNextSelected(index - 1)) {
        if (mode == RemoveMode::DeleteFiles) {
            auto trashed = platform::files::moveToTrash(record(index).path);
            if (!trashed) {
                // The file stays, and so does its cell: the user sees what was not deleted.
                failures += "\n" + record(index).path + ": " + trashed.error().message;
                // Without this the search from index - 1 would return the same row again and the
                // loop would not end.
                list.SetSelected(index, false);
                continue;
            }
        }
        eraseRecord(index);
    }
    RefreshView();
    // Failures are gathered and shown in one box after the loop, so many files that cannot be
    // deleted do not mean many dialogs.
    if (!failures.empty()) {
        ui::MsgBox("Could not move to the trash:" + failures, ui::vbOKOnly | ui::vbCritical, texts::ERROR_CAPTION);
    }
}

// Does not go through eraseRecord, whose Close() or RecordsRemoved() would reach the preview in
// the middle of its own call. The file is moved first, so a failure leaves row and record in step.
bool CThumbnailView::DeleteRecord(int index) {
    if (index < 0 || index >= RecordCount()) {
        return false;
    }
    if (!platform::files::moveToTrash(record(index).path)) {
        return false;
    }
    // The preview asked for this and moves on by itself: it is not called back.
    list.DeleteItem(index);
    m_records.erase(m_records.begin() + index);
    RefreshView();
    return true;
}

void CThumbnailView::MoveSelected() {
    if (!hasSelection()) {
        return;
    }
    // Opened before the folder dialog, so pictures that arrive while the user is choosing cannot
    // shift or trim the selected rows.
    CommandScope scope(*this);
    const std::optional<std::string> folder = ui::BrowseForFolder(texts::MOVE_FOLDER_TITLE);
    if (!folder) {
        return;
    }
    m_retired.clear();
    for (int index = firstSelected(); index >= 0; index = firstSelected()) {
        // The preview lets go of this record before its file is moved away.
        closePreviewShowing(index);
        const std::string path = record(index).path;
        const std::optional<std::string> target = moveDestination(*folder, record(index).title);
        // Never over a file of the same name: the move fails and both files stay.
        if (!target || !platform::files::moveFileNoReplace(path, *target)) {
            ui::MsgBox(texts::MOVE_FAILED + path, ui::vbOKOnly | ui::vbCritical, texts::ERROR_CAPTION);
        }
        eraseRecord(index);
    }
    RefreshView();
}

// Empties the view but leaves the files on disk. The preview is closed whichever mode it is in,
// since no record is left for it to refer to.
void CThumbnailView::ClearView() {
    if (m_preview) {
        m_preview->Close();
        PreviewClosed();
    }
    m_retired.clear();
    list.DeleteAllItems();
    m_records.clear();
    RefreshView();
}

void CThumbnailView::OpenSelected() {
    if (const int index = firstSelected(); index >= 0) {
        openWithViewer(record(index).path);
    }
}

void CThumbnailView::ExploreSelected() {
    if (const int index = firstSelected(); index >= 0) {
        openWithViewer(platform::files::folderOf(record(index).path));
    }
}

// Takes a file or a folder. With a viewer path set, that program gets the target as its one
// argument; with an empty path the system's own choice for the target is used. A failure to start
// goes to the status line.
void CThumbnailView::openWithViewer(const std::string& target) {
    {
        // The inner block ends the busy cursor before the view is refreshed.
        ui::BusyCursor busy;
        const std::string viewer = m_host.viewerPath();
        auto started =
            viewer.empty() ? platform::shell::openDocument(target) : platform::shell::startProgram(viewer, {target});
        if (!started) {
            m_host.showStatus(started.error().message);
        }
    }
    RefreshView();
}

void CThumbnailView::ShowSelectedProperties() {
    const int index = firstSelected();
    if (index < 0) {
        return;
    }
    // Pictures that arrive while the dialog is open wait until it has closed, so the record it was
    // built from keeps its place.
    CommandScope scope(*this);
    CPropertiesDialog dialog(record(index));
    dialog.DoModal();
    RefreshView();
}

void CThumbnailView::AddAuthorsToFilter() {
    scanner::CScanEngine& engine = m_host.engine();
    for (const int row : list.selectedRows()) {
        const std::string& author = record(row).author;
        // The filter list is asked anew for each row. Names are compared as they stand, unlike
        // subjects, which are put in lower case first.
        if (!author.empty() && !listHas(engine, scanner::FilterList::Authors, author)) {
            engine.AddAuthorFilter(author);
        }
    }
    RefreshView();
}

void CThumbnailView::AddSubjectsToFilter() {
    CommandScope scope(*this);
    scanner::CScanEngine& engine = m_host.engine();
    for (const int row : list.selectedRows()) {
        const std::string subject = scanner::DisplaySubject(record(row).subject);
        if (subject.empty()) {
            continue;
        }
        // The user is asked once for each selected picture and may shorten the subject to the part
        // worth filtering. An empty answer skips that picture and goes on to the next.
        const std::string text = ui::InputBox(texts::ADD_TO_FILTER, texts::PRODUCT, subject);
        // The subject list keeps its entries in lower case: compare as it will be stored.
        if (!text.empty() && !listHas(engine, scanner::FilterList::Subjects, lowerCase(text))) {
            engine.AddSubjectFilter(text);
        }
    }
    RefreshView();
}

// Offers the selected files to a drop target and afterwards drops the cells whose files are gone.
// The scope spans both the drag and the removal, so the rows selected at the start are still the
// same ones at the end.
void CThumbnailView::BeginDrag() {
    CommandScope scope(*this);
    PictureList pictures = selectionList();
    if (pictures.empty()) {
        return;
    }
    std::vector<std::string> paths;
    for (const PictureListNode& node : pictures) {
        paths.push_back(node.path);
    }
    ui::dragFiles(list, paths, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE | ui::DROPEFFECT_LINK);
    // Whatever the target said, the files tell what happened: those still there stay as cells.
    for (const int row : list.selectedRows()) {
        std::error_code error;
        if (std::filesystem::exists(record(row).path, error)) {
            // The selection doubles as the removal list: a row whose file still exists is taken
            // out of it, and RemoveSelected then erases the rest.
            list.SetSelected(row, false);
        }
    }
    RemoveSelected(RemoveMode::KeepFiles);
}

void CThumbnailView::SelectAll() {
    list.selectAll();
    m_host.updateCommandStates();
}

// Clears the selection and lets the host update the commands that depend on it; it does no drawing
// itself. Call it last in a command, because the selection the command works from is lost here.
void CThumbnailView::RefreshView() {
    list.clearSelection();
    m_host.updateCommandStates();
}

// Draws one cell from its record: picture with description line, or an icon when there is no
// thumbnail, then the title box below.
void CThumbnailView::drawItem(gfx::Painter& painter, int row, const gfx::Rect& item, const ui::ListCellState& state) {
    if (row < 0 || row >= RecordCount()) {
        return;
    }
    const scanner::ThumbnailItem& rec = record(row);
    const CellParts parts = cellParts(item, m_metrics);
    const bool selected = state.selected;
    const gfx::Color face = gfx::GetSysColor(gfx::COLOR_BTNFACE);
    const gfx::Color highlight = gfx::GetSysColor(gfx::COLOR_HIGHLIGHT);
    const gfx::Color text = gfx::GetSysColor(selected ? gfx::COLOR_HIGHLIGHTTEXT : gfx::COLOR_WINDOWTEXT);

    bool formatKnown = false;
    std::int64_t formatColor = -1;
    const int screenBits = gfx::ScreenBitsPerPixel();
    // The format is looked up only on screens where labelBackground makes use of it; otherwise the
    // defaults stand for an unknown format.
    if (m_pim != nullptr && screenBits > 15) {
        const std::uint32_t format = FormatIdFromExtension(*m_pim, extensionOf(rec.title));
        formatKnown = format != imaging::FORMAT_NEVER_OPENED;
        formatColor = formatKnown ? GetFormatColor(*m_pim, format) : -1;
    }
    const gfx::Color labelBack = labelBackground(selected, screenBits, formatKnown, formatColor,
                                                 gfx::GetSysColor(gfx::COLOR_WINDOW), highlight);

    if (rec.thumbnail) {
        painter.fillRect(parts.cell, selected ? highlight : face);
        painter.drawEdge(parts.cell, gfx::BDR_RAISEDOUTER);
        const gfx::Rect fitted = fitThumbnail(parts.picture, rec.thumbnail->Width(), rec.thumbnail->Height(), m_metrics);
        // The sunken edge runs one pixel outside the fitted rectangle, so the thumbnail drawn next
        // does not cover it.
        painter.drawEdge({fitted.left - 1, fitted.top - 1, fitted.right + 1, fitted.bottom + 1}, gfx::BDR_SUNKENOUTER);
        rec.thumbnail->Draw(painter, fitted);
        const std::string line = DescriptionLine(row);
        painter.setTextColor(text);
        painter.drawText(parts.description, painter.elidedText(line, parts.description.width()),
                         gfx::DT_CENTER | gfx::DT_SINGLELINE | gfx::DT_VCENTER);
    } else {
        // No picture: the file's kind, or the mark of a picture that could not be decoded.
        painter.fillRect(parts.picture, face);
        const gfx::Picture icon = rec.error.empty() ? fileIcon(32) : damagedIcon(32);
        const int x = (parts.picture.left + parts.picture.right) / 2 - icon.width() / 2;
        const int y = (parts.picture.top + parts.picture.bottom) / 2 - icon.height() / 2;
        // An icon cell gets no highlight fill, so half opacity marks it as selected; full opacity
        // is restored before the label is drawn.
        painter.setOpacity(selected ? 0.5 : 1.0);
        painter.drawPicture(x, y, icon);
        painter.setOpacity(1.0);
    }

    const gfx::Rect& box = parts.label;
    painter.fillRect({box.left - 1, box.top - 1, box.right + 1, box.bottom - 2}, labelBack);
    painter.setTextColor(text);
    // Insetting the text keeps it clear of the edge drawn round the box, and the title is
    // shortened to this narrower width.
    const gfx::Rect textBox{box.left + 1, box.top + 1, box.right - 1, box.bottom};
    painter.drawText(textBox, painter.elidedText(rec.title, textBox.width()), gfx::DT_CENTER | gfx::DT_SINGLELINE);
    painter.drawEdge(box, gfx::BDR_SUNKENOUTER);
    if (state.focused) {
        painter.drawFocusRect(box);
    }
}

// Gives the text line under a thumbnail, or an empty string without a plug-in manager or for a row
// out of range.
std::string CThumbnailView::DescriptionLine(int row) const {
    std::string line;
    if (m_pim != nullptr && row >= 0 && row < RecordCount()) {
        const scanner::ThumbnailItem& rec = record(row);
        line = imaging::FormatImageDescription(*m_pim, "", 0, rec.width, rec.height, rec.bitsPerPixel, rec.pages, false,
                                               false);
        // drawItem centres this line, so trailing spaces would push the visible text to the left.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
    }
    return line;
}

} // namespace pixhaul
