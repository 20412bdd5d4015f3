#pragma once
// Forms and the base of their controls, with the life cycle programs written for form-and-control
// toolkits expect: a form is loaded once (loading a loaded form does nothing), runs Form_Load,
// may be shown modeless or modal, hidden, and unloaded (Form_Unload may cancel). Unloading stops
// the form's timers and hides it; the next load gives its controls back the values they had when
// the form was first loaded, while plain members of the derived class (properties set by callers
// before showing it) keep theirs. Geometry is in twips (15 twips = 1 pixel).
//
// A form class derives from Form, holds its controls as members constructed with *this, wires
// their events (cmdClose.onClick = [this] { cmdClose_Click(); };) in its constructor and sets
// their design values there. Forms need a living Application.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace platform::ui {

class CommandButton;
class Control;
class Menu;

constexpr int TWIPS_PER_PIXEL = 15;

enum class ShowMode { Modeless, Modal };

// The window frame. Fixed styles keep the size the form sets; dialog and tool styles have no
// minimise or maximise button; None has no frame at all.
enum class BorderStyle { None, FixedSingle, Sizable, FixedDialog, FixedToolWindow, SizableToolWindow };

// Colours as the programs give them: 0x00BBGGRR (red in the low byte).
using OleColor = unsigned long;

class Form {
public:
    Form();
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Loads the form (Form_Load runs) unless it is loaded already; does not show it.
    void Load();
    // Runs Form_Unload; unless it cancels, hides the form, stops its timers and marks it
    // unloaded. Returns false when cancelled. Unloading an unloaded form does nothing.
    bool Unload();
    // Loads if needed and shows, restored if it was minimised, above the other windows. Modal:
    // returns when the form is hidden or unloaded; events of other forms, timers and sockets keep
    // running meanwhile. A dialog (a modal form, a Dialog, a sheet) belongs to its owner: the form
    // given by setOwner, else the active window. It stays above its owner (also one that stays on
    // top) and opens centred over it unless the program placed it (Move, centerOnScreen,
    // setWindowRect). Every window opens inside the screen's work area.
    void Show(ShowMode mode = ShowMode::Modeless);
    // The window this one belongs to (nullptr: the active window, for dialogs).
    void setOwner(Form* owner);
    void Hide();
    bool Loaded() const;
    bool Visible() const;

    std::string Caption() const;
    void setCaption(std::string_view caption);

    // Outer position and size of the window's client area, in twips.
    void Move(int left, int top, int width, int height);
    void setSize(int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void centerOnScreen();
    void setMaxButton(bool shown);
    void setMinButton(bool shown);
    void setBorderStyle(BorderStyle style);
    // False: no control menu and no close button in the title bar.
    void setControlBox(bool shown);
    // False: the window gets no entry in the task bar.
    void setShowInTaskbar(bool shown);
    void setBackColor(OleColor color);

    // Shows a menu (a top-level Menu of this form) as a pop-up at the mouse position.
    void PopupMenu(Menu& menu);

    // Paints the shown window now, before the caller goes on with work that keeps the event loop
    // waiting (a progress or wait window shown just before the work it stands for).
    void Refresh();

    // The window became the active window (it takes the keyboard), or stopped being it.
    std::function<void()> onActivate;
    std::function<void()> onDeactivate;

protected:
    virtual void Form_Load() {}
    // Set Cancel to non-zero to keep the form loaded.
    virtual void Form_Unload(int& Cancel) { (void)Cancel; }

private:
    friend class Control;
    friend class CommandButton;
    friend class Menu;
    friend QWidget* formWidget(Form& form);
    friend QWidget* formClientArea(Form& form);
    friend void markPlaced(Form& form);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Base of every control placed on a form, the layer's own custom controls (socket, hyperlink
// label) included. Owns its widget (none for timers, sockets, menus).
class Control {
public:
    virtual ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    Form& Parent() const { return m_form; }
    // Position in a control array, -1 for a plain control.
    int Index() const { return m_index; }

    // Position and size in twips inside the form or frame; -1 keeps a size.
    void Move(int left, int top, int width = -1, int height = -1);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    virtual bool Enabled() const;
    virtual void setEnabled(bool enabled);
    virtual bool Visible() const;
    virtual void setVisible(bool visible);
    void SetFocus();
    bool hasFocus() const;
    void setToolTipText(std::string_view text);
    std::string ToolTipText() const;
    void setFontBold(bool bold);
    // Sizes such as 8.25 and 9.75 points are kept as given.
    void setFontSize(double points);
    void setBackColor(OleColor color);
    // Places the control inside a frame (option buttons in one frame form one group).
    void setContainer(Control& frame);

    // The control got or lost the keyboard focus.
    std::function<void()> onGotFocus;
    std::function<void()> onLostFocus;

protected:
    // widget: the control's own widget (taken over), or nullptr for controls without one.
    Control(Form& form, QWidget* widget);
    // The control's widget; calling from any thread but the UI thread stops the program.
    QWidget* widget() const;

    // Hooks the form calls: the first load records design values; later loads restore them;
    // unloading lets a control stop what it runs (timers, connections). Restoring raises no events.
    virtual void saveDesign();
    virtual void restoreDesign();
    virtual void formLoaded() {}
    // After Form_Load has run (data controls open their records then, with what it set).
    virtual void formLoadFinished() {}
    virtual void formUnloaded() {}

    // True while the layer itself changes a value (no event must fire).
    bool quiet() const { return m_quiet > 0; }
    struct QuietScope {
        explicit QuietScope(Control& c) : control(c) { ++control.m_quiet; }
        ~QuietScope() { --control.m_quiet; }
        Control& control;
    };

private:
    friend class Form;
    template <typename T> friend class ControlArray;
    friend QWidget* controlWidget(Control& control);
    Form& m_form;
    QWidget* m_widget;
    int m_index = -1;
    int m_quiet = 0;
    struct Design {
        bool enabled = true;
        bool visible = true;
    } m_design;
};

} // namespace platform::ui
