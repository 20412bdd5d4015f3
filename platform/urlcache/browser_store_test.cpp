// The cookie cache over stores that Firefox and Chromium wrote themselves.
#include "platform/urlcache/url_cache.h"

#include "platform/urlcache/browser_test_support.h"
#include "platform/urlcache/store_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace platform::urlcache {
namespace {

using namespace test;

// Each test starts with a fresh folder in which both browsers have visited a local server once, so
// their stores hold the same two cookies. Profiles, server files and views all lie under that
// folder, and removing it clears everything.
class BrowserStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SUITE_REQUIRE_PEER(NGINX);
        SUITE_REQUIRE_PEER(FIREFOX);
        SUITE_REQUIRE_PEER(CHROMIUM);
        SUITE_REQUIRE_PEER(SQLCIPHER);
        m_folder = freshFolder("urlcache-browsers");
        // The paths differ so that one cookie can be deleted while the other must survive. Max-Age
        // makes them persistent; a browser may drop session cookies when it ends.
        ASSERT_TRUE(m_server.start(m_folder, {"session=abc123; Path=/; Max-Age=86400",
                                              "theme=dark; Path=/shop; Max-Age=86400"}));
        m_profile = m_folder / "firefox-profile";
        m_userData = m_folder / "chromium-data";
        // The visits come before any call of config(), because chromiumStore chooses between two
        // locations by looking at which file exists.
        ASSERT_TRUE(firefoxVisit(m_folder / "home", m_profile, m_server.url()));
        ASSERT_TRUE(chromiumVisit(m_folder / "home", m_userData, m_server.url()));
    }
    // A browser's helper processes may still be writing their profile for a moment after the
    // browser ended: try the removal again rather than fail on a folder that just filled.
    void TearDown() override {
        std::error_code error;
        // 50 attempts with 100 ms between them give the helpers about five seconds.
        for (int attempt = 0; attempt < 50; ++attempt) {
            fs::remove_all(m_folder, error);
            if (!error) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "cannot remove " << m_folder << ": " << error.message();
    }

    UrlCacheConfig config() const {
        return {{(m_profile / "cookies.sqlite").string(), chromiumStore(m_userData).string()},
                (m_folder / "view").string(),
                "tester"};
    }
    std::vector<std::string> names(UrlCache& cache) {
        std::vector<std::string> out;
        UrlCacheEntryInfo entry;
        // The first find already fills entry, hence the do-while: asking for the next one before
        // storing it would lose the first name.
        if (auto find = cache.findFirstUrlCacheEntry("Cookie:", entry)) {
            do {
                out.push_back(entry.sourceUrlName);
            } while (cache.findNextUrlCacheEntry(**find, entry));
        }
        return out;
    }

    fs::path m_folder, m_profile, m_userData;
    CookieServer m_server;
};

TEST_F(BrowserStoreTest, DeletesOneHostAndPathFromBothBrowsersStores) {
    UrlCache cache(config());
    // Four rows in two stores give two names, since an entry stands for a host and path across
    // both browsers.
    ASSERT_EQ(names(cache), (std::vector<std::string>{"Cookie:tester@127.0.0.1/", "Cookie:tester@127.0.0.1/shop"}));
    const fs::path chromium = chromiumStore(m_userData);
    // Read as hex because the encrypted bytes could contain a newline or '|', which would break
    // the row format. The value is compared again after the deletion to show that the surviving
    // row was not altered.
    const auto shopBefore = queryRows(chromium, "SELECT hex(encrypted_value) FROM cookies WHERE path = '/shop'");
    ASSERT_EQ(shopBefore.size(), 1u);

    auto view = cache.retrieveUrlCacheEntryFile("Cookie:tester@127.0.0.1/");
    ASSERT_TRUE(view);
    // One view file covers both stores: the plain value comes from Firefox, while Chromium's is
    // only shown as encrypted.
    EXPECT_NE(readFile(*view).find("session=abc123\n"), std::string::npos) << readFile(*view);
    EXPECT_NE(readFile(*view).find("session=(encrypted, "), std::string::npos) << readFile(*view);

    ASSERT_TRUE(cache.deleteUrlCacheEntry("Cookie:tester@127.0.0.1/"));
    EXPECT_EQ(names(cache), (std::vector<std::string>{"Cookie:tester@127.0.0.1/shop"}));
    // The tables are queried directly, so a row that the cache merely stopped listing would still
    // be noticed.
    EXPECT_EQ(queryRows(m_profile / "cookies.sqlite", "SELECT name, value, path FROM moz_cookies"),
              (std::vector<std::string>{"theme|dark|/shop"}));
    EXPECT_EQ(queryRows(chromium, "SELECT name, path, hex(encrypted_value) FROM cookies"),
              (std::vector<std::string>{"theme|/shop|" + shopBefore[0]}));

    // Both browsers still read their stores: a second visit sets the deleted cookie again.
    ASSERT_TRUE(chromiumVisit(m_folder / "home", m_userData, m_server.url()));
    ASSERT_TRUE(firefoxVisit(m_folder / "home", m_profile, m_server.url()));
    // The server sends both cookies again; the surviving one is replaced, not doubled, so the
    // count is 2 and not 3.
    EXPECT_EQ(queryRows(chromium, "SELECT count(*) FROM cookies")[0], "2");
    EXPECT_EQ(queryRows(m_profile / "cookies.sqlite", "SELECT count(*) FROM moz_cookies")[0], "2");
}

TEST_F(BrowserStoreTest, RunningBrowsersKeepTheirCookies) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path running; // the store whose browser runs
        BrowserKind kind;
    };
    const Case cases[] = {
        {"Firefox", firefoxArguments(m_folder / "home", m_profile), m_profile / "cookies.sqlite", BrowserKind::Firefox},
        {"Chromium", chromiumArguments(m_folder / "home", m_userData), chromiumStore(m_userData), BrowserKind::Chromium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PeerProcess browser;
        auto args = c.args;
        // Neither --screenshot nor --dump-dom is added here, so the browser stays open after
        // loading the page.
        args.push_back(m_server.url("/again"));
        ASSERT_TRUE(browser.start(args, m_folder / (std::string(c.what) + ".log")));
        // Deleting before the browser has taken hold of its store could succeed, so the test waits
        // for that first.
        ASSERT_TRUE(waitFor([&] { return storeInUse(c.running.string()); }));
        // Only the running browser's store is configured, which is why exactly one store in use is
        // expected below.
        UrlCache cache({{c.running.string()}, (m_folder / "view").string(), "tester"});
        // A browser that starts may rewrite its store for a moment: the cookie is read back first.
        ASSERT_TRUE(waitFor([&] {
            UrlCacheEntryInfo entry;
            return cache.findFirstUrlCacheEntry("Cookie:tester@127.0.0.1/shop", entry).ok();
        }));
        // The two browsers name their tables differently; the file name Cookies marks Chromium's
        // store.
        const auto before = queryRows(c.running, "SELECT count(*) FROM " +
                                                     std::string(c.running.filename() == "Cookies" ? "cookies" : "moz_cookies"));
        auto s = cache.deleteUrlCacheEntry("Cookie:tester@127.0.0.1/shop");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, ERROR_SHARING_VIOLATION);
        // Two names are refused, yet the store they share is reported once.
        const auto report = cache.deleteUrlCacheEntries({"Cookie:tester@127.0.0.1/shop", "Cookie:tester@127.0.0.1/"});
        ASSERT_EQ(report.storesInUse.size(), 1u);
        EXPECT_EQ(report.storesInUse[0].kind, c.kind);
        // The final count is taken after the browser has let go of the store, so rows it wrote
        // while closing are included.
        browser.stop();
        EXPECT_TRUE(waitFor([&] { return !storeInUse(c.running.string()); }));
        const auto after = queryRows(c.running, "SELECT count(*) FROM " +
                                                    std::string(c.running.filename() == "Cookies" ? "cookies" : "moz_cookies"));
        EXPECT_EQ(after, before);
        // Equal counts alone would also hold for an empty store; 2 shows that both cookies are
        // still there.
        EXPECT_EQ(after[0], "2");
    }
}

} // namespace
} // namespace platform::urlcache
