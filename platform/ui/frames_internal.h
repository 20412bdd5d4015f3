#pragma once
// Layer-internal parts of frame windows, command model, sheets and lists: how they meet Qt, and
// the hooks tests use to answer menus and modal dialogs.

#include "platform/ui/commands.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform::ui {

struct CommandRouter::Impl {
    std::vector<CommandMap*> maps;
    std::map<int, bool> enabled; // explicit states; absent means on
    std::map<int, bool> checked;
    std::multimap<int, QPointer<QAction>> actions;
    bool refreshPending = false;
    QObject context; // idle refreshes end with the router
    // A QAction bound to a command: triggering it runs the command; it shows the command's state.
    void bind(QAction* action, int id, CommandRouter& router);
    void refresh(int id, const CommandRouter& router);
};

struct CommandMenu::Impl {
    CommandRouter& router;
    std::unique_ptr<QMenu> menu;
    std::vector<std::unique_ptr<CommandMenu>> submenus;
    explicit Impl(CommandRouter& r) : router(r) {}
};

namespace detail {
// Tests answer pop-up menus instead of a person: the chooser returns the id to run (0: none).
using MenuChooser = std::function<int(const CommandMenu&)>;
void setMenuChooser(MenuChooser chooser);
} // namespace detail

} // namespace platform::ui

namespace platform::ui {
class Dialog;
namespace detail {
// Tests drive modal dialogs: the hook runs once the dialog's modal loop has started.
using ModalHook = std::function<void(Dialog&)>;
void setModalHook(ModalHook hook);
} // namespace detail
} // namespace platform::ui

class QWidget;
namespace platform::ui {
class Form;
namespace detail {
// Puts a form's window inside another widget (a dock, a splitter, a sheet's page area) and loads
// it; release gives it back as a top-level window, hidden, before its host goes away.
QWidget* embedForm(Form& form, QWidget* host);
void releaseForm(QWidget* formWindow);
} // namespace detail
} // namespace platform::ui
