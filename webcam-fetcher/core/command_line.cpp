#include "webcam-fetcher/core/command_line.h"

namespace snapwell {

namespace {

// Options that take the next argument: ours and the window system's.
struct Option {
    std::string_view name;
    std::string CommandLine::*target; // null: consumed and dropped
};
constexpr Option OPTIONS[] = {
    {"--folder", &CommandLine::folder},
    {"-platform", nullptr},
};

} // namespace

platform::Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Option* option = nullptr;
        for (const Option& candidate : OPTIONS) {
            if (arguments[i] == candidate.name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            line.cameraName += arguments[i];
            continue;
        }
        if (i + 1 >= arguments.size()) {
            return platform::makeError(87, std::string(option->name) + " needs a value");
        }
        ++i;
        if (option->target != nullptr) {
            line.*option->target = arguments[i];
        }
    }
    if (line.cameraName.size() > MAX_COMMAND_LINE_NAME) {
        line.cameraName.resize(MAX_COMMAND_LINE_NAME);
    }
    return line;
}

} // namespace snapwell
