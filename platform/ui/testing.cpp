/*
 * Turns calls on controls and grids into Qt events sent straight to the widgets behind them. Typed
 * text and named keys pass through sendKey, and the target is chosen anew for each key, so that an
 * open cell editor gets the keys instead of its grid. Grid helpers work on the table view and its
 * model, or on the grid's own Impl for commits and read counts; list helpers set the current row
 * and emit the widget's signal. Events are delivered at once, but work that handlers queue waits
 * for a turn of the event loop, which pressKey gives.
 */
#include "platform/ui/testing.h"

#include "platform/ui/application.h"
#include "platform/ui/db_grid_impl.h"
#include "platform/ui/db_list.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QTableView>

#include <map>

namespace platform::ui::testing {

namespace {

// pressKey looks keys up with at(), which throws for a missing entry, so a new Key enumerator
// needs a line here too.
const std::map<Key, Qt::Key>& keyTable() {
    static const std::map<Key, Qt::Key> keys = {
        {Key::Delete, Qt::Key_Delete}, {Key::Home, Qt::Key_Home},       {Key::End, Qt::Key_End},
        {Key::Return, Qt::Key_Return}, {Key::Escape, Qt::Key_Escape},   {Key::Tab, Qt::Key_Tab},
        {Key::Backspace, Qt::Key_Backspace}, {Key::Up, Qt::Key_Up},     {Key::Down, Qt::Key_Down},
        {Key::Left, Qt::Key_Left},     {Key::Right, Qt::Key_Right},
    };
    return keys;
}

// The cast is unchecked: it relies on a DBGrid's widget being a QTableView. keyTarget tests the
// type instead, because it takes controls of other kinds.
QTableView* viewOf(DBGrid& grid) { return static_cast<QTableView*>(controlWidget(grid)); }

// The widget a key for this control goes to: an open cell editor or the control's own widget (an
// editable combo box, not its line: the box is the focus widget the window system gives keys to).
QWidget* keyTarget(Control& control) {
    QWidget* widget = controlWidget(control);
    if (auto* view = qobject_cast<QTableView*>(widget)) {
        if (gridEditing(view)) {
            if (QWidget* editor = view->indexWidget(view->currentIndex())) {
                return editor;
            }
        }
        return view;
    }
    return widget;
}

void sendKey(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

DBGrid::Impl& implOf(DBGrid& grid) { return *gridImplOf(viewOf(grid)); }

} // namespace

void typeText(Control& control, std::string_view text) {
    const QString all = internal::toQ(text);
    // Going by UTF-32 code points keeps a surrogate pair together as one key press. 'a' (97) is
    // sent as key 65 with text "a"; U+1F600 is sent as Key_unknown with its two-unit text.
    for (const uint code : all.toUcs4()) {
        const auto ch = static_cast<char32_t>(code);
        const QString typed = QString::fromUcs4(&ch, 1);
        // Qt's key codes of letters are their upper-case code points.
        const int key = code < 0x10000 ? static_cast<int>(QChar(static_cast<char16_t>(code)).toUpper().unicode()) : static_cast<int>(Qt::Key_unknown);
        // The target is looked up per key: the first key may open a grid's cell editor.
        sendKey(keyTarget(control), key, typed);
    }
}

void pressKey(Control& control, Key key) {
    const Qt::Key qtKey = keyTable().at(key);
    // Four keys carry their control character as text (13, 27, 9 and 8), for handlers that read
    // the text rather than the key code. The others go with empty text.
    QString text;
    if (key == Key::Return) {
        text = QStringLiteral("\r");
    } else if (key == Key::Escape) {
        text = QString(QChar(27));
    } else if (key == Key::Tab) {
        text = QStringLiteral("\t");
    } else if (key == Key::Backspace) {
        text = QString(QChar(8));
    }
    sendKey(keyTarget(control), qtKey, text);
    // Keys such as Enter in a cell editor finish their work through queued calls.
    QCoreApplication::processEvents();
}

void focus(Control& control) {
    QWidget* widget = controlWidget(control);
    if (!widget) {
        return;
    }
    // The window is made active first, because Qt gives the keyboard focus only to a widget of the
    // active window; otherwise setFocus would just be remembered for later.
    QWidget* window = widget->window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    widget->setFocus(Qt::MouseFocusReason);
}

Control* focusedControl(Form& form) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != formWidget(form)) {
        return nullptr;
    }
    // The innermost control whose widget holds the focus widget.
    Control* found = nullptr;
    // A match replaces the one found so far only when it lies inside it, so the order of the
    // children does not matter: with an edit in a group box, both hold the focus, and the edit
    // wins.
    QWidget* foundWidget = nullptr;
    for (QObject* object : formClientArea(form)->findChildren<QWidget*>()) {
        auto* widget = static_cast<QWidget*>(object);
        Control* control = controlOf(widget);
        if (control && (widget == focused || widget->isAncestorOf(focused)) &&
            (!foundWidget || foundWidget->isAncestorOf(widget))) {
            found = control;
            foundWidget = widget;
        }
    }
    return found;
}

// Counts the rows loaded into the model so far; it fetches none, unlike selectCell.
int gridRowCount(DBGrid& grid) { return viewOf(grid)->model()->rowCount(); }

std::string cellText(DBGrid& grid, int row, int column) {
    QAbstractItemModel* model = viewOf(grid)->model();
    return internal::fromQ(model->data(model->index(row, column), Qt::DisplayRole).toString());
}

void selectCell(DBGrid& grid, int row, int column) {
    QTableView* view = viewOf(grid);
    // The model loads rows in batches, so a row further down has no index yet. Asking for row 250
    // fetches until 251 rows are there or the model has no more.
    while (row >= view->model()->rowCount() && view->model()->canFetchMore({})) {
        view->model()->fetchMore({});
    }
    view->setCurrentIndex(view->model()->index(row, column));
}

bool editCell(DBGrid& grid, int row, int column, std::string_view text) {
    QTableView* view = viewOf(grid);
    selectCell(grid, row, column);
    // Built only after selectCell, which may have fetched rows or written the row it left.
    const QModelIndex index = view->model()->index(row, column);
    if (view->currentIndex() != index) {
        return false; // the grid kept another row current (a refused row)
    }
    if (!(view->model()->flags(index) & Qt::ItemIsEditable)) {
        return false; // the cell cannot be edited
    }
    view->edit(index);
    auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(index));
    if (!editor) {
        return false; // the cell cannot be edited
    }
    editor->clear();
    typeText(grid, text);
    pressKey(grid, Key::Return);
    // pressKey has already run the queued calls, so an editor that is still open means the value
    // was refused.
    return !gridEditing(view);
}

bool isEditing(DBGrid& grid) { return gridEditing(viewOf(grid)); }

bool commitRow(DBGrid& grid) { return implOf(grid).commit(); }

void selectRows(DBGrid& grid, const std::vector<int>& rows) {
    QTableView* view = viewOf(grid);
    if (rows.empty()) {
        view->clearSelection();
        return;
    }
    // Making a row current changes the selection by itself, so this comes before the final select
    // call, which replaces that selection. Only this first row is fetched when it is not loaded
    // yet.
    selectCell(grid, rows.front(), 0);
    QItemSelection selection;
    for (int row : rows) {
        selection.select(view->model()->index(row, 0), view->model()->index(row, view->model()->columnCount() - 1));
    }
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Emits the signal without a mouse event, so no heading needs to be visible or hit.
void clickHeading(DBGrid& grid, int column) { emit viewOf(grid)->horizontalHeader()->sectionClicked(column); }

void doubleClickRow(DBGrid& grid, int row) {
    QTableView* view = viewOf(grid);
    // Used when the row is outside the loaded ones: the double click then lands near the
    // viewport's corner and the current row stays as it was.
    QPoint where(2, 2);
    if (row >= 0 && row < view->model()->rowCount()) {
        selectCell(grid, row, 0);
        where = view->visualRect(view->model()->index(row, 0)).center();
    }
    QMouseEvent press(QEvent::MouseButtonDblClick, where, view->viewport()->mapToGlobal(where), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
}

long gridRowsRead(DBGrid& grid) { return implOf(grid).rowsRead; }

void selectItem(DBList& list, int index) {
    auto* widget = static_cast<QListWidget*>(controlWidget(list));
    widget->setCurrentRow(index);
}

void doubleClickItem(DBList& list, int index) {
    auto* widget = static_cast<QListWidget*>(controlWidget(list));
    widget->setCurrentRow(index);
    // An index outside the list has no item, and then no double click is raised.
    if (QListWidgetItem* item = widget->item(index)) {
        emit widget->itemDoubleClicked(item);
    }
}

bool busyCursorShown() { return BusyCursor::shown() && QApplication::overrideCursor() != nullptr; }

} // namespace platform::ui::testing
