#include "platform/ui/window_icon.h"

#include "platform/resources/resources.h"
#include "platform/ui/qt_bridge.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace platform::ui {

platform::Status setWindowIcon(Form& form, std::string_view pictureName) {
    auto bytes = platform::resources::picture(pictureName);
    if (!bytes) {
        return bytes.error();
    }
    QPixmap pixmap;
    if (!pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()))) {
        return platform::makeError(1, "The picture \"" + std::string(pictureName) + "\" cannot be read.");
    }
    formWidget(form)->setWindowIcon(QIcon(pixmap));
    return {};
}

bool hasWindowIcon(Form& form) { return !formWidget(form)->windowIcon().isNull(); }

} // namespace platform::ui
