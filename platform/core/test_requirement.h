#pragma once
// What a test needs of the machine beyond the suite itself (a peer program, a display server, a
// second file system). Under CI (CI=true) a missing need fails the test: scripts/setup installs
// everything CI needs. Elsewhere the test is skipped, saying what is missing.
//   SUITE_REQUIRE(available, what): what is streamed into the message ("Xvfb" << ...).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace platform::test {

inline bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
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
