/*
 * Checks the helpers through their public functions: path texts with fixed examples, file and
 * folder functions on real entries in the temporary folder, and debug output by catching it in a
 * sink. The file tests remove what they made, and the sink test puts the default output back
 * before its local string goes away.
 */
#include "news-scanner/plugins/helpers.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace pixhaul;

namespace {

TEST(Helpers, PathsJoinWithExactlyOneSeparator) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/", "a.txt", "/a.txt"},
        {"/dir/", "/a.txt", "/dir/a.txt"},
        {"/dir", "a.txt", "/dir/a.txt"},
        {"/dir/", "", "/dir"},
        {"/", "", "/"},
    };
    for (const Case& c : cases) {
        // Names the failing pair in the report, since all rows share one check.
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined);
    }
    EXPECT_EQ(GetFolderPart("/a.txt"), "/");
    EXPECT_EQ(GetFolderPart("/dir/a.txt"), "/dir");
    EXPECT_STREQ(GetFileNamePart("/dir/a.txt"), "a.txt");
    EXPECT_STREQ(GetFileNamePart("plain"), "plain");
    std::string folder = "/plug";
    SetTrailingSeparator(folder);
    // The second call must change nothing.
    SetTrailingSeparator(folder);
    EXPECT_EQ(folder, "/plug/");
}

TEST(Helpers, ExtensionsAndFolderContainment) {
    EXPECT_TRUE(HasExtension("/x/Module.QVX", ".qvx"));
    EXPECT_TRUE(HasExtension("/x/module.qvx", "QVX"));
    // The dot belongs to the folder, so the name has no extension.
    EXPECT_FALSE(HasExtension("/x.qvx/module", "qvx"));
    EXPECT_TRUE(HasExtension("/x/module", ""));

    // The final '/' yields an empty last part, which must not count as a difference.
    EXPECT_TRUE(IsSameOrInsideFolder("/down/load", "/down/load/"));
    EXPECT_TRUE(IsSameOrInsideFolder("/down/load/sub/x.qvx", "/down/load"));
    EXPECT_TRUE(IsSameOrInsideFolder("/down/load/../load/x", "/down/load"));
    // Shares the leading characters but not the folder name.
    EXPECT_FALSE(IsSameOrInsideFolder("/down/loader/x", "/down/load"));
    EXPECT_FALSE(IsSameOrInsideFolder("/down", "/down/load"));
}

TEST(Helpers, FileIdentityFollowsSizeAndWriteTime) {
    fs::path file = fs::temp_directory_path() / ("pixhaul_identity_" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the size can be read next.
    std::ofstream(file) << "12345";
    FILETIME first, second;
    std::uint64_t size = 0;
    ASSERT_TRUE(GetFileIdentity(file.string(), &first, &size));
    EXPECT_EQ(size, 5u);
    // 2020 and later lie above this FILETIME.
    EXPECT_GT((std::uint64_t{first.dwHighDateTime} << 32) | first.dwLowDateTime, 132223104000000000ull);
    // Ten seconds are 100000000 ticks, less than the 2^32 of the low word, so that word is sure to
    // change.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
    ASSERT_TRUE(GetFileIdentity(file.string(), &second, nullptr));
    EXPECT_NE(first.dwLowDateTime, second.dwLowDateTime);
    fs::remove(file);
    EXPECT_FALSE(GetFileIdentity(file.string(), &first, &size));

    fs::path tree = fs::temp_directory_path() / ("pixhaul_tree_" + std::to_string(::getpid())) / "a" / "b";
    EXPECT_TRUE(CreateFolderTree(tree.string()));
    EXPECT_TRUE(CanWriteFolder(tree.string()));
    // The file made to test writing must be gone again.
    EXPECT_TRUE(fs::is_empty(tree));
    std::string why;
    std::ofstream(tree / "file") << "x";
    EXPECT_FALSE(CreateFolderTree((tree / "file" / "below").string(), &why));
    EXPECT_FALSE(why.empty());
    // Two steps up from "a/b" is the folder made for this process.
    fs::remove_all(tree.parent_path().parent_path());
    EXPECT_FALSE(CanWriteFolder(tree.string()));
}

TEST(Helpers, DebugOutputGoesToTheSink) {
    std::string written;
    SetDebugSink([&](std::string_view line) { written += line; });
    DebugPrintf("PIM: Loading %s\n", "a.qvx");
    dbg_printf(12, "file.cpp", "value %d", 7);
    DebugErrorCode(2, "open %s", "x");
    // Set directly before the call, which reads errno first.
    errno = EACCES;
    DebugLastError("|write %s", "y");
    // The sink refers to the local string, so it must be removed before the test ends.
    SetDebugSink(nullptr);
    // The functions add no line ends, so the texts run together.
    EXPECT_EQ(written, "PIM: Loading a.qvx\n[dbg_printf(file.cpp:12)]: value 7open x : No such file or directory"
                       "|write y : Permission denied");
}

} // namespace
