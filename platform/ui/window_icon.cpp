/*
 * Gives a form's window its icon from a named picture. Names that isDrawingName accepts are
 * rendered once per size into one QIcon; other names are loaded as a single pixmap. Both ways set
 * the icon only after loading succeeded, so an error leaves the window as it was.
 */
#include "platform/ui/window_icon.h"

#include "platform/gfx/painter_bridge.h"
#include "platform/ui/qt_bridge.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

namespace platform::ui {

platform::Status setWindowIcon(Form& form, std::string_view pictureName) {
    if (isDrawingName(pictureName)) {
        // A drawing is drawn at each size a title bar, task bar or switcher asks for.
        QIcon icon;
        for (int size : {16, 24, 32, 48, 64}) {
            auto drawn = gfx::Picture::fromResource(pictureName, size, size, gfx::Picture::Fit::KeepProportions);
            // One failed size drops the sizes already drawn.
            if (!drawn) {
                return drawn.error();
            }
            icon.addPixmap(QPixmap::fromImage(gfx::imageOf(*drawn)));
        }
        formWidget(form)->setWindowIcon(icon);
        return {};
    }
    auto pixmap = resourcePixmap(pictureName);
    if (!pixmap) {
        return pixmap.error();
    }
    formWidget(form)->setWindowIcon(QIcon(*pixmap));
    return {};
}

bool hasWindowIcon(Form& form) { return !formWidget(form)->windowIcon().isNull(); }

} // namespace platform::ui
