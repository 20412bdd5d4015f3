// pingrel [--monitor] [-platform offscreen]: the network service watcher. It opens its main window
// on the host table; --monitor starts monitoring at launch, and SIGTERM (or Ctrl-C) closes it in
// order, saving the host table and preferences.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/watcher_app.h"
#include "service-watcher/windows/main_frame.h"
#include "platform/ui/application.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    bool monitor = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--monitor") {
            monitor = true;
        }
    }
    platform::ui::Application application(argc, argv);
    platform::ui::setAppTitle("Wardlex");

    watcher::WatcherApp app(watcher::DefaultDataFolder());
    watcher::windows::CMainFrame frame(app);
    if (application.isOffscreen()) {
        // Nobody sees the window: the monitoring's own lines go to standard error, as its
        // message boxes do.
        app.watcher().notifications().log = [](const std::string& text) {
            std::fprintf(stderr, "pingrel: %s\n", text.c_str());
        };
    }
    app.start();
    frame.Load();
    frame.Show();
    platform::ui::onTerminationRequest([&] { frame.Unload(); });
    if (monitor) {
        frame.commands().execute(watcher::windows::ID_MONITORING_START);
    }
    const int code = application.run();
    app.close();
    return code;
}
