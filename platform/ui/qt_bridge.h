#pragma once
// For code of the platform layer only (custom controls such as the socket control and the
// hyperlink label, and tests): the Qt objects behind forms and controls. Program code never
// includes this header.

#include "platform/core/result.h"
#include "platform/ui/form.h"

#include <QPixmap>
#include <QWidget>
#include <string_view>

namespace platform::ui {

// The form's top-level window.
QWidget* formWidget(Form& form);
// The area inside the window where controls are placed (their parent widget).
QWidget* formClientArea(Form& form);
// The widget of a control (nullptr for timers, menus and controls without a widget).
QWidget* controlWidget(Control& control);
// The control whose own widget this is, or nullptr.
Control* controlOf(QWidget* widget);

// A picture registered with platform/resources, by name, ready to show.
platform::Result<QPixmap> resourcePixmap(std::string_view name);
// Whether the named picture is a drawing (SVG), drawn at the size it is shown at.
bool isDrawingName(std::string_view name);

// A custom control passes its widget, made with formClientArea(form) as parent, to the
// protected Control constructor; a control without a widget passes nullptr.

} // namespace platform::ui
