// snapwell: the web-cam fetcher. "snapwell [--folder DIR] [--] [CAMERA NAME...] [-platform offscreen]";
// the data folder (Snapwell.ini, errorlog.txt) is DIR, which must exist, else the user's data
// folder ~/.local/share/snapwell.

#include "platform/core/command_line.h"
#include "platform/files/private_folder.h"
#include "platform/ini/ini_file.h"
#include "webcam-fetcher/core/camera_book.h"
#include "platform/ui/application.h"
#include "webcam-fetcher/core/command_line.h"
#include "webcam-fetcher/windows/frm_cam.h"

#include <filesystem>

namespace {

constexpr const char* PROGRAM = "snapwell";
constexpr const char* USAGE = "usage: snapwell [--folder DIR] [--] [CAMERA NAME...] [-platform offscreen]\n";

std::string programPath(const char* argv0) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argv0).string() : self.string();
}

} // namespace

int main(int argc, char** argv) {
    namespace cli = platform::cli;
    if (cli::wantsHelp(cli::arguments(argc, argv), {"--folder", "-platform"})) {
        return cli::printUsage(USAGE);
    }
    platform::ui::Application application(argc, argv);
    const auto line = snapwell::parseCommandLine(cli::arguments(argc, argv));
    if (!line) {
        return cli::usageError(PROGRAM, line.error().message, USAGE);
    }
    const auto folder = platform::files::dataFolder(line->folder, PROGRAM);
    if (!folder) {
        cli::reportError(PROGRAM, folder.error().message);
        return 1;
    }
    // Settings that are there but cannot be read are an error, never an empty book of cameras.
    if (auto settings = platform::ini::IniFile(*folder + "/" + std::string(snapwell::INI_FILE_NAME)).load(); !settings) {
        cli::reportError(PROGRAM, settings.error().message);
        return 1;
    }
    const std::string program = programPath(argv[0]);
    snapwell::TFrmCam main(*folder, line->cameraName, program);
    main.Show();
    platform::ui::onTerminationRequest([&main] { main.Unload(); });
    return application.run();
}
