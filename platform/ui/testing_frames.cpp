#include "platform/ui/testing_frames.h"

#include "platform/ui/frames_internal.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

namespace platform::ui::testing {

namespace {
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
    const int id = frame.acceleratorCommand(keys);
    return id != 0 && frame.commands().execute(id);
}

ScopedMenuChoice::ScopedMenuChoice(std::function<int(const CommandMenu&)> choose) { detail::setMenuChooser(std::move(choose)); }
ScopedMenuChoice::~ScopedMenuChoice() { detail::setMenuChooser({}); }

ScopedModalDriver::ScopedModalDriver(std::function<void(Dialog&)> drive) { detail::setModalHook(std::move(drive)); }
ScopedModalDriver::~ScopedModalDriver() { detail::setModalHook({}); }

static QTreeView* reportView(ListView& list) { return controlWidget(list)->findChild<QTreeView*>(); }

void selectListRows(ListView& list, const std::vector<int>& rows) {
    list.clearSelection();
    for (int row : rows) {
        list.SetSelected(row, true);
    }
}

void tickListCheck(ListView& list, int row, bool checked) {
    QAbstractItemModel* model = reportView(list)->model();
    model->setData(model->index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void clickListHeader(ListView& list, int column) { emit reportView(list)->header()->sectionClicked(column); }

void doubleClickListRow(ListView& list, int row) {
    QTreeView* view = reportView(list);
    emit view->doubleClicked(view->model()->index(row, 0));
}

int widgetCount(Control& control) {
    QWidget* root = controlWidget(control);
    return root ? static_cast<int>(root->findChildren<QWidget*>().size()) + 1 : 0;
}

void pressSheetButton(PropertySheet& sheet, SheetButton button) { sheet.press(button); }

void clickTray(TrayIcon& tray, TrayIcon::Click which) { tray.click(which); }

} // namespace platform::ui::testing
