/*
 * Fills a list widget from the rows of a data control and keeps, beside the entries, a parallel
 * vector of bound values under the same index. Setting either field name or refreshing the data
 * control leads to fill, which empties both and walks the rows once. The selected index then
 * serves to look up the shown text in the widget and the bound text in the vector, so the two must
 * grow and shrink together.
 */
#include "platform/ui/db_list.h"

#include "platform/core/text.h"
#include "platform/ui/internal.h"

#include <QListWidget>

#include <vector>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

struct DBList::Impl {
    std::string listField;
    std::string boundColumn;
    std::vector<std::string> bound; // per entry
};

namespace {
QListWidget* listOf(QWidget* widget) { return static_cast<QListWidget*>(widget); }

// Compares names ignoring case and gives the first match, or -1 when no field has the name.
int fieldPosition(platform::data::Recordset& rows, const std::string& name) {
    for (int i = 0; i < rows.fieldCount(); ++i) {
        if (equalsIgnoreCase(rows.fieldName(i).valueOr(std::string()), name)) {
            return i;
        }
    }
    return -1;
}
} // namespace

DBList::DBList(Form& form) : Control(form, new QListWidget), m_impl(std::make_unique<Impl>()) {
    QListWidget* list = listOf(widget());
    // Qt signals only a change of row, so selecting the current entry again raises nothing. Row -1
    // (selection cleared) and changes made while the control is quiet are filtered out here.
    QObject::connect(list, &QListWidget::currentRowChanged, list, [this](int row) {
        if (row >= 0 && !quiet() && onClick) {
            onClick();
        }
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [this] {
        if (onDblClick) {
            onDblClick();
        }
    });
}

DBList::~DBList() = default;

void DBList::setRowSource(DataControl& data) { bindTo(&data); }
std::string DBList::ListField() const { return m_impl->listField; }
void DBList::setListField(std::string_view field) {
    m_impl->listField = field;
    fill();
}
std::string DBList::BoundColumn() const { return m_impl->boundColumn; }
void DBList::setBoundColumn(std::string_view field) {
    m_impl->boundColumn = field;
    fill();
}

std::string DBList::BoundText() const {
    const int index = ListIndex();
    return index < 0 || index >= static_cast<int>(m_impl->bound.size()) ? std::string()
                                                                        : m_impl->bound[static_cast<std::size_t>(index)];
}

std::string DBList::Text() const { return ListIndex() < 0 ? std::string() : List(ListIndex()); }
int DBList::ListCount() const { return listOf(widget())->count(); }
std::string DBList::List(int index) const {
    const QListWidgetItem* item = listOf(widget())->item(index);
    return item ? fromQ(item->text()) : std::string();
}
int DBList::ListIndex() const { return listOf(widget())->currentRow(); }
// An index outside -1 to ListCount() - 1 is ignored and the selection stays.
void DBList::setListIndex(int index) {
    if (index < -1 || index >= ListCount()) {
        return;
    }
    listOf(widget())->setCurrentRow(index);
}

platform::Status DBList::ReFill() {
    if (!dataSource()) {
        return platform::makeError(platform::data::jet::OBJECT_CLOSED, "The list has no row source.");
    }
    return dataSource()->Refresh(); // the refresh fills the list
}

void DBList::dataRefreshed() { fill(); }

void DBList::fill() {
    // Clearing and filling can move the current row; quiet keeps that from reaching onClick.
    QuietScope scope(*this);
    QListWidget* list = listOf(widget());
    list->clear();
    m_impl->bound.clear();
    DataControl* data = dataSource();
    if (!data || !data->Recordset().isOpen()) {
        return;
    }
    platform::data::Recordset& rows = data->Recordset();
    const int shown = fieldPosition(rows, m_impl->listField);
    // Without a bound column the shown field also supplies the bound value.
    const int bound = m_impl->boundColumn.empty() ? shown : fieldPosition(rows, m_impl->boundColumn);
    if (shown < 0) {
        return;
    }
    // The data control's current row is the program's; it is put back afterwards.
    const auto mark = rows.bookmark();
    for (auto s = rows.moveFirst(); s && !rows.eof(); s = rows.moveNext()) {
        list->addItem(toQ(rows.field(shown).valueOr(platform::data::Variant()).toText()));
        // An unknown bound column still adds an empty string per row, which keeps the indexes of
        // both lists aligned.
        m_impl->bound.push_back(bound < 0 ? std::string() : rows.field(bound).valueOr(platform::data::Variant()).toText());
    }
    if (mark) {
        (void)rows.setBookmark(*mark);
    } else {
        (void)rows.moveFirst();
    }
    list->setCurrentRow(-1);
}

} // namespace platform::ui
