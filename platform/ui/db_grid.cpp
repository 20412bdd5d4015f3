/*
 * Shows the rows of a DataControl's recordset in a Qt table and writes edits, additions and
 * deletions back to it. GridView handles keys and double-clicks, GridModel answers the view's
 * questions, GridDelegate runs the cell editor, and all of them work on the state in DBGrid::Impl.
 * Reading goes from the model through display and value to readRow, which caches rows by their
 * position in the recordset. Typed text goes through parse and setPending into one pending row,
 * and commit writes that row when the user leaves it or the data closes. The recordset has a
 * single current record shared with the program, so code that moves it for its own reading puts it
 * back.
 */
#include "platform/ui/db_grid.h"

#include "platform/core/text.h"
#include "platform/dates/dates.h"
#include "platform/ui/db_grid_impl.h"
#include "platform/ui/internal.h"
#include "platform/ui/message_box.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;
using platform::data::FieldKind;
using platform::data::OleDate;
using platform::data::Recordset;
using platform::data::Variant;
using platform::data::VariantType;

namespace {

// The view: Delete removes the selected rows, a double-click anywhere raises DblClick.
class GridView final : public QTableView {
public:
    // Set by the DBGrid constructor and cleared first in its destructor, so the event handlers
    // test it before use.
    DBGrid::Impl* grid = nullptr;

    // state() is protected in QAbstractItemView, so gridEditing has to ask through this method.
    bool editing() const { return state() == QAbstractItemView::EditingState; }

    // An open editor hands its text to the row (a refused value is not taken) and closes.
    void finishEditing() {
        if (state() != QAbstractItemView::EditingState) {
            return;
        }
        // The open editor is found as the widget on the current index. commitData passes through
        // GridDelegate::setModelData, so the text is parsed and becomes a pending edit before the
        // editor goes away.
        if (QWidget* editor = indexWidget(currentIndex())) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Delete && state() != QAbstractItemView::EditingState && grid &&
            grid->allowDelete) {
            std::vector<long> rows;
            // With whole rows selected there is one index per column, so a row number is pushed
            // several times. deleteRows sorts the list and removes the duplicates.
            for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
                rows.push_back(index.row());
            }
            // With nothing selected, Delete acts on the row of the current cell.
            if (rows.empty() && currentIndex().isValid()) {
                rows.push_back(currentIndex().row());
            }
            grid->deleteRows(std::move(rows));
            return;
        }
        if (event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState && grid &&
            grid->pendingRow >= 0) {
            // Escape outside the editor drops the row's unwritten edits.
            const long row = grid->pendingRow;
            // The pending state must be gone before rowChanged, because the repaint asks value(),
            // which prefers pending values over the stored ones.
            grid->pendingRow = -1;
            grid->pending.clear();
            grid->model->rowChanged(row);
            return;
        }
        QTableView::keyPressEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTableView::mouseDoubleClickEvent(event);
        if (grid && grid->grid.onDblClick) {
            grid->grid.onDblClick();
        }
    }
};

std::string numberText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// Accepts the text when all of it is one finite number: "12abc" and "1,5" fail because from_chars
// stops before the end. The parser takes no leading plus sign, so that is removed first. It does
// accept "inf" and "nan", which the isfinite test turns away.
bool parseNumber(std::string_view text, double& out) {
    text = trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// The first line of a text, cut to the characters a cell shows.
std::string firstLine(const std::string& text) {
    QString line = toQ(text);
    const qsizetype end = line.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (end >= 0) {
        line.truncate(end);
    }
    if (line.size() > GRID_MEMO_CHARS) {
        line.truncate(GRID_MEMO_CHARS);
    }
    return fromQ(line);
}

} // namespace

// The casts here and in gridEditing are unchecked, so the widget passed must be a GridView. The
// result is null once the grid's destructor has begun to detach the view.
DBGrid::Impl* gridImplOf(QWidget* view) { return static_cast<GridView*>(view)->grid; }
bool gridEditing(QWidget* view) { return static_cast<GridView*>(view)->editing(); }

// ---- Impl ----

Recordset* DBGrid::Impl::rows() const {
    DataControl* data = grid.dataSource();
    return data && data->Recordset().isOpen() ? &data->Recordset() : nullptr;
}

bool DBGrid::Impl::updatable() const {
    DataControl* data = grid.dataSource();
    return data && data->Updatable();
}

// The new-row line appears once every row is loaded. Shown earlier, it would sit in the middle of
// the data, at an index that belongs to a real row.
bool DBGrid::Impl::addLineShown() const { return allowAddNew && updatable() && loaded >= total; }

// Rebuilds columns and counts from the recordset and drops the cache and any pending edit. Callers
// wrap it in the model's reset, since rows and columns change together. Without open data the
// design columns remain, so the headings still show.
void DBGrid::Impl::bind() {
    columns.clear();
    cache.clear();
    pendingRow = -1;
    pending.clear();
    total = loaded = 0;
    Recordset* rs = rows();
    if (!rs) {
        columns = designColumns;
        return;
    }
    auto describe = [&](BoundColumn& c, int position) {
        c.position = position;
        c.kind = rs->fieldKind(position);
        c.updatable = c.kind.has_value();
    };
    // With no columns designed, each field of the recordset becomes a column headed by its own
    // name.
    if (designColumns.empty()) {
        for (int i = 0; i < rs->fieldCount(); ++i) {
            BoundColumn c;
            c.field = c.caption = rs->fieldName(i).valueOr(std::string());
            describe(c, i);
            columns.push_back(c);
        }
    } else {
        for (BoundColumn c : designColumns) {
            // A design column whose field is not found keeps position -1, and readRow leaves its
            // value empty. Names are compared without regard to case, and the first match wins.
            c.position = -1;
            for (int i = 0; i < rs->fieldCount(); ++i) {
                if (equalsIgnoreCase(rs->fieldName(i).valueOr(std::string()), c.field)) {
                    describe(c, i);
                    break;
                }
            }
            columns.push_back(c);
        }
    }
    total = rs->recordCount().valueOr(0);
    // Only the first batch is announced to the view; fetchMore raises loaded in steps up to total.
    loaded = std::min(total, GRID_FETCH_ROWS);
}

// Returns a pointer into the cache, valid until that entry is erased or the cache is cleared, so
// value() copies what it needs at once. Null means the row is out of range or cannot be read just
// now; that outcome is not cached, so a later paint tries again.
const std::vector<Variant>* DBGrid::Impl::readRow(long row) {
    if (row < 0 || row >= total) {
        return nullptr;
    }
    // The cache is asked before the write check, so rows already read keep showing while another
    // row is being written.
    if (auto it = cache.find(row); it != cache.end()) {
        return &it->second;
    }
    Recordset* rs = rows();
    if (!rs || inBeforeUpdate || committing || rs->editMode() != platform::data::EditMode::None) {
        return nullptr; // the rows are in the middle of a write: nothing may move them
    }
    // The data control's current row is the program's; it is put back after the read.
    const auto mark = rs->bookmark();
    // Past the last record there may be no bookmark to return to, so this position is remembered
    // separately.
    const bool atEnd = rs->eof() && !rs->bof();
    // Columns without a field, and fields that fail to read, keep an empty Variant.
    std::vector<Variant> values(columns.size());
    if (moveTo(row)) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].position >= 0) {
                values[c] = rs->field(columns[c].position).valueOr(Variant());
            }
        }
    }
    // Without a bookmark, a position past the end is rebuilt by going to the last record and one
    // step further. Failing that, the first record becomes current.
    if (mark) {
        (void)rs->setBookmark(*mark);
    } else if (atEnd && rs->moveLast()) {
        (void)rs->moveNext();
    } else {
        (void)rs->moveFirst();
    }
    ++rowsRead;
    // The whole cache is dropped when it reaches its limit, before the new row goes in, so the row
    // returned is never the one thrown away.
    if (cache.size() >= GRID_CACHE_ROWS) {
        cache.clear();
    }
    return &cache.emplace(row, std::move(values)).first->second;
}

// Makes the given row the recordset's current record by going to the first and stepping forward,
// so a grid row number is an offset from the first record. It does not restore the old position;
// readRow and dataRepositioned do that themselves.
bool DBGrid::Impl::moveTo(long row) {
    Recordset* rs = rows();
    if (!rs || row < 0 || row >= total) {
        return false;
    }
    if (!rs->moveFirst()) {
        return false;
    }
    return row == 0 || rs->move(row).ok();
}

// Lays the pending edits over the stored row. If row 4 has a pending value in column 2, column 2
// comes from pending and the other columns from readRow. A new row has no stored record behind it,
// so its untouched cells are empty.
Variant DBGrid::Impl::value(long row, int column) {
    if (column < 0 || column >= static_cast<int>(columns.size())) {
        return Variant();
    }
    if (row == pendingRow) {
        if (auto it = pending.find(column); it != pending.end()) {
            return it->second;
        }
        if (pendingNew) {
            return Variant();
        }
    }
    const auto* values = readRow(row);
    return values ? (*values)[static_cast<std::size_t>(column)] : Variant();
}

// Rows at or beyond total are the new-row line and depend on allowAddNew; existing rows depend on
// allowUpdate. Binary fields have no text form here and counter fields are not typed in, so both
// are refused.
bool DBGrid::Impl::editable(long row, int column) const {
    if (column < 0 || column >= static_cast<int>(columns.size()) || !updatable()) {
        return false;
    }
    const BoundColumn& c = columns[static_cast<std::size_t>(column)];
    if (!c.updatable || c.kind == FieldKind::Binary || c.kind == FieldKind::Counter) {
        return false;
    }
    return row >= total ? allowAddNew : allowUpdate;
}

// The column must be a valid index, because columns is indexed without a check. Null and binary
// values give empty text before onFormatText gets its chance to replace it.
std::string DBGrid::Impl::display(long row, int column) {
    const Variant v = value(row, column);
    const BoundColumn& c = columns[static_cast<std::size_t>(column)];
    std::string text = [&]() -> std::string {
        switch (v.type()) {
        case VariantType::Null:
        case VariantType::Binary:
            return {};
        case VariantType::Date:
            return dates::formatGeneralDate(v.toDate());
        case VariantType::Boolean:
            return v.toBool() ? "True" : "False";
        case VariantType::Double:
            return numberText(v.toDouble());
        case VariantType::Text:
            return c.kind == FieldKind::Memo ? firstLine(v.toText()) : v.toText();
        default:
            return v.toText();
        }
    }();
    if (grid.onFormatText) {
        // Set just for the length of the handler, so that FormattedRowValue knows which row is
        // being formatted. It returns to -1 afterwards.
        formatting = row;
        grid.onFormatText(column, v, text);
        formatting = -1;
        // The handler may have returned several lines, so a memo is cut again.
        if (c.kind == FieldKind::Memo) {
            text = firstLine(text);
        }
    }
    return text;
}

// Text starts the editor in full: a memo opens with all its lines, not the cut one that display
// shows, and without changes made by onFormatText. Other types start from the displayed text,
// including what the handler made of it.
std::string DBGrid::Impl::editText(long row, int column) {
    const Variant v = value(row, column);
    if (v.type() == VariantType::Text) {
        return v.toText();
    }
    return display(row, column);
}

// Turns typed text into a value for the column's kind; nullopt means it does not fit. An empty
// Variant inside the optional is a success that clears the cell, so test the optional and not the
// value.
std::optional<Variant> DBGrid::Impl::parse(int column, const std::string& input) const {
    const BoundColumn& c = columns[static_cast<std::size_t>(column)];
    const std::string_view text = trim(input);
    if (text.empty() && c.kind != FieldKind::Boolean) {
        return Variant(); // an emptied cell holds no value
    }
    double number = 0;
    // A column without a known kind is treated as text. Text is stored as typed, with its outer
    // spaces, though input made of spaces alone has already counted as empty.
    switch (c.kind.value_or(FieldKind::Text)) {
    case FieldKind::Text:
    case FieldKind::Memo:
        return Variant(input);
    case FieldKind::Integer:
    case FieldKind::Long:
    case FieldKind::Counter:
        // The test is for a whole value, not for the way it is written: "12.0" and "1e3" pass,
        // "12.5" does not. The value is handed over as a double.
        if (!parseNumber(text, number) || number != std::floor(number)) {
            return std::nullopt;
        }
        return Variant(number);
    case FieldKind::Double:
        if (!parseNumber(text, number)) {
            return std::nullopt;
        }
        return Variant(number);
    case FieldKind::Boolean: {
        const std::string word = toUpperAscii(text);
        if (word == "TRUE" || word == "YES" || word == "-1" || word == "1") {
            return Variant(true);
        }
        // An empty boolean cell means False, which is why the empty-text shortcut above leaves
        // this kind out.
        if (word.empty() || word == "FALSE" || word == "NO" || word == "0") {
            return Variant(false);
        }
        return std::nullopt;
    }
    case FieldKind::Date: {
        auto date = dates::CDate(text);
        if (!date) {
            return std::nullopt;
        }
        return Variant(*date);
    }
    case FieldKind::Binary:
        return std::nullopt;
    }
    return std::nullopt;
}

void DBGrid::Impl::refused(int column) {
    const BoundColumn& c = columns[static_cast<std::size_t>(column)];
    MsgBox("The value you entered isn't valid for the field '" + c.field + "'.", vbExclamation);
}

// Records an edit without touching the recordset. A single row can be pending, so an edit on
// another row first writes the old one, and if that is refused the new edit is refused too.
bool DBGrid::Impl::setPending(long row, int column, const Variant& v) {
    if (!editable(row, column)) {
        return false;
    }
    if (pendingRow >= 0 && pendingRow != row && !commit()) {
        return false;
    }
    if (pendingRow != row) {
        pendingRow = row;
        // Worked out after the commit above, which may have raised total by adding a row.
        pendingNew = row >= total;
        pending.clear();
    }
    pending[column] = v;
    if (model) {
        model->rowChanged(row);
    }
    return true;
}

// Writes the pending row and returns true when nothing is left pending. A call made while a write
// is running returns false at once, so handlers cannot start a second write. On failure or cancel
// the pending values stay, and the user can correct them or press Escape.
bool DBGrid::Impl::commit() {
    if (pendingRow < 0 || committing) {
        return pendingRow < 0;
    }
    Recordset* rs = rows();
    if (!rs) {
        // With the rows gone there is nowhere to write, so the edits are dropped and the call
        // counts as done.
        pendingRow = -1;
        pending.clear();
        return true;
    }
    committing = true;
    // Undoes the started write and returns false, so each error path can return its result
    // directly. The flags are cleared before the message appears, so a paint behind it can read
    // rows again.
    auto fail = [&](const platform::Error& error) {
        (void)rs->cancelUpdate();
        committing = false;
        inBeforeUpdate = false;
        MsgBox(error.message, vbExclamation);
        return false;
    };
    if (pendingNew) {
        if (auto s = rs->addNew(); !s) {
            return fail(s.error());
        }
    } else {
        committing = false;
        const bool moved = moveTo(pendingRow);
        committing = true;
        if (!moved) {
            return fail(platform::makeError(platform::data::jet::NO_CURRENT_RECORD, "No current record."));
        }
        if (auto s = rs->edit(); !s) {
            return fail(s.error());
        }
    }
    // The edit buffer is filled before onBeforeUpdate runs, so the handler sees the new values
    // through Column::Value and can still change them through setValue.
    for (const auto& [column, v] : pending) {
        if (auto s = rs->setField(columns[static_cast<std::size_t>(column)].position, v); !s) {
            return fail(s.error());
        }
    }
    int cancel = 0;
    if (grid.onBeforeUpdate) {
        inBeforeUpdate = true;
        grid.onBeforeUpdate(cancel);
        inBeforeUpdate = false;
    }
    // A cancel by the handler shows no message, unlike a failed write.
    if (cancel != 0) {
        (void)rs->cancelUpdate();
        committing = false;
        return false;
    }
    if (auto s = rs->update(); !s) {
        return fail(s.error());
    }
    // Row and kind are copied because the pending state has to be cleared before the model is
    // told; otherwise the view would still draw old edits.
    const long row = pendingRow;
    const bool added = pendingNew;
    pendingRow = -1;
    pending.clear();
    cache.erase(row);
    // Cleared before the notifications below, because readRow gives nothing for uncached rows
    // while it is set, and this row has just left the cache.
    committing = false;
    if (added) {
        // The new row is the source's last; a fresh new-row line follows it.
        total += 1;
        // The typed line becomes a real row in place, so the inserted one is the line after it.
        // With 3 rows the new-row line is row 3; after adding, row 3 is data and row 4 is inserted
        // as the new line.
        model->beginAdd(loaded + 1, loaded + 1);
        loaded += 1;
        model->endAdd();
    }
    model->rowChanged(row);
    if (auto* view = this->view) {
        view->viewport()->update();
    }
    return true;
}

// Deletes the given rows, asking onBeforeDelete for each. A cancel or an error stops the loop, and
// rows deleted before that stay deleted.
void DBGrid::Impl::deleteRows(std::vector<long> rowsToDelete) {
    if (!updatable() || rowsToDelete.empty()) {
        return;
    }
    std::sort(rowsToDelete.begin(), rowsToDelete.end());
    rowsToDelete.erase(std::unique(rowsToDelete.begin(), rowsToDelete.end()), rowsToDelete.end());
    // An edited row elsewhere is written first; the new-row line only drops what was typed.
    const bool pendingDeleted =
        std::find(rowsToDelete.begin(), rowsToDelete.end(), pendingRow) != rowsToDelete.end();
    if (pendingRow >= 0 && !pendingDeleted && !commit()) {
        return;
    }
    if (pendingDeleted) {
        pendingRow = -1;
        pending.clear();
    }
    Recordset* rs = rows();
    model->reset([&] {
        long deleted = 0;
        // The highest row goes first, so the remaining numbers stay right: deleting 2 and 5 in
        // rising order would move the old row 5 to 4 before its turn.
        for (auto it = rowsToDelete.rbegin(); it != rowsToDelete.rend(); ++it) {
            // The new-row line has no record to delete.
            if (*it >= total) {
                continue;
            }
            if (!moveTo(*it)) {
                break;
            }
            if (grid.onBeforeDelete) {
                int cancel = 0;
                grid.onBeforeDelete(cancel);
                if (cancel != 0) {
                    break;
                }
            }
            if (auto s = rs->deleteRecord(); !s) {
                MsgBox(s.error().message, vbExclamation);
                break;
            }
            ++deleted;
        }
        // Cached rows are keyed by position, and the positions after a deleted row have shifted.
        cache.clear();
        total = rs->recordCount().valueOr(total - deleted);
        // Keeps as many rows loaded as remain: 300 loaded less 2 deleted gives 298, held between
        // one first batch and total. The lower bound is itself limited by total, since clamp needs
        // its bounds in order.
        loaded = std::clamp(loaded - deleted, std::min(total, GRID_FETCH_ROWS), total);
    });
    if (total > 0) {
        // The cell moves to the row that took the place of the lowest one deleted, or to the new
        // last row. Deleting row 9 of 10 leaves 9 rows, so row 8 becomes current. Without a
        // current cell the column is -1, hence the lower limit of 0.
        const long row = std::min(rowsToDelete.front(), total - 1);
        (void)moveTo(row);
        view->setCurrentIndex(model->index(static_cast<int>(row), std::max(0, view->currentIndex().column())));
    }
}

// ---- GridModel ----

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_grid.rowCount());
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_grid.columns.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return toQ(m_grid.display(index.row(), index.column()));
    }
    if (role == Qt::EditRole) {
        return toQ(m_grid.editText(index.row(), index.column()));
    }
    return {};
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= static_cast<int>(m_grid.columns.size())) {
            return {};
        }
        return toQ(m_grid.columns[static_cast<std::size_t>(section)].caption);
    }
    // Row selectors: the new-row line carries "*", the row being edited a pencil.
    if (section == m_grid.pendingRow) {
        return QStringLiteral("✎");
    }
    if (section >= m_grid.total) {
        return QStringLiteral("*");
    }
    return QString();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (m_grid.editable(index.row(), index.column())) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

// Parses the typed text and stores it as a pending edit; the recordset is written later by commit.
// False can mean unreadable text, a read-only cell or a failed write of another row, and
// setModelData tells these apart.
bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) {
        return false;
    }
    const std::string text = fromQ(value.toString());
    // Compared with the same text the editor started from, so passing through a cell does not make
    // its row pending.
    if (text == m_grid.editText(index.row(), index.column())) {
        return true; // unchanged: no pending edit
    }
    auto parsed = m_grid.parse(index.column(), text);
    if (!parsed) {
        return false;
    }
    return m_grid.setPending(index.row(), index.column(), *parsed);
}

bool GridModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && m_grid.loaded < m_grid.total; }

void GridModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) {
        return;
    }
    const long first = m_grid.rowCount();
    const long loaded = std::min(m_grid.total, m_grid.loaded + GRID_FETCH_ROWS);
    // Repeats the test of addLineShown with the new count, because m_grid.loaded may change only
    // between beginInsertRows and endInsertRows. If the last batch brings rows 100 to 149, the
    // new-row line is announced with them as row 150.
    const bool lineAfter = m_grid.allowAddNew && m_grid.updatable() && loaded >= m_grid.total;
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(loaded + (lineAfter ? 1 : 0) - 1));
    m_grid.loaded = loaded;
    endInsertRows();
}

// ---- GridDelegate ----

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    DBGrid& grid = m_grid.grid;
    editor->installEventFilter(new internal::KeyPressFilter(
        editor,
        [&grid](int& keyAscii) {
            // Without a handler the filter gets false. Otherwise the handler may change the key
            // code through the reference.
            if (!grid.onKeyPress) {
                return false;
            }
            grid.onKeyPress(keyAscii);
            return true;
        },
        [editor](const QString& s) { editor->insert(s); }));
    // eventFilter is given the editor but no index, so the cell being edited is remembered here.
    m_editing = index;
    return editor;
}

// Shows the message just when the cell is editable and its text does not parse. If setData failed
// because another row could not be written, commit has dealt with that, and a complaint about this
// value would be misleading.
void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* line = static_cast<QLineEdit*>(editor);
    if (!model->setData(index, line->text(), Qt::EditRole) && m_grid.editable(index.row(), index.column()) &&
        !m_grid.parse(index.column(), fromQ(line->text()))) {
        m_grid.refused(index.column());
    }
}

// Checks the text before Enter or Tab can close the editor. Swallowing the key keeps the editor
// open; leaving it in other ways is checked in setModelData, by which time the typed text is given
// up.
bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool leaves = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab;
        auto* line = qobject_cast<QLineEdit*>(object);
        if (leaves && line && m_editing.isValid() && !m_grid.parse(m_editing.column(), fromQ(line->text()))) {
            m_grid.refused(m_editing.column());
            return true; // the editor stays open with the typed text
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---- DBGrid ----

DBGrid::DBGrid(Form& form) : Control(form, new GridView), m_impl(std::make_unique<Impl>(*this)) {
    auto* view = static_cast<GridView*>(widget());
    // The view is built before the Impl exists, so the two are linked here, ahead of the model
    // that reads through the Impl.
    view->grid = m_impl.get();
    m_impl->view = view;
    m_impl->model = new GridModel(*m_impl);
    m_impl->model->setParent(view);
    view->setModel(m_impl->model);
    view->setItemDelegate(new GridDelegate(*m_impl, view));
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::SelectedClicked);
    // Model rows are positions in the recordset, so the view must keep the source's order. Heading
    // clicks are passed to onHeadClick for the program to act on.
    view->setSortingEnabled(false);
    view->setWordWrap(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setSectionsClickable(true);
    view->horizontalHeader()->setHighlightSections(false);
    QObject::connect(view->horizontalHeader(), &QHeaderView::sectionClicked, view, [this](int section) {
        if (onHeadClick) {
            onHeadClick(section);
        }
    });
    // Has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would be to the wrong object.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, view,
                     [this](const QModelIndex& current, const QModelIndex& previous) {
                         Impl& g = *m_impl;
                         if (g.restoring) {
                             return;
                         }
                         // Leaving an edited row writes it; a refused row stays current.
                         if (g.pendingRow >= 0 && current.row() != g.pendingRow && !g.commit()) {
                             // setCurrentIndex raises currentRowChanged again, and the flag makes
                             // that inner call return at once instead of trying another commit.
                             g.restoring = true;
                             g.view->setCurrentIndex(
                                 g.model->index(static_cast<int>(g.pendingRow), std::max(0, previous.column())));
                             g.restoring = false;
                             return;
                         }
                         // The recordset follows the cursor, so the program finds the selected
                         // record current. The new-row line has no record and leaves it where it
                         // was.
                         if (current.isValid() && current.row() < g.total) {
                             (void)g.moveTo(current.row());
                         }
                     });
}

// The model holds a reference to the Impl, which dies with this object. The view therefore lets go
// of the Impl and the model before the model is deleted.
DBGrid::~DBGrid() {
    auto* view = static_cast<GridView*>(widget());
    view->grid = nullptr;
    view->setModel(nullptr);
    delete m_impl->model;
}

void DBGrid::setDataSource(DataControl& data) { bindTo(&data); }

void DBGrid::addColumn(std::string_view field, std::string_view caption) {
    Impl::BoundColumn c;
    c.field = field;
    // An empty caption falls back to the field name. ReBind then runs for every column added, and
    // it drops a pending edit.
    c.caption = caption.empty() ? std::string(field) : std::string(caption);
    m_impl->designColumns.push_back(c);
    ReBind();
}

bool DBGrid::AllowAddNew() const { return m_impl->allowAddNew; }
bool DBGrid::AllowUpdate() const { return m_impl->allowUpdate; }
bool DBGrid::AllowDelete() const { return m_impl->allowDelete; }
void DBGrid::setAllowAddNew(bool allow) {
    // Needs a model reset because the new-row line changes the row count; the other two
    // permissions leave the count alone.
    m_impl->model->reset([&] { m_impl->allowAddNew = allow; });
}
void DBGrid::setAllowUpdate(bool allow) { m_impl->allowUpdate = allow; }
void DBGrid::setAllowDelete(bool allow) { m_impl->allowDelete = allow; }

namespace {
// The width the grid shows of its rows.
int visibleRowWidth(QTableView* view, long rowCount) {
    if (view->isVisible()) {
        return view->viewport()->width();
    }
    // Not laid out yet: the grid's width less its frame, row selectors and vertical scroll bar.
    int width = view->width() - 2 * view->frameWidth();
    if (!view->verticalHeader()->isHidden()) {
        width -= view->verticalHeader()->sizeHint().width();
    }
    const int header = view->horizontalHeader()->isHidden() ? 0 : view->horizontalHeader()->sizeHint().height();
    const long rowsHeight = rowCount * static_cast<long>(view->verticalHeader()->defaultSectionSize());
    if (view->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && rowsHeight > view->height() - header) {
        width -= view->verticalScrollBar()->sizeHint().width();
    }
    return width;
}
} // namespace

// Reloads columns and rows, discarding pending edits, and then sets the widths in three passes: by
// a sample for the kind, by the values loaded, and by sharing out the room left over.
void DBGrid::ReBind() {
    m_impl->model->reset([&] { m_impl->bind(); });
    // Columns start wide enough for their heading and for a typical value of their kind.
    QTableView* view = m_impl->view;
    const QFontMetrics metrics = view->fontMetrics();
    for (std::size_t i = 0; i < m_impl->columns.size(); ++i) {
        const Impl::BoundColumn& c = m_impl->columns[i];
        QString sample = QStringLiteral("MMMMMMMMMM");
        if (c.kind == FieldKind::Date) {
            // In OLE days this is 31 December 2024, 23:45:36, a wide sample because day, month and
            // hour each take two digits.
            sample = toQ(dates::formatGeneralDate(OleDate{45657.99}));
        } else if (c.kind == FieldKind::Memo) {
            sample = QString(24, QLatin1Char('M'));
        } else if (c.kind == FieldKind::Integer || c.kind == FieldKind::Long || c.kind == FieldKind::Counter ||
                   c.kind == FieldKind::Boolean) {
            sample = QStringLiteral("00000000");
        }
        // A sample of 80 pixels and a caption of 90 give max(80, 106) + 12 = 118.
        const int width = std::max(metrics.horizontalAdvance(sample), metrics.horizontalAdvance(toQ(c.caption)) + 16);
        view->setColumnWidth(static_cast<int>(i), width + 12);
    }
    // With rows to show, each column fits its heading and the values in view (a long text up to a
    // limit, the rest shows when the column is widened).
    if (m_impl->total > 0) {
        constexpr int MAX_FITTED_WIDTH = 360;
        constexpr int FITTED_ROWS = 50; // the rows a person sees first
        const int rows = static_cast<int>(std::min<long>(m_impl->loaded, FITTED_ROWS));
        std::vector<std::pair<int, int>> capped; // column, width its values need
        for (int i = 0; i < static_cast<int>(m_impl->columns.size()); ++i) {
            int content = 0;
            for (int row = 0; row < rows; ++row) {
                // Measures the text a cell really shows, so onFormatText is raised from here too,
                // before the user has scrolled or clicked.
                const QString text = m_impl->model->data(m_impl->model->index(row, i), Qt::DisplayRole).toString();
                content = std::max(content, metrics.horizontalAdvance(text) + 12);
            }
            const int heading = view->horizontalHeader()->sectionSizeHint(i);
            // The heading always fits, even beyond the limit. Values needing 500 under a heading
            // of 80 give a width of 360, and the column is noted as needing 500.
            view->setColumnWidth(i, std::max(std::min(content, MAX_FITTED_WIDTH), heading));
            if (content > view->columnWidth(i)) {
                capped.emplace_back(i, content);
            }
        }
        // The room left at the grid's right goes to the columns cut at the limit, in order.
        int room = visibleRowWidth(view, m_impl->total) - view->horizontalHeader()->length();
        for (const auto& [column, need] : capped) {
            const int extra = std::min(room, need - view->columnWidth(column));
            if (extra <= 0) {
                break;
            }
            view->setColumnWidth(column, view->columnWidth(column) + extra);
            room -= extra;
        }
    }
}


// Makes the cells read their rows again while columns, row counts and pending edits stay. Use
// ReBind when fields or the number of rows have changed.
void DBGrid::Refresh() {
    m_impl->cache.clear();
    m_impl->view->viewport()->update();
    m_impl->view->horizontalHeader()->viewport()->update();
}

int DBGrid::Row() const {
    const QModelIndex current = m_impl->view->currentIndex();
    return current.isValid() ? current.row() : -1;
}

int DBGrid::Col() const {
    const QModelIndex current = m_impl->view->currentIndex();
    return current.isValid() ? current.column() : -1;
}

int DBGrid::ColumnCount() const { return static_cast<int>(m_impl->columns.size()); }

// Matches the caption or the field name without regard to case, and the first column that fits
// wins. An unknown name gives a Column with index -1, which reads as empty and whose setValue
// returns an error.
DBGrid::Column DBGrid::Columns(std::string_view name) {
    const auto& columns = m_impl->columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (equalsIgnoreCase(columns[i].caption, name) || equalsIgnoreCase(columns[i].field, name)) {
            return Column(*this, static_cast<int>(i));
        }
    }
    return Column(*this, -1);
}

DBGrid::Column DBGrid::Columns(int index) { return Column(*this, index); }

// Gives another column's unformatted value for the row being formatted, so it has a result just
// while onFormatText runs.
Variant DBGrid::FormattedRowValue(std::string_view column) {
    const int index = Columns(column).m_index;
    return m_impl->formatting < 0 || index < 0 ? Variant() : m_impl->value(m_impl->formatting, index);
}

std::string DBGrid::Column::DataField() const {
    const auto& columns = m_grid->m_impl->columns;
    return m_index >= 0 && m_index < static_cast<int>(columns.size()) ? columns[static_cast<std::size_t>(m_index)].field
                                                                      : std::string();
}

std::string DBGrid::Column::Caption() const {
    const auto& columns = m_grid->m_impl->columns;
    return m_index >= 0 && m_index < static_cast<int>(columns.size())
               ? columns[static_cast<std::size_t>(m_index)].caption
               : std::string();
}

Variant DBGrid::Column::Value() const {
    Impl& g = *m_grid->m_impl;
    if (m_index < 0 || m_index >= static_cast<int>(g.columns.size())) {
        return Variant();
    }
    // During onBeforeUpdate the new values are in the recordset's edit buffer, along with changes
    // the handler has made there, so they are read from it. At other times the current row is read
    // with its pending edits on top.
    if (g.inBeforeUpdate) {
        Recordset* rs = g.rows();
        return rs ? rs->field(g.columns[static_cast<std::size_t>(m_index)].position).valueOr(Variant()) : Variant();
    }
    const int row = m_grid->Row();
    return row < 0 ? Variant() : g.value(row, m_index);
}

platform::Status DBGrid::Column::setValue(const Variant& value) {
    Impl& g = *m_grid->m_impl;
    if (m_index < 0 || m_index >= static_cast<int>(g.columns.size())) {
        return platform::makeError(platform::data::jet::ITEM_NOT_FOUND, "Item not found in this collection.");
    }
    const Impl::BoundColumn& c = g.columns[static_cast<std::size_t>(m_index)];
    // commit has already copied the pending values by now, so a value added to them would miss
    // this write; it goes straight into the record being written.
    if (g.inBeforeUpdate) {
        Recordset* rs = g.rows();
        return rs ? rs->setField(c.position, value)
                  : platform::Status(platform::makeError(platform::data::jet::OBJECT_CLOSED, "No rows are open."));
    }
    const int row = m_grid->Row();
    // Outside onBeforeUpdate the value waits as a pending edit, as typed text would, and is
    // written when the row is left.
    if (row < 0 || !g.setPending(row, m_index, value)) {
        return platform::makeError(platform::data::jet::NOT_UPDATABLE, "The field '" + c.field + "' cannot be updated.");
    }
    return {};
}

void DBGrid::dataRefreshed() { ReBind(); }

void DBGrid::dataClosing() {
    // Order matters: closing the editor first turns its text into a pending edit, which commit can
    // then write while the recordset is open. The result is ignored because closing goes on either
    // way.
    static_cast<GridView*>(widget())->finishEditing();
    (void)m_impl->commit();
}

// Moves the grid's cell to the record the program has made current, by comparing bookmarks row by
// row. The search covers the loaded rows; if the record lies beyond them, the cell stays where it
// is.
void DBGrid::dataRepositioned() {
    Impl& g = *m_impl;
    Recordset* rs = g.rows();
    // The made-up error gives both branches the same Result type, so a missing recordset and a
    // missing bookmark leave by the same return.
    auto mark = rs ? rs->bookmark() : platform::Result<platform::data::Bookmark>(platform::makeError(0, ""));
    if (!mark) {
        return;
    }
    // Find the row of the data control's current row among those read so far.
    for (long row = 0; row < g.loaded; ++row) {
        if (!g.moveTo(row)) {
            break;
        }
        auto here = rs->bookmark();
        if (here && *here == *mark) {
            // Keeps the currentRowChanged handler from committing or moving the recordset while
            // the cell is placed.
            g.restoring = true;
            g.view->setCurrentIndex(g.model->index(static_cast<int>(row), std::max(0, g.view->currentIndex().column())));
            g.restoring = false;
            break;
        }
    }
    (void)rs->setBookmark(*mark);
}

// Unloading the form finishes an open edit in the same way as closing the data.
void DBGrid::formUnloaded() { dataClosing(); }

} // namespace platform::ui
