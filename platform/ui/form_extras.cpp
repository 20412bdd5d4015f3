// Window frames, colours, lines and the busy pointer.
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>

namespace platform::ui {

namespace {

int g_busyDepth = 0;

QColor toColor(OleColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// Changing a window's flags hides it; a shown window is shown again.
void changeFlags(QWidget* window, Qt::WindowFlags set, Qt::WindowFlags clear) {
    const bool visible = window->isVisible();
    window->setWindowFlags((window->windowFlags() | set) & ~clear);
    if (visible) {
        window->show();
    }
}

// A form's colour is its window's; a control's is also the colour of its editing area (Base),
// which a form's must not pass on to the text boxes on it.
enum class Roles { Window, WindowAndBase };

void paintBackground(QWidget* widget, OleColor color, Roles roles) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, toColor(color));
    if (roles == Roles::WindowAndBase) {
        palette.setColor(QPalette::Base, toColor(color));
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace

void Form::setBorderStyle(BorderStyle style) {
    QWidget* window = formWidget(*this);
    const Qt::WindowFlags buttons = Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    const bool fixed = style == BorderStyle::FixedSingle || style == BorderStyle::FixedDialog ||
                       style == BorderStyle::FixedToolWindow || style == BorderStyle::None;
    const bool noButtons = style == BorderStyle::FixedDialog || style == BorderStyle::FixedToolWindow ||
                           style == BorderStyle::SizableToolWindow;
    // The close button is asked for by name: a window that asks for no button at all lets window
    // managers that go by the allowed actions (openbox, for one) add minimise and maximise too.
    // A control box hidden before keeps hidden.
    const Qt::WindowFlags current = window->windowFlags();
    const bool boxHidden = current.testFlag(Qt::CustomizeWindowHint) && !current.testFlag(Qt::WindowSystemMenuHint);
    Qt::WindowFlags set = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (!boxHidden) {
        set |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    Qt::WindowFlags clear = Qt::FramelessWindowHint;
    if (style == BorderStyle::None) {
        set = Qt::FramelessWindowHint;
        clear = Qt::WindowTitleHint;
    }
    if (noButtons) {
        clear |= buttons;
    } else if (style != BorderStyle::None) {
        set |= buttons;
    }
    changeFlags(window, set, clear);
    window->setProperty(internal::FIXED_BORDER_PROPERTY, fixed);
    if (fixed) {
        window->setFixedSize(window->size());
    } else {
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void Form::setControlBox(bool shown) {
    const Qt::WindowFlags box = Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (shown) {
        changeFlags(formWidget(*this), box, {});
    } else {
        changeFlags(formWidget(*this), Qt::CustomizeWindowHint | Qt::WindowTitleHint,
                    box | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    }
}

void Form::setShowInTaskbar(bool shown) {
    // A tool window has no task bar entry on X11 and Wayland desktops.
    if (shown) {
        changeFlags(formWidget(*this), {}, Qt::WindowFlags(Qt::Popup | Qt::Dialog) & ~Qt::WindowFlags(Qt::Window));
    } else {
        changeFlags(formWidget(*this), Qt::Tool, {});
    }
}

void Form::setBackColor(OleColor color) {
    paintBackground(formWidget(*this), color, Roles::Window);
    paintBackground(formClientArea(*this), color, Roles::Window);
}

void Control::setBackColor(OleColor color) {
    if (m_widget) {
        paintBackground(m_widget, color, Roles::WindowAndBase);
    }
}

Line::Line(Form& form) : Control(form, new QFrame) {
    auto* frame = static_cast<QFrame*>(widget());
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
}

void Line::setEnds(int x1, int y1, int x2, int y2) {
    auto* frame = static_cast<QFrame*>(widget());
    const bool vertical = std::abs(x2 - x1) < std::abs(y2 - y1);
    frame->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    // The etched rule is two pixels across: the line's own and the light one beside it.
    const int thick = 2 * TWIPS_PER_PIXEL;
    if (vertical) {
        Move(std::min(x1, x2), std::min(y1, y2), thick, std::abs(y2 - y1));
    } else {
        Move(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1), thick);
    }
}

BusyCursor::BusyCursor() {
    if (g_busyDepth++ == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

BusyCursor::~BusyCursor() {
    if (--g_busyDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

bool BusyCursor::shown() { return g_busyDepth > 0; }

} // namespace platform::ui
