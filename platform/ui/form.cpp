#include "platform/ui/form.h"

#include "platform/core/text.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QCursor>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cstdio>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

namespace {

int toPixels(int twips) { return twips / TWIPS_PER_PIXEL; }
int toTwips(int pixels) { return pixels * TWIPS_PER_PIXEL; }

// The form window that was active last: the owner of a dialog opened while no window is active.
QPointer<QWidget>& lastActiveWindow() {
    static QPointer<QWidget> window;
    return window;
}

// A button that closes its window by its name: Exit, Close or Cancel.
bool isClosingButton(const QPushButton& button) {
    const QString name = QString(button.text()).remove(QLatin1Char('&')).remove(QLatin1Char('.')).trimmed();
    for (const char* closing : {"Exit", "Close", "Cancel"}) {
        if (name.compare(QLatin1String(closing), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The window of a form: closing it by its title bar unloads the form (which may refuse), Enter
// and Escape press the form's default and cancel buttons (Escape in a dialog without one cancels
// it; in a window opened over another one it presses its Exit, Close or Cancel button, or closes
// it as its title bar would), and activation reaches the form's handlers.
class FormWindow final : public QMainWindow {
public:
    explicit FormWindow(Form& form) : m_form(form) {}
    QPointer<QPushButton> defaultButton;
    QPointer<QPushButton> cancelButton;
    std::function<void()> escapeAction;
    bool modal = false;
    // Another window of the program was open when this one was first shown: Escape closes it.
    // (Escape never closes the program's first window, which may end the program.)
    bool shownBefore = false;
    bool secondary = false;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        m_form.Unload();
    }
    void keyPressEvent(QKeyEvent* event) override {
        QPushButton* target = nullptr;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            target = defaultButton;
        } else if (event->key() == Qt::Key_Escape) {
            target = cancelButton;
            if (!target && event->modifiers() == Qt::NoModifier) {
                if (escapeAction) {
                    escapeAction();
                    return;
                }
                if (modal) {
                    m_form.Unload();
                    return;
                }
                if (secondary) {
                    target = closingButton();
                    if (!target) {
                        m_form.Unload();
                        return;
                    }
                }
            }
        }
        if (target && target->isEnabled() && target->isVisible()) {
            target->click();
            return;
        }
        QMainWindow::keyPressEvent(event);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && isWindow()) {
            lastActiveWindow() = this;
            if (m_form.onActivate) {
                m_form.onActivate();
            }
        } else if (event->type() == QEvent::WindowDeactivate && isWindow() && m_form.onDeactivate) {
            m_form.onDeactivate();
        }
        return QMainWindow::event(event);
    }

private:
    QPushButton* closingButton() const {
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->window() == this && button->isVisible() && button->isEnabled() && isClosingButton(*button)) {
                return button;
            }
        }
        return nullptr;
    }
    Form& m_form;
};

// True when a form window other than `window` is shown.
bool anotherFormWindowShown(const QWidget& window) {
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != &window && other->isVisible() && dynamic_cast<FormWindow*>(other)) {
            return true;
        }
    }
    return false;
}

// Where a window opens the next time it is shown.
enum class Placement { Default, Explicit, CenterScreen };

QRect availableArea(const QWidget& window, const QWidget* owner) {
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect();
}

// A window's frame as the window manager will draw it. Before its first showing the window is
// not framed yet and its position is where its inside will go: the frame of a window already shown
// (its owner's) stands in for its own.
struct FrameEstimate {
    QRect frame;
    QPoint insideOffset; // from the frame's top-left to the inside; zero when the window knows its frame
};

FrameEstimate estimateFrame(const QWidget& window, const QWidget* framedLike) {
    const QRect known = window.frameGeometry();
    if (known.size() != window.size() || !framedLike || !framedLike->isVisible()) {
        return {known, QPoint()};
    }
    const QRect like = framedLike->frameGeometry();
    const QSize size = window.size() + (like.size() - framedLike->size()).expandedTo(QSize(0, 0));
    // A window without its native window yet is moved by its frame; one that has it (made but
    // never shown) by its inside.
    const QPoint offset = window.testAttribute(Qt::WA_WState_Created)
                              ? framedLike->geometry().topLeft() - like.topLeft()
                              : QPoint();
    return {QRect(window.pos() - offset, size), offset};
}

// Puts the frame's top-left corner at a point.
void placeFrame(QWidget& window, const FrameEstimate& estimate, QPoint frameTopLeft) {
    const QPoint to = frameTopLeft + estimate.insideOffset;
    if (to != window.pos()) {
        window.move(to);
    }
}

// Moves a window so that all of its frame lies in the work area; one larger than the area keeps
// its size (the program chose it) and goes to the area's top-left corner.
void keepOnScreen(QWidget& window, const QRect& area, const QWidget* framedLike) {
    if (!area.isValid()) {
        return;
    }
    const FrameEstimate estimate = estimateFrame(window, framedLike);
    const QRect frame = estimate.frame;
    QPoint at = frame.topLeft();
    at.setX(std::max(area.left(), std::min(at.x(), area.left() + area.width() - frame.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.top() + area.height() - frame.height())));
    if (at != frame.topLeft()) {
        placeFrame(window, estimate, at);
    }
}

void centreOver(QWidget& window, const QRect& over, const QWidget* framedLike = nullptr) {
    const FrameEstimate estimate = estimateFrame(window, framedLike);
    QRect frame(QPoint(0, 0), estimate.frame.size());
    frame.moveCenter(over.center());
    placeFrame(window, estimate, frame.topLeft());
}

} // namespace

struct Form::Impl {
    std::unique_ptr<FormWindow> window;
    QWidget* client = nullptr;
    std::vector<Control*> controls;
    bool loaded = false;
    bool designSaved = false;
    QEventLoop* modalLoop = nullptr;
    QSize clientSize{360, 240};
    Placement placement = Placement::Default;
    QPointer<QWidget> owner;       // given by setOwner
    bool onTopForOwner = false;    // stays on top because its owner does
    // Gives the window its owner, place and stacking as it goes from hidden to shown.
    void prepareOpening(bool dialog);
    // The window, for the form's calls: only the UI thread may touch it.
    FormWindow* win() {
        requireUiThread("a form");
        return window.get();
    }
};

void Form::Impl::prepareOpening(bool dialog) {
    FormWindow& w = *window;
    QWidget* ownerWindow = owner ? owner->window() : nullptr;
    if (!ownerWindow && dialog) {
        ownerWindow = QApplication::activeWindow();
        if (!ownerWindow || ownerWindow == &w || !ownerWindow->isVisible()) {
            QWidget* last = lastActiveWindow();
            ownerWindow = last && last != &w && last->isVisible() ? last : nullptr;
        }
    }
    if (ownerWindow == &w || (ownerWindow && !ownerWindow->isVisible())) {
        ownerWindow = nullptr;
    }
    // An owner that stays on top would cover its dialogs: they stay on top with it.
    const bool ownerOnTop = ownerWindow && ownerWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (ownerOnTop && !w.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        w.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        onTopForOwner = true;
    } else if (!ownerOnTop && onTopForOwner) {
        w.setWindowFlag(Qt::WindowStaysOnTopHint, false);
        onTopForOwner = false;
    }
    const QRect area = availableArea(w, ownerWindow);
    // A window not framed yet is measured with the frame of one that is.
    const QWidget* framed = ownerWindow;
    if (!framed && lastActiveWindow() != &w) {
        framed = lastActiveWindow();
    }
    if (!framed || !framed->isVisible()) {
        w.winId(); // with nothing to go by, the window's own frame as far as the platform knows it
    }
    if (placement == Placement::CenterScreen || (placement == Placement::Default && dialog && !ownerWindow)) {
        centreOver(w, area, framed);
    } else if (placement == Placement::Default && dialog) {
        centreOver(w, ownerWindow->frameGeometry(), framed);
    }
    keepOnScreen(w, area, framed);
    // Transient for the owner: the window manager keeps it above the owner and with it.
    w.winId();
    if (QWindow* handle = w.windowHandle()) {
        handle->setTransientParent(ownerWindow ? ownerWindow->windowHandle() : nullptr);
    }
}

Form::Form() : m_impl(std::make_unique<Impl>()) {
    requireUiThread("a form");
    internal::requireDisplay();
    m_impl->window = std::make_unique<FormWindow>(*this);
    m_impl->client = new QWidget(m_impl->window.get());
    m_impl->win()->setCentralWidget(m_impl->client);
    m_impl->win()->resize(m_impl->clientSize);
}

Form::~Form() {
    if (m_impl->modalLoop) {
        m_impl->modalLoop->quit();
    }
    if (m_impl->loaded) {
        m_impl->loaded = false;
        internal::formUnloaded(*this);
    }
}

void Form::Load() {
    if (m_impl->loaded) {
        return;
    }
    m_impl->loaded = true;
    internal::formLoaded(*this);
    // Copy: controls may be added by the hooks.
    const std::vector<Control*> controls = m_impl->controls;
    for (Control* control : controls) {
        if (m_impl->designSaved) {
            control->restoreDesign();
        } else {
            control->saveDesign();
        }
    }
    m_impl->designSaved = true;
    for (Control* control : controls) {
        control->formLoaded();
    }
    Form_Load();
    if (!m_impl->loaded) {
        return; // Form_Load unloaded it
    }
    const std::vector<Control*> afterLoad = m_impl->controls;
    for (Control* control : afterLoad) {
        control->formLoadFinished();
    }
}

bool Form::Unload() {
    if (!m_impl->loaded) {
        return true;
    }
    int cancel = 0;
    Form_Unload(cancel);
    if (cancel != 0) {
        return false;
    }
    if (!m_impl->loaded) {
        return true; // Form_Unload unloaded it itself
    }
    m_impl->loaded = false;
    m_impl->win()->hide();
    const std::vector<Control*> controls = m_impl->controls;
    for (Control* control : controls) {
        control->formUnloaded();
    }
    if (m_impl->modalLoop) {
        m_impl->modalLoop->quit();
    }
    internal::formUnloaded(*this);
    return true;
}

void Form::Show(ShowMode mode) {
    Load();
    if (!m_impl->loaded) {
        return; // Form_Load unloaded it
    }
    FormWindow& window = *m_impl->window;
    const bool topLevel = window.isWindow();
    if (topLevel && !window.shownBefore) {
        window.shownBefore = true;
        window.secondary = anotherFormWindowShown(window);
    }
    if (topLevel && !window.isVisible()) {
        m_impl->prepareOpening(mode == ShowMode::Modal || window.property(internal::DIALOG_PROPERTY).toBool());
    }
    if (mode == ShowMode::Modal) {
        window.setWindowModality(Qt::ApplicationModal);
    }
    const Qt::WindowStates states = window.windowState();
    if (states.testFlag(Qt::WindowMinimized)) {
        // A minimised window comes back as it was before (a second copy of a program asks the
        // first to show itself).
        window.setWindowState((states & ~Qt::WindowMinimized) | Qt::WindowActive);
        if (states.testFlag(Qt::WindowMaximized)) {
            window.showMaximized();
        } else {
            window.showNormal();
        }
    }
    window.show();
    window.raise();
    window.activateWindow();
    if (mode == ShowMode::Modal && !m_impl->modalLoop && (runsWithoutDisplay() || internal::terminating())) {
        // Head-less, nobody could ever answer the window; while the program ends, nobody will.
        if (!internal::terminating()) {
            std::fprintf(stderr, "%s: the window \"%s\" needs a display; it is closed without an answer\n",
                         stripTerminalControls(appTitle()).c_str(), stripTerminalControls(Caption()).c_str());
        }
        window.setWindowModality(Qt::NonModal);
        if (!Unload()) {
            Hide();
        }
        return;
    }
    if (mode == ShowMode::Modal && !m_impl->modalLoop) {
        QEventLoop loop;
        m_impl->modalLoop = &loop;
        window.modal = true;
        // A termination signal closes it as its title bar would (a refusing form is hidden).
        const internal::ModalScope scope([this] {
            if (!Unload()) {
                Hide();
            }
        });
        loop.exec();
        window.modal = false;
        m_impl->modalLoop = nullptr;
        window.setWindowModality(Qt::NonModal);
    }
}

void Form::setOwner(Form* owner) { m_impl->owner = owner ? owner->m_impl->window.get() : nullptr; }

void Form::Refresh() {
    FormWindow* window = m_impl->win();
    if (!window->isVisible()) {
        return;
    }
    // A window just shown is painted once the window system has exposed it, which takes an
    // event pass: wait for that (a bounded wait that takes no input), then paint.
    QWindow* handle = window->window()->windowHandle();
    const QDeadlineTimer deadline(500);
    while (handle && !handle->isExposed() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    window->window()->repaint();
}

void Form::Hide() {
    m_impl->win()->hide();
    if (m_impl->modalLoop) {
        m_impl->modalLoop->quit();
    }
}

bool Form::Loaded() const { return m_impl->loaded; }
bool Form::Visible() const { return m_impl->win()->isVisible(); }

std::string Form::Caption() const { return fromQ(m_impl->win()->windowTitle()); }
void Form::setCaption(std::string_view caption) { m_impl->win()->setWindowTitle(toQ(caption)); }

void Form::Move(int left, int top, int width, int height) {
    m_impl->win()->move(toPixels(left), toPixels(top));
    m_impl->placement = Placement::Explicit;
    setSize(width, height);
}

void Form::setSize(int width, int height) {
    FormWindow* window = m_impl->win();
    window->resize(toPixels(width), toPixels(height));
    window->setProperty(internal::SIZE_SET_PROPERTY, true);
    if (window->property(internal::FIXED_BORDER_PROPERTY).toBool()) {
        window->setFixedSize(toPixels(width), toPixels(height));
    }
}

int Form::Left() const { return toTwips(m_impl->win()->x()); }
int Form::Top() const { return toTwips(m_impl->win()->y()); }
int Form::Width() const { return toTwips(m_impl->win()->width()); }
int Form::Height() const { return toTwips(m_impl->win()->height()); }

void Form::centerOnScreen() {
    // Centred now and again when it opens, with the size it has by then.
    m_impl->placement = Placement::CenterScreen;
    centreOver(*m_impl->win(), availableArea(*m_impl->win(), nullptr));
}

void Form::setMaxButton(bool shown) { m_impl->win()->setWindowFlag(Qt::WindowMaximizeButtonHint, shown); }
void Form::setMinButton(bool shown) { m_impl->win()->setWindowFlag(Qt::WindowMinimizeButtonHint, shown); }

void Form::PopupMenu(Menu& menu) {
    QMenu* popup = menu.submenu();
    if (popup && !internal::terminating()) {
        const internal::ModalScope scope([popup] { popup->close(); });
        popup->exec(QCursor::pos());
    }
}

QWidget* formWidget(Form& form) { return form.m_impl->window.get(); }
QWidget* formClientArea(Form& form) { return form.m_impl->client; }
QWidget* controlWidget(Control& control) { return control.m_widget; }

// ---- Control ----

QWidget* Control::widget() const {
    requireUiThread("a control");
    return m_widget;
}

namespace {
constexpr const char* CONTROL_PROPERTY = "platform.control";

// Raises a control's got-focus and lost-focus events.
class FocusEvents final : public QObject {
public:
    FocusEvents(QObject* parent, Control& control) : QObject(parent), m_control(control) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn && m_control.onGotFocus) {
            m_control.onGotFocus();
        } else if (event->type() == QEvent::FocusOut && m_control.onLostFocus) {
            m_control.onLostFocus();
        }
        return false;
    }

private:
    Control& m_control;
};
} // namespace

Control* controlOf(QWidget* widget) {
    return widget ? static_cast<Control*>(widget->property(CONTROL_PROPERTY).value<void*>()) : nullptr;
}

Control::Control(Form& form, QWidget* widget) : m_form(form), m_widget(widget) {
    requireUiThread("a control");
    form.m_impl->controls.push_back(this);
    if (m_widget) {
        m_widget->setProperty(CONTROL_PROPERTY, QVariant::fromValue(static_cast<void*>(this)));
        m_widget->installEventFilter(new FocusEvents(m_widget, *this));
        if (m_widget->parentWidget() != form.m_impl->client) {
            m_widget->setParent(form.m_impl->client);
        }
        m_widget->show();
    }
}

Control::~Control() {
    auto& controls = m_form.m_impl->controls;
    controls.erase(std::remove(controls.begin(), controls.end(), this), controls.end());
    // The form around it is going: its handlers must not run while the widget goes.
    onGotFocus = nullptr;
    onLostFocus = nullptr;
    delete m_widget;
}

void Control::Move(int left, int top, int width, int height) {
    if (!m_widget) {
        return;
    }
    const int w = width < 0 ? m_widget->width() : toPixels(width);
    const int h = height < 0 ? m_widget->height() : toPixels(height);
    m_widget->setGeometry(toPixels(left), toPixels(top), w, h);
    internal::fitTextIfMarked(m_widget);
}

int Control::Left() const { return m_widget ? toTwips(m_widget->x()) : 0; }
int Control::Top() const { return m_widget ? toTwips(m_widget->y()) : 0; }
int Control::Width() const { return m_widget ? toTwips(m_widget->width()) : 0; }
int Control::Height() const { return m_widget ? toTwips(m_widget->height()) : 0; }

bool Control::Enabled() const { return m_widget && m_widget->isEnabled(); }
void Control::setEnabled(bool enabled) {
    if (m_widget) {
        m_widget->setEnabled(enabled);
    }
}
bool Control::Visible() const { return m_widget && !m_widget->isHidden(); }
void Control::setVisible(bool visible) {
    if (m_widget) {
        m_widget->setVisible(visible);
    }
}

void Control::SetFocus() {
    if (m_widget) {
        m_widget->setFocus(Qt::OtherFocusReason);
    }
}

bool Control::hasFocus() const {
    return m_widget && (m_widget->hasFocus() || m_widget->isAncestorOf(QApplication::focusWidget()));
}

void Control::setToolTipText(std::string_view text) {
    if (m_widget) {
        m_widget->setToolTip(toQ(text));
    }
}
std::string Control::ToolTipText() const { return m_widget ? fromQ(m_widget->toolTip()) : std::string(); }

void Control::setFontBold(bool bold) {
    if (m_widget) {
        QFont font = m_widget->font();
        font.setBold(bold);
        m_widget->setFont(font);
        internal::fitTextIfMarked(m_widget);
    }
}

void Control::setFontSize(double points) {
    if (m_widget && points > 0) {
        QFont font = m_widget->font();
        font.setPointSizeF(points);
        m_widget->setFont(font);
        internal::fitTextIfMarked(m_widget);
    }
}

void Control::setContainer(Control& frame) {
    if (m_widget && frame.m_widget) {
        m_widget->setParent(frame.m_widget);
        m_widget->show();
    }
}

void Control::saveDesign() {
    m_design.enabled = Enabled();
    m_design.visible = Visible();
}

void Control::restoreDesign() {
    setEnabled(m_design.enabled);
    setVisible(m_design.visible);
}

} // namespace platform::ui

namespace platform::ui {

// Default and cancel buttons belong to the form's window, so they are kept here.
void CommandButton::setDefault(bool isDefault) {
    auto* window = static_cast<FormWindow*>(formWidget(Parent()));
    auto* button = static_cast<QPushButton*>(widget());
    button->setDefault(isDefault);
    if (isDefault) {
        window->defaultButton = button;
    } else if (window->defaultButton == button) {
        window->defaultButton = nullptr;
    }
}

void CommandButton::setCancel(bool isCancel) {
    auto* window = static_cast<FormWindow*>(formWidget(Parent()));
    auto* button = static_cast<QPushButton*>(widget());
    if (isCancel) {
        window->cancelButton = button;
    } else if (window->cancelButton == button) {
        window->cancelButton = nullptr;
    }
}

QMenuBar* formMenuBar(Form& form) { return static_cast<FormWindow*>(formWidget(form))->menuBar(); }

void markPlaced(Form& form) { form.m_impl->placement = Placement::Explicit; }

void setEscapeAction(Form& form, std::function<void()> action) {
    static_cast<FormWindow*>(formWidget(form))->escapeAction = std::move(action);
}

} // namespace platform::ui
