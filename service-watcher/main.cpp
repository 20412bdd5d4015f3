// pingrel [--folder DIR] [--monitor] [-platform offscreen]: the network service watcher. It opens
// its main window on the host table; --monitor starts monitoring at launch, and SIGTERM (or Ctrl-C)
// closes it in order, saving the host table and preferences. The data folder (history database,
// host table) is DIR, which must exist, else the user's data folder ~/.local/share/pingrel.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/watcher_app.h"
#include "service-watcher/windows/main_frame.h"
#include "platform/core/command_line.h"
#include "platform/files/private_folder.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr const char* PROGRAM = "pingrel";
constexpr const char* USAGE = "usage: pingrel [--folder DIR] [--monitor] [-platform offscreen]\n";
} // namespace

int main(int argc, char** argv) {
    namespace cli = platform::cli;
    if (cli::wantsHelp(cli::arguments(argc, argv), {"--folder"})) {
        return cli::printUsage(USAGE);
    }
    // The window system takes its own options (-platform ...) out of argv first. Monitoring from
    // the start runs without a display too; the bare window nobody could see would never end.
    const std::vector<std::string> given = cli::arguments(argc, argv);
    const bool monitorAsked = std::find(given.begin(), given.end(), "--monitor") != given.end();
    platform::ui::Application application(argc, argv, monitorAsked ? platform::ui::WithoutDisplay::RunHeadless
                                                                    : platform::ui::WithoutDisplay::Refuse);
    platform::ui::setAppTitle("Wardlex");

    const std::vector<std::string> args = cli::arguments(argc, argv);
    bool monitor = false;
    std::string named;
    cli::OptionReader reader(args);
    while (reader.next()) {
        platform::Status s;
        if (reader.is("--monitor")) {
            monitor = true;
        } else if (reader.is("--folder")) {
            s = reader.value(named);
        } else {
            s = reader.unknown();
        }
        if (!s) {
            return cli::usageError(PROGRAM, s.error().message, USAGE);
        }
    }
    auto folder = platform::files::dataFolder(named, PROGRAM);
    if (!folder) {
        cli::reportError(PROGRAM, folder.error().message);
        return 1;
    }

    watcher::WatcherApp app(*folder);
    if (auto claimed = app.claimStore(); !claimed) {
        cli::reportError(PROGRAM, claimed.error().message);
        if (!application.isOffscreen()) {
            (void)platform::ui::MsgBox(claimed.error().message, platform::ui::vbCritical);
        }
        return 1;
    }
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
