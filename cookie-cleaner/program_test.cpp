// The biscotel program itself, started as a user starts it: on fixture stores a quiet start
// deletes the listed cookies and ends without a window, an empty cache ends it at once, and
// without a display new cookies are reported instead of waiting for a dialog nobody sees; on the
// stores Firefox and Chromium wrote in a home folder, found as a user's are found, a quiet start
// deletes exactly the listed cookies.
#include "cookie-cleaner/core/cleaner_test_support.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_test_support.h"
#include "platform/urlcache/browser_test_support.h"

#include <gtest/gtest.h>


namespace biscotel {
namespace {

using namespace test;
using namespace platform::urlcache::test;
using platform::shell::testing::ScopedEnv;
namespace reg = platform::registry;

// SUITE_BINARY_DIR must be set by whoever runs the tests; the program is looked for below it.
std::string program() { return std::string(std::getenv("SUITE_BINARY_DIR")) + "/cookie-cleaner/biscotel"; }

// Runs the program and gives its exit code; a run that outlasts the bound (a program waiting on
// a window) is stopped and gives -2.
int runBounded(const std::vector<std::string>& argv, const fs::path& log) {
    platform::net::test::PeerProcess process;
    if (!process.start(argv, log)) {
        // A program that could not be started gives -1, which differs from the exit codes 0 and 1
        // the tests expect and from the -2 of a run that was stopped.
        return -1;
    }
    return process.waitAtMost(std::chrono::seconds(120));
}

// Puts one name into each list by writing the registry values directly, in the form
// CookieListStore reads: value "0" under the list's subkey, holding the user, "@", the host and
// the path. An ASSERT that fails here returns from this helper only, so the calling test goes on
// and fails at its later checks.
void storeLists(const std::string& user, const std::string& removed, const std::string& kept) {
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Quorsoft\\Biscotel\\Supprimer", "0", user + removed));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Quorsoft\\Biscotel\\Conserver", "0", user + kept));
}

TEST(BiscotelProgram, QuietStartCleansAndEndsAndAnEmptyCacheEndsAtOnce) {
    SUITE_REQUIRE_PEER(SQLCIPHER);
    CleanerFixture f;
    // Firefox holds the host as ".ads.test" and Chromium as "ads.test". The single listed name
    // "@ads.test/" has to reach both, so the leading dot must not count.
    ASSERT_TRUE(makeFirefoxStore(f.firefox, {{".ads.test", "/", "id", "a1"}, {"news.test", "/", "pref", "big"}}));
    ASSERT_TRUE(makeChromiumStore(f.chromium, {{"ads.test", "/", "id", "enc"}}));
    // The program builds its cache from the same currentUserConfig, so names made with this user
    // match the ones it gives the cookies.
    const std::string user = platform::urlcache::currentUserConfig().userName;
    storeLists(user, "@ads.test/", "@news.test/");
    ::setenv("URLCACHE_STORES", (f.firefox.string() + ":" + f.chromium.string()).c_str(), 1);
    ::setenv("URLCACHE_VIEW_DIR", (f.folder / "view").c_str(), 1);
    // Both remaining hosts are listed, one to delete and one to keep, so nothing is new and the
    // program must end by itself with 0. A dialog left waiting would show up as -2.
    EXPECT_EQ(runBounded({program()}, f.folder / "quiet.log"), 0) << readFile(f.folder / "quiet.log");
    EXPECT_EQ(queryRows(f.firefox, "SELECT host FROM moz_cookies"), std::vector<std::string>{"news.test"});
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0");

    ::setenv("URLCACHE_STORES", (f.folder / "none.sqlite").c_str(), 1);
    // The argument alone would keep the dialog open. With a store path where the test made no file
    // there are no cookies, and the program still has to end with 0.
    EXPECT_EQ(runBounded({program(), "config"}, f.folder / "empty.log"), 0) << readFile(f.folder / "empty.log");
    ::unsetenv("URLCACHE_STORES");
    ::unsetenv("URLCACHE_VIEW_DIR");
}

TEST(BiscotelProgram, WithoutADisplayNewCookiesAreReportedAndOnlyTheListedOnesGo) {
    SUITE_REQUIRE_PEER(SQLCIPHER);
    CleanerFixture f;
    // The third cookie is in neither list, which makes it the new one that has to be reported and
    // left in place.
    ASSERT_TRUE(makeFirefoxStore(f.firefox, {{".ads.test", "/", "id", "a1"},
                                             {"news.test", "/", "pref", "big"},
                                             {"fresh.test", "/", "new", "1"}}));
    ASSERT_TRUE(makeChromiumStore(f.chromium, {{"ads.test", "/", "id", "enc"}}));
    const std::string user = platform::urlcache::currentUserConfig().userName;
    storeLists(user, "@ads.test/", "@news.test/");
    const ScopedEnv stores("URLCACHE_STORES", f.firefox.string() + ":" + f.chromium.string());
    const ScopedEnv view("URLCACHE_VIEW_DIR", (f.folder / "view").string());
    // Any argument asks for the dialog; without a display it cannot come either.
    for (const std::vector<std::string>& argv : {std::vector<std::string>{program(), "-platform", "offscreen"},
                                                 std::vector<std::string>{program(), "/config", "-platform", "offscreen"}}) {
        // The argument count, 3 or 4, tells the two runs apart in a failure message and gives each
        // its own log, headless3.log or headless4.log.
        SCOPED_TRACE(argv.size());
        const fs::path log = f.folder / ("headless" + std::to_string(argv.size()) + ".log");
        // The second run works on the stores the first one left. The listed cookies are gone by
        // then, but fresh.test is in neither list still, so it is reported again and the exit code
        // is 1 both times.
        EXPECT_EQ(runBounded(argv, log), 1) << readFile(log);
        EXPECT_NE(readFile(log).find("nouveau cookie : " + user + "@fresh.test/"), std::string::npos) << readFile(log);
        // Sorted by host, because SQL promises no row order without ORDER BY.
        EXPECT_EQ(queryRows(f.firefox, "SELECT host FROM moz_cookies ORDER BY host"),
                  (std::vector<std::string>{"fresh.test", "news.test"}));
        EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0");
    }
}

TEST(BiscotelProgram, WithoutADisplayARunningBrowserKeepsItsCookiesAndTheUserIsTold) {
    SUITE_REQUIRE_PEER(SQLCIPHER);
    CleanerFixture f;
    ASSERT_TRUE(makeFirefoxStore(f.firefox, {{".ads.test", "/", "id", "a1"}, {"news.test", "/", "pref", "big"}}));
    ASSERT_TRUE(makeChromiumStore(f.chromium, {{"ads.test", "/", "id", "enc"}}));
    // Firefox runs: its profile's lock names a live process (this test).
    fs::create_symlink("127.0.0.1:+" + std::to_string(::getpid()), f.firefox.parent_path() / "lock");
    const std::string user = platform::urlcache::currentUserConfig().userName;
    storeLists(user, "@ads.test/", "@news.test/");
    const ScopedEnv stores("URLCACHE_STORES", f.firefox.string() + ":" + f.chromium.string());
    const ScopedEnv view("URLCACHE_VIEW_DIR", (f.folder / "view").string());
    const fs::path log = f.folder / "running.log";
    // No store holds a cookie outside the two lists, so the 1 does not come from a new cookie; it
    // tells the caller that the Firefox store could not be cleaned.
    EXPECT_EQ(runBounded({program(), "-platform", "offscreen"}, log), 1) << readFile(log);
    EXPECT_NE(readFile(log).find("Firefox est ouvert"), std::string::npos) << readFile(log);
    // Both rows stay, the listed ads.test among them, while the Chromium store below is cleaned in
    // the same run: one busy browser does not hold up the other.
    EXPECT_EQ(queryRows(f.firefox, "SELECT count(*) FROM moz_cookies")[0], "2");
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0");
}

TEST(BiscotelProgram, WithoutADisplayDamagedStoresAreNamedAndLeftAsTheyWere) {
    SUITE_REQUIRE_PEER(SQLCIPHER);
    CleanerFixture f;
    ASSERT_TRUE(makeFirefoxStore(f.firefox, {{".ads.test", "/", "id", "a1"}, {"news.test", "/", "pref", "big"}}));
    ASSERT_TRUE(makeChromiumStore(f.chromium, {{"ads.test", "/", "id", "enc"}}));
    // The Firefox store serves only as a source of real bytes for the cut copy; it is not among
    // the stores the program is given.
    const std::string whole = readFile(f.firefox);
    // Three damaged stores beside a good one: a Firefox store cut short, an empty one, random bytes.
    const std::vector<std::pair<fs::path, std::string>> damaged = {
        {f.folder / "cut" / "cookies.sqlite", whole.substr(0, whole.size() / 2)},
        {f.folder / "empty" / "cookies.sqlite", ""},
        {f.folder / "random" / "Cookies", std::string(5000, '\x5A')},
    };
    // Stores are joined with ":" and the good one comes first. Each damaged file gets a folder of
    // its own, so that the later look beside it sees nothing but what the program might have made.
    std::string listed = f.chromium.string();
    for (const auto& [path, bytes] : damaged) {
        fs::create_directories(path.parent_path());
        writeFile(path, bytes);
        listed += ":" + path.string();
    }
    const std::string user = platform::urlcache::currentUserConfig().userName;
    storeLists(user, "@ads.test/", "@news.test/");
    const ScopedEnv stores("URLCACHE_STORES", listed);
    const ScopedEnv view("URLCACHE_VIEW_DIR", (f.folder / "view").string());
    const fs::path log = f.folder / "damaged.log";
    // The one readable store holds just a listed cookie, so here the 1 stands for the unreadable
    // stores and not for a new cookie.
    EXPECT_EQ(runBounded({program(), "-platform", "offscreen"}, log), 1) << readFile(log);
    for (const auto& [path, bytes] : damaged) {
        SCOPED_TRACE(path.string());
        // The match ends at the opening bracket, which leaves the wording after it free to differ
        // between the three kinds of damage.
        EXPECT_NE(readFile(log).find("biscotel: magasin de cookies illisible, laissé tel quel : " + path.string() + " ("),
                  std::string::npos)
            << readFile(log);
        // Compared byte for byte, since even opening a damaged database for writing could change
        // it.
        EXPECT_EQ(readFile(path), bytes);
        // The folder must hold the store alone; a journal or a temporary file left by SQLite would
        // appear here as a second entry.
        std::vector<fs::path> beside;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            beside.push_back(entry.path());
        }
        EXPECT_EQ(beside, std::vector<fs::path>{path}) << "nothing made beside it";
    }
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies")[0], "0") << "the readable store is cleaned";
}

TEST(BiscotelProgram, QuietStartOnTheBrowsersOwnStoresOfTheHomeFolder) {
    SUITE_REQUIRE_PEER(NGINX);
    SUITE_REQUIRE_PEER(FIREFOX);
    SUITE_REQUIRE_PEER(CHROMIUM);
    SUITE_REQUIRE_PEER(SQLCIPHER);
    CleanerFixture f;
    CookieServer server;
    // Max-Age of 86400 seconds, one day, makes both cookies persistent; without a lifetime they
    // would be session cookies. They share a host and differ in path, so the path alone decides
    // which one is deleted.
    ASSERT_TRUE(server.start(f.folder, {"session=abc123; Path=/; Max-Age=86400", "theme=dark; Path=/shop; Max-Age=86400"}));
    // Where the browsers keep their stores for a user: a Firefox profile named in profiles.ini,
    // Chromium's Default profile in the configuration folder.
    const fs::path home = f.folder / "home";
    const fs::path profile = home / ".mozilla" / "firefox" / "test.default-esr";
    const fs::path userData = home / ".config" / "chromium";
    fs::create_directories(profile);
    // IsRelative=1 makes Path count from the folder of profiles.ini, which leads to the profile
    // folder created above.
    writeFile(home / ".mozilla" / "firefox" / "profiles.ini",
              "[Profile0]\nName=default-esr\nIsRelative=1\nPath=test.default-esr\nDefault=1\n");
    ASSERT_TRUE(firefoxVisit(home, profile, server.url()));
    ASSERT_TRUE(chromiumVisit(home, userData, server.url()));
    const fs::path chromium = chromiumStore(userData);
    // Read before the run, so that the last check can tell whether cleaning changed the journal
    // mode the browser had chosen.
    const std::string chromiumJournal = queryRows(chromium, "PRAGMA journal_mode")[0];

    const std::string user = platform::urlcache::currentUserConfig().userName;
    storeLists(user, "@127.0.0.1/", "@127.0.0.1/shop");
    // HOME and XDG_CONFIG_HOME lead the program to the test's home folder. URLCACHE_STORES is
    // removed below, so the stores have to be found there and not through a given list.
    const ScopedEnv homeEnv("HOME", home.string());
    const ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").string());
    const ScopedEnv view("URLCACHE_VIEW_DIR", (f.folder / "view").string());
    ::unsetenv("URLCACHE_STORES");
    // Both cookies are listed, "/" to delete and "/shop" to keep, so even without a display there
    // is nothing to report: the exit code is 0 and the log stays empty.
    EXPECT_EQ(runBounded({program(), "-platform", "offscreen"}, f.folder / "quiet.log"), 0)
        << readFile(f.folder / "quiet.log");
    EXPECT_EQ(readFile(f.folder / "quiet.log"), "") << "a quiet start says nothing";
    // The path is queried instead of the host, because both cookies have the same host and only
    // the path shows that the right one stayed.
    EXPECT_EQ(queryRows(profile / "cookies.sqlite", "SELECT path FROM moz_cookies"), std::vector<std::string>{"/shop"});
    EXPECT_EQ(queryRows(chromium, "SELECT path FROM cookies"), std::vector<std::string>{"/shop"});
    EXPECT_EQ(queryRows(chromium, "PRAGMA journal_mode")[0], chromiumJournal) << "the browser's journal is kept";
}

} // namespace
} // namespace biscotel
