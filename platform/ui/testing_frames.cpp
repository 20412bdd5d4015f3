/*
 * Drives menus, list views, tool bars, sheets and custom-drawn controls by three routes: emitting
 * a widget's signal, calling the control's own methods, or sending mouse and wheel events to a
 * viewport. A signal is enough for header and double clicks on rows; drags need the events
 * themselves, with press, moves and release in that order and the right buttons held. The two
 * scoped classes install a hook for as long as they live. Other helpers only measure, reading size
 * hints, tool tips, widget counts and pixels.
 */
#include "platform/ui/testing_frames.h"

#include "platform/ui/frames_internal.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QTabBar>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <QItemSelectionModel>
#include <QTreeView>

namespace platform::ui::testing {

namespace {
// Searches depth first. An action that opens a submenu is searched through but never matched
// itself. Data that is absent reads as 0, so an id of 0 would match an item that has none.
QAction* findItem(QMenu& menu, int id) {
    for (QAction* action : menu.actions()) {
        if (QMenu* sub = action->menu()) {
            if (QAction* found = findItem(*sub, id)) {
                return found;
            }
        } else if (!action->isSeparator() && action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}
} // namespace

bool chooseMenuCommand(FrameWindow& frame, int id) {
    // Brings the enabled and visible flags up to date before they are tested below. The first item
    // with the id decides: if it is disabled, the menus after it are not tried.
    frame.UpdateCommandStates();
    for (CommandMenu* menu : frame.menus()) {
        if (QAction* action = findItem(*menu->impl().menu, id)) {
            if (!action->isEnabled() || !action->isVisible()) {
                return false;
            }
            action->trigger();
            return true;
        }
    }
    return false;
}

bool pressAccelerator(FrameWindow& frame, std::string_view keys) {
    // 0 stands for keys bound to no command, and execute is then not called. Otherwise the result
    // is whatever execute reports.
    const int id = frame.acceleratorCommand(keys);
    return id != 0 && frame.commands().execute(id);
}

ScopedMenuChoice::ScopedMenuChoice(std::function<int(const CommandMenu&)> choose) { detail::setMenuChooser(std::move(choose)); }
// Sets an empty chooser rather than the former one, so scopes must not be nested: the end of an
// inner one would also remove the outer one's chooser. ScopedModalDriver works the same way.
ScopedMenuChoice::~ScopedMenuChoice() { detail::setMenuChooser({}); }

ScopedModalDriver::ScopedModalDriver(std::function<void(Dialog&)> drive) { detail::setModalHook(std::move(drive)); }
ScopedModalDriver::~ScopedModalDriver() { detail::setModalHook({}); }

// The tree view is a child of the control's widget. Helpers that use it work on the report and its
// model even while the icon view is the one shown.
static QTreeView* reportView(ListView& list) { return controlWidget(list)->findChild<QTreeView*>(); }

void selectListRows(ListView& list, const std::vector<int>& rows) {
    list.clearSelection();
    for (int row : rows) {
        list.SetSelected(row, true);
    }
}

void tickListCheck(ListView& list, int row, bool checked) {
    // The tick belongs to column 0 and is set through the model's check state role, with no click
    // on the box.
    QAbstractItemModel* model = reportView(list)->model();
    model->setData(model->index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void clickListHeader(ListView& list, int column) { emit reportView(list)->header()->sectionClicked(column); }

// Only raises the signal: the row is neither selected nor made current by it.
void doubleClickListRow(ListView& list, int row) {
    QTreeView* view = reportView(list);
    emit view->doubleClicked(view->model()->index(row, 0));
}

// Visibility is asked relative to the control's own widget, so the answer holds even when the
// window itself has not been shown.
static QAbstractItemView* shownView(ListView& list) {
    QWidget* box = controlWidget(list);
    for (QAbstractItemView* view : box->findChildren<QAbstractItemView*>()) {
        // A report's header is an item view too; the rows are in the report or the icon view,
        // whichever the mode shows.
        if (qobject_cast<QHeaderView*>(view) == nullptr && view->isVisibleTo(box)) {
            return view;
        }
    }
    return reportView(list);
}

void dragListRow(ListView& list, int row) {
    QAbstractItemView* view = shownView(list);
    QWidget* area = view->viewport();
    const QPoint start = view->visualRect(view->model()->index(row, 0)).center();
    // Three times the drag distance puts the second move clearly past the threshold. With a
    // distance of 10 the moves are at 1 and 30 pixels from the start.
    const QPoint end = start + QPoint(QApplication::startDragDistance() * 3, 0);
    QMouseEvent press(QEvent::MouseButtonPress, start, area->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &press);
    // The first move arms the drag, the next one past the drag distance starts it.
    for (const QPoint& at : {start + QPoint(1, 0), end}) {
        // A move has no button that caused it, but the left one must be reported as held, or the
        // view would not take it for a drag.
        QMouseEvent move(QEvent::MouseMove, at, area->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, end, area->mapToGlobal(end), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &release);
}

void dragListColumnEdge(ListView& list, int column, int width) {
    QHeaderView* header = reportView(list)->header();
    QWidget* area = header->viewport();
    // Starts on the last pixel of the column, where the header's resize handle is, and moves by
    // the difference in width. A column at 100 that is 80 wide is gripped at x 179; for a width of
    // 120 the drag ends at 219.
    const QPoint start(header->sectionViewportPosition(column) + header->sectionSize(column) - 1, header->height() / 2);
    const QPoint end = start + QPoint(width - header->sectionSize(column), 0);
    QMouseEvent press(QEvent::MouseButtonPress, start, area->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &press);
    QMouseEvent move(QEvent::MouseMove, end, area->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, area->mapToGlobal(end), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(area, &release);
}

// Gives the width the cell's content asks for, not the width its column has now; listHeadingNeed
// does the same for a heading.
int listCellNeed(ListView& list, int row, int column) {
    QTreeView* view = reportView(list);
    return view->sizeHintForIndex(view->model()->index(row, column)).width();
}

int listHeadingNeed(ListView& list, int column) { return reportView(list)->header()->sectionSizeHint(column); }

std::string listInfoTip(ListView& list, int row) {
    QAbstractItemModel* model = reportView(list)->model();
    return model->data(model->index(row, 0), Qt::ToolTipRole).toString().toStdString();
}

int widgetCount(Control& control) {
    QWidget* root = controlWidget(control);
    // findChildren returns descendants only, so 1 is added for the control's own widget. A control
    // without a widget counts 0.
    return root ? static_cast<int>(root->findChildren<QWidget*>().size()) + 1 : 0;
}

int tabStripHeight(TabPages& tabs) {
    QWidget* root = controlWidget(tabs);
    QTabBar* strip = root ? root->findChild<QTabBar*>() : nullptr;
    // isVisible also needs the window to be shown, so a strip in a hidden form measures 0.
    return strip && strip->isVisible() ? strip->height() : 0;
}

void pressSheetButton(PropertySheet& sheet, SheetButton button) { sheet.press(button); }

void clickTray(TrayIcon& tray, TrayIcon::Click which) { tray.click(which); }

bool clickToolButton(ToolBar& bar, int id) { return bar.click(id); }
bool mouseClickToolButton(ToolBar& bar, int id) { return bar.clickWithMouse(id); }

// An evenly filled picture gives 1 and an empty one 0, which tells whether anything was drawn on a
// plain background.
int colourCount(const gfx::Picture& picture) {
    std::set<gfx::Color> colours;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            colours.insert(picture.pixel(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

namespace {
// Only the Shift and Control bits are carried over; other bits in keys are ignored.
Qt::KeyboardModifiers modifiersOf(int keys) {
    Qt::KeyboardModifiers m;
    if (keys & MK_SHIFT) {
        m |= Qt::ShiftModifier;
    }
    if (keys & MK_CONTROL) {
        m |= Qt::ControlModifier;
    }
    return m;
}
// The cast relies on a custom control's widget being a scroll area. Events go to its viewport, so
// the x and y of sendMouse and sendWheel count from the viewport's corner.
QWidget* drawingArea(CustomControl& control) {
    return static_cast<QAbstractScrollArea*>(controlWidget(control))->viewport();
}
} // namespace

void sendMouse(CustomControl& control, MouseAction action, int x, int y, MouseButton button, int modifiers) {
    static const std::map<MouseAction, QEvent::Type> types = {
        {MouseAction::Press, QEvent::MouseButtonPress},
        {MouseAction::Release, QEvent::MouseButtonRelease},
        {MouseAction::DoubleClick, QEvent::MouseButtonDblClick},
        {MouseAction::Move, QEvent::MouseMove},
        {MouseAction::Hover, QEvent::MouseMove},
    };
    const Qt::MouseButton qtButton = button == MouseButton::Right ? Qt::RightButton : button == MouseButton::Middle ? Qt::MiddleButton : Qt::LeftButton;
    QWidget* area = drawingArea(control);
    const QPointF local(x, y);
    // Move and Hover are the same Qt event and differ only in the held buttons. For the right
    // button, Press has it as cause and held, Release as cause only, Move as held only, and Hover
    // has neither.
    const bool noButton = action == MouseAction::Release || action == MouseAction::Hover;
    const Qt::MouseButtons held = noButton ? Qt::NoButton : Qt::MouseButtons(qtButton);
    const bool moving = action == MouseAction::Move || action == MouseAction::Hover;
    QMouseEvent event(types.at(action), local, area->mapToGlobal(local), moving ? Qt::NoButton : qtButton,
                      held, modifiersOf(modifiers));
    QApplication::sendEvent(area, &event);
}

void sendWheel(CustomControl& control, int delta, int x, int y, int modifiers) {
    QWidget* area = drawingArea(control);
    const QPointF local(x, y);
    // The delta goes in as a vertical angle, in eighths of a degree, so one notch of a usual wheel
    // is 120; the pixel delta stays empty.
    QWheelEvent event(local, area->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, modifiersOf(modifiers),
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &event);
}

void selectListBoxItems(ExtListBox& list, const std::vector<int>& indexes) {
    list.SelItemRange(false, 0, list.GetCount() - 1);
    for (int index : indexes) {
        list.SetSel(index, true);
    }
    // The caret is set last and ends on the last index given; with no indexes it stays where it
    // was.
    if (!indexes.empty()) {
        list.SetCaretIndex(indexes.back());
    }
}

void doubleClickListBox(ExtListBox& list, int index) {
    auto* widget = static_cast<QListWidget*>(controlWidget(list));
    // The signal moves nothing by itself, so the caret is placed first for handlers that read it.
    list.SetCaretIndex(index);
    emit widget->itemDoubleClicked(widget->item(index));
}

} // namespace platform::ui::testing
