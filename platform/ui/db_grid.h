#pragma once
// A data-bound grid over the rows of a data control. It shows the columns named with addColumn
// (field and heading), or every field of the source under its name. Rows are read as they come
// into view, so a table of tens of thousands of rows opens at once. When AllowUpdate is set the
// cells of a one-table source can be edited; when AllowAddNew is set a last, empty line takes a
// new row; when AllowDelete is set the Delete key removes the selected rows. An edited row is
// written when the current row changes and when the form unloads: first onBeforeUpdate runs
// (it may set fields of the pending row through Columns or the data control's Recordset, or
// cancel), then the row is stored; a failure is shown in a message box and the row stays
// current with its edits. Cells show their field by kind (a date below 1.0 as its time of day,
// other dates as short date and time, a memo as its first line); typed values are read by kind,
// and a value the field cannot take is refused with a message while the editor stays open.

#include "platform/data/variant.h"
#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::ui {

class DBGrid final : public Control, public DataBinding {
public:
    explicit DBGrid(Form& form);
    ~DBGrid() override;

    void setDataSource(DataControl& data);
    // Adds a bound column (heading: the field name when none is given).
    void addColumn(std::string_view field, std::string_view caption = {});

    bool AllowAddNew() const;
    void setAllowAddNew(bool allow);
    bool AllowUpdate() const;
    void setAllowUpdate(bool allow);
    bool AllowDelete() const;
    void setAllowDelete(bool allow);

    // Binds the columns to the data control's rows again and reads them anew.
    void ReBind();
    // Draws the grid again.
    void Refresh();

    // The current row (0-based; the new-row line counts after the last row) and column; -1 for
    // none.
    int Row() const;
    int Col() const;
    int ColumnCount() const;

    // A column of the grid; Value is the current row's value of its field (what was typed when
    // the row has pending edits).
    class Column {
    public:
        std::string DataField() const;
        std::string Caption() const;
        platform::data::Variant Value() const;
        // Sets the field of the current row: while onBeforeUpdate runs, of the row being
        // written; otherwise as an edit of the current row.
        platform::Status setValue(const platform::data::Variant& value);

    private:
        friend class DBGrid;
        Column(DBGrid& grid, int index) : m_grid(&grid), m_index(index) {}
        DBGrid* m_grid;
        int m_index;
    };
    // By heading or field name (ignoring case) or by position; an unknown name gives a column
    // whose Value is Null.
    Column Columns(std::string_view name);
    Column Columns(int index);

    std::function<void(int& Cancel)> onBeforeUpdate;
    // Before each selected row is deleted, with that row current (the data control's Recordset
    // stands on it); a non-zero Cancel keeps it and the rows after it.
    std::function<void(int& Cancel)> onBeforeDelete;
    // The text a cell shows: called with the column, the field's value and the text the grid would
    // show, which the handler may replace (a memo's is then still cut to its first line).
    std::function<void(int ColIndex, const platform::data::Variant& Value, std::string& Text)> onFormatText;
    // Inside onFormatText: the value of another column (by heading or field name) of the row whose
    // cell is being formatted; Null elsewhere or for an unknown column.
    platform::data::Variant FormattedRowValue(std::string_view column);
    std::function<void(int ColIndex)> onHeadClick;
    std::function<void()> onDblClick;
    // Each character typed into a cell; it may be replaced or swallowed.
    KeyPressHandler onKeyPress;

    struct Impl;

private:
    void dataRefreshed() override;
    void dataClosing() override;
    void dataRepositioned() override;
    void formUnloaded() override;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
