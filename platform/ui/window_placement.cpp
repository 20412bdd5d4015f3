/*
 * Answers screen, frame and work-area queries, and reads, changes and watches the state of a
 * form's window. The metric queries first look for numbers set by a test, then use the primary
 * screen or fixed frame sizes. Window state is not stored here: it is asked of the form's QWidget
 * at each call.
 */
#include "platform/ui/window_placement.h"

#include "platform/ui/form.h"
#include "platform/ui/qt_bridge.h"

#include <QGuiApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>

#include <mutex>
#include <optional>

namespace platform::ui {

namespace {

// Frames and captions of a decorated window when the window manager tells nothing else.
constexpr int DEFAULT_FRAME = 4;
constexpr int DEFAULT_CAPTION = 20;

std::mutex g_mutex;
std::optional<SystemMetricsForTesting> g_testing;

// Returns a copy, so a caller works on one consistent set of numbers after the mutex is released.
std::optional<SystemMetricsForTesting> testingMetrics() {
    std::lock_guard lock(g_mutex);
    return g_testing;
}

// setResizeHandler finds the filter of an earlier call by this name.
constexpr const char* RESIZE_FILTER_NAME = "suiteResizeHandler";

class ResizeFilter final : public QObject {
public:
    // The client area is the parent and so deletes the filter with itself; the window is only
    // borrowed to read its minimised state.
    ResizeFilter(QWidget* client, QWidget* window, std::function<void(int, int, bool)> handler)
        : QObject(client), m_window(window), m_handler(std::move(handler)) {
        setObjectName(RESIZE_FILTER_NAME);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QWidget*>(watched)->size();
            m_handler(size.width(), size.height(), m_window->isMinimized());
        }
        return false;
    }

private:
    QWidget* m_window;
    std::function<void(int, int, bool)> m_handler;
};

// QRect::right() is left + width - 1, so the far edges are computed instead: left 10 and width 100
// give 110, not 109.
gfx::Rect rectOf(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

} // namespace

void setSystemMetricsForTesting(const SystemMetricsForTesting* metrics) {
    std::lock_guard lock(g_mutex);
    if (metrics != nullptr) {
        g_testing = *metrics;
    } else {
        g_testing.reset();
    }
}

int GetSystemMetrics(int index) {
    const auto testing = testingMetrics();
    const QScreen* screen = QGuiApplication::primaryScreen();
    switch (index) {
    case SM_CXSCREEN:
        return testing ? testing->screenWidth : screen != nullptr ? screen->geometry().width() : 0;
    case SM_CYSCREEN:
        return testing ? testing->screenHeight : screen != nullptr ? screen->geometry().height() : 0;
    case SM_CXFRAME:
        return testing ? testing->frameWidth : DEFAULT_FRAME;
    case SM_CYFRAME:
        return testing ? testing->frameHeight : DEFAULT_FRAME;
    case SM_CYCAPTION:
        return testing ? testing->captionHeight : DEFAULT_CAPTION;
    default:
        return 0;
    }
}

gfx::Rect workArea() {
    if (const auto testing = testingMetrics()) {
        return testing->workArea;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? rectOf(screen->availableGeometry()) : gfx::Rect{};
}

void setFullScreen(Form& form, bool on) {
    QWidget* window = formWidget(form);
    // Without this check, switching full screen off for a maximised window would run showNormal
    // and lose its maximised state.
    if (on == window->isFullScreen()) {
        return;
    }
    if (on) {
        window->showFullScreen();
    } else {
        window->showNormal();
    }
}

bool isFullScreen(Form& form) { return formWidget(form)->isFullScreen(); }
bool isMaximized(Form& form) { return formWidget(form)->isMaximized(); }
bool isMinimized(Form& form) { return formWidget(form)->isMinimized(); }

void setWindowState(Form& form, WindowState state) {
    QWidget* window = formWidget(form);
    switch (state) {
    case WindowState::Minimized:
        window->showMinimized();
        break;
    case WindowState::Maximized:
        window->showMaximized();
        break;
    case WindowState::Normal:
        window->showNormal();
        break;
    }
}

WindowState windowState(Form& form) {
    const QWidget* window = formWidget(form);
    // Qt keeps these states as flags, and a window minimised from maximised can carry both, so
    // Minimized is tested first.
    return window->isMinimized()   ? WindowState::Minimized
           : window->isMaximized() ? WindowState::Maximized
                                   : WindowState::Normal;
}

gfx::Rect normalRect(Form& form) {
    const QWidget* window = formWidget(form);
    // The normal geometry is the client area's; Form::Left and Top are the frame's corner.
    const QPoint frameOffset = window->geometry().topLeft() - window->pos();
    const QRect normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    // With the client area at (104, 120) and the frame at (100, 100) the offset is (4, 20), so a
    // normal geometry at (54, 70) gives the corner (50, 50).
    const QPoint corner = normal.topLeft() - frameOffset;
    return {corner.x(), corner.y(), corner.x() + normal.width(), corner.y() + normal.height()};
}

} // namespace platform::ui

namespace platform::ui {

void setResizeHandler(Form& form, std::function<void(int width, int height, bool minimized)> handler) {
    QWidget* client = formClientArea(form);
    // Only direct children are searched, so a filter belonging to a nested widget is left alone.
    if (auto* old = client->findChild<QObject*>(RESIZE_FILTER_NAME, Qt::FindDirectChildrenOnly)) {
        client->removeEventFilter(old);
        delete old;
    }
    // An empty std::function tests false; installing it would throw at the first resize.
    if (handler) {
        client->installEventFilter(new ResizeFilter(client, formWidget(form), std::move(handler)));
    }
}

} // namespace platform::ui
