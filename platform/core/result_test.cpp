/*
 * Checks that equal codes from different numberings stay distinguishable, and that a failed result
 * yields its fallback or ends the process.
 */
#include "platform/core/result.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Result, ErrorsKeepTheirNumberingAndAFailedValueStopsWithItsMessage) {
    const Error fromErrno = makeError(ErrorDomain::Errno, 13, "permission denied");
    const Error fromWin32 = makeError(ErrorDomain::Win32, 13, "the data is invalid");
    EXPECT_EQ(fromErrno.code, fromWin32.code);
    EXPECT_NE(fromErrno.domain, fromWin32.domain);
    EXPECT_EQ(makeError(5, "x").domain, ErrorDomain::Unspecified);
    constexpr DomainErrors jetErrors{ErrorDomain::Jet};
    const Error locked = jetErrors(3218, "locked");
    EXPECT_EQ(locked.domain, ErrorDomain::Jet);
    EXPECT_EQ(locked.code, 3218);

    Result<int> failed(fromErrno);
    EXPECT_EQ(failed.valueOr(4), 4);
    // The read aborts, so it runs in a child process whose stderr must match the pattern; the
    // checks below still run in this one.
    EXPECT_DEATH((void)failed.value(), "failed result.*permission denied");
    Result<int> fine(7);
    EXPECT_EQ(fine.value(), 7);
}

} // namespace
} // namespace platform
