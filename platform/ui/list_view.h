#pragma once
// A list control over a model, so that a hundred thousand rows cost no widget each. Report mode
// shows columns (widths, header clicks, columns dragged into a new order), a small image and a
// state image per row, optional check boxes, full-row and multiple selection; icon mode shows
// cells of one size that the program draws itself (thumbnails). Every row carries item data (a
// number the program chooses: an index, a thread id, a pointer) to find and sort it by. A virtual
// list holds no rows at all and asks for each text as it is shown.

#include "platform/gfx/painter.h"
#include "platform/ui/form.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// Pictures of one size, by index (images of list rows, tool buttons, tray animations).
class ImageList final {
public:
    ImageList(int width, int height);
    // Adds one picture, scaled to the list's size when it differs; returns its index.
    int add(const gfx::Picture& picture);
    // Cuts a strip of pictures side by side (a tool-bar bitmap) into images; returns how many.
    int addStrip(const gfx::Picture& strip);
    // Adds a picture embedded in the program (gfx::Picture::fromResource), a drawing drawn at the
    // list's size; returns its index, or -1 (nothing added) when it cannot be read.
    int addResource(std::string_view name);
    int count() const { return static_cast<int>(m_images.size()); }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const gfx::Picture& image(int index) const { return m_images.at(static_cast<std::size_t>(index)); }
    bool has(int index) const { return index >= 0 && index < count(); }

private:
    int m_width;
    int m_height;
    std::vector<gfx::Picture> m_images;
};

enum class ListViewMode { Report, Icon };
enum ColumnAlign : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
enum class SelectionMode { Single, Multiple };

// Where a column's width comes from. A width of the program's own design is where the column
// starts: it grows to show its heading and the texts in it whole (never past
// ListView::MAX_FITTED_COLUMN_WIDTH, never below the width given). A width the person chose, by
// dragging the column's edge or restored from their saved settings, is kept exactly: the column no
// longer grows. Width 0 hides a column either way.
enum class ColumnWidthSource { Program, User };

// One row for AppendItems: its column texts, image, item data and check box.
struct ListItem {
    std::vector<std::string> texts;
    int image = -1;
    std::intptr_t data = 0;
    bool checked = false;
};

// What an owner-drawn cell is drawn as.
struct ListCellState {
    bool selected = false;
    bool focused = false;
};

class ListView final : public Control {
public:
    explicit ListView(Form& form, ListViewMode mode = ListViewMode::Report);
    ~ListView() override;

    void setViewMode(ListViewMode mode);
    ListViewMode viewMode() const;

    // ---- columns (report mode) ----
    // The widest a column grows to fit its texts, in pixels.
    static constexpr int MAX_FITTED_COLUMN_WIDTH = 400;
    // width is the program's (ColumnWidthSource::Program).
    int InsertColumn(int column, std::string_view heading, int width, ColumnAlign align = LVCFMT_LEFT);
    bool DeleteColumn(int column);
    int columnCount() const;
    std::string columnHeading(int column) const;
    // LVSCW_AUTOSIZE fits the column to its widest text now, whatever the source.
    static constexpr int LVSCW_AUTOSIZE = -1;
    void setColumnWidth(int column, int width, ColumnWidthSource source = ColumnWidthSource::User);
    int columnWidth(int column) const;
    // True once the person sized the column or a width of theirs was restored.
    bool columnSizedByUser(int column) const;
    // Columns in the order shown, by column number; a person may drag them.
    std::vector<int> columnOrder() const;
    void setColumnOrder(const std::vector<int>& order);
    void setHeaderDragDrop(bool allowed);

    // ---- rows ----
    // Inserts before row (at the end when row is past it); returns the new row's index.
    int InsertItem(int row, std::string_view text, int image = -1);
    bool SetItemText(int row, int column, std::string_view text);
    std::string GetItemText(int row, int column) const;
    bool DeleteItem(int row);
    void DeleteAllItems();
    int GetItemCount() const;
    bool SetItemData(int row, std::intptr_t data);
    std::intptr_t GetItemData(int row) const;
    // The first row after start (-1: from the top) whose item data is data; -1 when none.
    int FindItemByData(std::intptr_t data, int start = -1) const;
    bool SetItemImage(int row, int image);
    int GetItemImage(int row) const;
    bool SetItemStateImage(int row, int image);
    int GetItemStateImage(int row) const;
    // Many rows added at the end in one step: the view hears of them once, and the rows already
    // there keep their selection (cheaper than a beginUpdate around InsertItem for large lists).
    void AppendItems(std::vector<ListItem> items);
    // Many rows at once: no redrawing between; the view catches up at the end. Nests.
    void beginUpdate();
    void endUpdate();
    // Reorders the rows by comparing their item data (negative: a before b), keeping the selection.
    // The rows stay readable (FindItemByData, GetItemText) while compare runs.
    void SortItems(const std::function<int(std::intptr_t a, std::intptr_t b)>& compare);

    // A virtual list: count rows whose texts come from onGetItemText as they are shown.
    void setVirtualItemCount(int count);
    bool isVirtual() const;
    // When set, every text is asked for as it is shown or read (rows of stored lists keep their
    // data, images and checks; their stored texts are not used).
    std::function<std::string(int row, int column)> onGetItemText;

    // ---- images ----
    void setSmallImageList(const ImageList* images);
    void setStateImageList(const ImageList* images);

    // ---- check boxes ----
    void setCheckBoxes(bool shown);
    bool SetCheck(int row, bool checked);
    bool GetCheck(int row) const;

    // ---- selection ----
    void setSelectionMode(SelectionMode mode);
    void setFullRowSelect(bool fullRow);
    void SetSelected(int row, bool selected);
    // Selects every row listed (others keep their state) in one step, not one row at a time.
    void SetSelectedRows(const std::vector<int>& rows);
    bool IsSelected(int row) const;
    std::vector<int> selectedRows() const;
    int GetSelectedCount() const;
    // The first selected row after row (-1: from the top), -1 when none.
    int GetNextSelected(int row = -1) const;
    void selectAll();
    void clearSelection();
    int focusedRow() const;
    void setFocusedRow(int row);
    void EnsureVisible(int row);
    // The row under a point of the control (pixels), -1 for none.
    int HitTest(int x, int y) const;
    gfx::Rect GetItemRect(int row) const;

    // ---- icon mode ----
    void setCellSize(int width, int height);
    std::function<void(gfx::Painter& painter, int row, const gfx::Rect& cell, const ListCellState& state)> onDrawItem;

    // ---- events ----
    std::function<void(int column)> onColumnClick;
    // Columns of the program's width grew to fit their texts (a program that shares the list's
    // width out among its columns shares it again).
    std::function<void()> onColumnsFitted;
    std::function<void()> onSelectionChanged;
    std::function<void(int row, bool checked)> onCheckChanged;
    std::function<void(int row)> onDblClick;
    // Row under the mouse (-1 for none) and the point on the screen.
    std::function<void(int row, int x, int y)> onRightClick;
    std::function<std::string(int row)> onGetInfoTip;
    // A person starts dragging the selected rows.
    std::function<void(const std::vector<int>& rows)> onBeginDrag;
    // Keys pressed over the list (Qt-independent codes: 46 Delete, 13 Enter, 65 'A' ...).
    std::function<void(int key, bool ctrl, bool shift)> onKeyDown;

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
