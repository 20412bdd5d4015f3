/*
 * Helps window tests in two ways: it gives a path for saving pictures, and it checks a form's
 * layout for visible faults. The layout check gathers the shown controls at any depth, then tests
 * them against their parent, their text and their siblings. Faults come back as readable lines, so
 * a failing test can print them as they are.
 */
#include "platform/ui/testing_windows.h"

#include "platform/ui/form.h"
#include "platform/ui/internal.h"
#include "platform/ui/qt_bridge.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

#include <cstdlib>
#include <filesystem>

namespace platform::ui {

std::string testing::picturePath(const std::string& name) {
    const char* binary = std::getenv("SUITE_BINARY_DIR");
    const std::filesystem::path folder = binary ? std::filesystem::path(binary) / "test-pictures"
                                                : std::filesystem::temp_directory_path() / "test-pictures";
    std::error_code error;
    // With the error code passed in, a folder that cannot be made does not throw here; the path is
    // returned all the same.
    std::filesystem::create_directories(folder, error);
    return (folder / name).string();
}

namespace {
std::string describeControl(const QWidget& widget) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(&widget)) {
        text = label->text();
    } else if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        text = button->text();
    } else if (auto* box = qobject_cast<const QGroupBox*>(&widget)) {
        text = box->title();
    }
    const QRect r = widget.geometry();
    // Gives for instance: QLabel "Name" at 10,20 80x15. Text is cut to 40 characters, and the
    // position is relative to the parent widget.
    return std::string(widget.metaObject()->className()) + (text.isEmpty() ? "" : " \"" + text.left(40).toStdString() + "\"") +
           " at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}
} // namespace

std::vector<std::string> testing::layoutFaults(Form& form) {
    QWidget* window = formWidget(form);
    std::vector<QWidget*> shown;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the control would show along with the window, so the form need
        // not be on screen.
        if (controlOf(widget) && widget->isVisibleTo(window) && widget->width() > 0 && widget->height() > 0) {
            shown.push_back(widget);
        }
    }
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        QWidget* widget = shown[i];
        const QRect a = widget->geometry();
        if (!widget->parentWidget()->rect().contains(a)) {
            faults.push_back(describeControl(*widget) + " stands outside " + describeControl(*widget->parentWidget()));
        }
        const QSize need = internal::textNeed(*widget);
        if (need.isValid() && (widget->width() < need.width() || widget->height() < need.height())) {
            faults.push_back(describeControl(*widget) + " is too small for its text");
        }
        // Starting at i + 1 reports a pair once. Geometry is relative to the parent, so only
        // siblings can be compared.
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget* other = shown[j];
            const QRect b = other->geometry();
            // One control standing inside another (a label on a frame) is a layout of its own.
            if (other->parentWidget() == widget->parentWidget() && a.intersects(b) && !a.contains(b) && !b.contains(a)) {
                faults.push_back(describeControl(*widget) + " overlaps " + describeControl(*other));
            }
        }
    }
    return faults;
}

} // namespace platform::ui
