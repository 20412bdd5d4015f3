#include "news-scanner/app/scanner_app.h"

#include "news-scanner/dialogs/exception_dialog.h"
#include "news-scanner/dialogs/plugin_progress.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/windows/main_frame.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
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

std::string programFolder(const char* argv0) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        return self.parent_path().string();
    }
    return std::filesystem::absolute(argv0, error).parent_path().string();
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--folder") {
            if (i + 1 >= arguments.size()) {
                line.error = "--folder needs a folder";
                return line;
            }
            line.folder = arguments[++i];
        } else if (a == "--scan") {
            line.scan = true;
        } else if (a == "--exit-after-scan") {
            line.exitAfterScan = true;
        } else if (a.size() > 1 && (a[0] == '/' || a[0] == '-')) {
            const std::string flag = a.substr(a[1] == '-' ? 2 : 1);
            if (flag == "Embedding" || flag == "Automation") {
                line.splash = false;
            }
        }
        // Anything else (a file name) is ignored.
    }
    return line;
}

int CScannerApp::Run(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const CommandLine line = parseCommandLine(arguments);
    if (!line.error.empty()) {
        std::fprintf(stderr, "pixhaul: %s\n", line.error.c_str());
        return 2;
    }
    ui::Application application(argc, argv);
    ui::setAppTitle(texts::PRODUCT);

    platform::sync::SingleInstance instance("pixhaul");
    auto first = instance.claim();
    if (first.ok() && !first.value()) {
        (void)instance.activateFirst();
        return 0;
    }

    const std::string folder = line.folder.empty() ? programFolder(argv[0]) : line.folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);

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
    // Modules that crashed, exited or hung when the manager first started them are not loaded.
    if (!application.isOffscreen()) {
        for (const auto& [module, reason] : pixhaul::ThePIM().RefusedModules()) {
            ui::MsgBox("The plug-in " + module + " failed while it started (" + reason +
                           ") and is not loaded until the file changes.",
                       ui::vbExclamation, texts::PRODUCT);
        }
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
