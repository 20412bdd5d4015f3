#pragma once
// How the scanning core tells the person about a failure: a text and a caption, shown by whoever
// owns the windows (as a message box captioned "Error"). The core itself shows nothing.

#include <functional>
#include <string>

namespace scanner {

using ReportError = std::function<void(const std::string& text, const std::string& caption)>;

inline constexpr const char* ERROR_CAPTION = "Error";

} // namespace scanner
