/*
 * Answers whether Shift, Control or Alt is down by asking the window system, and whether it was
 * pressed since the last query from flags that an application-wide event filter sets. A query puts
 * the filter in place when needed, reads its flag and then clears it.
 */
#include "platform/ui/keyboard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>

namespace platform::ui {

namespace {

struct ModifierKey {
    int virtualKey;
    Qt::Key key;
    Qt::KeyboardModifier modifier;
};

constexpr ModifierKey KEYS[] = {{VK_SHIFT, Qt::Key_Shift, Qt::ShiftModifier},
                                {VK_CONTROL, Qt::Key_Control, Qt::ControlModifier},
                                {VK_MENU, Qt::Key_Alt, Qt::AltModifier}};

// Notes every press of a modifier key in the program's windows until it is asked for.
class PressWatcher final : public QObject {
public:
    bool pressed[3] = {false, false, false};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            for (int i = 0; i < 3; ++i) {
                if (KEYS[i].key == key) {
                    pressed[i] = true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

PressWatcher* watcher() {
    // Goes with the application that owns it; a later application gets a new one.
    static QPointer<PressWatcher> installed;
    if (installed.isNull() && QCoreApplication::instance() != nullptr) {
        installed = new PressWatcher;
        installed->setParent(QCoreApplication::instance());
        // A filter on the application object sees events before the widgets they are sent to, so
        // one watcher covers all windows.
        QCoreApplication::instance()->installEventFilter(installed);
    }
    return installed;
}

} // namespace

short GetAsyncKeyState(int virtualKey) {
    for (int i = 0; i < 3; ++i) {
        if (KEYS[i].virtualKey != virtualKey) {
            continue;
        }
        // The modifiers can be asked for only with a GUI application; with none, or a console one,
        // the key counts as up.
        const bool down = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
                          (QGuiApplication::queryKeyboardModifiers() & KEYS[i].modifier) != 0;
        PressWatcher* w = watcher();
        const bool pressed = down || (w != nullptr && w->pressed[i]);
        if (w != nullptr) {
            w->pressed[i] = false;
        }
        // A key held down gives 0x8001 on each query, since being down also counts as pressed; one
        // tapped and released gives 1 once, then 0.
        return static_cast<short>((down ? 0x8000 : 0) | (pressed ? 1 : 0));
    }
    return 0;
}

} // namespace platform::ui
