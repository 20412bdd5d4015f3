#pragma once
// Renders a form, shown or not, into a PNG file so a test or a person can look at it.

#include "platform/core/result.h"

#include <string>

namespace platform::ui {

class Form;

// Error codes of saveFormPicture.
inline constexpr long PICTURE_NOT_DRAWN = 1;   // the window could not be drawn
inline constexpr long PICTURE_NOT_WRITTEN = 2; // the PNG file could not be written

platform::Status saveFormPicture(Form& form, const std::string& pngPath);

} // namespace platform::ui
