/*
 * Keeps the state of one tray icon (picture, tip, animation frames, whether it was added) apart
 * from the Qt tray object, which is created only if the desktop has a tray at construction.
 * Setters store their value first and pass it on only if that object exists, so the state can be
 * read either way. The timer and direct callers advance the animation through the same step, and
 * tray activations and direct callers share one click path.
 */
#include "platform/ui/tray_icon.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/commands.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace platform::ui {

using internal::toQ;

struct TrayIcon::Impl {
    std::unique_ptr<QSystemTrayIcon> tray; // only where the desktop has a tray
    bool added = false;
    gfx::Picture icon;
    std::string tip;
    std::vector<gfx::Picture> frames;
    // Index into frames, or -1 while the plain icon is current.
    int frame = -1;
    QTimer timer;
    CommandMenu* menu = nullptr;

    void show(const gfx::Picture& picture) {
        if (tray) {
            tray->setIcon(QIcon(QPixmap::fromImage(gfx::imageOf(picture))));
        }
    }
};

TrayIcon::TrayIcon() : m_impl(std::make_unique<Impl>()) {
    if (isAvailable()) {
        m_impl->tray = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_impl->tray.get(), &QSystemTrayIcon::activated, m_impl->tray.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             switch (reason) {
                             case QSystemTrayIcon::Trigger: click(Click::Left); break;
                             case QSystemTrayIcon::Context: click(Click::Right); break;
                             case QSystemTrayIcon::DoubleClick: click(Click::Double); break;
                             default: break;
                             }
                         });
    }
    // The timer is both sender and context and lives in Impl, so the connection ends with it.
    // Capturing this holds because the class can be neither copied nor moved.
    QObject::connect(&m_impl->timer, &QTimer::timeout, &m_impl->timer, [this] { stepAnimation(); });
}

TrayIcon::~TrayIcon() { Remove(); }

bool TrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void hideToTray(Form& window) {
    if (TrayIcon::isAvailable()) {
        window.Hide();
    } else {
        formWidget(window)->showMinimized();
    }
}

void TrayIcon::Add() {
    if (m_impl->added) {
        return;
    }
    m_impl->added = true;
    if (m_impl->tray) {
        // A step may have come before Add, so a current frame takes precedence over the plain
        // icon.
        m_impl->show(m_impl->frame >= 0 ? m_impl->frames[static_cast<std::size_t>(m_impl->frame)] : m_impl->icon);
        m_impl->tray->setToolTip(toQ(m_impl->tip));
        m_impl->tray->show();
    }
}

void TrayIcon::Remove() {
    if (!m_impl->added) {
        return;
    }
    m_impl->added = false;
    if (m_impl->tray) {
        m_impl->tray->hide();
    }
}

bool TrayIcon::isAdded() const { return m_impl->added; }

void TrayIcon::SetIcon(const gfx::Picture& icon) {
    m_impl->icon = icon;
    // During an animation the new icon is only stored; stopAnimation shows it.
    if (m_impl->frame < 0) {
        m_impl->show(icon);
    }
}
const gfx::Picture& TrayIcon::icon() const { return m_impl->icon; }

void TrayIcon::SetTip(std::string_view tip) {
    // The cut counts QString's UTF-16 units, not bytes: 130 ASCII letters keep the first 127.
    m_impl->tip = internal::fromQ(toQ(tip).left(static_cast<qsizetype>(TRAY_TIP_MAX)));
    if (m_impl->tray) {
        m_impl->tray->setToolTip(toQ(m_impl->tip));
    }
}
std::string TrayIcon::tip() const { return m_impl->tip; }

void TrayIcon::setAnimation(std::vector<gfx::Picture> frames, int milliseconds) {
    m_impl->frames = std::move(frames);
    // A QTimer with interval 0 fires on every pass of the event loop, so 0 and below become 1 ms.
    m_impl->timer.setInterval(std::max(milliseconds, 1));
    m_impl->frame = -1;
}

void TrayIcon::startAnimation() {
    // Starting an active QTimer again would restart its current interval.
    if (m_impl->frames.empty() || m_impl->timer.isActive()) {
        return;
    }
    m_impl->timer.start();
}

void TrayIcon::stopAnimation() {
    m_impl->timer.stop();
    m_impl->frame = -1;
    m_impl->show(m_impl->icon);
}

bool TrayIcon::isAnimating() const { return m_impl->timer.isActive(); }
int TrayIcon::animationFrame() const { return m_impl->frame; }

void TrayIcon::stepAnimation() {
    if (m_impl->frames.empty()) {
        return;
    }
    // From -1 the first step gives 0; three frames then run 0, 1, 2, 0.
    m_impl->frame = (m_impl->frame + 1) % static_cast<int>(m_impl->frames.size());
    m_impl->show(m_impl->frames[static_cast<std::size_t>(m_impl->frame)]);
}

void TrayIcon::setMenu(CommandMenu* menu) { m_impl->menu = menu; }

void TrayIcon::click(Click which) {
    // A handler that is set wins; the menu is the fallback of the right click alone.
    const std::function<void()>& handler = which == Click::Left ? onLeftClick : which == Click::Right ? onRightClick : onDoubleClick;
    if (handler) {
        handler();
    } else if (which == Click::Right && m_impl->menu) {
        m_impl->menu->track();
    }
}

} // namespace platform::ui
