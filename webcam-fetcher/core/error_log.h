#pragma once
// "errorlog.txt" in the data folder: every unhandled error appends four lines (the date and time,
// "Object Name: " and the reporting object's class, the message, an empty line). Nothing is shown
// and a failure to append is not reported.

#include "webcam-fetcher/core/picture_file.h"

#include <cstddef>
#include <functional>
#include <string>

namespace snapwell {

inline constexpr std::string_view ERROR_LOG_FILE_NAME = "errorlog.txt";
// Longest object name and message written (longer ones are cut; line ends become blanks).
constexpr std::size_t MAX_ERROR_LOG_TEXT = 2000;

void appendErrorLog(const std::string& dataFolder, const LocalTime& time, const std::string& objectName,
                    const std::string& message);

// Runs an event handler the way the program's handler for unhandled errors guards it: an
// exception the handler lets out goes to report (its message) instead of ending the program.
void runGuarded(const std::function<void()>& handler, const std::function<void(const std::string&)>& report);

} // namespace snapwell
