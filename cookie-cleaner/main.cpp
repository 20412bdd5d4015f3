// biscotel: sorts the browsers' cookies into cookies to keep and cookies to delete, remembers both
// lists, and deletes the listed cookies at each start. Any argument keeps the dialog open. Without
// a display it deletes the listed cookies, names the new ones on standard error and ends with 1
// when there are any.
#include "cookie-cleaner/core/biscotel_strings.h"
#include "cookie-cleaner/core/cookie_cleaner.h"
#include "cookie-cleaner/core/cookie_list_store.h"
#include "cookie-cleaner/windows/biscotel_dlg.h"
#include "cookie-cleaner/windows/startup_host.h"
#include "platform/ui/application.h"
#include "platform/urlcache/url_cache.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    platform::ui::Application application(argc, argv);
    platform::ui::setAppTitle("Biscotel");
    biscotel::registerBiscotelStrings();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    }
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
