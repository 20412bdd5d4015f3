// The cleaner's start-up over stores that Firefox and Chromium wrote themselves.
#include "cookie-cleaner/core/biscotel_strings.h"
#include "cookie-cleaner/core/cleaner_test_support.h"
#include "cookie-cleaner/core/cookie_cleaner.h"
#include "platform/urlcache/browser_test_support.h"

#include <gtest/gtest.h>

namespace biscotel {
namespace {

using namespace test;
using namespace platform::urlcache::test;

TEST(BrowserCleaner, QuietStartCleansRealStoresUntilANewHostAppears) {
    SUITE_REQUIRE_PEER(NGINX);
    SUITE_REQUIRE_PEER(FIREFOX);
    SUITE_REQUIRE_PEER(CHROMIUM);
    SUITE_REQUIRE_PEER(SQLCIPHER);
    registerBiscotelStrings();
    CleanerFixture f;
    CookieServer server;
    ASSERT_TRUE(server.start(f.folder, {"session=abc123; Path=/; Max-Age=86400", "theme=dark; Path=/shop; Max-Age=86400"}));
    const fs::path home = f.folder / "home", profile = f.folder / "ff-profile", userData = f.folder / "cr-data";
    ASSERT_TRUE(firefoxVisit(home, profile, server.url()));
    ASSERT_TRUE(chromiumVisit(home, userData, server.url()));
    const platform::urlcache::UrlCacheConfig config{
        {(profile / "cookies.sqlite").string(), chromiumStore(userData).string()}, (f.folder / "view").string(), "me"};
    CookieListStore store;

    {   // First run: both cookie places are new; the user sends "/" to the delete list and keeps "/shop".
        platform::urlcache::UrlCache cache(config);
        FakeHost host;
        CookieCleaner cleaner(cache, store, host);
        ASSERT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
        auto& lists = cleaner.lists();
        ASSERT_EQ(lists.fresh.size(), 2u);
        lists.fresh.setSelected(*lists.fresh.findExact("me@127.0.0.1/"), true);
        cleaner.moveSelected(ListId::New, ListId::Delete);
        lists.fresh.selectAll();
        cleaner.moveSelected(ListId::New, ListId::Keep);
        cleaner.ok();
    }
    EXPECT_EQ(queryRows(profile / "cookies.sqlite", "SELECT path FROM moz_cookies"), std::vector<std::string>{"/shop"});
    EXPECT_EQ(queryRows(chromiumStore(userData), "SELECT path FROM cookies"), std::vector<std::string>{"/shop"});

    // The browsers come back to the site: the deleted cookie returns and the next start removes
    // it without showing anything.
    ASSERT_TRUE(firefoxVisit(home, profile, server.url()));
    ASSERT_TRUE(chromiumVisit(home, userData, server.url()));
    {
        platform::urlcache::UrlCache cache(config);
        FakeHost host;
        CookieCleaner cleaner(cache, store, host);
        EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::EndQuietly);
    }
    EXPECT_EQ(queryRows(profile / "cookies.sqlite", "SELECT path FROM moz_cookies"), std::vector<std::string>{"/shop"});
    EXPECT_EQ(queryRows(chromiumStore(userData), "SELECT path FROM cookies"), std::vector<std::string>{"/shop"});

    // A cookie of a new host name brings the dialog up and deletes nothing.
    ASSERT_TRUE(chromiumVisit(home, userData, "http://localhost:" + std::to_string(server.port) + "/"));
    {
        platform::urlcache::UrlCache cache(config);
        FakeHost host;
        CookieCleaner cleaner(cache, store, host);
        EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
        EXPECT_TRUE(cleaner.lists().fresh.findExact("me@localhost/"));
    }
    EXPECT_EQ(queryRows(chromiumStore(userData), "SELECT count(*) FROM cookies")[0], "3");
}

} // namespace
} // namespace biscotel
