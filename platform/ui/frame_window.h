#pragma once
// Frame windows: a form with a menu bar and accelerator keys on the command model, tool bars,
// a status bar with panes, a client (a view control, a form or a splitter of panes), dock panes
// that host forms and float or dock at the sides, a minimum size, timers by id, and a layout
// (geometry, dock state and rectangles) that the program saves and restores as it likes.

#include "platform/gfx/painter.h"
#include "platform/ui/commands.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

class FrameWindow;

enum DockArea : int { DockNone = 0, DockLeft = 1, DockRight = 2, DockTop = 4, DockBottom = 8, DockAny = 15 };

// The saved arrangement of a frame: its outer rectangle and each dock pane's state, by name.
struct FrameLayout {
    gfx::Rect frame;
    bool maximized = false;
    struct Pane {
        std::string name;
        bool visible = true;
        bool floating = false;
        DockArea area = DockLeft; // where a docked pane sits
        gfx::Rect rect;           // the pane's window rectangle on the screen
    };
    std::vector<Pane> panes;
};

class FrameWindow : public Form {
public:
    FrameWindow();
    ~FrameWindow() override;

    CommandRouter& commands();
    // The frame's own handlers; maps of views added to commands() are asked first.
    CommandMap& frameCommands();
    // Re-runs the update hooks and refreshes menus and tool buttons.
    void UpdateCommandStates();
    // Enables or greys the menu item and tool button of the command.
    void EnableCommand(int id, bool enabled);

    // A title in the menu bar.
    CommandMenu& addMenu(std::string_view title);
    std::vector<CommandMenu*> menus() const;
    // Keys such as "Ctrl+A", "Del", "F5", "Shift+Ins", "Alt+Backspace" run the command.
    bool addAccelerator(std::string_view keys, int id);
    // The command a key runs, 0 for none (tests and key routing).
    int acceleratorCommand(std::string_view keys) const;

    // Status bar: pane 0 stretches; the others have the given widths in pixels.
    void setStatusPanes(const std::vector<int>& widths);
    void setStatusText(int pane, std::string_view text);
    std::string statusText(int pane) const;
    void showStatusBar(bool shown);
    bool statusBarShown() const;

    // The window's client: a control of this frame (a view), or a form (dialog bar, pane) that
    // then lives inside the frame. The previous client goes back to being free.
    void setClient(Control& control);
    void setClient(Form& form);

    FrameLayout saveLayout() const;
    void restoreLayout(const FrameLayout& layout);

    TimerSet& timers();

    // Minimising asks this first; true means handled (hidden to the tray): the window stays
    // as it was and is hidden.
    std::function<bool()> onMinimize;

    struct Impl;
    Impl& frameImpl() const { return *m_frame; }

private:
    std::unique_ptr<Impl> m_frame;
};

// A dockable pane hosting a form: docked at a side of its frame or floating. Its close button runs
// the close command when one is set (which usually toggles the pane off), else it hides it; the
// toggle command's check mark follows its visibility.
class DockPane final {
public:
    DockPane(FrameWindow& frame, std::string_view title, std::string_view name);
    ~DockPane();
    DockPane(const DockPane&) = delete;
    DockPane& operator=(const DockPane&) = delete;

    void setContent(Form& form);
    void setAllowedAreas(int areas);
    void dock(DockArea area);
    // Floats with the window rectangle given in screen pixels.
    void floatAt(const gfx::Rect& rect);
    bool isFloating() const;
    DockArea area() const;
    gfx::Rect rect() const;
    bool Visible() const;
    void setVisible(bool visible);
    void setCloseCommand(int id);
    void setToggleCommand(int id);
    std::string name() const;
    // Presses the pane's close button.
    void close();

    struct Impl;

private:
    friend class FrameWindow;
    std::unique_ptr<Impl> m_impl;
};

enum class SplitOrientation { Horizontal, Vertical };

// Panes side by side (Horizontal) or stacked (Vertical), with bars between them to drag.
class Splitter final : public Control {
public:
    Splitter(Form& form, SplitOrientation orientation);
    ~Splitter() override;
    void addPane(Control& control);
    void addPane(Form& form);
    void setSizes(const std::vector<int>& pixels);
    std::vector<int> sizes() const;
    int paneCount() const;
};

} // namespace platform::ui
