#include "platform/ui/application.h"

#include "platform/ui/form.h"
#include "platform/ui/internal.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <typeindex>

namespace platform::ui {

namespace {

struct AppState {
    std::unique_ptr<QApplication> qt;
    std::map<std::type_index, std::unique_ptr<Form>> defaults;
    int loadedForms = 0;
    bool running = false;
};

AppState* g_app = nullptr;

std::mutex g_titleMutex;
std::string g_title;

// The signal handler only writes one byte into this pipe; the event loop reads it and runs the
// program's handler, where anything may be done.
int g_terminationPipe[2] = {-1, -1};
std::function<void()> g_terminationHandler;
std::unique_ptr<QSocketNotifier> g_terminationNotifier;

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_terminationPipe[1], &byte, 1);
}

// True once the offscreen platform was chosen for want of a display.
bool g_withoutDisplay = false;

// The offscreen platform is chosen when nothing else asks for a platform and no display exists.
void chooseOffscreenWithoutDisplay(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0) {
            return;
        }
    }
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) {
        return;
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g_withoutDisplay = true;
    }
}

QtMessageHandler g_previousHandler = nullptr;

// The offscreen platform warns about every window operation it cannot carry out (raise, size
// hints); on a head-less server those lines are noise in the program's output, so they are
// dropped and everything else goes on to Qt's own handler.
// Qt also warns when the session has no runtime folder (cron, a service) and uses one of its own;
// that is no news to the program's user either, and a quiet successful run must stay quiet.
void quietOffscreenHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")) &&
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        return;
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    }
}

} // namespace

struct Application::Impl : AppState {};

Application::Application(int& argc, char** argv) : m_impl(std::make_unique<Impl>()) {
    chooseOffscreenWithoutDisplay(argc, argv);
    g_previousHandler = qInstallMessageHandler(quietOffscreenHandler);
    m_impl->qt = std::make_unique<QApplication>(argc, argv);
    // Hidden forms (timers, sockets) keep the program alive, as long as they are loaded.
    QApplication::setQuitOnLastWindowClosed(false);
    g_app = m_impl.get();
    if (appTitle().empty() && argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        setAppTitle(slash ? slash + 1 : argv[0]);
    }
}

Application::~Application() {
    g_terminationNotifier.reset();
    // Forms hold widgets: they go before the window system does.
    m_impl->defaults.clear();
    g_app = nullptr;
}

int Application::run() {
    if (m_impl->loadedForms == 0) {
        return 0;
    }
    m_impl->running = true;
    const int code = QApplication::exec();
    m_impl->running = false;
    return code;
}

void Application::quit() { QApplication::quit(); }

bool runsWithoutDisplay() { return g_withoutDisplay; }

bool Application::isOffscreen() const { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

void setAppTitle(std::string_view title) {
    std::lock_guard lock(g_titleMutex);
    g_title = title;
}

std::string appTitle() {
    std::lock_guard lock(g_titleMutex);
    return g_title;
}

namespace {
// The thread that loaded the layer: the main thread, the UI thread while no Application exists.
const std::thread::id g_mainThread = std::this_thread::get_id();
} // namespace

bool isUiThread() {
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        return QThread::currentThread() == app->thread();
    }
    return std::this_thread::get_id() == g_mainThread;
}

void requireUiThread(const char* what) {
    if (!isUiThread()) {
        std::fprintf(stderr, "fatal: %s was used from a thread other than the UI thread; worker threads must "
                             "post a message to a window instead\n", what);
        std::fflush(stderr);
        std::abort();
    }
}

void DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }


void onTerminationRequest(std::function<void()> handler) {
    g_terminationHandler = std::move(handler);
    if (g_terminationPipe[0] < 0) {
        if (::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaction(signal, &action, nullptr);
        }
    }
    if (!g_terminationNotifier) {
        g_terminationNotifier = std::make_unique<QSocketNotifier>(g_terminationPipe[0], QSocketNotifier::Read);
        QObject::connect(g_terminationNotifier.get(), &QSocketNotifier::activated, [] {
            char bytes[16];
            while (::read(g_terminationPipe[0], bytes, sizeof bytes) > 0) {
            }
            if (g_terminationHandler) {
                g_terminationHandler();
            }
        });
    }
}

void End(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

namespace detail {

Form* findDefaultInstance(const std::type_info& type) {
    if (!g_app) {
        return nullptr;
    }
    auto it = g_app->defaults.find(std::type_index(type));
    return it == g_app->defaults.end() ? nullptr : it->second.get();
}

void storeDefaultInstance(const std::type_info& type, std::unique_ptr<Form> form) {
    if (!g_app) {
        std::fputs("defaultInstance used without an Application\n", stderr);
        std::abort();
    }
    g_app->defaults[std::type_index(type)] = std::move(form);
}

} // namespace detail

namespace internal {

void formLoaded() {
    if (g_app) {
        ++g_app->loadedForms;
    }
}

void formUnloaded() {
    if (!g_app) {
        return;
    }
    if (--g_app->loadedForms <= 0) {
        g_app->loadedForms = 0;
        if (g_app->running) {
            QApplication::quit();
        }
    }
}

} // namespace internal

} // namespace platform::ui
