#include "platform/ui/application.h"

#include "platform/ui/form.h"
#include "platform/ui/internal.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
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
#include <vector>

namespace platform::ui {

namespace {

struct AppState {
    std::unique_ptr<QApplication> qt;
    std::map<std::type_index, std::unique_ptr<Form>> defaults;
    // In the order they were loaded.
    std::vector<Form*> loadedForms;
    bool running = false;
};

AppState* g_app = nullptr;

std::mutex g_titleMutex;
std::string g_title;

// The signal handler only writes one byte into this pipe; the event loop reads it and ends the
// program in order, where anything may be done.
int g_terminationPipe[2] = {-1, -1};
std::function<void()> g_terminationHandler;
std::unique_ptr<QSocketNotifier> g_terminationNotifier;
constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The modal loops running now, innermost last.
std::vector<internal::ModalScope*> g_modalScopes;
// A termination signal came; the shut-down ran.
bool g_terminating = false;
bool g_shutDown = false;

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_terminationPipe[1], &byte, 1);
}

// The program's handler, then every form still loaded, newest first; run() ends even when one
// of them refuses to go.
void shutDown() {
    if (g_shutDown || !g_app) {
        return;
    }
    g_shutDown = true;
    if (g_terminationHandler) {
        g_terminationHandler();
    }
    if (g_app) {
        const std::vector<Form*> open(g_app->loadedForms.rbegin(), g_app->loadedForms.rend());
        for (Form* form : open) {
            // One unloaded by another's unload steps has gone from the list (and may be gone).
            const auto& loaded = g_app->loadedForms;
            if (std::find(loaded.begin(), loaded.end(), form) != loaded.end() && !form->Unload()) {
                form->Hide();
            }
        }
    }
    if (g_app && g_app->running) {
        QApplication::quit();
    }
}

// Closes every modal window, innermost first; the shut-down follows when the last loop returned.
void closeModalWindows() {
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) {
            popup->hide();
        }
    }
    const std::vector<internal::ModalScope*> open = g_modalScopes;
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (std::find(g_modalScopes.begin(), g_modalScopes.end(), *it) != g_modalScopes.end()) {
            (*it)->close();
        }
    }
}

void onTerminationRequested() {
    g_terminating = true;
    closeModalWindows();
    if (g_modalScopes.empty()) {
        shutDown();
    }
}

// The handlers are set once the program's event loop first runs: before that, work without any
// window (a conversion, a set-up) is stopped by the signal as any program is.
void handleTerminationSignals() {
    if (g_terminationPipe[0] < 0) {
        if (::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
    }
    if (!g_terminationNotifier) {
        // Only the bytes of signals that come from now on count.
        char bytes[16];
        while (::read(g_terminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        g_terminationNotifier = std::make_unique<QSocketNotifier>(g_terminationPipe[0], QSocketNotifier::Read);
        QObject::connect(g_terminationNotifier.get(), &QSocketNotifier::activated, [] {
            char pending[16];
            while (::read(g_terminationPipe[0], pending, sizeof pending) > 0) {
            }
            onTerminationRequested();
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : TERMINATION_SIGNALS) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

// After the window system: the signals stop the process again.
void releaseTerminationSignals() {
    if (!g_terminationNotifier) {
        return;
    }
    g_terminationNotifier.reset();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : TERMINATION_SIGNALS) {
        ::sigaction(signal, &action, nullptr);
    }
}

// True once the offscreen platform was chosen for want of a display.
bool g_withoutDisplay = false;
// A program that needs a display has none: the name it says so under, "" otherwise.
std::string g_refusedProgram;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The offscreen platform is chosen when nothing else asks for a platform and no display exists,
// for a program that runs head-less; any other program says so and ends.
void chooseOffscreenWithoutDisplay(int argc, char** argv, WithoutDisplay withoutDisplay) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0) {
            return;
        }
    }
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (withoutDisplay == WithoutDisplay::Refuse) {
        // Said at requireDisplay(), after the program has checked its command line.
        const char* name = argc > 0 && argv[0] ? argv[0] : "program";
        const char* slash = std::strrchr(name, '/');
        g_refusedProgram = slash ? slash + 1 : name;
        return;
    }
    g_withoutDisplay = true;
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

Application::Application(int& argc, char** argv, WithoutDisplay withoutDisplay) : m_impl(std::make_unique<Impl>()) {
    g_refusedProgram.clear();
    chooseOffscreenWithoutDisplay(argc, argv, withoutDisplay);
    g_terminating = false;
    g_shutDown = false;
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
    releaseTerminationSignals();
    // Forms hold widgets: they go before the window system does.
    m_impl->defaults.clear();
    g_app = nullptr;
}

int Application::run() {
    internal::requireDisplay();
    if (m_impl->loadedForms.empty() || g_shutDown) {
        return 0;
    }
    handleTerminationSignals();
    m_impl->running = true;
    const int code = QApplication::exec();
    m_impl->running = false;
    return code;
}

void Application::quit() { QApplication::quit(); }

bool runsWithoutDisplay() { return g_withoutDisplay; }

void internal::requireDisplay() {
    if (g_refusedProgram.empty()) {
        return;
    }
    std::fprintf(stderr,
                 "%s: no display: DISPLAY is not set; start it in a desktop session, or with "
                 "\"-platform offscreen\" to run it without windows\n",
                 g_refusedProgram.c_str());
    End(1);
}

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
    if (g_app) {
        handleTerminationSignals();
    }
}

bool terminationRequested() { return g_terminating; }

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

void formLoaded(Form& form) {
    if (g_app) {
        g_app->loadedForms.push_back(&form);
    }
}

void formUnloaded(Form& form) {
    if (!g_app) {
        return;
    }
    auto& loaded = g_app->loadedForms;
    const auto at = std::find(loaded.begin(), loaded.end(), &form);
    if (at == loaded.end()) {
        return;
    }
    loaded.erase(at);
    if (loaded.empty() && g_app->running) {
        QApplication::quit();
    }
}

bool terminating() { return g_terminating; }

ModalScope::ModalScope(std::function<void()> close) : m_close(std::move(close)) {
    if (g_app) {
        handleTerminationSignals();
    }
    g_modalScopes.push_back(this);
}

ModalScope::~ModalScope() {
    g_modalScopes.erase(std::find(g_modalScopes.begin(), g_modalScopes.end(), this));
    if (g_terminating && g_modalScopes.empty() && !g_shutDown && g_app) {
        // After the code that opened the window has gone on from it, on the event loop.
        QTimer::singleShot(0, g_app->qt.get(), [] {
            if (g_modalScopes.empty()) {
                shutDown();
            }
        });
    }
}

void ModalScope::close() {
    if (m_close) {
        m_close();
    }
}

void closeActiveDialog() {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        dialog->reject();
    }
}

} // namespace internal

} // namespace platform::ui
