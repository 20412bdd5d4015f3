#pragma once
// Layer-internal: the parts of a data-bound grid (view, model, cell editor) that the grid and the
// test driver share.

#include "platform/data/database.h"
#include "platform/ui/db_grid.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform::ui {

class GridModel;

struct DBGrid::Impl {
    struct BoundColumn {
        std::string field;   // as named by the program ("" while unbound)
        std::string caption;
        int position = -1;   // in the data control's rows
        std::optional<platform::data::FieldKind> kind;
        bool updatable = false;
    };

    DBGrid& grid;
    QTableView* view = nullptr;
    GridModel* model = nullptr;
    std::vector<BoundColumn> designColumns; // from addColumn
    std::vector<BoundColumn> columns;       // bound now
    bool allowAddNew = false;
    bool allowUpdate = false;
    bool allowDelete = false;

    long total = 0;  // rows of the source
    long loaded = 0; // rows the view has been told about
    std::unordered_map<long, std::vector<platform::data::Variant>> cache;
    long rowsRead = 0; // rows read from the database (for tests of lazy reading)

    // The row with unwritten edits: its index, whether it is the new-row line, and the values
    // typed so far by column.
    long pendingRow = -1;
    long formatting = -1; // the row whose cell onFormatText is given, while it runs
    bool pendingNew = false;
    std::map<int, platform::data::Variant> pending;
    bool inBeforeUpdate = false;
    bool committing = false;
    bool restoring = false;

    explicit Impl(DBGrid& owner) : grid(owner) {}

    platform::data::Recordset* rows() const;
    bool updatable() const;
    bool addLineShown() const;
    long rowCount() const { return loaded + (addLineShown() ? 1 : 0); }

    void bind();
    const std::vector<platform::data::Variant>* readRow(long row);
    platform::data::Variant value(long row, int column);
    bool editable(long row, int column) const;
    // Puts the data control's rows on a row of the grid (the new-row line: nothing to do).
    bool moveTo(long row);
    // Text a field shows; the text an editor starts with.
    std::string display(long row, int column);
    std::string editText(long row, int column);
    // Reads typed text as the column's field takes it; nothing when it cannot.
    std::optional<platform::data::Variant> parse(int column, const std::string& text) const;
    bool setPending(long row, int column, const platform::data::Variant& value);
    // Writes the pending row; false when it stays pending (cancelled or refused).
    bool commit();
    void deleteRows(std::vector<long> rows);
    void refused(int column);
};

class GridModel final : public QAbstractTableModel {
public:
    explicit GridModel(DBGrid::Impl& grid) : m_grid(grid) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    void rowsAdded(long first, long last) {
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
        endInsertRows();
    }
    void rowChanged(long row) {
        emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), columnCount() - 1));
    }
    void beginAdd(long first, long last) { beginInsertRows({}, static_cast<int>(first), static_cast<int>(last)); }
    void endAdd() { endInsertRows(); }

private:
    DBGrid::Impl& m_grid;
};

// The cell editor: typed characters pass the grid's KeyPress handler, and Enter or Tab with a
// value the field cannot take shows a message and keeps the editor open.
class GridDelegate final : public QStyledItemDelegate {
public:
    GridDelegate(DBGrid::Impl& grid, QObject* parent) : QStyledItemDelegate(parent), m_grid(grid) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    DBGrid::Impl& m_grid;
    mutable QModelIndex m_editing;
};

// The grid behind a grid's view widget.
DBGrid::Impl* gridImplOf(QWidget* view);
// True while a cell editor of the grid's view is open.
bool gridEditing(QWidget* view);

// Rows read per step as the view scrolls down.
inline constexpr long GRID_FETCH_ROWS = 200;
// Rows kept read; beyond this the cache starts afresh.
inline constexpr std::size_t GRID_CACHE_ROWS = 2000;
// Characters of a memo's first line that a cell shows.
inline constexpr int GRID_MEMO_CHARS = 200;

} // namespace platform::ui
