#include "platform/ui/screenshot.h"

#include "platform/ui/form.h"
#include "platform/ui/qt_bridge.h"

#include <QPixmap>

#include <cstdlib>
#include <filesystem>

namespace platform::ui {

platform::Status saveFormPicture(Form& form, const std::string& pngPath) {
    QWidget* window = formWidget(form);
    window->ensurePolished();
    const QPixmap picture = window->grab();
    if (picture.isNull()) {
        return platform::makeError(1, "The window could not be drawn.");
    }
    if (!picture.save(QString::fromStdString(pngPath), "PNG")) {
        return platform::makeError(2, "The picture could not be written to " + pngPath + ".");
    }
    return {};
}

std::string testing::picturePath(const std::string& name) {
    const char* binary = std::getenv("SUITE_BINARY_DIR");
    const std::filesystem::path folder = binary ? std::filesystem::path(binary) / "test-pictures"
                                                : std::filesystem::temp_directory_path() / "test-pictures";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return (folder / name).string();
}

} // namespace platform::ui
