/*
 * Appends error entries to a text file and turns exceptions from event handlers into calls of a
 * report function. The two functions do not call each other; the caller of runGuarded decides
 * where the message goes.
 */
#include "webcam-fetcher/core/error_log.h"

#include "platform/core/text.h"

#include <exception>
#include <fstream>

namespace snapwell {

void appendErrorLog(const std::string& dataFolder, const LocalTime& time, const std::string& objectName,
                    const std::string& message) {
    // "/data" and "/data/" both give "/data/errorlog.txt"; an empty folder leaves a name relative
    // to the working directory.
    const std::string path =
        (dataFolder.empty() || dataFolder.back() == '/' ? dataFolder : dataFolder + "/") +
        std::string(ERROR_LOG_FILE_NAME);
    std::ofstream log(path, std::ios::app | std::ios::binary);
    log << localDateTimeText(time) << "\n"
        << "Object Name: " << platform::cleanLine(objectName, MAX_ERROR_LOG_TEXT) << "\n"
        << platform::cleanLine(message, MAX_ERROR_LOG_TEXT) << "\n\n";
    log.flush();
}

void runGuarded(const std::function<void()>& handler, const std::function<void(const std::string&)>& report) {
    try {
        handler();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        // A thrown value that is no std::exception has no text to pass on.
        report("Unknown error.");
    }
}

} // namespace snapwell
