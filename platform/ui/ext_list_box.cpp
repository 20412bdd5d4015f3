/*
 * Wraps a list widget whose entries carry a text and an integer, with optional sorted insertion,
 * single or extended selection and drawing by the program. Texts, data and selection live in the
 * widget itself; the private part holds only the ordering and the entries saved as the design.
 * Widget signals are passed on to the handlers, which are looked up at each event and so may be
 * assigned after construction. Positions go in and out in screen coordinates and are converted to
 * the viewport's here.
 */
#include "platform/ui/ext_list_box.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace {
constexpr int DATA_ROLE = Qt::UserRole + 1;

// Draws entries through onDrawItem when it is set and in the standard way otherwise. The handler
// is checked at each paint, so setting it later takes effect with the next repaint.
class EntryDelegate final : public QStyledItemDelegate {
public:
    EntryDelegate(ExtListBox& owner, QObject* parent) : QStyledItemDelegate(parent), m_owner(owner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!m_owner.onDrawItem) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // Saved and restored around the handler, so that its pen, brush or clipping does not carry
        // over to the next entry.
        painter->save();
        gfx::Painter drawing = gfx::painterOn(*painter);
        const QRect r = option.rect;
        // Right and bottom are exclusive: left 0 and width 100 give 100, whereas QRect::right()
        // would give 99.
        m_owner.onDrawItem(drawing, index.row(), {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()},
                           (option.state & QStyle::State_Selected) != 0);
        painter->restore();
    }

private:
    ExtListBox& m_owner;
};
} // namespace

struct ExtListBox::Impl {
    ListOrder order;
    struct Entry {
        std::string text;
        std::intptr_t data;
    };
    // Filled by saveDesign and read back by restoreDesign; it does not follow later changes to the
    // list.
    std::vector<Entry> design;
};

// The cast holds because the constructor creates the control's widget as a QListWidget.
static QListWidget* listOf(const ExtListBox& box) { return static_cast<QListWidget*>(controlWidget(const_cast<ExtListBox&>(box))); }

ExtListBox::ExtListBox(Form& form, ListSelection selection, ListOrder order)
    : Control(form, new QListWidget(formClientArea(form))), m_impl(std::make_unique<Impl>()) {
    m_impl->order = order;
    QListWidget* list = listOf(*this);
    list->setSelectionMode(selection == ListSelection::Extended ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    // Lets Qt measure one entry and use its size for the others, which keeps long lists quick;
    // entries must therefore share one height.
    list->setUniformItemSizes(true);
    list->setItemDelegate(new EntryDelegate(*this, list));
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this] {
        if (onSelChange && !quiet()) {
            onSelChange();
        }
    });
    QObject::connect(list, &QListWidget::itemDoubleClicked, list, [this](QListWidgetItem*) {
        if (onDblClick) {
            onDblClick();
        }
    });
    // The point arrives in viewport coordinates, which indexAt needs as they are, while the
    // handler gets screen coordinates. A click below the last entry reports index -1.
    QObject::connect(list, &QWidget::customContextMenuRequested, list, [this, list](const QPoint& at) {
        if (onContextMenu) {
            const QPoint global = list->viewport()->mapToGlobal(at);
            const QModelIndex index = list->indexAt(at);
            onContextMenu(index.isValid() ? index.row() : -1, global.x(), global.y());
        }
    });
}

ExtListBox::~ExtListBox() {
    // No event may reach the handlers, which go before the widget does.
    listOf(*this)->blockSignals(true);
    // The selection model is an object of its own, so blocking the list's signals does not silence
    // it.
    listOf(*this)->selectionModel()->blockSignals(true);
}

int ExtListBox::AddString(std::string_view text) {
    if (m_impl->order == ListOrder::Unsorted) {
        return InsertString(-1, text);
    }
    // After the last entry that is not greater, ignoring case (binary search on a sorted list).
    const QString key = toQ(text);
    QListWidget* list = listOf(*this);
    int low = 0;
    int high = list->count();
    // With apple, Banana, cherry and the key "banana", middle 1 is not greater, so low becomes 2;
    // middle 2 is greater, so high becomes 2, and the entry goes in at 2, behind its equal. The
    // search relies on the entries already being in this order, which InsertString at a chosen
    // index does not check.
    while (low < high) {
        const int middle = (low + high) / 2;
        if (QString::compare(list->item(middle)->text(), key, Qt::CaseInsensitive) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return InsertString(low, text);
}

// A negative index or one past the end appends. The result is the index really used, which callers
// need to reach the new entry.
int ExtListBox::InsertString(int index, std::string_view text) {
    QListWidget* list = listOf(*this);
    if (index < 0 || index > list->count()) {
        index = list->count();
    }
    auto* item = new QListWidgetItem(toQ(text));
    item->setData(DATA_ROLE, QVariant::fromValue<qlonglong>(0));
    list->insertItem(index, item);
    return index;
}

bool ExtListBox::DeleteString(int index) {
    QListWidget* list = listOf(*this);
    if (index < 0 || index >= list->count()) {
        return false;
    }
    // takeItem removes the entry from the list and hands over its ownership, so it must be deleted
    // here.
    delete list->takeItem(index);
    return true;
}

void ExtListBox::ResetContent() { listOf(*this)->clear(); }
int ExtListBox::GetCount() const { return listOf(*this)->count(); }
std::string ExtListBox::GetText(int index) const {
    QListWidgetItem* item = listOf(*this)->item(index);
    return item ? fromQ(item->text()) : std::string();
}

// The search begins after start, so -1 covers the whole list and passing the last hit finds the
// next one. It stops at the end without wrapping round.
int ExtListBox::FindStringExact(std::string_view text, int start) const {
    const QString key = toQ(text);
    QListWidget* list = listOf(*this);
    for (int i = std::max(start + 1, 0); i < list->count(); ++i) {
        if (QString::compare(list->item(i)->text(), key, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

bool ExtListBox::SetItemData(int index, std::intptr_t data) {
    QListWidgetItem* item = listOf(*this)->item(index);
    if (!item) {
        return false;
    }
    item->setData(DATA_ROLE, QVariant::fromValue<qlonglong>(data));
    return true;
}

std::intptr_t ExtListBox::GetItemData(int index) const {
    QListWidgetItem* item = listOf(*this)->item(index);
    return item ? static_cast<std::intptr_t>(item->data(DATA_ROLE).toLongLong()) : 0;
}

bool ExtListBox::SetSel(int index, bool selected) {
    QListWidget* list = listOf(*this);
    // Index -1 stands for all entries and reports success even on an empty list.
    if (index == -1) {
        SelItemRange(selected, 0, list->count() - 1);
        return true;
    }
    QListWidgetItem* item = list->item(index);
    if (!item) {
        return false;
    }
    // In single selection the current entry moves along, so that GetCaretIndex agrees with the
    // selection.
    if (selected && list->selectionMode() == QAbstractItemView::SingleSelection) {
        list->setCurrentItem(item);
    }
    item->setSelected(selected);
    return true;
}

// Both ends are included and cut to the list: 2 to 99 in a list of five covers 2 to 4. An empty
// list gives last = -1 and ends at the check. Entries outside the range keep their state.
void ExtListBox::SelItemRange(bool selected, int first, int last) {
    QListWidget* list = listOf(*this);
    first = std::max(first, 0);
    last = std::min(last, list->count() - 1);
    if (first > last) {
        return;
    }
    // Selecting the range in one call signals one change, not one per entry.
    QItemSelection range(list->model()->index(first, 0), list->model()->index(last, 0));
    list->selectionModel()->select(range, selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

bool ExtListBox::GetSel(int index) const {
    QListWidgetItem* item = listOf(*this)->item(index);
    return item && item->isSelected();
}

std::vector<int> ExtListBox::GetSelItems() const {
    std::vector<int> rows;
    for (const QModelIndex& index : listOf(*this)->selectionModel()->selectedRows()) {
        rows.push_back(index.row());
    }
    // Qt does not promise the rows in list order; sorting makes the result ascending whatever
    // order they were selected in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int ExtListBox::GetSelCount() const { return static_cast<int>(listOf(*this)->selectionModel()->selectedRows().size()); }
int ExtListBox::GetCaretIndex() const { return listOf(*this)->currentRow(); }
void ExtListBox::SetCaretIndex(int index) {
    // NoUpdate moves the caret and leaves the selection as it is.
    listOf(*this)->selectionModel()->setCurrentIndex(listOf(*this)->model()->index(index, 0), QItemSelectionModel::NoUpdate);
}

int ExtListBox::ItemFromPoint(gfx::Point screenPoint) const {
    QListWidget* list = listOf(*this);
    QWidget* viewport = list->viewport();
    const QPoint at(screenPoint.x, screenPoint.y);
    // Asks which widget is really visible at the point, so a spot where another window covers the
    // list gives -1 instead of the entry beneath.
    QWidget* under = QApplication::widgetAt(at);
    if (under == nullptr || (under != viewport && !viewport->isAncestorOf(under))) {
        return -1;
    }
    const QModelIndex index = list->indexAt(viewport->mapFromGlobal(at));
    return index.isValid() ? index.row() : -1;
}

gfx::Rect ExtListBox::GetItemRect(int index) const {
    QListWidget* list = listOf(*this);
    QListWidgetItem* item = list->item(index);
    if (item == nullptr) {
        return {};
    }
    const QRect r = list->visualItemRect(item);
    // The entry's rectangle is relative to the viewport and moves with scrolling, so the result
    // holds only until the next scroll or move of the window.
    const QPoint corner = list->viewport()->mapToGlobal(r.topLeft());
    return {corner.x(), corner.y(), corner.x() + r.width(), corner.y() + r.height()};
}

void ExtListBox::InvalidateItem(int index) {
    QListWidget* list = listOf(*this);
    if (QListWidgetItem* item = list->item(index)) {
        // Only schedules a repaint of that rectangle; the drawing follows when Qt handles the
        // paint event.
        list->viewport()->update(list->visualItemRect(item));
    }
}

void ExtListBox::saveDesign() {
    Control::saveDesign();
    m_impl->design.clear();
    for (int i = 0; i < GetCount(); ++i) {
        m_impl->design.push_back({GetText(i), GetItemData(i)});
    }
}

void ExtListBox::restoreDesign() {
    Control::restoreDesign();
    QuietScope quietly(*this);
    ResetContent();
    for (const auto& entry : m_impl->design) {
        // Appends rather than using AddString, because the saved order is to be kept as it was;
        // the returned index ties the data to the entry just added.
        SetItemData(InsertString(-1, entry.text), entry.data);
    }
}

} // namespace platform::ui
