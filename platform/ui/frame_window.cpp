/*
 * Builds an application's main frame on Qt's QMainWindow, with menus, shortcuts, a status bar, a
 * client area, dockable panes and splitters. Menus, shortcuts and pane close buttons are tied to
 * numbered commands that go through the frame's one router, which also keeps the check marks of
 * pane toggles. A form placed inside the frame, a pane or a splitter keeps owning its window:
 * embedForm makes that window a child, and releaseForm must take it out again before the host is
 * destroyed, because Qt deletes children with their parent. Panes enter themselves in the frame's
 * list, which saving and restoring a layout walks by name.
 */
#include "platform/ui/frame_window.h"

#include "platform/ui/frames_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QCloseEvent>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace platform::ui {

using internal::fromQ;
using internal::toQ;

// Turns the form's top-level window into a plain child of the host. Qt hides a widget when its
// parent changes, so it is shown again, after Load has run. Placing it in a layout is left to the
// caller.
QWidget* detail::embedForm(Form& form, QWidget* host) {
    QWidget* window = formWidget(form);
    window->setParent(host, Qt::Widget);
    form.Load();
    window->show();
    return window;
}

// Makes the window a hidden top-level one again, so that the old host no longer deletes it. Null
// is accepted, because callers pass QPointers that clear themselves when the form's window has
// gone first.
void detail::releaseForm(QWidget* formWindow) {
    if (formWindow) {
        formWindow->hide();
        formWindow->setParent(nullptr, Qt::Window);
    }
}

namespace {

// The right and bottom edges lie one past the last pixel, unlike QRect::right() and bottom(). A
// left of 10 and a width of 100 give a right of 110, where QRect would say 109.
gfx::Rect fromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

Qt::DockWidgetArea toQArea(DockArea area) {
    switch (area) {
    case DockRight: return Qt::RightDockWidgetArea;
    case DockTop: return Qt::TopDockWidgetArea;
    case DockBottom: return Qt::BottomDockWidgetArea;
    default: return Qt::LeftDockWidgetArea;
    }
}

// A dock that is in no area of the main window also comes back as DockLeft.
DockArea fromQArea(Qt::DockWidgetArea area) {
    switch (area) {
    case Qt::RightDockWidgetArea: return DockRight;
    case Qt::TopDockWidgetArea: return DockTop;
    case Qt::BottomDockWidgetArea: return DockBottom;
    default: return DockLeft;
    }
}

// A dock whose close button runs a command instead of only hiding it.
class PaneDock final : public QDockWidget {
public:
    using QDockWidget::QDockWidget;
    // Returns true when it has dealt with the close itself; the dock then stays open, and hiding
    // it is up to the command.
    std::function<bool()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (onClose && onClose()) {
            event->ignore();
            return;
        }
        QDockWidget::closeEvent(event);
    }
};

// Watches the frame's window for minimising (hide to tray instead).
class FrameFilter final : public QObject {
public:
    explicit FrameFilter(FrameWindow& frame) : m_frame(frame) {}

protected:
    // The frame's onMinimize decides: true means the window is to be hidden instead of minimised.
    // Without a handler, or when it returns false, the event takes its normal course.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* window = static_cast<QWidget*>(watched);
            if ((window->windowState() & Qt::WindowMinimized) && m_frame.onMinimize && m_frame.onMinimize()) {
                // Hidden once the state change is done: hiding inside it would be undone.
                const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState() & ~Qt::WindowMinimized;
                // The earlier state is copied, since the event is gone when this runs, and a
                // maximised window comes back maximised. Passing the window as context cancels the
                // call if the window is destroyed first.
                QTimer::singleShot(0, window, [window, before] {
                    window->setWindowState(before);
                    window->hide();
                });
                return true;
            }
        }
        return false;
    }

private:
    FrameWindow& m_frame;
};

} // namespace

// The dock is owned here although the main window is its Qt parent, so the pane has to be
// destroyed before its frame. The content isn't owned: it belongs to its form.
struct DockPane::Impl {
    FrameWindow& frame;
    std::unique_ptr<PaneDock> dock;
    QPointer<QWidget> content;
    // Zero in either command field means that no command is attached.
    int closeCommand = 0;
    int toggleCommand = 0;
    explicit Impl(FrameWindow& f) : frame(f) {}
};

// Members are destroyed in reverse order, so the menus, which are built with the router, go before
// it. The labels belong to the status bar, and the panes to whoever created them.
struct FrameWindow::Impl {
    CommandRouter router;
    CommandMap frameMap;
    std::vector<std::unique_ptr<CommandMenu>> menus;
    std::vector<std::pair<QKeySequence, int>> accelerators;
    std::vector<QLabel*> statusPanes;
    std::vector<DockPane*> panes;
    QPointer<QWidget> clientForm;
    QPointer<QWidget> clientControl;
    QVBoxLayout* clientLayout = nullptr;
    TimerSet timers;
    std::unique_ptr<FrameFilter> filter;
};

// The cast is unchecked: it holds only for a form whose window is a QMainWindow, as a frame's must
// be.
static QMainWindow* mainWindow(Form& form) { return static_cast<QMainWindow*>(formWidget(form)); }

FrameWindow::FrameWindow() : m_frame(std::make_unique<Impl>()) {
    m_frame->router.add(m_frame->frameMap);
    m_frame->filter = std::make_unique<FrameFilter>(*this);
    mainWindow(*this)->installEventFilter(m_frame->filter.get());
    mainWindow(*this)->setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    mainWindow(*this)->resize(640, 480);
}

// Forms still embedded are handed back here, while the window exists; the base class's destruction
// comes later and would otherwise find them among the window's children.
FrameWindow::~FrameWindow() {
    mainWindow(*this)->removeEventFilter(m_frame->filter.get());
    detail::releaseForm(m_frame->clientForm);
    for (DockPane* pane : m_frame->panes) {
        detail::releaseForm(pane->m_impl->content);
    }
}

CommandRouter& FrameWindow::commands() { return m_frame->router; }
CommandMap& FrameWindow::frameCommands() { return m_frame->frameMap; }
void FrameWindow::UpdateCommandStates() { m_frame->router.updateStates(); }
void FrameWindow::EnableCommand(int id, bool enabled) { m_frame->router.setEnabled(id, enabled); }

// Menus are held by pointer, so the returned reference stays valid when more are added. The menu
// bar shows the menu without owning it.
CommandMenu& FrameWindow::addMenu(std::string_view title) {
    auto menu = std::make_unique<CommandMenu>(m_frame->router, title);
    mainWindow(*this)->menuBar()->addMenu(menu->impl().menu.get());
    m_frame->menus.push_back(std::move(menu));
    return *m_frame->menus.back();
}

std::vector<CommandMenu*> FrameWindow::menus() const {
    std::vector<CommandMenu*> list;
    for (const auto& menu : m_frame->menus) {
        list.push_back(menu.get());
    }
    return list;
}

// Takes keys in Qt's portable spelling, such as "Ctrl+S", whatever the user's language. Returns
// false and adds nothing if they can't be read. The shortcut is a child of the window and is
// deleted with it.
bool FrameWindow::addAccelerator(std::string_view keys, int id) {
    const QKeySequence sequence = QKeySequence::fromString(toQ(keys), QKeySequence::PortableText);
    if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) {
        return false;
    }
    auto* shortcut = new QShortcut(sequence, mainWindow(*this));
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [this, id] { m_frame->router.execute(id); });
    m_frame->accelerators.emplace_back(sequence, id);
    return true;
}

// Both sides are compared as parsed sequences, not as text. The first one registered wins, and 0
// means there is none.
int FrameWindow::acceleratorCommand(std::string_view keys) const {
    const QKeySequence sequence = QKeySequence::fromString(toQ(keys), QKeySequence::PortableText);
    for (const auto& [keySequence, id] : m_frame->accelerators) {
        if (keySequence == sequence) {
            return id;
        }
    }
    return 0;
}

// Replaces the panes, and with them their texts. The first pane stretches and its width is
// ignored; the others are fixed and sit at the right. Widths {0, 80, 120} give a stretching pane
// followed by panes of 80 and 120 pixels.
void FrameWindow::setStatusPanes(const std::vector<int>& widths) {
    QStatusBar* bar = mainWindow(*this)->statusBar();
    for (QLabel* label : m_frame->statusPanes) {
        // Removing a widget from the bar doesn't delete it, so the label is deleted separately.
        bar->removeWidget(label);
        delete label;
    }
    m_frame->statusPanes.clear();
    // An empty list still makes one pane. Widths are read from index 1 on, so this doesn't read
    // past the end.
    for (std::size_t i = 0; i < std::max<std::size_t>(widths.size(), 1); ++i) {
        auto* label = new QLabel(bar);
        if (i == 0) {
            bar->addWidget(label, 1);
        } else {
            label->setFixedWidth(widths[i]);
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            bar->addPermanentWidget(label);
        }
        m_frame->statusPanes.push_back(label);
    }
}

// The first text creates a single stretching pane if none were set up. A pane number out of range
// is ignored.
void FrameWindow::setStatusText(int pane, std::string_view text) {
    if (m_frame->statusPanes.empty()) {
        setStatusPanes({0});
    }
    if (pane >= 0 && pane < static_cast<int>(m_frame->statusPanes.size())) {
        m_frame->statusPanes[static_cast<std::size_t>(pane)]->setText(toQ(text));
    }
}

std::string FrameWindow::statusText(int pane) const {
    if (pane < 0 || pane >= static_cast<int>(m_frame->statusPanes.size())) {
        return {};
    }
    return fromQ(m_frame->statusPanes[static_cast<std::size_t>(pane)]->text());
}

void FrameWindow::showStatusBar(bool shown) { mainWindow(*const_cast<FrameWindow*>(this))->statusBar()->setVisible(shown); }
// Asks whether the bar was hidden, not whether it is visible: isVisible() would be false as long
// as the frame itself isn't shown.
bool FrameWindow::statusBarShown() const {
    return !mainWindow(*const_cast<FrameWindow*>(this))->statusBar()->isHidden();
}

// Made on first use and then shared by both setClient overloads, since a widget can have just one
// layout. The client area owns it.
static QVBoxLayout* clientLayout(FrameWindow::Impl& impl, Form& form) {
    if (!impl.clientLayout) {
        impl.clientLayout = new QVBoxLayout(formClientArea(form));
        impl.clientLayout->setContentsMargins(0, 0, 0, 0);
    }
    return impl.clientLayout;
}

// The client is either a control or a form, so each overload clears what the other may have set.
void FrameWindow::setClient(Control& control) {
    QVBoxLayout* layout = clientLayout(*m_frame, *this);
    if (m_frame->clientControl) {
        layout->removeWidget(m_frame->clientControl);
    }
    detail::releaseForm(m_frame->clientForm);
    // Releasing doesn't clear the pointer. Left set, it would make the next release pull the form
    // out of wherever it had been placed since.
    m_frame->clientForm = nullptr;
    m_frame->clientControl = controlWidget(control);
    layout->addWidget(controlWidget(control));
}

void FrameWindow::setClient(Form& form) {
    QVBoxLayout* layout = clientLayout(*m_frame, *this);
    if (m_frame->clientControl) {
        layout->removeWidget(m_frame->clientControl);
        m_frame->clientControl = nullptr;
    }
    // The old form is released before the new one is embedded. The other way round, setting the
    // same form again would take it straight out of the frame.
    detail::releaseForm(m_frame->clientForm);
    m_frame->clientForm = detail::embedForm(form, formClientArea(*this));
    layout->addWidget(m_frame->clientForm);
}

FrameLayout FrameWindow::saveLayout() const {
    FrameLayout layout;
    QMainWindow* window = mainWindow(*const_cast<FrameWindow*>(this));
    // A maximised window saves the rectangle it would return to, so that restoring it doesn't
    // leave a normal window as large as the screen.
    layout.frame = fromQRect(window->isMaximized() ? window->normalGeometry() : window->frameGeometry());
    layout.maximized = window->isMaximized();
    for (const DockPane* pane : m_frame->panes) {
        layout.panes.push_back({pane->name(), pane->Visible(), pane->isFloating(), pane->area(), pane->rect()});
    }
    return layout;
}

// The rectangle is applied before maximising, so that leaving the maximised state leads back to
// it. Panes are matched by name: saved names without a pane are skipped, and panes without a saved
// entry stay as they are.
void FrameWindow::restoreLayout(const FrameLayout& layout) {
    if (!layout.frame.empty()) {
        setWindowRect(*this, layout.frame);
    }
    if (layout.maximized) {
        mainWindow(*this)->showMaximized();
    }
    for (const FrameLayout::Pane& saved : layout.panes) {
        for (DockPane* pane : m_frame->panes) {
            if (pane->name() != saved.name) {
                continue;
            }
            // A floating pane saved with an empty rectangle is docked in its saved area instead.
            if (saved.floating && !saved.rect.empty()) {
                pane->floatAt(saved.rect);
            } else {
                pane->dock(saved.area);
            }
            // Visibility comes last, so the saved value stands whatever docking or floating did to
            // it.
            pane->setVisible(saved.visible);
        }
    }
}

TimerSet& FrameWindow::timers() { return m_frame->timers; }

// ---- DockPane ----

DockPane::DockPane(FrameWindow& frame, std::string_view title, std::string_view name) : m_impl(std::make_unique<Impl>(frame)) {
    m_impl->dock = std::make_unique<PaneDock>(toQ(title), mainWindow(frame));
    // The object name is the key by which a saved layout finds this pane, so it should be unique
    // within the frame and stay the same between runs.
    m_impl->dock->setObjectName(toQ(name));
    m_impl->dock->onClose = [this] {
        if (m_impl->closeCommand != 0) {
            m_impl->frame.commands().execute(m_impl->closeCommand);
            return true;
        }
        return false;
    };
    // The signal's own value is ignored: Qt also reports false for a dock that is merely behind
    // another tab, and such a pane still counts as shown here.
    QObject::connect(m_impl->dock.get(), &QDockWidget::visibilityChanged, m_impl->dock.get(), [this](bool) {
        if (m_impl->toggleCommand != 0) {
            m_impl->frame.commands().setChecked(m_impl->toggleCommand, Visible());
        }
    });
    mainWindow(frame)->addDockWidget(Qt::LeftDockWidgetArea, m_impl->dock.get());
    frame.frameImpl().panes.push_back(this);
}

// Needs the frame to be alive. The pane leaves the frame's list first, then gives its form back,
// and only then does the dock go, which would otherwise delete the form's window as its child.
DockPane::~DockPane() {
    auto& panes = m_impl->frame.frameImpl().panes;
    panes.erase(std::remove(panes.begin(), panes.end(), this), panes.end());
    detail::releaseForm(m_impl->content);
    if (m_impl->dock) {
        mainWindow(m_impl->frame)->removeDockWidget(m_impl->dock.get());
    }
}

void DockPane::setContent(Form& form) {
    detail::releaseForm(m_impl->content);
    m_impl->content = detail::embedForm(form, m_impl->dock.get());
    m_impl->dock->setWidget(m_impl->content);
}

// The areas are a bit mask, so DockLeft | DockRight allows both sides. Other bits are ignored, and
// 0 allows no area.
void DockPane::setAllowedAreas(int areas) {
    Qt::DockWidgetAreas allowed;
    for (DockArea area : {DockLeft, DockRight, DockTop, DockBottom}) {
        if (areas & area) {
            allowed |= toQArea(area);
        }
    }
    m_impl->dock->setAllowedAreas(allowed);
}

// Ends floating first, then places the dock; for a dock that already has a place, this moves it to
// the new area.
void DockPane::dock(DockArea area) {
    m_impl->dock->setFloating(false);
    mainWindow(m_impl->frame)->addDockWidget(toQArea(area), m_impl->dock.get());
}

void DockPane::floatAt(const gfx::Rect& rect) {
    QDockWidget* dock = m_impl->dock.get();
    dock->setFloating(true);
    // The rectangle is the outer one, as rect() gives it back.
    const QSize decoration = dock->frameGeometry().size() - dock->size();
    dock->move(rect.left, rect.top);
    // The window decoration is taken off the outer size. If it adds 10 by 30 pixels, a rectangle
    // of 300 by 200 gives a dock of 290 by 170. The minimum of 1 keeps a tiny rectangle from
    // giving a zero or negative size.
    dock->resize(std::max(rect.width() - decoration.width(), 1), std::max(rect.height() - decoration.height(), 1));
}

bool DockPane::isFloating() const { return m_impl->dock->isFloating(); }
DockArea DockPane::area() const { return fromQArea(mainWindow(m_impl->frame)->dockWidgetArea(m_impl->dock.get())); }
// In screen coordinates either way: the outer frame of a floating pane, or the dock's own area
// when it is docked.
gfx::Rect DockPane::rect() const {
    QDockWidget* dock = m_impl->dock.get();
    if (dock->isFloating()) {
        return fromQRect(dock->frameGeometry());
    }
    const QPoint origin = dock->mapToGlobal(QPoint(0, 0));
    return fromQRect(QRect(origin, dock->size()));
}
bool DockPane::Visible() const { return !m_impl->dock->isHidden(); }
void DockPane::setVisible(bool visible) {
    m_impl->dock->setVisible(visible);
    // Set here as well as from the dock's signal, which doesn't come while the frame itself isn't
    // shown.
    if (m_impl->toggleCommand != 0) {
        m_impl->frame.commands().setChecked(m_impl->toggleCommand, visible);
    }
}
void DockPane::setCloseCommand(int id) { m_impl->closeCommand = id; }
// Brings the command's check mark in line at once, without waiting for the next change.
void DockPane::setToggleCommand(int id) {
    m_impl->toggleCommand = id;
    m_impl->frame.commands().setChecked(id, Visible());
}
std::string DockPane::name() const { return fromQ(m_impl->dock->objectName()); }
// Takes the same path as the close button, so a close command runs instead of the pane being
// hidden.
void DockPane::close() { m_impl->dock->close(); }

// ---- Splitter ----

Splitter::Splitter(Form& form, SplitOrientation orientation)
    : Control(form, new QSplitter(orientation == SplitOrientation::Horizontal ? Qt::Horizontal : Qt::Vertical, formClientArea(form))) {}

Splitter::~Splitter() {
    auto* splitter = static_cast<QSplitter*>(widget());
    // Forms placed here keep their own windows: hand them back before the splitter goes.
    // Controls placed here belong to their own objects: move them back to the form.
    for (int i = splitter->count() - 1; i >= 0; --i) {
        QWidget* pane = splitter->widget(i);
        if (pane->property("platformForm").toBool()) {
            detail::releaseForm(pane);
        } else {
            pane->hide();
            pane->setParent(formClientArea(Parent()));
        }
    }
}

void Splitter::addPane(Control& control) { static_cast<QSplitter*>(widget())->addWidget(controlWidget(control)); }
void Splitter::addPane(Form& form) {
    QWidget* window = detail::embedForm(form, widget());
    // Tells the destructor to release this pane as a form's window and not move it back to the
    // parent form.
    window->setProperty("platformForm", true);
    static_cast<QSplitter*>(widget())->addWidget(window);
}
// Qt treats these as shares when they don't add up to the room there is: {100, 300} in 800 pixels
// gives about 200 and 600, as far as the panes' minimum sizes allow.
void Splitter::setSizes(const std::vector<int>& pixels) {
    QList<int> list(pixels.begin(), pixels.end());
    static_cast<QSplitter*>(widget())->setSizes(list);
}
std::vector<int> Splitter::sizes() const {
    const QList<int> list = static_cast<QSplitter*>(widget())->sizes();
    return {list.begin(), list.end()};
}
int Splitter::paneCount() const { return static_cast<QSplitter*>(widget())->count(); }

} // namespace platform::ui
