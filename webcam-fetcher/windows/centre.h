#pragma once
// Places a window of the program centred over another (a dialog over the main window).

#include "platform/ui/form.h"

namespace snapwell {

void centreOver(platform::ui::Form& window, platform::ui::Form& owner);

} // namespace snapwell
