/*
 * Puts window geometry, modal dialogs, timers by id and the wait cursor on top of Qt. The free
 * functions fetch the Qt widget behind a form or control and act on it in pixels. A modal run goes
 * from DoModal into Show, which blocks until EndDialog or the title bar closes the dialog;
 * m_result carries the answer back, and m_ending tells Form_Unload which of the two it was. The
 * modal hook and the stack of wait cursors exist once per process.
 */
#include "platform/ui/window.h"

#include "platform/ui/application.h"
#include "platform/ui/frames_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QTimer>
#include <map>

namespace platform::ui {

namespace {
detail::ModalHook& modalHook() {
    static detail::ModalHook hook;
    return hook;
}
std::vector<std::unique_ptr<BusyCursor>>& waitCursors() {
    static std::vector<std::unique_ptr<BusyCursor>> cursors;
    return cursors;
}
} // namespace

void detail::setModalHook(ModalHook hook) { modalHook() = std::move(hook); }

void invalidateWindow(Form& form) {
    QWidget* window = formWidget(form);
    window->update();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        child->update();
    }
}

gfx::Point cursorPosition() {
    const QPoint at = QCursor::pos();
    return {at.x(), at.y()};
}

void setCursorPosition(gfx::Point point) { QCursor::setPos(point.x, point.y); }

// Right and bottom lie one past the last pixel, unlike QRect::right(): a frame at left 100 and 200
// wide gives 300, not 299.
gfx::Rect windowRect(Form& form) {
    const QRect r = formWidget(form)->frameGeometry();
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

void setWindowRect(Form& form, const gfx::Rect& rect) {
    QWidget* window = formWidget(form);
    markPlaced(form);
    window->move(rect.left, rect.top);
    // The frame decoration is the difference between outer and inner sizes.
    const QSize decoration = window->frameGeometry().size() - window->size();
    // With an outer size of 210x130 around an inside of 200x100 the decoration is 10x30, so a rect
    // of 400x300 resizes the inside to 390x270. A rect smaller than the decoration still leaves 1
    // pixel.
    window->resize(std::max(rect.width() - decoration.width(), 1), std::max(rect.height() - decoration.height(), 1));
}

gfx::Point clientSize(Form& form) {
    const QSize size = formClientArea(form)->size();
    return {size.width(), size.height()};
}

void setMinimumSize(Form& form, int width, int height) { formWidget(form)->setMinimumSize(width, height); }

void setAlwaysOnTop(Form& form, bool onTop) {
    QWidget* window = formWidget(form);
    // Read before the flag changes: afterwards the window is hidden and would not be shown again.
    const bool shown = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) {
        window->show(); // changing the flags hides a window
    }
}

bool isAlwaysOnTop(Form& form) { return formWidget(form)->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

void EnableWindow(Form& form, bool enabled) { formWidget(form)->setEnabled(enabled); }

bool IsWindowEnabled(Form& form) { return formWidget(form)->isEnabled(); }

void movePixels(Control& control, const gfx::Rect& rect) {
    if (QWidget* widget = controlWidget(control)) {
        widget->setGeometry(rect.left, rect.top, rect.width(), rect.height());
        internal::fitTextIfMarked(widget);
    }
}

gfx::Point dialogUnitsToPixels(int x, int y) {
    const QFontMetrics metrics(QApplication::font());
    // The average width of the 52 Latin letters, as dialog templates measure it.
    const int average = (metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
    // The average is rounded to the nearest pixel: an advance of 338 gives 338 / 26 = 13, then 14
    // / 2 = 7. Multiplying before dividing keeps precision: x = 7 gives 49 / 4 = 12.
    return {x * average / 4, y * metrics.height() / 8};
}

// ---- Dialog ----

Dialog::Dialog() {
    formWidget(*this)->setProperty(internal::DIALOG_PROPERTY, true);
    // Escape cancels a dialog also when it has no Cancel button.
    setEscapeAction(*this, [this] { pressCancel(); });
}
Dialog::~Dialog() = default;

void Dialog::Form_Load() { OnInitDialog(); }

void Dialog::Form_Unload(int& Cancel) {
    (void)Cancel;
    if (!m_ending) {
        m_result = IDCANCEL; // closed by its title bar
    }
    OnDestroy();
}

int Dialog::DoModal() {
    m_result = IDCANCEL;
    m_modal = true;
    if (modalHook()) {
        // Queued before Show blocks, so it runs inside the modal loop. The hook is tested again
        // there because it may have been cleared meanwhile.
        QTimer::singleShot(0, formWidget(*this), [this] {
            if (modalHook()) {
                modalHook()(*this);
            }
        });
    }
    Show(ShowMode::Modal);
    m_modal = false;
    // Still loaded here means the run ended without an unload; m_ending keeps Form_Unload from
    // replacing the result with IDCANCEL.
    if (Loaded()) {
        m_ending = true;
        Unload();
        m_ending = false;
    }
    return m_result;
}

void Dialog::EndDialog(int result) {
    m_result = result;
    m_ending = true;
    Unload();
    m_ending = false;
}

void Dialog::Create() {
    Show(ShowMode::Modeless);
    // A modeless dialog usually shows progress of work that follows at once.
    Refresh();
}

// ---- TimerSet ----

struct TimerSet::Impl {
    // Killed timers stay here, stopped, so interval() still reports their last interval.
    std::map<int, std::unique_ptr<QTimer>> timers;
};

TimerSet::TimerSet(std::function<void(int)> handler) : onTimer(std::move(handler)), m_impl(std::make_unique<Impl>()) {}
TimerSet::~TimerSet() = default;

void TimerSet::SetTimer(int id, int milliseconds) {
    auto& timer = m_impl->timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        // Connected once per id; a later SetTimer only restarts the timer, so it does not fire
        // twice per interval.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, id] { fire(id); });
    }
    timer->start(std::max(milliseconds, 0));
}

bool TimerSet::KillTimer(int id) {
    auto it = m_impl->timers.find(id);
    if (it == m_impl->timers.end() || !it->second->isActive()) {
        return false;
    }
    it->second->stop();
    return true;
}

void TimerSet::KillAll() {
    for (auto& [id, timer] : m_impl->timers) {
        timer->stop();
    }
}

bool TimerSet::isActive(int id) const {
    auto it = m_impl->timers.find(id);
    return it != m_impl->timers.end() && it->second->isActive();
}

int TimerSet::interval(int id) const {
    auto it = m_impl->timers.find(id);
    return it == m_impl->timers.end() ? 0 : it->second->interval();
}

void TimerSet::fire(int id) {
    if (onTimer) {
        onTimer(id);
    }
}

// ---- Busy cursor ----

void BeginWaitCursor() { waitCursors().push_back(std::make_unique<BusyCursor>()); }
void EndWaitCursor() {
    if (!waitCursors().empty()) {
        waitCursors().pop_back();
    }
}

} // namespace platform::ui
