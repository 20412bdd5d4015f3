// convert: carries the Trafflo statistics program's registry settings and day records over into
// its newer files, then says so in a message box. Without a display a failure is printed on
// standard error, success only on a terminal, and the exit status tells the outcome: 0 done,
// 1 failed, 2 wrong arguments.

#include "platform/core/command_line.h"
#include "platform/core/error_codes.h"
#include "platform/files/private_folder.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "settings_conversion.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* CAPTION = "Trafflo";
constexpr const char* PROGRAM = "convert";
constexpr const char* USAGE = "usage: convert [--folder DIR]\n";
constexpr int EXIT_FAILED = 1;

} // namespace

int main(int argc, char** argv) {
    namespace cli = platform::cli;
    platform::ui::setAppTitle(CAPTION);
    if (cli::wantsHelp(cli::arguments(argc, argv), {"--folder"})) {
        return cli::printUsage(USAGE);
    }
    // The window system takes its own options (-platform ...) out of argv first. Without a display
    // (cron) the outcome goes to standard error and the exit status.
    platform::ui::Application app(argc, argv, platform::ui::WithoutDisplay::RunHeadless);

    const std::vector<std::string> args = cli::arguments(argc, argv);
    std::string folder;
    cli::OptionReader reader(args);
    while (reader.next()) {
        platform::Status s;
        if (reader.is("--folder") && folder.empty()) {
            s = reader.value(folder);
        } else if (reader.is("--folder")) {
            s = platform::Error{platform::ERROR_INVALID_PARAMETER, "--folder is given twice"};
        } else {
            s = reader.unknown();
        }
        if (!s) {
            return cli::usageError(PROGRAM, s.error().message, USAGE);
        }
    }
    auto dir = platform::files::dataFolder(folder, "trafflo");
    if (!dir) {
        platform::ui::MsgBox(dir.error().message, platform::ui::vbCritical, CAPTION);
        return EXIT_FAILED;
    }

    const platform::Status done = convert::convertSettings(*dir);
    if (!done.ok()) {
        platform::ui::MsgBox(done.error().message, platform::ui::vbCritical, CAPTION);
        return EXIT_FAILED;
    }
    if (!app.isOffscreen()) {
        platform::ui::MsgBox("Update Complete", platform::ui::vbOKOnly, CAPTION);
    } else if (::isatty(STDOUT_FILENO)) {
        // Head-less, success is said only to a person at a terminal: cron stays quiet.
        std::printf("[%s] Update Complete\n", CAPTION);
    }
    return 0;
}
