// tarvexmail: the mail server.
//
//   tarvexmail [--folder DIR] [--pop3-port N] [--smtp-port N] [--listen-address ADDR] [-platform offscreen]
//
// DIR is the data folder with "MailServ.Mdb" (made by tarvexmail-setup); it must exist. By
// default the user's data folder, ~/.local/share/tarvexmail. The ports default to 110 and 25; the listeners bind every interface
// unless an address is given.

#include "mail-server/app/command_line.h"
#include "platform/files/private_folder.h"
#include "mail-server/core/frm_main.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/server_context.h"
#include "platform/core/memory.h"
#include "platform/sync/sync.h"
#include "platform/ui/application.h"

#include <cstdio>

namespace {

constexpr const char* USAGE =
    "usage: tarvexmail [--folder DIR] [--pop3-port N] [--smtp-port N] [--listen-address ADDR] [-platform offscreen]\n";

struct Options {
    std::string folder;
    int pop3Port = 110;
    int smtpPort = 25;
    std::string listenAddress;
};

platform::Result<Options> parse(const std::vector<std::string>& args) {
    Options options;
    mail::app::OptionReader reader(args);
    while (reader.next()) {
        platform::Status s;
        if (reader.is("--folder")) {
            s = reader.value(options.folder);
        } else if (reader.is("--pop3-port")) {
            s = reader.port(options.pop3Port);
        } else if (reader.is("--smtp-port")) {
            s = reader.port(options.smtpPort);
        } else if (reader.is("--listen-address")) {
            s = reader.value(options.listenAddress);
        } else {
            s = reader.unknown();
        }
        if (!s) {
            return s.error();
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    if (mail::app::wantsHelp(mail::app::arguments(argc, argv),
                             {"--folder", "--pop3-port", "--smtp-port", "--listen-address"})) {
        return platform::cli::printUsage(USAGE);
    }
    platform::keepLargeBuffersInHeap();
    // Whatever the umask: what the server makes in its data folder is its user's alone.
    platform::files::keepNewFilesPrivate();
    // The window system takes its own options (-platform ...) out of argv first. Without a display
    // the server runs head-less: its event log goes to standard output.
    platform::ui::Application app(argc, argv, platform::ui::WithoutDisplay::RunHeadless);
    auto options = parse(mail::app::arguments(argc, argv));
    if (!options) {
        return platform::cli::usageError("tarvexmail", options.error().message, USAGE);
    }
    auto folder = platform::files::dataFolder(options->folder, "tarvexmail");
    if (!folder) {
        platform::cli::reportError("tarvexmail", folder.error().message);
        return 1;
    }
    options->folder = *folder;

    mail::ServerContext ctx;
    ctx.headless = app.isOffscreen();
    mail::MailForms forms(ctx);
    forms.main->Pop3Port = options->pop3Port;
    forms.main->SmtpPort = options->smtpPort;
    forms.main->ListenAddress = options->listenAddress;
    forms.main->EchoEvents = app.isOffscreen();

    platform::sync::SingleInstance instance(mail::instanceName(options->folder));
    // Asked to stop (Ctrl-C, the service manager): the same orderly shutdown as Quit.
    platform::ui::onTerminationRequest([&] {
        if (forms.main->Loaded()) {
            forms.main->Unload();
        }
        app.quit();
    });
    mail::Main(forms, options->folder, instance);
    return app.run();
}
