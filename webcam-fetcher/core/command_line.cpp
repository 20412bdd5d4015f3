/*
 * Walks the arguments once, sorting them into options and words, and stops at the first error, so
 * a partly filled CommandLine does not reach the caller.
 */
#include "webcam-fetcher/core/command_line.h"

#include "platform/core/command_line.h"

namespace snapwell {

platform::Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    platform::cli::OptionReader reader(arguments);
    while (reader.next()) {
        platform::Status s;
        if (reader.is("--folder")) {
            s = reader.value(line.folder);
        } else if (reader.is("-platform")) {
            // The window system's own option (normally taken out before): dropped.
            std::string ignored;
            s = reader.value(ignored);
        } else if (reader.isWord()) {
            // The arguments "Harbour" and "North" become "HarbourNorth".
            line.cameraName += reader.current();
        } else {
            s = reader.unknown();
        }
        if (!s) {
            return s.error();
        }
    }
    // Cut after the loop, because the limit applies to the joined name and not to one argument.
    if (line.cameraName.size() > MAX_COMMAND_LINE_NAME) {
        line.cameraName.resize(MAX_COMMAND_LINE_NAME);
    }
    return line;
}

} // namespace snapwell
