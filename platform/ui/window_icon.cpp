#include "platform/ui/window_icon.h"

#include "platform/ui/qt_bridge.h"

#include <QIcon>
#include <QWidget>

namespace platform::ui {

platform::Status setWindowIcon(Form& form, std::string_view pictureName) {
    auto pixmap = resourcePixmap(pictureName);
    if (!pixmap) {
        return pixmap.error();
    }
    formWidget(form)->setWindowIcon(QIcon(*pixmap));
    return {};
}

bool hasWindowIcon(Form& form) { return !formWidget(form)->windowIcon().isNull(); }

} // namespace platform::ui
