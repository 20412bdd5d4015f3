#pragma once
// What frame windows, dialogs, property pages and forms share beyond Form: geometry in pixels and
// dialog units besides twips, dialogs shown modally that return their result (DoModal/EndDialog)
// or modelessly, timers by id on any object, and the busy cursor.

#include "platform/gfx/painter.h"
#include "platform/ui/form.h"

#include <functional>
#include <memory>

namespace platform::ui {

// Dialog results, as the programs compare them.
enum DialogResult : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7, ID_WIZFINISH = 12325 };

// The window's outer rectangle on the screen and its client size, in pixels.
gfx::Rect windowRect(Form& form);
void setWindowRect(Form& form, const gfx::Rect& rect);
gfx::Point clientSize(Form& form);
// The smallest size a person may drag the window to, in pixels.
void setMinimumSize(Form& form, int width, int height);
// Keeps the window above the others ("Always On Top").
void setAlwaysOnTop(Form& form, bool onTop);
bool isAlwaysOnTop(Form& form);
// Enables or disables the whole window: a disabled window takes no mouse or key input (an owner
// while a modeless progress window works for it). Windows start enabled.
void EnableWindow(Form& form, bool enabled);
bool IsWindowEnabled(Form& form);
// Places a control in pixels.
void movePixels(Control& control, const gfx::Rect& rect);
// Repaints the window and every control on it (backgrounds included) at the next event pass.
void invalidateWindow(Form& form);
// The mouse pointer's place on the screen, in pixels; setting it moves the pointer there.
gfx::Point cursorPosition();
void setCursorPosition(gfx::Point point);
// Dialog units (a quarter of the font's average character width, an eighth of its height) of the
// dialog font, in pixels.
gfx::Point dialogUnitsToPixels(int x, int y);

// A dialog: a form that runs modally until EndDialog and returns the result given there.
// Closing it by its title bar ends it with IDCANCEL; Escape presses its cancel button, or runs
// OnCancel when it has none. It opens centred over its owner (Form::Show).
class Dialog : public Form {
public:
    Dialog();
    ~Dialog() override;

    // Loads (OnInitDialog runs), shows modally and returns the EndDialog result.
    int DoModal();
    // Ends a modal run with the result (or hides a modeless dialog); the dialog is unloaded.
    void EndDialog(int result);
    // Shows modeless, painted at once; returns at once.
    void Create();
    bool isModal() const { return m_modal; }

protected:
    // Runs when the dialog loads.
    virtual void OnInitDialog() {}
    // Called for OK and Cancel buttons; the defaults end the dialog.
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Runs as the dialog goes away, however it ends.
    virtual void OnDestroy() {}

private:
    void Form_Load() final;
    void Form_Unload(int& Cancel) final;
    int m_result = IDCANCEL;
    bool m_modal = false;
    bool m_ending = false;

public:
    // Buttons and the layer's own windows reach OK and Cancel through these.
    void pressOK() { OnOK(); }
    void pressCancel() { OnCancel(); }
};

// Timers by id, each firing onTimer(id) every interval until killed. Not tied to a form:
// a frame, a view or a plain object holds one. Setting an id again restarts it.
class TimerSet final {
public:
    explicit TimerSet(std::function<void(int id)> onTimer = {});
    ~TimerSet();
    TimerSet(const TimerSet&) = delete;
    TimerSet& operator=(const TimerSet&) = delete;
    void SetTimer(int id, int milliseconds);
    bool KillTimer(int id);
    void KillAll();
    bool isActive(int id) const;
    int interval(int id) const;
    std::function<void(int id)> onTimer;
    // Fires a timer now, as if its interval had passed (tests).
    void fire(int id);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The busy cursor as frames and views switch it on and off by calls (BusyCursor of application.h
// for a scope); nests with BusyCursor, and an EndWaitCursor without a Begin does nothing.
void BeginWaitCursor();
void EndWaitCursor();

} // namespace platform::ui
