#pragma once
// The icon a form's window shows in its title bar and the task bar (WM_SETICON, big and small).

#include "platform/core/result.h"

#include <string_view>

namespace platform::ui {

class Form;

// A picture registered with platform/resources, by name.
platform::Status setWindowIcon(Form& form, std::string_view pictureName);
bool hasWindowIcon(Form& form);

} // namespace platform::ui
