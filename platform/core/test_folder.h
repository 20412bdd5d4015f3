#pragma once
// The folder where tests keep what they make: the runtime folder CTest gives every test program
// (XDG_RUNTIME_DIR), or, when a test program runs without it (from a shell), a private folder of
// the user's under the temporary folder. Never a null path.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::test {

inline std::filesystem::path runtimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        return runtime;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("suite-tests-" + std::to_string(::getuid()));
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

} // namespace platform::test
