/*
 * Shows rows of texts, images and check boxes as a report or as icon cells, and holds the picture
 * lists they draw from. The rows live in the control's Impl; one model reads them for both a tree
 * view and an icon view, which share one selection. Changes go into the rows first, then to the
 * model for redrawing and to the column fitting, which a zero timer or the next paint carries out.
 * Between beginUpdate and endUpdate the model stays in a reset, so row changes send no notices of
 * their own. In virtual mode just a row count is kept and the texts come from the program's
 * callback.
 */
#include "platform/ui/list_view.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

// ---- ImageList ----

ImageList::ImageList(int width, int height) : m_width(std::max(width, 1)), m_height(std::max(height, 1)) {}

// Pictures of another size are scaled on the way in, so that all images of the list have one size
// and decorations can be laid out from it. Returns the index of the new image.
int ImageList::add(const gfx::Picture& picture) {
    if (picture.width() == m_width && picture.height() == m_height) {
        m_images.push_back(picture);
    } else {
        m_images.push_back(picture.scaled(m_width, m_height));
    }
    return count() - 1;
}

int ImageList::addResource(std::string_view name) {
    auto picture = gfx::Picture::fromResource(name, m_width, m_height);
    return picture ? add(*picture) : -1;
}

// Cuts the strip into images of the list's width and returns how many were added, not an index.
// With 16 pixel images a 50 pixel strip gives three, at 0, 16 and 32; the last 2 pixels are left
// out. A strip lower than the list's images has its pieces scaled up by add.
int ImageList::addStrip(const gfx::Picture& strip) {
    int added = 0;
    for (int x = 0; x + m_width <= strip.width(); x += m_width) {
        add(strip.copy({x, 0, x + m_width, std::min(m_height, strip.height())}));
        ++added;
    }
    return added;
}

// ---- model and views ----

namespace {

struct Row {
    // May hold fewer texts than there are columns; the missing ones read as empty.
    std::vector<std::string> texts;
    std::intptr_t data = 0;
    // Index into the small image list; -1 stands for no image, as it does for the state image.
    int image = -1;
    int stateImage = -1;
    bool checked = false;
    std::uint64_t serial = 0; // identity across sorting and batches
};

struct Column {
    std::string heading;
    ColumnAlign align = LVCFMT_LEFT;
    // Once set, the fitting leaves the column's width alone, though its texts may still outgrow
    // it.
    bool userSized = false;
    // The widest the heading or a text of the column was found to need, in pixels: the column
    // grows to it, never shrinks back when the text goes.
    int need = 0;
    // Texts changed while the column was hidden or kept its user's width: measured in full once
    // the program gives it a width of its own again.
    bool needsFullFit = true;
};

// Above this many changed rows before the columns are fitted, the columns are measured as a
// whole (the view looks at the shown rows and a bounded number around them).
constexpr std::size_t MAX_CHANGED_ROWS_MEASURED = 256;
// Measuring a column as a whole, the view's own measure runs on this many of its longest texts
// only (by characters): measuring every row of a long list would hold the window up.
constexpr std::size_t LONGEST_TEXTS_MEASURED = 8;

Qt::Alignment toQAlign(ColumnAlign align) {
    switch (align) {
    case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Key codes the programs compare: the virtual-key numbers of letters, digits and common keys.
int virtualKey(int qtKey) {
    // Return and the keypad's Enter share 13, so the program can't tell them apart.
    static const std::map<int, int> keys = {
        {Qt::Key_Delete, 46}, {Qt::Key_Return, 13}, {Qt::Key_Enter, 13}, {Qt::Key_Escape, 27},
        {Qt::Key_Space, 32},  {Qt::Key_Insert, 45}, {Qt::Key_F5, 116},   {Qt::Key_Backspace, 8},
    };
    // Qt numbers these keys by their ASCII codes, which the virtual-key numbers share: A is 65 in
    // both, so no table is needed.
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)) {
        return qtKey;
    }
    auto it = keys.find(qtKey);
    // Zero means a key the program is not told about; keyPressEvent checks for it.
    return it == keys.end() ? 0 : it->second;
}

} // namespace

class ListModel;

// The state behind the control, read directly by the model, the delegate and the event filters.
// They hold references to it, so it has to outlive the views.
struct ListView::Impl {
    ListView& owner;
    std::vector<Column> columns;
    // Stays empty in virtual mode, where virtualCount gives the number of rows instead.
    std::vector<Row> rows;
    // Starts at 1 so that 0 can mean "no row", as SortItems uses it for the focus.
    std::uint64_t nextSerial = 1;
    bool virtualMode = false;
    int virtualCount = 0;
    // The image lists are not owned here: they must live as long as the control draws from them.
    const ImageList* smallImages = nullptr;
    const ImageList* stateImages = nullptr;
    bool checkBoxes = false;
    // Depth of nested beginUpdate calls. Above zero the model is inside a reset and must not send
    // row notices.
    int batch = 0;
    // The rows selected when the outermost batch began, by serial, because row numbers may shift
    // before it ends.
    std::vector<std::uint64_t> batchSelection;
    // Finished pictures by state image and small image index, -1 for one that is absent. Rows with
    // the same pair share a picture; a change of either image list empties the cache.
    std::map<std::pair<int, int>, QPixmap> decorations;
    ListViewMode mode = ListViewMode::Report;
    QSize cellSize{96, 96};
    ListModel* model = nullptr;
    QTreeView* report = nullptr;
    QListView* icons = nullptr;
    // Column fitting: rows changed since the last fit (by serial), or all of them; a zero timer
    // fits once after a run of changes.
    std::set<std::uint64_t> changedRows;
    bool allRowsChanged = false;
    QTimer* fitTimer = nullptr;
    // Nonzero while the control itself sizes a column; a size change outside it, while the
    // header is pressed, is the person's.
    int sizingColumns = 0;
    bool headerPressed = false;

    explicit Impl(ListView& o) : owner(o) {}
    int count() const { return virtualMode ? virtualCount : static_cast<int>(rows.size()); }
    // True for virtual rows as well; code that reaches into rows has to ask stored() instead.
    bool valid(int row) const { return row >= 0 && row < count(); }
    bool stored(int row) const { return !virtualMode && row >= 0 && row < static_cast<int>(rows.size()); }
    std::string text(int row, int column) const;
    QPixmap decoration(int row);
    // The view in use, for questions of position and scrolling; the selection is the same in both.
    QAbstractItemView* view() const { return mode == ListViewMode::Report ? static_cast<QAbstractItemView*>(report) : icons; }
    QItemSelectionModel* selection() const;
    std::vector<std::uint64_t> selectedSerials() const;
    void reselect(const std::vector<std::uint64_t>& serials);

    void sizeColumn(int column, int width);
    // The width a column of the program's width gets from what its texts need.
    int fittedWidth(const Column& column, int width) const;
    void rowChanged(int row);
    void everyRowChanged();
    void fitColumns();
    // The widest the column's cells need, from its longest stored texts.
    int longestCellsNeed(int column) const;
};

// Keeps no rows of its own but answers from Impl at the moment it is asked. Whoever changes the
// rows or columns therefore has to bracket the change with the matching begin and end calls, or
// the views work with outdated counts.
class ListModel final : public QAbstractTableModel {
public:
    explicit ListModel(ListView::Impl& impl) : m_impl(impl) {}
    // Rows have no children: a valid parent gets 0, which keeps the tree view flat.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_impl.count(); }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : std::max(static_cast<int>(m_impl.columns.size()), 1);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const int row = index.row();
        const int column = index.column();
        // An invalid index has row -1 and ends here, before anything looks into the rows.
        if (!m_impl.valid(row)) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole: return toQ(m_impl.text(row, column));
        case Qt::DecorationRole:
            if (column == 0) {
                QPixmap pixmap = m_impl.decoration(row);
                if (!pixmap.isNull()) {
                    return pixmap;
                }
            }
            return {};
        case Qt::CheckStateRole:
            // Virtual rows have no stored check mark, so they show no box even with check boxes
            // on.
            if (column == 0 && m_impl.checkBoxes && m_impl.stored(row)) {
                return m_impl.rows[static_cast<std::size_t>(row)].checked ? Qt::Checked : Qt::Unchecked;
            }
            return {};
        case Qt::ToolTipRole:
            if (m_impl.owner.onGetInfoTip) {
                const std::string tip = m_impl.owner.onGetInfoTip(row);
                if (!tip.empty()) {
                    return toQ(tip);
                }
            }
            return {};
        case Qt::TextAlignmentRole:
            // With no columns inserted the model still shows column 0, for which there is no entry
            // to read.
            if (column < static_cast<int>(m_impl.columns.size())) {
                return QVariant::fromValue(toQAlign(m_impl.columns[static_cast<std::size_t>(column)].align));
            }
            return {};
        default: return {};
        }
    }
    // The views come here when the person clicks a check box. Going through SetCheck gives such a
    // click the same redraw and onCheckChanged call as a change by the program.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::CheckStateRole || index.column() != 0 || !m_impl.stored(index.row())) {
            return false;
        }
        const bool checked = value.toInt() == Qt::Checked;
        m_impl.owner.SetCheck(index.row(), checked);
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < static_cast<int>(m_impl.columns.size())) {
            return toQ(m_impl.columns[static_cast<std::size_t>(section)].heading);
        }
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section < static_cast<int>(m_impl.columns.size())) {
            return QVariant::fromValue(toQAlign(m_impl.columns[static_cast<std::size_t>(section)].align));
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
        if (index.column() == 0 && m_impl.checkBoxes) {
            // Without this flag the view draws the box but does not toggle it on a click.
            f |= Qt::ItemIsUserCheckable;
        }
        return f;
    }

    // The model's notifications, reachable from the control.
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;
    void rowChanged(int row) {
        // Inside a batch the reset that ends it makes the views read everything again, so single
        // notices are left out.
        if (m_impl.batch == 0) {
            emit dataChanged(index(row, 0), index(row, columnCount({}) - 1));
        }
    }
    void headerChanged() { emit headerDataChanged(Qt::Horizontal, 0, columnCount({}) - 1); }

private:
    ListView::Impl& m_impl;
};

// The program's callback comes before the stored texts, in virtual mode or not. The row is not
// checked here: callers have to make sure it is valid.
std::string ListView::Impl::text(int row, int column) const {
    if (owner.onGetItemText) {
        return owner.onGetItemText(row, column);
    }
    if (virtualMode) {
        return {};
    }
    const Row& r = rows[static_cast<std::size_t>(row)];
    return column >= 0 && column < static_cast<int>(r.texts.size()) ? r.texts[static_cast<std::size_t>(column)] : std::string();
}

// Joins the row's state image and small image into one picture, since the model can hand out just
// one decoration for a cell. A null pixmap means that the row has neither, or is not stored.
QPixmap ListView::Impl::decoration(int row) {
    if (!stored(row)) {
        return {};
    }
    const Row& r = rows[static_cast<std::size_t>(row)];
    const bool hasState = stateImages && stateImages->has(r.stateImage);
    const bool hasImage = smallImages && smallImages->has(r.image);
    if (!hasState && !hasImage) {
        return {};
    }
    // An index the list does not have counts as -1, so such rows share the entry of rows without
    // that image.
    const auto key = std::make_pair(hasState ? r.stateImage : -1, hasImage ? r.image : -1);
    auto found = decorations.find(key);
    if (found != decorations.end()) {
        return found->second;
    }
    // The state image stands left of the small image, as in report lists.
    const int width = (hasState ? stateImages->width() : 0) + (hasImage ? smallImages->width() : 0);
    // A 16x16 state image beside a 32x32 small one gives a picture 48 wide and 32 high, both drawn
    // from the top edge.
    const int height = std::max(hasState ? stateImages->height() : 0, hasImage ? smallImages->height() : 0);
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the cache.
        QPainter painter(&pixmap);
        int x = 0;
        if (hasState) {
            painter.drawImage(0, 0, gfx::imageOf(stateImages->image(r.stateImage)));
            x = stateImages->width();
        }
        if (hasImage) {
            painter.drawImage(x, 0, gfx::imageOf(smallImages->image(r.image)));
        }
    }
    decorations.emplace(key, pixmap);
    return pixmap;
}

// The icon view was given this same model, so the answer holds in either mode.
QItemSelectionModel* ListView::Impl::selection() const { return report->selectionModel(); }

// Names the selected rows by serial, so that reselect can find them after a sort or a batch has
// moved them. Virtual rows have no serials and give an empty list.
std::vector<std::uint64_t> ListView::Impl::selectedSerials() const {
    std::vector<std::uint64_t> serials;
    if (virtualMode) {
        return serials;
    }
    for (const QModelIndex& index : selection()->selectedRows()) {
        if (stored(index.row())) {
            serials.push_back(rows[static_cast<std::size_t>(index.row())].serial);
        }
    }
    return serials;
}

// Selects the rows that carry the given serials, wherever they stand now; serials of deleted rows
// match nothing. An empty list leaves the selection as it is.
void ListView::Impl::reselect(const std::vector<std::uint64_t>& serials) {
    if (serials.empty()) {
        return;
    }
    const std::set<std::uint64_t> wanted(serials.begin(), serials.end());
    QItemSelection chosen;
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        if (wanted.count(rows[static_cast<std::size_t>(row)].serial)) {
            // The range spans the full row because selectedRows() reports just rows selected in
            // all their columns.
            chosen.select(model->index(row, 0), model->index(row, model->columnCount({}) - 1));
        }
    }
    selection()->select(chosen, QItemSelectionModel::ClearAndSelect);
}

// The header reports the new size during the call; the counter tells the sectionResized handler
// that it was not the person's doing.
void ListView::Impl::sizeColumn(int column, int width) {
    ++sizingColumns;
    report->setColumnWidth(column, width);
    --sizingColumns;
}

// A width of zero or less keeps the column hidden, and a width the person set is taken as it is.
// Otherwise the width is a minimum: 80 with a need of 120 gives 120, if that is under the cap, and
// 80 with a need of 30 stays 80. The cap limits the growth, not a larger width the program asks
// for.
int ListView::Impl::fittedWidth(const Column& column, int width) const {
    if (width <= 0 || column.userSized) {
        return std::max(width, 0);
    }
    return std::max(width, std::min(column.need, MAX_FITTED_COLUMN_WIDTH));
}

// Marks one row for the next fit. Inside a batch the row may still move or go, and a virtual row
// has no serial, so in both cases everything is marked instead.
void ListView::Impl::rowChanged(int row) {
    if (batch > 0 || !stored(row)) {
        everyRowChanged();
        return;
    }
    if (!allRowsChanged) {
        changedRows.insert(rows[static_cast<std::size_t>(row)].serial);
        // The 257th different row tips the fit over to whole columns; a row changed repeatedly
        // counts once.
        if (changedRows.size() > MAX_CHANGED_ROWS_MEASURED) {
            everyRowChanged();
            return;
        }
    }
    // A fit already waiting will take in this change too, so a thousand changes in a row still
    // lead to one fit.
    if (!fitTimer->isActive()) {
        fitTimer->start();
    }
}

void ListView::Impl::everyRowChanged() {
    if (!allRowsChanged) {
        allRowsChanged = true;
        // With everything marked the single serials add nothing, and rowChanged stops collecting
        // them.
        changedRows.clear();
    }
    if (!fitTimer->isActive()) {
        fitTimer->start();
    }
}

int ListView::Impl::longestCellsNeed(int column) const {
    // The rows of the longest texts, shortest first among them.
    std::vector<std::pair<std::size_t, int>> longest;
    // Keeps the eight longest texts while walking the rows once. The front entry is the shortest
    // kept: if it has length 5, a text of 9 takes its place and another of 5 does not.
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto& texts = rows[static_cast<std::size_t>(row)].texts;
        // The length is the string's size in bytes and just picks the candidates; a row without a
        // text in this column counts as 0.
        const std::size_t length = column < static_cast<int>(texts.size()) ? texts[static_cast<std::size_t>(column)].size() : 0;
        if (longest.size() < LONGEST_TEXTS_MEASURED) {
            longest.emplace_back(length, row);
            std::sort(longest.begin(), longest.end());
        } else if (length > longest.front().first) {
            longest.front() = {length, row};
            std::sort(longest.begin(), longest.end());
        }
    }
    int need = 0;
    for (const auto& [length, row] : longest) {
        // The view's measure includes font, margins and, in the first column, the images and check
        // box.
        need = std::max(need, report->sizeHintForIndex(model->index(row, column)).width());
    }
    return need;
}

// Grows each column of the program's width whose heading or changed texts need more room, as
// the view's own delegate measures them (with the row's images and check box in the first
// column).
void ListView::Impl::fitColumns() {
    // The marks stay set on this way out. The end of the batch or the switch back to the report
    // marks everything again and starts the timer.
    if (batch > 0 || mode != ListViewMode::Report) {
        return;
    }
    std::vector<int> changed;
    if (!allRowsChanged && !changedRows.empty()) {
        // Serials are turned into row numbers only now, since rows may have been inserted, deleted
        // or sorted since the change. A deleted row is simply not found.
        for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
            if (changedRows.count(rows[static_cast<std::size_t>(row)].serial)) {
                changed.push_back(row);
            }
        }
    }
    // The marks are copied and cleared before the work, so that changes made from onColumnsFitted
    // count for the next fit instead of being wiped.
    const bool all = allRowsChanged;
    const bool any = all || !changedRows.empty();
    changedRows.clear();
    allRowsChanged = false;
    QHeaderView* header = report->header();
    bool grown = false;
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        Column& column = columns[static_cast<std::size_t>(c)];
        const int width = report->columnWidth(c);
        if (column.userSized || width <= 0) {
            // Nothing is measured for a hidden or user-sized column, but it remembers that changes
            // passed it by; setColumnWidth starts the missed fit later.
            column.needsFullFit = column.needsFullFit || any;
            continue;
        }
        // The heading is measured on each fit, so the column has room for it even when no text
        // changed.
        int need = header->sectionSizeHint(c);
        if ((all || column.needsFullFit) && (virtualMode || owner.onGetItemText)) {
            // Texts asked for as shown: the view measures the shown rows and a bounded number more.
            need = std::max(need, static_cast<QAbstractItemView*>(report)->sizeHintForColumn(c));
        } else if (all || column.needsFullFit) {
            need = std::max(need, longestCellsNeed(c));
        } else {
            for (int row : changed) {
                need = std::max(need, report->sizeHintForIndex(model->index(row, c)).width());
            }
        }
        column.needsFullFit = false;
        // The need only grows, so deleting a long text does not make the column jump narrower.
        column.need = std::max(column.need, need);
        const int fitted = fittedWidth(column, width);
        if (fitted > width) {
            sizeColumn(c, fitted);
            grown = true;
        }
    }
    // Called once after all columns have their widths, and not at all if none grew, so the program
    // can lay out from the final sizes.
    if (grown && owner.onColumnsFitted) {
        owner.onColumnsFitted();
    }
}

namespace {

// Wraps either Qt view so that drags and key presses reach the control's callbacks the same way in
// both modes.
template <typename Base>
class ListWidgetView final : public Base {
public:
    explicit ListWidgetView(ListView& owner) : m_owner(owner) {}

protected:
    // Qt's own drag is not started: the program gets the selected rows in ascending order and
    // carries out the drag itself.
    void startDrag(Qt::DropActions) override {
        if (m_owner.onBeginDrag) {
            m_owner.onBeginDrag(m_owner.selectedRows());
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (m_owner.onKeyDown) {
            // Keys that virtualKey turns into 0, such as the arrows, are not reported but still
            // move through the list below.
            if (const int key = virtualKey(event->key())) {
                m_owner.onKeyDown(key, event->modifiers() & Qt::ControlModifier, event->modifiers() & Qt::ShiftModifier);
            }
        }
        // The view handles the key after the program has seen it; the callback has no return value
        // to hold it back.
        Base::keyPressEvent(event);
    }

private:
    ListView& m_owner;
};

// Icon cells drawn by the program when it draws them, else as Qt would.
class CellDelegate final : public QStyledItemDelegate {
public:
    CellDelegate(ListView& owner, QObject* parent) : QStyledItemDelegate(parent), m_owner(owner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!m_owner.onDrawItem) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Saved and restored around the callback so that pens, fonts or clipping set for one cell
        // do not carry over to the next.
        painter->save();
        gfx::Painter drawing = gfx::painterOn(*painter);
        const QRect r = option.rect;
        ListCellState state{(option.state & QStyle::State_Selected) != 0, (option.state & QStyle::State_HasFocus) != 0};
        // The right and bottom edges lie one past the cell: a cell at 10 that is 96 wide goes to
        // 106, where QRect::right() would give 105.
        m_owner.onDrawItem(drawing, index.row(), {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}, state);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Cells the program draws have the size it set, whatever the texts and images would need.
        if (m_owner.onDrawItem) {
            return m_owner.impl().cellSize;
        }
        return QStyledItemDelegate::sizeHint(option, index);
    }

private:
    ListView& m_owner;
};

// Notes whether a mouse button is down on a report's header: a column sized meanwhile was sized
// by the person (dragging its edge, or double-clicking it).
class HeaderPressWatch final : public QObject {
public:
    // The flag belongs to Impl and is held by reference; the watcher is a child of the header and
    // goes with it.
    HeaderPressWatch(QObject* parent, bool& pressed) : QObject(parent), m_pressed(pressed) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends the second press of a double click as its own event type, so both have to set
        // the flag.
        case QEvent::MouseButtonDblClick: m_pressed = true; break;
        case QEvent::MouseButtonRelease: m_pressed = false; break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool& m_pressed;
};

// Makes the column fits still waiting for the timer before the list is drawn, so that the first
// time it shows (or is drawn into a picture) its texts are whole.
class FitBeforePaint final : public QObject {
public:
    FitBeforePaint(QObject* parent, ListView::Impl& impl) : QObject(parent), m_impl(impl) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An active timer means that a fit is due. Stopping it first keeps the same fit from
        // running again when the event loop gets to it.
        if (event->type() == QEvent::Paint && m_impl.fitTimer && m_impl.fitTimer->isActive()) {
            m_impl.fitTimer->stop();
            m_impl.fitColumns();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ListView::Impl& m_impl;
};

} // namespace

// Builds both views over one model inside a plain box widget, and lets setViewMode show one of
// them. The callbacks are looked up when a signal arrives, so the program can set them at any time
// after construction.
ListView::ListView(Form& form, ListViewMode mode) : Control(form, new QWidget(formClientArea(form))), m_impl(std::make_unique<Impl>(*this)) {
    QWidget* box = widget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_impl->model = new ListModel(*m_impl);
    m_impl->model->setParent(box);

    auto* report = new ListWidgetView<QTreeView>(*this);
    report->setRootIsDecorated(false);
    // Lets the view measure one row and use its height for the rest, which keeps long lists fast.
    report->setUniformRowHeights(true);
    report->setItemsExpandable(false);
    report->setAllColumnsShowFocus(true);
    report->setSelectionBehavior(QAbstractItemView::SelectRows);
    report->setSelectionMode(QAbstractItemView::SingleSelection);
    report->setModel(m_impl->model);
    // A stretched last section would override the width that the program or the fitting gave that
    // column.
    report->header()->setStretchLastSection(false);
    report->header()->setSectionsMovable(false);
    report->setContextMenuPolicy(Qt::CustomContextMenu);
    report->setDragEnabled(true);
    m_impl->report = report;

    auto* icons = new ListWidgetView<QListView>(*this);
    icons->setViewMode(QListView::IconMode);
    icons->setResizeMode(QListView::Adjust);
    icons->setMovement(QListView::Static);
    icons->setUniformItemSizes(true);
    icons->setModel(m_impl->model);
    // Has to follow both setModel calls, since setModel gives a view a selection model of its own.
    // From here on the two views share selection and focus, and switching modes keeps them.
    icons->setSelectionModel(report->selectionModel());
    icons->setSelectionMode(QAbstractItemView::SingleSelection);
    icons->setItemDelegate(new CellDelegate(*this, icons));
    icons->setContextMenuPolicy(Qt::CustomContextMenu);
    icons->setDragEnabled(true);
    m_impl->icons = icons;

    layout->addWidget(report);
    layout->addWidget(icons);

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(report), static_cast<QAbstractItemView*>(icons)}) {
        QObject::connect(view, &QAbstractItemView::doubleClicked, box, [this](const QModelIndex& index) {
            if (onDblClick) {
                onDblClick(index.row());
            }
        });
        QObject::connect(view, &QWidget::customContextMenuRequested, box, [this, view](const QPoint& at) {
            if (onRightClick) {
                const QPoint global = view->viewport()->mapToGlobal(at);
                // A click on empty space reports row -1, with the position in screen coordinates
                // for placing a menu.
                onRightClick(view->indexAt(at).row(), global.x(), global.y());
            }
        });
    }
    QObject::connect(report->selectionModel(), &QItemSelectionModel::selectionChanged, box, [this] {
        // Kept quiet while a batch runs; endUpdate calls the callback when it is over.
        if (onSelectionChanged && m_impl->batch == 0) {
            onSelectionChanged();
        }
    });
    QObject::connect(report->header(), &QHeaderView::sectionClicked, box, [this](int section) {
        if (onColumnClick) {
            onColumnClick(section);
        }
    });
    // Mouse events of a scroll area arrive at its viewport, so the filter sits there and not on
    // the header itself.
    report->header()->viewport()->installEventFilter(new HeaderPressWatch(report->header(), m_impl->headerPressed));
    QObject::connect(report->header(), &QHeaderView::sectionResized, box, [this](int section, int, int) {
        // The last test covers the placeholder column, which can be resized while columns is still
        // empty.
        if (m_impl->headerPressed && m_impl->sizingColumns == 0 && section < columnCount()) {
            m_impl->columns[static_cast<std::size_t>(section)].userSized = true;
        }
    });
    m_impl->fitTimer = new QTimer(box);
    m_impl->fitTimer->setSingleShot(true);
    // With an interval of 0 it fires when control returns to the event loop, after the code that
    // is changing rows has finished.
    m_impl->fitTimer->setInterval(0);
    QObject::connect(m_impl->fitTimer, &QTimer::timeout, box, [this] { m_impl->fitColumns(); });
    // The box is painted before the views inside it, so a fit made at that point still shows in
    // the same drawing.
    box->installEventFilter(new FitBeforePaint(box, *m_impl));
    // Stands last because in report mode it starts the fit timer, which must exist by then.
    setViewMode(mode);
}

ListView::~ListView() {
    // The views, the model and the timer read m_impl: they go first.
    delete m_impl->fitTimer;
    delete m_impl->icons;
    delete m_impl->report;
    delete m_impl->model;
}

void ListView::setViewMode(ListViewMode mode) {
    m_impl->mode = mode;
    m_impl->report->setVisible(mode == ListViewMode::Report);
    m_impl->icons->setVisible(mode == ListViewMode::Icon);
    // Fits are skipped in icon mode, so changes made meanwhile are caught up on by marking
    // everything.
    if (mode == ListViewMode::Report) {
        m_impl->everyRowChanged();
    }
}
ListViewMode ListView::viewMode() const { return m_impl->mode; }

// ---- columns ----

int ListView::InsertColumn(int column, std::string_view heading, int width, ColumnAlign align) {
    auto& columns = m_impl->columns;
    // A place outside the range is moved to the nearest end; the return value tells the caller
    // where the column really went.
    column = std::clamp(column, 0, static_cast<int>(columns.size()));
    // The model always shows one column; the first real one replaces it.
    const bool first = columns.empty();
    if (!first) {
        m_impl->model->beginInsertColumns({}, column, column);
    }
    columns.insert(columns.begin() + column, Column{std::string(heading), align});
    for (Row& row : m_impl->rows) {
        // Moves the stored texts along with their columns. Shorter rows need nothing, and with the
        // first column a text set earlier stays at index 0 and becomes that column's text.
        if (!first && static_cast<int>(row.texts.size()) > column) {
            row.texts.insert(row.texts.begin() + column, std::string());
        }
    }
    if (!first) {
        m_impl->model->endInsertColumns();
    }
    m_impl->model->headerChanged();
    // The heading is shown whole at once; the texts already in the rows when the timer fits.
    Column& made = columns[static_cast<std::size_t>(column)];
    made.need = m_impl->report->header()->sectionSizeHint(column);
    m_impl->sizeColumn(column, m_impl->fittedWidth(made, width));
    m_impl->everyRowChanged();
    return column;
}

bool ListView::DeleteColumn(int column) {
    auto& columns = m_impl->columns;
    if (column < 0 || column >= static_cast<int>(columns.size())) {
        return false;
    }
    // Even without columns the model reports one, so taking out the last changes no count and must
    // not be announced as a removal.
    const bool last = columns.size() == 1;
    if (!last) {
        m_impl->model->beginRemoveColumns({}, column, column);
    }
    columns.erase(columns.begin() + column);
    // The texts of the column go too, or those to its right would show one column off.
    for (Row& row : m_impl->rows) {
        if (column < static_cast<int>(row.texts.size())) {
            row.texts.erase(row.texts.begin() + column);
        }
    }
    if (!last) {
        m_impl->model->endRemoveColumns();
    }
    m_impl->model->headerChanged();
    return true;
}

int ListView::columnCount() const { return static_cast<int>(m_impl->columns.size()); }
std::string ListView::columnHeading(int column) const {
    return column >= 0 && column < columnCount() ? m_impl->columns[static_cast<std::size_t>(column)].heading : std::string();
}
void ListView::setColumnWidth(int column, int width, ColumnWidthSource source) {
    if (column < 0 || column >= columnCount()) {
        return;
    }
    Column& c = m_impl->columns[static_cast<std::size_t>(column)];
    // Fits once to the contents as the view measures them. The counter keeps this from counting as
    // the person's sizing, and the width becomes part of the need, so later fits do not fall below
    // it.
    if (width == LVSCW_AUTOSIZE) {
        ++m_impl->sizingColumns;
        m_impl->report->resizeColumnToContents(column);
        --m_impl->sizingColumns;
        c.need = std::max(c.need, columnWidth(column));
        return;
    }
    if (source == ColumnWidthSource::User) {
        c.userSized = true;
    }
    // Runs after the user mark is set, so a width from the person is taken exactly while the
    // program's may be widened.
    m_impl->sizeColumn(column, m_impl->fittedWidth(c, width));
    // Catches up on the fit missed while the column was hidden.
    if (c.needsFullFit && !c.userSized && width > 0) {
        m_impl->fitTimer->start();
    }
}
int ListView::columnWidth(int column) const { return m_impl->report->columnWidth(column); }
bool ListView::columnSizedByUser(int column) const {
    return column >= 0 && column < columnCount() && m_impl->columns[static_cast<std::size_t>(column)].userSized;
}

// Lists the columns from left to right as shown: {2, 0, 1} means that column 2 stands first.
std::vector<int> ListView::columnOrder() const {
    std::vector<int> order;
    QHeaderView* header = m_impl->report->header();
    for (int visual = 0; visual < columnCount(); ++visual) {
        order.push_back(header->logicalIndex(visual));
    }
    return order;
}

// Places the columns from left to right, so a move does not disturb those already placed. From 0,
// 1, 2 to the order {2, 0, 1} the first step moves column 2 to the front, and the others are then
// in place.
void ListView::setColumnOrder(const std::vector<int>& order) {
    QHeaderView* header = m_impl->report->header();
    for (int visual = 0; visual < static_cast<int>(order.size()) && visual < columnCount(); ++visual) {
        const int from = header->visualIndex(order[static_cast<std::size_t>(visual)]);
        // A number that is no column has no place in the header and is passed over.
        if (from >= 0) {
            header->moveSection(from, visual);
        }
    }
}

void ListView::setHeaderDragDrop(bool allowed) { m_impl->report->header()->setSectionsMovable(allowed); }

// ---- rows ----

int ListView::InsertItem(int row, std::string_view text, int image) {
    if (m_impl->virtualMode) {
        return -1;
    }
    auto& rows = m_impl->rows;
    row = std::clamp(row, 0, static_cast<int>(rows.size()));
    Row made;
    made.texts.emplace_back(text);
    made.image = image;
    // Serials are handed out once and not reused, so a deleted row can't be mistaken for a later
    // one.
    made.serial = m_impl->nextSerial++;
    if (m_impl->batch == 0) {
        m_impl->model->beginInsertRows({}, row, row);
    }
    rows.insert(rows.begin() + row, std::move(made));
    if (m_impl->batch == 0) {
        m_impl->model->endInsertRows();
    }
    // Comes after the insertion because it reads the new row's serial by its number.
    m_impl->rowChanged(row);
    return row;
}

// Adds all items under a single notice and marks the columns once, which is much cheaper for long
// lists than InsertItem for each.
void ListView::AppendItems(std::vector<ListItem> items) {
    if (m_impl->virtualMode || items.empty()) {
        return;
    }
    auto& rows = m_impl->rows;
    const int first = static_cast<int>(rows.size());
    if (m_impl->batch == 0) {
        // The last row is counted in: three items added to ten rows are announced as 10 to 12.
        m_impl->model->beginInsertRows({}, first, first + static_cast<int>(items.size()) - 1);
    }
    rows.reserve(rows.size() + items.size());
    for (ListItem& item : items) {
        Row made;
        made.texts = std::move(item.texts);
        // Gives the row at least one text, as InsertItem does.
        if (made.texts.empty()) {
            made.texts.emplace_back();
        }
        made.image = item.image;
        made.data = item.data;
        made.checked = item.checked;
        made.serial = m_impl->nextSerial++;
        rows.push_back(std::move(made));
    }
    if (m_impl->batch == 0) {
        m_impl->model->endInsertRows();
    }
    m_impl->everyRowChanged();
}

bool ListView::SetItemText(int row, int column, std::string_view text) {
    // Column 0 is accepted even before any column exists, since the model shows it then.
    if (!m_impl->stored(row) || column < 0 || column >= std::max(columnCount(), 1)) {
        return false;
    }
    auto& texts = m_impl->rows[static_cast<std::size_t>(row)].texts;
    if (static_cast<int>(texts.size()) <= column) {
        texts.resize(static_cast<std::size_t>(column) + 1);
    }
    texts[static_cast<std::size_t>(column)] = std::string(text);
    // Two different calls: the model's redraws the row, Impl's marks it for the column fitting.
    m_impl->model->rowChanged(row);
    m_impl->rowChanged(row);
    return true;
}

std::string ListView::GetItemText(int row, int column) const { return m_impl->valid(row) ? m_impl->text(row, column) : std::string(); }

bool ListView::DeleteItem(int row) {
    if (!m_impl->stored(row)) {
        return false;
    }
    if (m_impl->batch == 0) {
        m_impl->model->beginRemoveRows({}, row, row);
    }
    // No fit is asked for, because columns do not shrink when a text goes.
    m_impl->rows.erase(m_impl->rows.begin() + row);
    if (m_impl->batch == 0) {
        m_impl->model->endRemoveRows();
    }
    return true;
}

void ListView::DeleteAllItems() {
    if (m_impl->batch == 0) {
        m_impl->model->beginResetModel();
    }
    m_impl->rows.clear();
    // Otherwise endUpdate would look for rows that are gone.
    m_impl->batchSelection.clear();
    if (m_impl->virtualMode) {
        // The list stays virtual, just with no rows.
        m_impl->virtualCount = 0;
    }
    if (m_impl->batch == 0) {
        m_impl->model->endResetModel();
    }
}

int ListView::GetItemCount() const { return m_impl->count(); }

bool ListView::SetItemData(int row, std::intptr_t data) {
    if (!m_impl->stored(row)) {
        return false;
    }
    m_impl->rows[static_cast<std::size_t>(row)].data = data;
    return true;
}
// A row that is not stored gives 0, the same as a row whose data is 0.
std::intptr_t ListView::GetItemData(int row) const { return m_impl->stored(row) ? m_impl->rows[static_cast<std::size_t>(row)].data : 0; }

// The search begins after start: -1 looks through the whole list, and passing the last hit finds
// the next one.
int ListView::FindItemByData(std::intptr_t data, int start) const {
    for (int row = std::max(start + 1, 0); row < static_cast<int>(m_impl->rows.size()); ++row) {
        if (m_impl->rows[static_cast<std::size_t>(row)].data == data) {
            return row;
        }
    }
    return -1;
}

bool ListView::SetItemImage(int row, int image) {
    if (!m_impl->stored(row)) {
        return false;
    }
    m_impl->rows[static_cast<std::size_t>(row)].image = image;
    m_impl->model->rowChanged(row);
    // An image widens the first column's cells, so a change of it can call for a fit as well.
    m_impl->rowChanged(row);
    return true;
}
int ListView::GetItemImage(int row) const { return m_impl->stored(row) ? m_impl->rows[static_cast<std::size_t>(row)].image : -1; }
bool ListView::SetItemStateImage(int row, int image) {
    if (!m_impl->stored(row)) {
        return false;
    }
    m_impl->rows[static_cast<std::size_t>(row)].stateImage = image;
    m_impl->model->rowChanged(row);
    m_impl->rowChanged(row);
    return true;
}
int ListView::GetItemStateImage(int row) const {
    return m_impl->stored(row) ? m_impl->rows[static_cast<std::size_t>(row)].stateImage : -1;
}

void ListView::beginUpdate() {
    if (m_impl->batch++ == 0) {
        // Taken before the reset, which clears the views' selection. Inner calls of nested batches
        // only raise the count.
        m_impl->batchSelection = m_impl->selectedSerials();
        m_impl->model->beginResetModel();
    }
}

void ListView::endUpdate() {
    // An endUpdate without its beginUpdate is ignored, so the count can't go below zero.
    if (m_impl->batch == 0) {
        return;
    }
    if (--m_impl->batch == 0) {
        m_impl->model->endResetModel();
        // Selecting needs indexes of the finished model, so the reset has to end first.
        m_impl->reselect(m_impl->batchSelection);
        m_impl->batchSelection.clear();
        m_impl->everyRowChanged();
        if (onSelectionChanged) {
            // Called even if the same rows are selected again, because their numbers may have
            // changed.
            onSelectionChanged();
        }
    }
}

// Sorts by the data values alone: compare gets those of two rows and returns a negative number if
// the first belongs in front. Selection and focus are carried over by serial.
void ListView::SortItems(const std::function<int(std::intptr_t, std::intptr_t)>& compare) {
    if (m_impl->virtualMode || !compare) {
        return;
    }
    const auto selected = m_impl->selectedSerials();
    const int focused = focusedRow();
    const std::uint64_t focusedSerial = m_impl->stored(focused) ? m_impl->rows[static_cast<std::size_t>(focused)].serial : 0;
    // An order is worked out first while the rows stay where they are: a compare callback may
    // look rows up by their data and read their texts while it runs.
    auto& rows = m_impl->rows;
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Rows that compare equal keep their order, so sorting by one column and then another leaves
    // the first as the order among equals.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return compare(rows[a].data, rows[b].data) < 0; });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    // The rows are moved only after the last compare call. An order of {2, 0, 1} puts the old row
    // 2 first.
    for (std::size_t i : order) {
        sorted.push_back(std::move(rows[i]));
    }
    m_impl->model->beginResetModel();
    rows = std::move(sorted);
    m_impl->model->endResetModel();
    m_impl->reselect(selected);
    for (int row = 0; focusedSerial != 0 && row < static_cast<int>(m_impl->rows.size()); ++row) {
        if (m_impl->rows[static_cast<std::size_t>(row)].serial == focusedSerial) {
            // NoUpdate moves the focus without touching the selection just restored.
            m_impl->selection()->setCurrentIndex(m_impl->model->index(row, 0), QItemSelectionModel::NoUpdate);
        }
    }
}

// Switches the list to virtual mode, or changes its count there, and drops stored rows. A negative
// count becomes 0.
void ListView::setVirtualItemCount(int count) {
    m_impl->model->beginResetModel();
    m_impl->virtualMode = true;
    m_impl->rows.clear();
    m_impl->virtualCount = std::max(count, 0);
    m_impl->model->endResetModel();
    m_impl->everyRowChanged();
}
bool ListView::isVirtual() const { return m_impl->virtualMode; }

void ListView::setSmallImageList(const ImageList* images) {
    m_impl->smallImages = images;
    // The cached pictures are found by index, and the same index may now mean another image.
    m_impl->decorations.clear();
    if (images) {
        m_impl->report->setIconSize(QSize(images->width(), images->height()));
    }
    m_impl->everyRowChanged();
}
void ListView::setStateImageList(const ImageList* images) {
    m_impl->stateImages = images;
    m_impl->decorations.clear();
    m_impl->everyRowChanged();
}

void ListView::setCheckBoxes(bool shown) {
    m_impl->checkBoxes = shown;
    m_impl->report->viewport()->update();
    m_impl->everyRowChanged();
}

bool ListView::SetCheck(int row, bool checked) {
    if (!m_impl->stored(row)) {
        return false;
    }
    bool& value = m_impl->rows[static_cast<std::size_t>(row)].checked;
    const bool changed = value != checked;
    value = checked;
    m_impl->model->rowChanged(row);
    // The callback runs for the program's own calls too, but just when the mark really changed and
    // after it was stored.
    if (changed && onCheckChanged) {
        onCheckChanged(row, checked);
    }
    return true;
}
bool ListView::GetCheck(int row) const { return m_impl->stored(row) && m_impl->rows[static_cast<std::size_t>(row)].checked; }

// ---- selection ----

void ListView::setSelectionMode(SelectionMode mode) {
    const auto qtMode = mode == SelectionMode::Multiple ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    // The mode belongs to each view, unlike the selection, so both have to be set to agree.
    m_impl->report->setSelectionMode(qtMode);
    m_impl->icons->setSelectionMode(qtMode);
}

void ListView::setFullRowSelect(bool fullRow) { m_impl->report->setAllColumnsShowFocus(fullRow); }

void ListView::SetSelected(int row, bool selected) {
    if (!m_impl->valid(row)) {
        return;
    }
    QItemSelectionModel::SelectionFlags flags = selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect;
    // The selection model itself knows no single mode; clearing first keeps a second row from
    // being added.
    if (selected && m_impl->report->selectionMode() == QAbstractItemView::SingleSelection) {
        flags = QItemSelectionModel::ClearAndSelect;
    }
    // Rows widens the single index to the full row, which selectedRows() needs to report it.
    m_impl->selection()->select(m_impl->model->index(row, 0), flags | QItemSelectionModel::Rows);
    if (selected) {
        m_impl->selection()->setCurrentIndex(m_impl->model->index(row, 0), QItemSelectionModel::NoUpdate);
    }
}

// Adds the rows to the selection without clearing it, in one step, so the change is signalled
// once. Invalid rows are skipped and the focus stays.
void ListView::SetSelectedRows(const std::vector<int>& rows) {
    QItemSelection chosen;
    const int lastColumn = std::max(m_impl->model->columnCount({}) - 1, 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!m_impl->valid(rows[i])) {
            continue;
        }
        // Neighbouring rows make one range.
        std::size_t j = i;
        // The rows 3, 4, 5, 9 become the ranges 3 to 5 and 9 to 9; rows given out of order still
        // work but make more ranges.
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1 && m_impl->valid(rows[j + 1])) {
            ++j;
        }
        chosen.select(m_impl->model->index(rows[i], 0), m_impl->model->index(rows[j], lastColumn));
        i = j;
    }
    if (!chosen.isEmpty()) {
        m_impl->selection()->select(chosen, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

bool ListView::IsSelected(int row) const { return m_impl->valid(row) && m_impl->selection()->isRowSelected(row, {}); }

std::vector<int> ListView::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_impl->selection()->selectedRows()) {
        rows.push_back(index.row());
    }
    // The selection model lists rows in the order of its ranges; GetNextSelected relies on
    // ascending ones.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int ListView::GetSelectedCount() const { return static_cast<int>(m_impl->selection()->selectedRows().size()); }

// Start with -1 and pass in each result: with rows 2 and 5 selected it gives 2, 5 and then -1. The
// list is gathered anew on each call, so changes in between are seen.
int ListView::GetNextSelected(int row) const {
    for (int r : selectedRows()) {
        if (r > row) {
            return r;
        }
    }
    return -1;
}

void ListView::selectAll() {
    if (m_impl->report->selectionMode() != QAbstractItemView::SingleSelection) {
        m_impl->report->selectAll();
    }
}
void ListView::clearSelection() { m_impl->selection()->clearSelection(); }
// The focused row need not be selected; -1 means that there is none.
int ListView::focusedRow() const {
    const QModelIndex current = m_impl->selection()->currentIndex();
    return current.isValid() ? current.row() : -1;
}
void ListView::setFocusedRow(int row) {
    if (m_impl->valid(row)) {
        m_impl->selection()->setCurrentIndex(m_impl->model->index(row, 0), QItemSelectionModel::NoUpdate);
    }
}
void ListView::EnsureVisible(int row) {
    if (m_impl->valid(row)) {
        m_impl->view()->scrollTo(m_impl->model->index(row, 0));
    }
}

int ListView::HitTest(int x, int y) const {
    QAbstractItemView* view = m_impl->view();
    // The point is relative to the whole control, while the view looks up items relative to its
    // viewport, which in a report begins below the header.
    const QPoint at = view->viewport()->mapFrom(widget(), QPoint(x, y));
    const QModelIndex index = view->indexAt(at);
    return index.isValid() ? index.row() : -1;
}

gfx::Rect ListView::GetItemRect(int row) const {
    if (!m_impl->valid(row)) {
        return {};
    }
    QAbstractItemView* view = m_impl->view();
    QRect r = view->visualRect(m_impl->model->index(row, 0));
    // The index covers just the first column, so a report's row is stretched towards the
    // viewport's right edge.
    if (m_impl->mode == ListViewMode::Report) {
        r.setRight(view->viewport()->width());
    }
    const QPoint origin = view->viewport()->mapTo(widget(), r.topLeft());
    return {origin.x(), origin.y(), origin.x() + r.width(), origin.y() + r.height()};
}

void ListView::setCellSize(int width, int height) {
    m_impl->cellSize = QSize(std::max(width, 1), std::max(height, 1));
    // The grid leaves 4 pixels between cells: a 96x96 cell stands in a 100x100 place.
    m_impl->icons->setGridSize(m_impl->cellSize + QSize(4, 4));
    m_impl->icons->setIconSize(m_impl->cellSize);
}

} // namespace platform::ui
