#include "platform/gfx/screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>

namespace platform::gfx {

namespace {

std::atomic<int> g_testDepth{0};

int roundDepth(int bits) {
    if (bits == 15)
        return 16;
    if (bits > 24)
        return 24;
    return bits;
}

} // namespace

int ScreenBitsPerPixel() {
    if (const int forced = g_testDepth.load(); forced != 0)
        return roundDepth(forced);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr && screen->depth() > 0)
            return roundDepth(screen->depth());
    }
    return 24;
}

void setScreenBitsPerPixelForTesting(int bits) { g_testDepth.store(bits); }

} // namespace platform::gfx
