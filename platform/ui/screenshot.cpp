/*
 * Draws a form's window into a pixmap and saves it as PNG, reporting a failed drawing and a failed
 * write under separate error codes.
 */
#include "platform/ui/screenshot.h"

#include "platform/ui/form.h"
#include "platform/ui/qt_bridge.h"

#include <QPixmap>

namespace platform::ui {

platform::Status saveFormPicture(Form& form, const std::string& pngPath) {
    QWidget* window = formWidget(form);
    // A window that was never shown may still lack its final style and fonts.
    window->ensurePolished();
    const QPixmap picture = window->grab();
    if (picture.isNull()) {
        return platform::makeError(PICTURE_NOT_DRAWN, "The window could not be drawn.");
    }
    if (!picture.save(QString::fromStdString(pngPath), "PNG")) {
        return platform::makeError(PICTURE_NOT_WRITTEN, "The picture could not be written to " + pngPath + ".");
    }
    return {};
}

} // namespace platform::ui
