/*
 * Pins the checksum's text to fixed values, in memory and through a file, then checks the progress
 * callbacks and the failure result. The cases that need a file write it to a folder from
 * freshFolder and remove that folder at the end.
 */
#include "platform/net/peer_test_support.h"
#include "webcam-fetcher/core/checksum.h"

#include <gtest/gtest.h>

namespace snapwell {
namespace {

namespace test = platform::net::test;

TEST(Checksum, KnownValuesWithTheRegisterStartedAtZero) {
    struct Case {
        std::string bytes;
        const char* expected;
    };
    const Case cases[] = {
        {"", "FFFFFFFF"},
        {"abc", "359A672F"},
        {std::string(1, '\0'), "FFFFFFFF"}, // a zero byte leaves a zero register at zero
        {"123456789", "D202D277"},
    };
    const auto folder = test::freshFolder("snapwell-checksum");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(crcText(crcUpdate(0, c.bytes)), c.expected);
        test::writeFile(folder / "f", c.bytes);
        TChecksum checksum;
        // The same bytes now go through a file and must give the same text; the empty case shows
        // that reading no bytes is not a failure.
        EXPECT_EQ(checksum.FileChecksum((folder / "f").string()), c.expected);
    }
    std::filesystem::remove_all(folder);
}

TEST(Checksum, FilesLongerThanOneBlockReportTheirProgress) {
    const auto folder = test::freshFolder("snapwell-checksum");
    std::string bytes;
    for (int i = 0; i < 40000; ++i) {
        bytes += static_cast<char>(i * 31 % 256);
    }
    test::writeFile(folder / "big", bytes);
    TChecksum checksum;
    std::vector<std::uint64_t> progress;
    checksum.OnFileBytesRead = [&](TChecksum&, std::uint64_t read) { progress.push_back(read); };
    int eventRuns = 0;
    checksum.Background = true;
    checksum.letEventsRun = [&] { ++eventRuns; };
    EXPECT_EQ(checksum.FileChecksum((folder / "big").string()), crcText(crcUpdate(0, bytes)));
    // 40000 bytes fill two blocks of 16384 and leave 7232 for a third, hence three totals and
    // three event runs.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{16384, 32768, 40000}));
    EXPECT_EQ(eventRuns, 3);
    std::filesystem::remove_all(folder);
}

TEST(Checksum, AFileThatCannotBeOpenedGivesTheErrorResult) {
    TChecksum checksum;
    int openErrors = 0;
    checksum.OnFileOpenError = [&](TChecksum&) { ++openErrors; };
    EXPECT_EQ(checksum.FileChecksum("/nonexistent-folder/picture.jpg"), "********");
    EXPECT_EQ(openErrors, 1);
    checksum.ErrorResult = "--";
    // ErrorResult is read when the call fails, so the replaced text takes effect at once.
    EXPECT_EQ(checksum.FileChecksum(""), "--");
}

} // namespace
} // namespace snapwell
