#pragma once
// What a test needs of the machine beyond the suite itself (a peer program, a display server, a
// second file system). Under CI (CI=true) a missing need fails the test: scripts/setup installs
// everything CI needs. Elsewhere the test is skipped, saying what is missing.
//   SUITE_REQUIRE(available, what): what is streamed into the message ("Xvfb" << ...).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace platform::test {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// The path of a program on PATH ("" when there is none), for tests that start real tools.
inline std::string findProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start) {
            const std::string candidate = folders.substr(start, end - start) + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

} // namespace platform::test

#define SUITE_REQUIRE(available, what)                                                                       \
    do {                                                                                                     \
        if (!(available)) {                                                                                  \
            if (::platform::test::underCi()) {                                                               \
                FAIL() << "needed but missing: " << what << " (scripts/setup installs it)";                  \
            }                                                                                                \
            GTEST_SKIP() << "missing on this machine: " << what;                                             \
        }                                                                                                    \
    } while (false)
