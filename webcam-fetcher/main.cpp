// snapwell: the web-cam fetcher. "snapwell [--folder DIR] [CAMERA NAME...] [-platform offscreen]";
// the data folder (Snapwell.ini, errorlog.txt) is DIR, else the program's own folder.

#include "platform/ui/application.h"
#include "webcam-fetcher/core/command_line.h"
#include "webcam-fetcher/windows/frm_cam.h"

#include <cstdio>
#include <filesystem>

namespace {

std::string programPath(const char* argv0) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argv0).string() : self.string();
}

} // namespace

int main(int argc, char** argv) {
    platform::ui::Application application(argc, argv);
    const auto line = snapwell::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!line) {
        std::fprintf(stderr, "snapwell: %s\n", line.error().message.c_str());
        return 2;
    }
    const std::string program = programPath(argv[0]);
    const std::string folder =
        line->folder.empty() ? std::filesystem::path(program).parent_path().string() : line->folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    snapwell::TFrmCam main(folder, line->cameraName, program);
    main.Show();
    platform::ui::onTerminationRequest([&main] { main.Unload(); });
    return application.run();
}
