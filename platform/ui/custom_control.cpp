/*
 * Puts a control's virtual On... handlers on top of a Qt scroll area. Each control owns one
 * Canvas, which receives the Qt events, turns buttons, modifiers and keys into MK_ masks and
 * virtual key codes, and passes them through Hooks to its owner. Painting, mouse positions and
 * sizes refer to the canvas's viewport, so the scroll bars lie outside them. The owner pointer is
 * set only while the CustomControl part exists, and every event handler returns early without it.
 * In the other direction, the control's methods act on the viewport and the bars, and some of them
 * raise handlers in turn.
 */
#include "platform/ui/custom_control.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <map>

namespace platform::ui {

namespace {

// Builds the mask of what is held at the time of the event. Qt leaves the button being released
// out of buttons(), so a left release with Shift down gives MK_SHIFT alone; the button itself
// travels as the separate MouseButton argument.
int keysOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    int keys = 0;
    keys |= (buttons & Qt::LeftButton) ? MK_LBUTTON : 0;
    keys |= (buttons & Qt::RightButton) ? MK_RBUTTON : 0;
    keys |= (buttons & Qt::MiddleButton) ? MK_MBUTTON : 0;
    keys |= (modifiers & Qt::ShiftModifier) ? MK_SHIFT : 0;
    keys |= (modifiers & Qt::ControlModifier) ? MK_CONTROL : 0;
    return keys;
}

// Every button other than right and middle is reported as Left, side buttons included.
MouseButton buttonOf(Qt::MouseButton button) {
    return button == Qt::RightButton ? MouseButton::Right : button == Qt::MiddleButton ? MouseButton::Middle : MouseButton::Left;
}

Qt::CursorShape toQCursor(CursorShape shape) {
    static const std::map<CursorShape, Qt::CursorShape> shapes = {
        {CursorShape::Arrow, Qt::ArrowCursor},     {CursorShape::Cross, Qt::CrossCursor},
        {CursorShape::Hand, Qt::PointingHandCursor}, {CursorShape::Wait, Qt::WaitCursor},
        {CursorShape::IBeam, Qt::IBeamCursor},     {CursorShape::SizeAll, Qt::SizeAllCursor},
        {CursorShape::SizeWE, Qt::SizeHorCursor},  {CursorShape::SizeNS, Qt::SizeVerCursor},
        {CursorShape::Forbidden, Qt::ForbiddenCursor},
        {CursorShape::OpenHand, Qt::OpenHandCursor}, {CursorShape::ClosedHand, Qt::ClosedHandCursor},
        {CursorShape::Busy, Qt::BusyCursor},       {CursorShape::Blank, Qt::BlankCursor},
    };
    // at() throws for a shape without a row above, so a new CursorShape needs its row here too.
    return shapes.at(shape);
}

int virtualKeyOf(int key) {
    static const std::map<int, int> keys = {
        {Qt::Key_Delete, 46}, {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34}, {Qt::Key_End, 35},  {Qt::Key_Home, 36},
        {Qt::Key_Left, 37},   {Qt::Key_Up, 38},     {Qt::Key_Right, 39},    {Qt::Key_Down, 40}, {Qt::Key_Return, 13},
        {Qt::Key_Enter, 13},  {Qt::Key_Escape, 27}, {Qt::Key_Space, 32},    {Qt::Key_Plus, 107}, {Qt::Key_Minus, 109},
        {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},
    };
    // Qt numbers these keys by their upper-case ASCII codes, which are also their virtual key
    // codes: A is 65 in both.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return key;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        // F1 gives 112, F5 gives 116, F12 gives 123.
        return 112 + (key - Qt::Key_F1);
    }
    auto it = keys.find(key);
    // 0 means no code; keyPressEvent then doesn't call OnKeyDown.
    return it == keys.end() ? 0 : it->second;
}

} // namespace

// Being nested in CustomControl, it may call the handlers whatever their access, which Canvas, an
// unrelated class, could not rely on.
struct CustomControl::Hooks {
    static void paint(CustomControl& c, gfx::Painter& p, const gfx::Rect& r) { c.OnPaint(p, r); }
    static void down(CustomControl& c, MouseButton b, int k, int x, int y) { c.OnMouseDown(b, k, x, y); }
    static void up(CustomControl& c, MouseButton b, int k, int x, int y) { c.OnMouseUp(b, k, x, y); }
    static void dbl(CustomControl& c, MouseButton b, int k, int x, int y) { c.OnDoubleClick(b, k, x, y); }
    static void move(CustomControl& c, int k, int x, int y) { c.OnMouseMove(k, x, y); }
    static bool wheel(CustomControl& c, int d, int k, int x, int y) { return c.OnMouseWheel(d, k, x, y); }
    static void scroll(CustomControl& c, ScrollBar b, int p) { c.OnScroll(b, p); }
    static void size(CustomControl& c, int w, int h) { c.OnSize(w, h); }
    static void key(CustomControl& c, int k, int m) { c.OnKeyDown(k, m); }
    static CursorShape cursor(CustomControl& c, int x, int y) { return c.OnSetCursor(x, y); }
};

namespace {

using H = CustomControl::Hooks;

class Canvas final : public QAbstractScrollArea {
public:
    explicit Canvas(QWidget* parent) : QAbstractScrollArea(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // With an empty range the as-needed bars stay hidden until setScrollRange gives them room
        // to move.
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
    }
    CustomControl* owner = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!owner) {
            return;
        }
        QPainter qp(viewport());
        gfx::Painter painter = gfx::painterOn(qp);
        const QRect r = event->rect();
        // Right and bottom lie one past the last pixel. They are computed from the width and
        // height because QRect::right() is inclusive: left 10 and width 20 give 30 here, not 29.
        H::paint(*owner, painter, {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (!owner) {
            return;
        }
        H::down(*owner, buttonOf(e->button()), keysOf(e->buttons(), e->modifiers()), e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!owner) {
            return;
        }
        H::up(*owner, buttonOf(e->button()), keysOf(e->buttons(), e->modifiers()), e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (!owner) {
            return;
        }
        H::dbl(*owner, buttonOf(e->button()), keysOf(e->buttons(), e->modifiers()), e->position().toPoint().x(), e->position().toPoint().y());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!owner) {
            return;
        }
        const QPoint at = e->position().toPoint();
        // Asked again at each move, so the answer replaces a shape set earlier through setCursor.
        viewport()->setCursor(toQCursor(H::cursor(*owner, at.x(), at.y())));
        H::move(*owner, keysOf(e->buttons(), e->modifiers()), at.x(), at.y());
    }
    void wheelEvent(QWheelEvent* e) override {
        if (!owner) {
            return;
        }
        const QPoint at = e->position().toPoint();
        // When OnMouseWheel returns false, the base class handles the turn and moves the scroll
        // bars, which comes back as OnScroll.
        if (!H::wheel(*owner, e->angleDelta().y(), keysOf(e->buttons(), e->modifiers()), at.x(), at.y())) {
            QAbstractScrollArea::wheelEvent(e);
        }
    }
    // Runs whenever a bar's value changes, by the user or through setScrollPos. The deltas only
    // tell which bar moved; the handler gets the bar's new position.
    void scrollContentsBy(int dx, int dy) override {
        if (!owner) {
            return;
        }
        // The control repaints from its scroll positions; nothing is moved by pixels.
        if (dx != 0) {
            H::scroll(*owner, ScrollBar::Horizontal, horizontalScrollBar()->value());
        }
        if (dy != 0) {
            H::scroll(*owner, ScrollBar::Vertical, verticalScrollBar()->value());
        }
        viewport()->update();
    }
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        if (!owner) {
            return;
        }
        // The viewport's size, as in clientSize. A bar that appears or goes changes it too, so
        // setScrollRange can lead to OnSize.
        H::size(*owner, viewport()->width(), viewport()->height());
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!owner) {
            return;
        }
        if (const int key = virtualKeyOf(e->key())) {
            H::key(*owner, key, keysOf(Qt::NoButton, e->modifiers()));
        }
        // The base class sees the key even after OnKeyDown; it moves the bars for arrow and page
        // keys, so one press can raise both OnKeyDown and OnScroll.
        QAbstractScrollArea::keyPressEvent(e);
    }
};

// The cast holds because the constructor always hands a Canvas to Control. The const_cast lets
// const getters use it as well.
Canvas* canvasOf(const CustomControl& control) { return static_cast<Canvas*>(controlWidget(const_cast<CustomControl&>(control))); }
QScrollBar* barOf(const CustomControl& control, ScrollBar bar) {
    return bar == ScrollBar::Horizontal ? canvasOf(control)->horizontalScrollBar() : canvasOf(control)->verticalScrollBar();
}

} // namespace

CustomControl::CustomControl(Form& form) : Control(form, new Canvas(formClientArea(form))) {
    canvasOf(*this)->owner = this;
    // Hover effects and the cursor per point need the moves made with no button held.
    canvasOf(*this)->viewport()->setMouseTracking(true);
}
// Derived parts are already gone here; clearing the owner keeps events that arrive during the rest
// of the teardown from reaching the handlers.
CustomControl::~CustomControl() { canvasOf(*this)->owner = nullptr; }

// Only schedules a paint, and Qt merges several requests into one; UpdateWindow paints the whole
// viewport before it returns.
void CustomControl::Invalidate() { canvasOf(*this)->viewport()->update(); }
void CustomControl::Invalidate(const gfx::Rect& area) {
    canvasOf(*this)->viewport()->update(area.left, area.top, area.width(), area.height());
}
void CustomControl::UpdateWindow() { canvasOf(*this)->viewport()->repaint(); }
gfx::Point CustomControl::clientSize() const {
    const QSize size = canvasOf(*this)->viewport()->size();
    return {size.width(), size.height()};
}
gfx::Point CustomControl::clientToScreen(gfx::Point point) const {
    const QPoint global = canvasOf(*this)->viewport()->mapToGlobal(QPoint(point.x, point.y));
    return {global.x(), global.y()};
}
// When off, moves arrive only while a button is held, and OnSetCursor is asked only then.
void CustomControl::setMouseTracking(bool on) { canvasOf(*this)->viewport()->setMouseTracking(on); }
void CustomControl::setCursor(CursorShape shape) { canvasOf(*this)->viewport()->setCursor(toQCursor(shape)); }
void CustomControl::SetCapture() {
    QWidget* viewport = canvasOf(*this)->viewport();
    // Only a shown window can hold the pointer; a hidden one gets nothing to capture.
    if (viewport->isVisible() && QWidget::mouseGrabber() != viewport) {
        viewport->grabMouse();
    }
}
void CustomControl::ReleaseCapture() {
    QWidget* viewport = canvasOf(*this)->viewport();
    // Leaves a capture held by another widget alone.
    if (QWidget::mouseGrabber() == viewport) {
        viewport->releaseMouse();
    }
}
// Shifts the pixels already drawn, right and down for positive values, and has the uncovered strip
// painted; the bar positions stay as they are.
void CustomControl::ScrollWindow(int dx, int dy) { canvasOf(*this)->viewport()->scroll(dx, dy); }

// With min 0, max 99 and page 10 the last position is 90, showing 90 to 99. A page larger than the
// range, say 200, leaves only min, so the bar hides; page 0 lets the position run up to max. Qt
// pulls the current position into the new range, which may raise OnScroll.
void CustomControl::setScrollRange(ScrollBar bar, int min, int max, int page) {
    QScrollBar* scroll = barOf(*this, bar);
    // As the programs count: the last position shows the page that ends at max.
    scroll->setRange(min, std::max(min, page > 0 ? max - page + 1 : max));
    scroll->setPageStep(std::max(page, 1));
}
// Qt clamps the position to the current range, so set the range first. A changed value raises
// OnScroll before this returns; an equal one does nothing.
void CustomControl::setScrollPos(ScrollBar bar, int position) { barOf(*this, bar)->setValue(position); }
int CustomControl::scrollPos(ScrollBar bar) const { return barOf(*this, bar)->value(); }

gfx::Picture CustomControl::render() {
    QWidget* viewport = canvasOf(*this)->viewport();
    // grab() runs OnPaint into an off-screen image, so it doesn't copy from the screen; the scroll
    // bars are not in the picture.
    return gfx::pictureFrom(viewport->grab().toImage());
}

} // namespace platform::ui
