// biscotel: sorts the browsers' cookies into cookies to keep and cookies to delete, remembers both
// lists, and deletes the listed cookies at each start. Any text on the command line keeps the
// dialog open; "--help" prints the usage and a mistyped option ("--anything") is refused. Without
// a display it deletes the listed cookies, names the new ones on standard error and ends with 1
// when there are any.
#include "cookie-cleaner/core/biscotel_strings.h"
#include "cookie-cleaner/core/cookie_cleaner.h"
#include "cookie-cleaner/core/cookie_list_store.h"
#include "cookie-cleaner/windows/biscotel_dlg.h"
#include "cookie-cleaner/windows/startup_host.h"
#include "platform/core/command_line.h"
#include "platform/ui/application.h"
#include "platform/urlcache/url_cache.h"

#include <cstdio>
#include <string>

namespace {
constexpr const char* USAGE = "usage: biscotel [TEXT...] [-platform offscreen]\n"
                              "  any TEXT keeps the dialog open instead of a quiet start\n";
} // namespace

int main(int argc, char** argv) {
    namespace cli = platform::cli;
    if (cli::wantsHelp(cli::arguments(argc, argv))) {
        return cli::printUsage(USAGE);
    }
    // Without a display (cron) it runs head-less, as below.
    platform::ui::Application application(argc, argv, platform::ui::WithoutDisplay::RunHeadless);
    platform::ui::setAppTitle("Biscotel");
    const std::vector<std::string> args = cli::arguments(argc, argv);
    std::string commandLine;
    for (const std::string& arg : args) {
        // The text is not read, but an option of the "--name" form is a mistake, not a request.
        if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            return cli::usageError("biscotel", "unknown option " + arg, USAGE);
        }
        commandLine += (commandLine.empty() ? "" : " ") + arg;
    }
    biscotel::registerBiscotelStrings();
    platform::urlcache::UrlCache cache(platform::urlcache::currentUserConfig());
    biscotel::CookieListStore store;
    biscotel::StartupHost host;
    biscotel::CookieCleaner cleaner(cache, store, host);
    if (application.isOffscreen()) {
        // Nobody can answer the dialog: the listed cookies go, the new ones are reported.
        const auto outcome = cleaner.headlessStart();
        std::fputs(biscotel::headlessReport(outcome).c_str(), stderr);
        return biscotel::headlessExitCode(outcome);
    }
    biscotel::CBiscotelDlg dialog(cleaner, host, commandLine);
    dialog.DoModal();
    return 0;
}
