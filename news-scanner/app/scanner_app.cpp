#include "news-scanner/app/scanner_app.h"

#include "news-scanner/dialogs/exception_dialog.h"
#include "news-scanner/dialogs/plugin_progress.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/windows/main_frame.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
#include "platform/core/command_line.h"
#include "platform/sync/sync.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/small_controls.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace pixhaul {

namespace ui = platform::ui;

namespace {

constexpr const char* USAGE =
    "usage: pixhaul [--folder DIR] [--scan] [--exit-after-scan] [-platform offscreen] [/Embedding]\n";

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    platform::cli::OptionReader reader(arguments);
    while (reader.next()) {
        const std::string& a = reader.current();
        platform::Status s;
        if (reader.is("--folder")) {
            s = reader.value(line.folder);
        } else if (reader.is("--scan")) {
            line.scan = true;
        } else if (reader.is("--exit-after-scan")) {
            line.exitAfterScan = true;
        } else if (!reader.isWord() && a.rfind("--", 0) == 0) {
            // Our own options are of the "--name" form: a mistyped one is refused.
            s = reader.unknown();
        } else if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
            const std::string flag = a.substr(1);
            if (flag == "Embedding" || flag == "Automation") {
                line.splash = false;
            }
        }
        // Anything else (a file name, another flag) is ignored.
        if (!s) {
            line.error = s.error().message;
            return line;
        }
    }
    return line;
}

int CScannerApp::Run(int argc, char** argv) {
    namespace cli = platform::cli;
    if (cli::wantsHelp(cli::arguments(argc, argv))) {
        return cli::printUsage(USAGE);
    }
    // The window system takes its own options (-platform ...) out of argv first.
    ui::Application application(argc, argv);
    ui::setAppTitle(texts::PRODUCT);
    const CommandLine line = parseCommandLine(cli::arguments(argc, argv));
    if (!line.error.empty()) {
        return cli::usageError("pixhaul", line.error, USAGE);
    }

    platform::sync::SingleInstance instance("pixhaul");
    auto first = instance.claim();
    if (first.ok() && !first.value()) {
        (void)instance.activateFirst();
        return 0;
    }

    const auto dataFolder = cli::dataFolder(line.folder, "pixhaul");
    if (!dataFolder) {
        cli::reportError("pixhaul", dataFolder.error().message);
        return 1;
    }
    const std::string& folder = *dataFolder;

    pixhaul::PlugInHostParams params;
    params.companyName = texts::COMPANY;
    params.productName = texts::PRODUCT;
    params.hostFlag = 1;
    params.debugOutput = 0;
    // With a display, a plug-in failing inside a call is reported in a dialog, whichever thread
    // called it (head-less, the manager writes a debug line instead: nobody could answer a box), and
    // the files the caches do not know yet are named while they load.
    std::optional<PlugInExceptionReporter> exceptionReporter;
    if (!application.isOffscreen()) {
        exceptionReporter.emplace(pixhaul::ThePIM());
        pixhaul::ThePIM().SetHost(params);
        CreateProgressWindow(pixhaul::ThePIM(), nullptr);
    }
    const int started = pixhaul::StartPlugInManager(pixhaul::ThePIM(), params);
    DestroyProgressWindow(pixhaul::ThePIM());
    if (started != 0) {
        ui::MsgBox(texts::PLUGIN_WARNING, ui::vbExclamation, texts::PRODUCT);
    }

    FrameSetup setup;
    setup.dataFolder = folder;
    setup.interactive = !application.isOffscreen();
    setup.exitAfterScan = line.exitAfterScan;
    auto frame = std::make_unique<CMainFrame>(std::move(setup));
    frame->Show();
    // Picture modules are never loaded from where posters choose the file names.
    pixhaul::ThePIM().SetDownloadFolder(scanner::fieldText(frame->options.szDownloadFolder));
    instance.onActivate([&frame] {
        if (frame) {
            frame->OnOpenWindow();
        }
    });
    ui::onTerminationRequest([&frame] {
        if (frame && frame->Loaded()) {
            frame->OnAppExit();
        }
    });

    // The splash goes before the frame it lies over.
    auto splash = std::make_unique<ui::SplashWindow>();
    if (line.splash) {
        splash->show(splashPicture(), 750, frame.get());
    }
    if (line.scan) {
        // The newsgroup pane fills from the event loop first; it counts the subscriptions.
        ui::DoEvents();
        frame->PrepareDownloadFolder();
        frame->OnStartScan();
        if (line.exitAfterScan && !frame->bScanning) {
            // The scan could not start; its box said why.
            splash->hide();
            ui::DoEvents();
            frame->OnAppExit();
            splash.reset();
            frame.reset();
            return 1;
        }
    }
    application.run();
    const int status = line.exitAfterScan ? frame->exitStatus() : 0;
    splash.reset();
    frame.reset();
    return status;
}

} // namespace pixhaul
