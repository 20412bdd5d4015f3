// convert: carries the Trafflo statistics program's registry settings and day records over into
// its newer files, then says so in a message box. Without a display the box is printed and the
// exit status tells the outcome: 0 done, 1 failed, 2 wrong arguments.

#include "platform/core/text.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "settings_conversion.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* CAPTION = "Trafflo";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The folder of the running program file: where the files are unless --folder says otherwise.
std::string programFolder(const char* argv0) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        return self.parent_path().string();
    }
    return std::filesystem::absolute(argv0 ? argv0 : ".", ec).parent_path().string();
}

int usage(std::string_view problem) {
    std::fprintf(stderr, "convert: %s\nusage: convert [--folder DIR]\n",
                 platform::cleanLine(problem).c_str());
    return EXIT_USAGE;
}

} // namespace

int main(int argc, char** argv) {
    platform::ui::setAppTitle(CAPTION);
    // The window system takes its own options (-platform ...) out of argv first.
    platform::ui::Application app(argc, argv);

    std::optional<std::string> folder;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--folder" && i + 1 < argc && !folder) {
            folder = argv[++i];
        } else if (arg == "--folder") {
            return usage(folder ? "--folder is given twice" : "--folder needs a folder");
        } else {
            return usage("unknown argument " + std::string(arg));
        }
    }
    const std::string dir = folder ? *folder : programFolder(argv[0]);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        platform::ui::MsgBox("The folder " + dir + " does not exist.", platform::ui::vbCritical, CAPTION);
        return EXIT_FAILED;
    }

    const platform::Status done = convert::convertSettings(dir);
    if (!done.ok()) {
        platform::ui::MsgBox(done.error().message, platform::ui::vbCritical, CAPTION);
        return EXIT_FAILED;
    }
    platform::ui::MsgBox("Update Complete", platform::ui::vbOKOnly, CAPTION);
    return 0;
}
