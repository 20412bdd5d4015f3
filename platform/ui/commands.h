#pragma once
// The command model of frame windows and dialogs: a command is a number (32775 "Options",
// 57665 "Exit" ...) shared by menu items, tool buttons and accelerator keys. Handlers live in
// command maps; a router asks its maps in order (the view's before the frame's) and runs the first
// handler found. Each command has an enabled and a checked state that every item showing it
// follows; update hooks recompute them when a menu opens or the program asks. A command that no
// map handles is disabled, as is one whose state was set off.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// What an update hook may set for its command.
struct CommandState {
    int id = 0;
    bool enabled = true;
    bool checked = false;
};

// The command handlers of one window object.
class CommandMap final {
public:
    void on(int id, std::function<void()> handler);
    // One handler for the ids first..last (it gets the id).
    void onRange(int first, int last, std::function<void(int id)> handler);
    void onUpdate(int id, std::function<void(CommandState&)> hook);
    bool handles(int id) const;

private:
    friend class CommandRouter;
    struct Entry {
        int first;
        int last;
        std::function<void(int)> handler;
    };
    const Entry* find(int id) const;
    std::vector<Entry> m_entries;
    std::vector<std::pair<int, std::function<void(CommandState&)>>> m_updates;
};

class CommandRouter final {
public:
    CommandRouter();
    ~CommandRouter();
    CommandRouter(const CommandRouter&) = delete;
    CommandRouter& operator=(const CommandRouter&) = delete;

    // Maps are asked in the order added; addFirst puts one before the others. Not owned.
    void add(CommandMap& map);
    void addFirst(CommandMap& map);
    void remove(CommandMap& map);

    // Runs the command as a menu choice would: false when it is disabled or has no handler.
    bool execute(int id);
    bool isHandled(int id) const;
    // The state items show: the set state, off when no map handles the command.
    bool isEnabled(int id) const;
    bool isChecked(int id) const;
    void setEnabled(int id, bool enabled);
    void setChecked(int id, bool checked);
    // Runs every update hook and refreshes every item (menus do this as they open).
    void updateStates();

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// A menu of commands: a title of a frame's menu bar, a sub-menu, or a pop-up (context or tray)
// menu. Item texts may carry "\t" followed by the key shown beside them ("Options...\tCtrl+O");
// '&' marks the access key. Choosing an item runs its command through the router.
class CommandMenu final {
public:
    explicit CommandMenu(CommandRouter& router, std::string_view title = {});
    ~CommandMenu();
    CommandMenu(const CommandMenu&) = delete;
    CommandMenu& operator=(const CommandMenu&) = delete;

    void addItem(int id, std::string_view text);
    void addSeparator();
    CommandMenu& addSubmenu(std::string_view text);
    // Removes every item of the command (run-time removal: the tray menu during a scan).
    bool removeItem(int id);
    bool hasItem(int id) const;
    void setItemText(int id, std::string_view text);
    std::string itemText(int id) const;
    std::string title() const;
    // Command ids of the items in order, 0 for separators and sub-menus.
    std::vector<int> itemIds() const;
    // Copies items and sub-menus of another menu (a menu loaded once and changed per use).
    void copyFrom(const CommandMenu& other);

    // Updates the command states, shows the menu at the mouse position (or at screen pixels x, y)
    // and runs the chosen command. Returns its id, 0 when the menu was dismissed.
    int track();
    int track(int x, int y);

    struct Impl;
    Impl& impl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::ui
