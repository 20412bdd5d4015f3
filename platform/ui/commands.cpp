/*
 * Connects numbered commands with their handlers and with Qt menu items. A CommandMap holds
 * handlers by id range, a CommandRouter searches its maps in order and keeps the enabled and
 * checked state of each id, and a CommandMenu binds its items to the router, so that a click ends
 * in execute(). Update hooks run in updateStates(), which is called before a menu opens and once
 * the event loop is idle after items were bound. Maps and routers are held by address: remove a
 * map from its router before it dies, and keep the router alive longer than its menus.
 */
#include "platform/ui/commands.h"

#include "platform/ui/frames_internal.h"
#include "platform/ui/internal.h"

#include <QCursor>
#include <QTimer>
#include <algorithm>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace {
// While the chooser is empty, track() shows the real menu; once one is set, track() asks it
// instead.
detail::MenuChooser& menuChooser() {
    static detail::MenuChooser chooser;
    return chooser;
}

// "Options...\tCtrl+O": Qt shows the text after the tab as the key column, as the programs expect.
QString itemLabel(std::string_view text) { return toQ(text); }
} // namespace

void detail::setMenuChooser(MenuChooser chooser) { menuChooser() = std::move(chooser); }

// ---- CommandMap ----

void CommandMap::on(int id, std::function<void()> handler) {
    // Stored as a range of one id, so find() has a single kind of entry to search; the wrapper
    // drops the id, which this handler does not take.
    m_entries.push_back({id, id, [h = std::move(handler)](int) { h(); }});
}
void CommandMap::onRange(int first, int last, std::function<void(int)> handler) {
    m_entries.push_back({first, last, std::move(handler)});
}
void CommandMap::onUpdate(int id, std::function<void(CommandState&)> hook) { m_updates.emplace_back(id, std::move(hook)); }
// The entry added first wins where ranges overlap: after on(5) and then onRange(1, 9), id 5 goes
// to its own handler and 7 to the range. The result points into the map, so use it only until the
// map changes.
const CommandMap::Entry* CommandMap::find(int id) const {
    for (const Entry& entry : m_entries) {
        if (id >= entry.first && id <= entry.last) {
            return &entry;
        }
    }
    return nullptr;
}
bool CommandMap::handles(int id) const { return find(id) != nullptr; }

// ---- CommandRouter ----

CommandRouter::CommandRouter() : m_impl(std::make_unique<Impl>()) {}
CommandRouter::~CommandRouter() = default;

void CommandRouter::add(CommandMap& map) { m_impl->maps.push_back(&map); }
// Maps are searched from the front, so this one takes precedence over those already added.
void CommandRouter::addFirst(CommandMap& map) { m_impl->maps.insert(m_impl->maps.begin(), &map); }
void CommandRouter::remove(CommandMap& map) {
    auto& maps = m_impl->maps;
    maps.erase(std::remove(maps.begin(), maps.end(), &map), maps.end());
}

bool CommandRouter::isHandled(int id) const {
    return std::any_of(m_impl->maps.begin(), m_impl->maps.end(), [id](const CommandMap* m) { return m->handles(id); });
}

// An id counts as enabled until told otherwise, but not without a handler in one of the maps.
bool CommandRouter::isEnabled(int id) const {
    auto it = m_impl->enabled.find(id);
    return (it == m_impl->enabled.end() || it->second) && isHandled(id);
}
bool CommandRouter::isChecked(int id) const {
    auto it = m_impl->checked.find(id);
    return it != m_impl->checked.end() && it->second;
}
void CommandRouter::setEnabled(int id, bool enabled) {
    m_impl->enabled[id] = enabled;
    m_impl->refresh(id, *this);
}
// Even setting false turns the bound items into checkable ones, because refresh() looks for an
// entry and not for its value.
void CommandRouter::setChecked(int id, bool checked) {
    m_impl->checked[id] = checked;
    m_impl->refresh(id, *this);
}

// True means that a handler was called. Only the first map that knows the id gets it; a disabled
// or unknown id does nothing.
bool CommandRouter::execute(int id) {
    if (!isEnabled(id)) {
        return false;
    }
    // Copy: a handler may change the maps (a view closing).
    const std::vector<CommandMap*> maps = m_impl->maps;
    for (CommandMap* map : maps) {
        if (const CommandMap::Entry* entry = map->find(id)) {
            // Copied as well, since the handler may change the map that holds its entry while it
            // is still running.
            const auto handler = entry->handler;
            handler(id);
            return true;
        }
    }
    return false;
}

void CommandRouter::updateStates() {
    const std::vector<CommandMap*> maps = m_impl->maps;
    // Runs from the last map to the first, so the map that execute() would choose has the final
    // word: if the second map's hook switches an id on and the first map's switches it off, it
    // ends up off.
    for (auto it = maps.rbegin(); it != maps.rend(); ++it) {
        for (const auto& [id, hook] : (*it)->m_updates) {
            // The hook starts from the state set last (on when none was).
            const auto set = m_impl->enabled.find(id);
            CommandState state{id, set == m_impl->enabled.end() || set->second, isChecked(id)};
            hook(state);
            // Written directly and not through setEnabled(), so the items are brought up to date
            // once, after all hooks have run.
            m_impl->enabled[id] = state.enabled;
            m_impl->checked[id] = state.checked;
        }
    }
    // Null entries are dropped first, because the loop below uses every pointer unchecked.
    for (auto it = m_impl->actions.begin(); it != m_impl->actions.end();) {
        if (!it->second) {
            it = m_impl->actions.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [id, action] : m_impl->actions) {
        action->setEnabled(isEnabled(id));
        if (action->isCheckable()) {
            action->setChecked(isChecked(id));
        }
    }
}

void CommandRouter::Impl::bind(QAction* action, int id, CommandRouter& router) {
    action->setData(id);
    QObject::connect(action, &QAction::triggered, action, [&router, id, action](bool) {
        // Keep the check mark under the router's control: a click does not toggle it by itself.
        if (action->isCheckable()) {
            action->setChecked(router.isChecked(id));
        }
        router.execute(id);
    });
    actions.emplace(id, action);
    if (checked.count(id)) {
        action->setCheckable(true);
    }
    action->setEnabled(router.isEnabled(id));
    // Handlers may be added after the items: refresh once the program is idle again.
    if (!refreshPending) {
        // One refresh serves a whole batch: twenty items added in a row queue one timer. The flag
        // is cleared before updateStates(), so an item bound by a hook can queue the next.
        refreshPending = true;
        QTimer::singleShot(0, &context, [&router] {
            router.impl().refreshPending = false;
            router.updateStates();
        });
    }
}

void CommandRouter::Impl::refresh(int id, const CommandRouter& router) {
    // Several items may carry the same id, for instance in a menu and in its copy; all of them are
    // updated.
    auto [first, last] = actions.equal_range(id);
    for (auto it = first; it != last; ++it) {
        if (QAction* action = it->second) {
            action->setEnabled(router.isEnabled(id));
            if (checked.count(id)) {
                action->setCheckable(true);
                action->setChecked(router.isChecked(id));
            }
        }
    }
}

// ---- CommandMenu ----

CommandMenu::CommandMenu(CommandRouter& router, std::string_view title) : m_impl(std::make_unique<Impl>(router)) {
    m_impl->menu = std::make_unique<QMenu>(toQ(title));
    QObject::connect(m_impl->menu.get(), &QMenu::aboutToShow, m_impl->menu.get(), [&router] { router.updateStates(); });
}
CommandMenu::~CommandMenu() = default;

void CommandMenu::addItem(int id, std::string_view text) {
    QAction* action = m_impl->menu->addAction(itemLabel(text));
    m_impl->router.impl().bind(action, id, m_impl->router);
}
void CommandMenu::addSeparator() { m_impl->menu->addSeparator(); }
CommandMenu& CommandMenu::addSubmenu(std::string_view text) {
    auto sub = std::make_unique<CommandMenu>(m_impl->router, text);
    m_impl->menu->addMenu(sub->m_impl->menu.get());
    // QMenu::addMenu does not take ownership, so the submenu is kept here. Each has its own
    // allocation, which keeps the returned reference good when more are added.
    m_impl->submenus.push_back(std::move(sub));
    return *m_impl->submenus.back();
}

// Removes every item with this id from this menu, but does not look into submenus.
bool CommandMenu::removeItem(int id) {
    bool removed = false;
    const QList<QAction*> actions = m_impl->menu->actions();
    for (QAction* action : actions) {
        if (!action->isSeparator() && !action->menu() && action->data().toInt() == id) {
            m_impl->menu->removeAction(action);
            // removeAction only takes the action out of the menu; it does not delete it.
            delete action;
            removed = true;
        }
    }
    return removed;
}

bool CommandMenu::hasItem(int id) const {
    const auto ids = itemIds();
    // 0 stands for separators and submenus in the list of ids, so it is not accepted as an item.
    return std::find(ids.begin(), ids.end(), id) != ids.end() && id != 0;
}

static QAction* findAction(QMenu& menu, int id) {
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && !action->menu() && action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

void CommandMenu::setItemText(int id, std::string_view text) {
    if (QAction* action = findAction(*m_impl->menu, id)) {
        action->setText(itemLabel(text));
    }
}
std::string CommandMenu::itemText(int id) const {
    QAction* action = findAction(*m_impl->menu, id);
    return action ? fromQ(action->text()) : std::string();
}
std::string CommandMenu::title() const { return fromQ(m_impl->menu->title()); }

// Keeps one place for each entry, so positions match the menu: item 5, a separator and item 6 give
// {5, 0, 6}.
std::vector<int> CommandMenu::itemIds() const {
    std::vector<int> ids;
    for (QAction* action : m_impl->menu->actions()) {
        ids.push_back(action->isSeparator() || action->menu() ? 0 : action->data().toInt());
    }
    return ids;
}

// Appends to what this menu already has, and binds the new items to this menu's router, not to the
// other's. Submenus appear in the same order in the menu and in the submenus list, so sub moves on
// only when one is met.
void CommandMenu::copyFrom(const CommandMenu& other) {
    std::size_t sub = 0;
    for (QAction* action : other.m_impl->menu->actions()) {
        if (action->isSeparator()) {
            addSeparator();
        } else if (action->menu()) {
            addSubmenu(fromQ(action->menu()->title())).copyFrom(*other.m_impl->submenus.at(sub++));
        } else {
            addItem(action->data().toInt(), fromQ(action->text()));
        }
    }
}

int CommandMenu::track() {
    const QPoint at = QCursor::pos();
    return track(at.x(), at.y());
}

int CommandMenu::track(int x, int y) {
    // Needed here because a chooser never opens the menu, so aboutToShow would not refresh the
    // states for it.
    m_impl->router.updateStates();
    if (menuChooser()) {
        const int id = menuChooser()(*this);
        // No click happens on this path, so the command is run here; a disabled choice gives 0.
        if (id != 0 && m_impl->router.execute(id)) {
            return id;
        }
        return 0;
    }
    if (internal::terminating()) {
        return 0;
    }
    QMenu* menu = m_impl->menu.get();
    const internal::ModalScope scope([menu] { menu->close(); });
    // The chosen item's triggered signal has already run the command through bind(), so the id is
    // only reported and must not be executed again. Closing without a choice gives 0.
    QAction* chosen = menu->exec(QPoint(x, y));
    return chosen ? chosen->data().toInt() : 0;
}

} // namespace platform::ui
