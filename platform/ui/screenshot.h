#pragma once
// Renders a form, shown or not, into a PNG file so a test or a person can look at it.

#include "platform/core/result.h"

#include <string>

namespace platform::ui {

class Form;

platform::Status saveFormPicture(Form& form, const std::string& pngPath);

} // namespace platform::ui
