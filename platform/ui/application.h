#pragma once
// The program's application object: one per process, made first in main(). It starts the window
// system (the offscreen platform when "-platform offscreen" is given, or when there is no display
// and the program runs head-less), keeps the program's title and the default instances of its
// forms, and runs the event loop until no form is loaded any more.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace platform::ui {

class Form;

// What a program does when it starts without a display and nothing asked for a platform (no
// "-platform" on its command line, no QT_QPA_PLATFORM in its environment).
enum class WithoutDisplay {
    // A window program: nobody would see it, so at its first form, box or run() it says so on
    // standard error and ends with status 1 (a wrong command line, read before, is said first).
    Refuse,
    // The program was asked to run head-less (a server, a scan from cron): its windows go to the
    // offscreen platform.
    RunHeadless,
};

class Application final {
public:
    // argc must outlive the object (the window system keeps a reference to it).
    Application(int& argc, char** argv, WithoutDisplay withoutDisplay = WithoutDisplay::Refuse);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop while at least one form is loaded; returns at once when none is.
    int run();
    // Leaves the event loop of run() as if the last form had been unloaded.
    void quit();

    // True when windows go to the offscreen platform (no display): nobody can click anything.
    bool isOffscreen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// True when the offscreen platform was chosen because there is no display (and nothing asked
// for a platform): a head-less run. A form shown modally then does not wait for an answer nobody
// can give: it says so on standard error and is closed (a Dialog ends with IDCANCEL).
bool runsWithoutDisplay();

// The program's title: the caption of every message box given none. Set once at start-up.
void setAppTitle(std::string_view title);
std::string appTitle();

// True on the UI thread: the thread that made the Application (the main thread when none exists
// yet). Windows, controls and boxes belong to it; worker threads post messages instead.
bool isUiThread();
// Stops the program with a message naming `what` when called from any other thread: a window
// touched by a worker thread would corrupt the window system's state.
void requireUiThread(const char* what);

// Runs every pending event (timers, sockets, window events, posted messages) and returns.
// Re-entrant: a handler that calls it lets other handlers run in the middle of its work.
void DoEvents();

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, the service manager, the end of a session) end the program
// in order once its event loop runs (run(), or a window shown modally): every modal window is
// closed, innermost first (a dialog as by its Cancel, a box with its Cancel or default answer,
// a pop-up menu with no choice); once the last of their loops has returned, the handler runs on
// the event loop (the program's Exit command), every form still loaded is unloaded, newest first
// (one that refuses is hidden), and run() returns. From then on a window shown modally closes
// at once and a box gets its Cancel or default answer. Without a handler only the forms are
// unloaded. Replaces an earlier handler; needs a living Application.
void onTerminationRequest(std::function<void()> handler);
// True once a termination signal was taken on the event loop (the shut-down then runs or ran): a
// program still starting up (its handler set first, before anything slow) goes no further.
bool terminationRequested();

// Shows the busy (hourglass) pointer over every window of the program while it lives; scopes nest.
class BusyCursor final {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
    // True while at least one BusyCursor lives.
    static bool shown();
};

// Stops the program at once with the exit code: no form's unload steps run, nothing more is
// drawn. Buffered standard output is flushed first.
[[noreturn]] void End(int exitCode = 0);

namespace detail {
Form* findDefaultInstance(const std::type_info& type);
void storeDefaultInstance(const std::type_info& type, std::unique_ptr<Form> form);
} // namespace detail

// The one instance of a form class that the program uses as a singleton (a form "by its class
// name"). Made on first use, not loaded; it lives until the Application ends.
template <typename T>
T& defaultInstance() {
    if (Form* existing = detail::findDefaultInstance(typeid(T))) {
        return static_cast<T&>(*existing);
    }
    auto made = std::make_unique<T>();
    T& ref = *made;
    detail::storeDefaultInstance(typeid(T), std::move(made));
    return ref;
}

} // namespace platform::ui
