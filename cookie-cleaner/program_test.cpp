// The biscotel program itself, started as a user starts it, on fixture stores: a quiet start
// deletes the listed cookies and ends without a window; an empty cache ends it at once.
#include "cookie-cleaner/core/cleaner_test_support.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

namespace biscotel {
namespace {

using namespace test;
using namespace platform::urlcache::test;
namespace reg = platform::registry;

TEST(BiscotelProgram, QuietStartCleansAndEndsAndAnEmptyCacheEndsAtOnce) {
    SUITE_REQUIRE_PEER(SQLCIPHER);
    CleanerFixture f;
    ASSERT_TRUE(makeFirefoxStore(f.firefox, {{".ads.test", "/", "id", "a1"}, {"news.test", "/", "pref", "big"}}));
    ASSERT_TRUE(makeChromiumStore(f.chromium, {{"ads.test", "/", "id", "enc"}}));
    const std::string user = platform::urlcache::currentUserConfig().userName;
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Quorsoft\\Biscotel\\Supprimer", "0", user + "@ads.test/"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Quorsoft\\Biscotel\\Conserver", "0", user + "@news.test/"));
    ::setenv("URLCACHE_STORES", (f.firefox.string() + ":" + f.chromium.string()).c_str(), 1);
    ::setenv("URLCACHE_VIEW_DIR", (f.folder / "view").c_str(), 1);
    const std::string program = std::string(std::getenv("SUITE_BINARY_DIR")) + "/cookie-cleaner/biscotel";
    EXPECT_EQ(runProgram({program}, f.folder / "quiet.log"), 0) << readFile(f.folder / "quiet.log");
    EXPECT_EQ(queryRows(f.firefox, "SELECT host FROM moz_cookies"), std::vector<std::string>{"news.test"});
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0");

    ::setenv("URLCACHE_STORES", (f.folder / "none.sqlite").c_str(), 1);
    EXPECT_EQ(runProgram({program, "config"}, f.folder / "empty.log"), 0) << readFile(f.folder / "empty.log");
    ::unsetenv("URLCACHE_STORES");
    ::unsetenv("URLCACHE_VIEW_DIR");
}

} // namespace
} // namespace biscotel
