#include "news-scanner/app/scanner_app.h"

#include "news-scanner/dialogs/exception_dialog.h"
#include "news-scanner/dialogs/plugin_progress.h"
#include "news-scanner/plugins/pim.h"
#include "news-scanner/windows/main_frame.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
#include "platform/core/command_line.h"
#include "platform/files/private_folder.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/sync/sync.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/small_controls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pixhaul {

namespace ui = platform::ui;

namespace {

constexpr const char* USAGE =
    "usage: pixhaul [--folder DIR] [--scan] [--exit-after-scan] [-platform offscreen] [/Embedding]\n";

// One copy per user, whatever the environment says (cron and the desktop have different runtime
// folders): a lock beside the user's settings store, which both share, held while the object
// lives. A store of its own (REGISTRY_DIR) makes a separate user, as its settings are separate.
class UserLock {
public:
    UserLock() {
        const std::string folder = platform::registry::registryFolder();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            return; // no place for the lock, or someone else's folder: the runtime folder's lock still holds
        }
        const std::string path = folder + "/pixhaul.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
            m_taken = true;
        }
    }
    ~UserLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    UserLock(const UserLock&) = delete;
    UserLock& operator=(const UserLock&) = delete;
    // Another copy of this user holds it.
    bool takenByAnother() const { return m_taken; }

private:
    int m_fd = -1;
    bool m_taken = false;
};

// The folder of the program file, where an installed copy of the help lies beside it.
std::string programFolder(const char* argv0) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        return self.parent_path().string();
    }
    return std::filesystem::absolute(argv0, error).parent_path().string();
}

// The decoder library writes its scratch files to TMPDIR: they go into the data folder's scratch
// folder (where article files are made too), which a copy that was killed leaves for the next
// start to empty. Set before any thread starts.
std::string prepareScratchFolder(const std::string& dataFolder) {
    const std::string scratch = scanner::ScratchFolder(dataFolder);
    std::error_code error;
    std::filesystem::create_directories(scratch, error);
    if (error) {
        return {};
    }
    ::setenv("TMPDIR", scratch.c_str(), 1);
    return scratch;
}

void emptyFolder(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace

std::string FindHelpFile(const std::string& programFolder, const std::string& sourceReadme) {
    const std::string candidates[] = {
        programFolder + "/../share/doc/pixhaul/index.html",
        programFolder + "/../share/doc/pixhaul/README.md",
        programFolder + "/README.md",
        sourceReadme,
    };
    for (const auto& path : candidates) {
        std::error_code error;
        if (!path.empty() && std::filesystem::is_regular_file(path, error)) {
            return std::filesystem::weakly_canonical(path, error).string();
        }
    }
    return {};
}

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
    if (cli::wantsHelp(cli::arguments(argc, argv), {"--folder"})) {
        return cli::printUsage(USAGE);
    }
    // Parsed before the window system starts: the scratch folder must be set before any thread
    // runs. Its own options (-platform offscreen) are single-dash flags and words, which are
    // passed over here.
    const CommandLine line = parseCommandLine(cli::arguments(argc, argv));
    if (!line.error.empty()) {
        return cli::usageError("pixhaul", line.error, USAGE);
    }
    const auto dataFolder = platform::files::dataFolder(line.folder, "pixhaul");
    if (!dataFolder) {
        cli::reportError("pixhaul", dataFolder.error().message);
        return 1;
    }
    const std::string& folder = *dataFolder;
    const std::string scratch = prepareScratchFolder(folder);

    // A scan that ends by itself runs without a display too (from cron); a window nobody sees
    // would never end.
    ui::Application application(argc, argv, line.scan && line.exitAfterScan ? ui::WithoutDisplay::RunHeadless
                                                                            : ui::WithoutDisplay::Refuse);
    ui::setAppTitle(texts::PRODUCT);
    // SIGTERM, SIGINT and SIGHUP are taken from here on, before the locks, the activation socket
    // and the slow start of the plug-ins: one that comes while the program starts ends it in order
    // once its event loop runs (as Exit when the frame is up), instead of killing it half-started.
    std::unique_ptr<CMainFrame> frame;
    ui::onTerminationRequest([&frame] {
        if (frame && frame->Loaded()) {
            frame->OnAppExit();
        }
    });

    const UserLock userLock;
    platform::sync::SingleInstance instance("pixhaul");
    auto first = instance.claim();
    const bool otherHere = first.ok() && !first.value();
    if (otherHere || userLock.takenByAnother()) {
        if (line.scan) {
            // From cron a silent second copy would never scan: say so and fail.
            std::fprintf(stderr, "pixhaul: Pixhaul is already running for this user; this copy did not scan.\n");
            return 1;
        }
        if (otherHere && instance.activateFirst().ok()) {
            return 0;
        }
        std::fprintf(stderr, "pixhaul: Pixhaul is already running for this user in another session.\n");
        return 1;
    }
    if (!scratch.empty()) {
        emptyFolder(scratch); // what a killed copy left
    }
    platform::shell::setHelpFile(FindHelpFile(programFolder(argv[0]), SUITE_README));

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
    // Modules that crashed, exited or hung when the manager first started them are not loaded; each
    // is reported in the plug-in failure window.
    if (!application.isOffscreen()) {
        pixhaul::ShowRefusedModules(pixhaul::ThePIM());
    }
    if (ui::terminationRequested()) {
        return 0; // taken while a box of the start was open: there is nothing to save yet
    }

    FrameSetup setup;
    setup.dataFolder = folder;
    setup.interactive = !application.isOffscreen();
    setup.exitAfterScan = line.exitAfterScan;
    setup.pim = &pixhaul::ThePIM(); // thumbnails described and tinted by the picture modules
    frame = std::make_unique<CMainFrame>(std::move(setup));
    frame->Show();
    // Picture modules are never loaded from where posters choose the file names.
    pixhaul::ThePIM().SetDownloadFolder(scanner::fieldText(frame->options.szDownloadFolder));
    instance.onActivate([&frame] {
        if (frame) {
            frame->OnOpenWindow();
        }
    });
    if (onFrameReady) {
        onFrameReady(*frame);
    }

    // The splash goes before the frame it lies over.
    auto splash = std::make_unique<ui::SplashWindow>();
    if (line.splash) {
        splash->show(splashPicture(), 750, frame.get());
    }
    if (line.scan) {
        // The newsgroup pane fills from the event loop first; it counts the subscriptions.
        ui::DoEvents();
        if (!ui::terminationRequested()) {
            frame->PrepareDownloadFolder();
            frame->OnStartScan();
        }
        if (line.exitAfterScan && !frame->bScanning && !ui::terminationRequested()) {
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
