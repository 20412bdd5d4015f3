#pragma once
// Shared by the layer's own source files: conversions and the application's form bookkeeping.

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

class QKeyEvent;
class QMenuBar;

namespace platform::ui::internal {

inline QString toQ(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string fromQ(const QString& text) { return text.toStdString(); }

// A form window property: true while its border style keeps the size fixed.
inline constexpr const char* FIXED_BORDER_PROPERTY = "fixedBorder";
// A form window property: true for dialogs (they open centred over their owner, Escape cancels).
inline constexpr const char* DIALOG_PROPERTY = "platform.dialog";
// A form window property: true once the program gave the form its size (setSize, Move).
inline constexpr const char* SIZE_SET_PROPERTY = "platform.sizeSet";

// A control widget property: true when the control grows to show its whole text.
inline constexpr const char* FIT_TEXT_PROPERTY = "platform.fitText";
// The size a label, button, check or option box needs to show its whole text in its font (a
// word-wrapped label: the height at its width; width 0); invalid for other widgets and empty texts.
QSize textNeed(const QWidget& widget);
// Grows a control (label, button, check or option box) whose size is too small for its text in
// its font: wider for one line (word-wrapped labels taller), never smaller.
void fitText(QWidget& widget);
// fitText for a widget marked with FIT_TEXT_PROPERTY; nothing for others.
void fitTextIfMarked(QWidget* widget);

} // namespace platform::ui::internal

namespace platform::ui {
class Form;
}

namespace platform::ui::internal {

// Form load bookkeeping: run() ends when the last loaded form is unloaded.
void formLoaded(Form& form);
void formUnloaded(Form& form);

// True once a termination signal came: a window shown modally from now on closes at once, and a
// box gets its Cancel or default answer without showing.
bool terminating();

// Lives while a modal window's own event loop runs (a form shown modally, a box, a pop-up menu,
// a file dialog): a termination signal calls close, innermost window first, and the program's
// shut-down waits until the last such loop has returned.
class ModalScope final {
public:
    explicit ModalScope(std::function<void()> close);
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
    void close();

private:
    std::function<void()> m_close;
};

// Ends a program made with WithoutDisplay::Refuse that has no display: it says so on standard
// error and ends with status 1; returns at once otherwise. Called when a form is made, a box is
// asked for and run() starts, so a wrong command line is still reported first.
void requireDisplay();

// Rejects the dialog that runs modally now (a desktop file dialog).
void closeActiveDialog();

// The character code of a key event as a typed character, or 0 when it types none.
int keyAsciiOf(const QKeyEvent& event);

// Runs a KeyPress handler on each typed character of a widget: the character may be replaced
// (the replacement is inserted through insert) or swallowed. handler returns false when no
// handler is wired, and the key then goes on unchanged.
class KeyPressFilter final : public QObject {
public:
    KeyPressFilter(QObject* parent, std::function<bool(int&)> handler, std::function<void(const QString&)> insert)
        : QObject(parent), m_handler(std::move(handler)), m_insert(std::move(insert)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool(int&)> m_handler;
    std::function<void(const QString&)> m_insert;
};

} // namespace platform::ui::internal

namespace platform::ui {
class Form;
// The form's menu bar, made on first use.
QMenuBar* formMenuBar(Form& form);
// The program placed the window itself (setWindowRect, Move): it opens where it was put.
void markPlaced(Form& form);
// What Escape does in a form without a cancel button (a dialog's OnCancel).
void setEscapeAction(Form& form, std::function<void()> action);
} // namespace platform::ui
