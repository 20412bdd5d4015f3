/*
 * Runs the cleaner against temporary Firefox and Chromium cookie databases, a registry file in the
 * fixture's folder and a fake host that logs windows and messages. Most tests store the two lists,
 * build a cache and a cleaner, start it, and then compare the outcome with the lists in memory,
 * the rows left in the databases and the host's log. The log matters for its order as well as its
 * content, since it shows which window stood open while something was deleted or told. The last
 * two tests need no store and check fixed texts.
 */
#include "cookie-cleaner/core/cookie_cleaner.h"

#include "cookie-cleaner/core/biscotel_strings.h"
#include "cookie-cleaner/core/cleaner_test_support.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

namespace biscotel {
namespace {

using namespace test;
using platform::urlcache::test::Cookie;
using platform::urlcache::test::LockHolder;
using platform::urlcache::test::makeChromiumStore;
using platform::urlcache::test::makeFirefoxStore;
using platform::urlcache::test::queryRows;
using platform::urlcache::test::SQLCIPHER;
namespace reg = platform::registry;

constexpr const char* KEY = "Software\\Quorsoft\\Biscotel";

// Marks entries without a view file, so one comparison checks both the names and whether the last
// scan found them.
std::vector<std::string> names(const CookieList& list) {
    std::vector<std::string> out;
    for (const auto& e : list.entries()) {
        out.push_back(e.name + (e.fileIndex == NO_FILE ? " (absent)" : ""));
    }
    return out;
}

// Reads a list straight from the registry, bypassing the store class whose writing is under test.
// A missing key gives an empty list.
std::vector<std::string> storedList(const std::string& subkey) {
    std::vector<std::string> out;
    if (auto values = reg::values(reg::HKEY_CURRENT_USER, std::string(KEY) + "\\" + subkey)) {
        for (const auto& v : *values) {
            // Going through c_str() cuts the data at its first NUL, so a stored terminator cannot
            // spoil the comparison.
            out.push_back(v.data.c_str());
        }
    }
    return out;
}

// Both browsers' stores with cookies of five places: ads (in both), news, shop /cart, shop /, tracker.
void makeStores(const CleanerFixture& fixture) {
    // A failed ASSERT leaves only this function, not the calling test, and needs a void return
    // type. The six rows give five cookie names, since ".ads.test" and "ads.test" share one.
    ASSERT_TRUE(makeFirefoxStore(fixture.firefox, {{".ads.test", "/", "id", "a1"},
                                                   {"news.test", "/", "pref", "big"},
                                                   {"shop.test", "/cart", "basket", "3"}}));
    ASSERT_TRUE(makeChromiumStore(fixture.chromium, {{"ads.test", "/", "id", "enc-a"},
                                                     {"shop.test", "/", "visit", "enc-v"},
                                                     {".tracker.test", "/px", "t", "enc-t"}}));
}

// Each test gets a new instance, and with it its own stores, fake host and recording opener.
class CookieCleanerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SUITE_REQUIRE_PEER(SQLCIPHER);
        registerBiscotelStrings();
        makeStores(f);
        // Documents opened by viewCookie are recorded here instead of starting a real program.
        platform::shell::setOpener(&m_opener);
    }
    // The opener is a member that dies with the test, so the shell must drop its pointer first.
    void TearDown() override { platform::shell::setOpener(nullptr); }

    CleanerFixture f;
    FakeHost host;
    CookieListStore store;
    platform::shell::RecordingOpener m_opener;
};

TEST_F(CookieCleanerTest, FirstRunShowsEveryCookieAsNew) {
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
    // A name is the user, "@", the host without its leading dot, and the path. Paths count:
    // shop.test appears twice, as "/" and "/cart".
    EXPECT_EQ(names(cleaner.lists().fresh), (std::vector<std::string>{"me@ads.test/", "me@news.test/", "me@shop.test/",
                                                                       "me@shop.test/cart", "me@tracker.test/px"}));
    EXPECT_EQ(cleaner.lists().files.size(), 5u);
    // No deleting window appears, so the log ends after the single two-second wait.
    EXPECT_EQ(host.events, (std::vector<std::string>{"show gathering", "close gathering after 2s"}));
    EXPECT_EQ(cleaner.countText(ListId::New), "nouveau(x)  : (5)");
    EXPECT_EQ(cleaner.countText(ListId::Keep), "à conserver : (0)");
    // Starting only reads the lists; the key does not exist until something is saved.
    EXPECT_FALSE(reg::keyExists(reg::HKEY_CURRENT_USER, KEY));
}

TEST_F(CookieCleanerTest, QuietStartDeletesExactlyTheListedCookies) {
    // One name differs in case from the cookie and another has no cookie, so the deletion must
    // ignore case and pass over absent names.
    storeList("Supprimer", {"me@ADS.test/", "me@tracker.test/px", "me@gone.test/"});
    storeList("Conserver", {"me@news.test/", "me@shop.test/", "me@shop.test/cart"});
    const auto registryBefore = platform::net::test::readFile(f.folder / "registry" / "user.reg");
    // The value is kept as hex so that the surviving row can be compared byte for byte after the
    // deletion.
    const auto shopBefore = queryRows(f.chromium, "SELECT hex(encrypted_value) FROM cookies WHERE host_key = 'shop.test'");
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::EndQuietly);
    // The deleting window opens inside the gathering one. Each waits two seconds, so both close at
    // 4.
    EXPECT_EQ(host.events, (std::vector<std::string>{"show gathering", "show deleting", "close deleting after 4s",
                                                      "close gathering after 4s"}));
    EXPECT_EQ(queryRows(f.firefox, "SELECT host, path FROM moz_cookies ORDER BY id"),
              (std::vector<std::string>{"news.test|/", "shop.test|/cart"}));
    EXPECT_EQ(queryRows(f.chromium, "SELECT host_key, path, hex(encrypted_value) FROM cookies"),
              (std::vector<std::string>{"shop.test|/|" + shopBefore[0]}));
    // The quiet start does not write the lists back, so even the name without a cookie stays
    // stored.
    EXPECT_EQ(platform::net::test::readFile(f.folder / "registry" / "user.reg"), registryBefore);
}

TEST_F(CookieCleanerTest, ANewCookieShiftOrACommandLineOpensTheDialogAndDeletesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> keep;
        bool shift;
        const char* commandLine;
    };
    const Case cases[] = {
        {"new cookie host", {"me@news.test/", "me@shop.test/"}, false, ""},
        {"shift pressed", {"me@news.test/", "me@shop.test/", "me@shop.test/cart"}, true, ""},
        {"command line", {"me@news.test/", "me@shop.test/", "me@shop.test/cart"}, false, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case builds its own stores, so one case cannot influence the next.
        CleanerFixture fixture;
        ASSERT_TRUE(makeFirefoxStore(fixture.firefox, {{".ads.test", "/", "id", "a1"},
                                                       {"news.test", "/", "pref", "big"},
                                                       {"shop.test", "/cart", "basket", "3"}}));
        ASSERT_TRUE(makeChromiumStore(fixture.chromium, {{"shop.test", "/", "visit", "enc-v"}}));
        storeList("Supprimer", {"me@ads.test/"});
        storeList("Conserver", c.keep);
        FakeHost h;
        h.shift = c.shift;
        platform::urlcache::UrlCache cache(fixture.config());
        CookieCleaner cleaner(cache, store, h);
        EXPECT_EQ(cleaner.gatherCookies(c.commandLine), CookieCleaner::StartOutcome::ShowDialog);
        // All three rows are left, the listed ads.test cookie among them: opening the dialog
        // deletes nothing by itself.
        EXPECT_EQ(queryRows(fixture.firefox, "SELECT count(*) FROM moz_cookies")[0], "3");
        EXPECT_EQ(h.events, (std::vector<std::string>{"show gathering", "close gathering after 2s"}));
    }
}

TEST_F(CookieCleanerTest, QuietStartWithNoListedCookiePresentShowsNoDeletingWindow) {
    // A separate store with a single kept cookie, so that the one name on the delete list is
    // absent.
    ASSERT_TRUE(makeFirefoxStore(f.folder / "only" / "cookies.sqlite", {{"news.test", "/", "pref", "big"}}));
    storeList("Supprimer", {"me@ads.test/"});
    storeList("Conserver", {"Me@News.Test/"}); // listed in another case: not new
    platform::urlcache::UrlCache cache({{(f.folder / "only" / "cookies.sqlite").string()}, (f.folder / "view").string(), "me"});
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::EndQuietly);
    // The entry keeps the spelling from the list, not the one in the cache, and has no absent mark
    // because the scan matched it.
    EXPECT_EQ(names(cleaner.lists().keep), std::vector<std::string>{"Me@News.Test/"});
    EXPECT_EQ(names(cleaner.lists().remove), std::vector<std::string>{"me@ads.test/ (absent)"});
    // With nothing to delete, deleteCookies returns before its window and its wait, so the
    // gathering window closes at 2 rather than 4.
    EXPECT_EQ(host.events, (std::vector<std::string>{"show gathering", "close gathering after 2s"}));
}

TEST_F(CookieCleanerTest, AnEmptyCacheEndsTheProgramWhateverTheKeysOrCommandLine) {
    // The configured store file is never created, so the enumeration finds nothing to start with.
    platform::urlcache::UrlCache cache({{(f.folder / "none.sqlite").string()}, (f.folder / "view").string(), "me"});
    // Shift and the command line would each open the dialog if there were cookies; an empty cache
    // takes precedence over both.
    host.shift = true;
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies("/config"), CookieCleaner::StartOutcome::EndNoCookies);
    EXPECT_EQ(host.events, (std::vector<std::string>{"show gathering", "close gathering after 2s"}));
}

TEST_F(CookieCleanerTest, ARunningBrowsersStoreIsLeftIntactByTheQuietStart) {
    storeList("Supprimer", {"me@ads.test/", "me@tracker.test/px"});
    storeList("Conserver", {"me@news.test/", "me@shop.test/", "me@shop.test/cart"});
    // Holding the lock file beside the database makes the Firefox store count as in use for as
    // long as this object lives.
    LockHolder firefoxRunning(f.firefox.parent_path() / ".parentlock");
    ASSERT_TRUE(firefoxRunning.locked());
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::EndQuietly);
    // ads.test is in both stores. Firefox keeps its three rows, while Chromium loses ads.test and
    // tracker.test.
    EXPECT_EQ(queryRows(f.firefox, "SELECT count(*) FROM moz_cookies")[0], "3");
    EXPECT_EQ(queryRows(f.chromium, "SELECT host_key FROM cookies"), std::vector<std::string>{"shop.test"});
    // The user is told once which browser kept its cookies, while the deleting window stands.
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"show gathering", "show deleting",
                                        "tell Firefox est ouvert : ses cookies à supprimer sont conservés. "
                                        "Fermez-le puis relancez Biscotel.",
                                        "close deleting after 4s", "close gathering after 4s"}));
}

TEST_F(CookieCleanerTest, ADamagedStoreIsNamedToTheUserWhileTheOthersAreCleaned) {
    storeList("Supprimer", {"me@ads.test/"});
    storeList("Conserver", {"me@news.test/", "me@shop.test/", "me@shop.test/cart", "me@tracker.test/px"});
    const fs::path cut = f.folder / "cut" / "cookies.sqlite";
    fs::create_directories(cut.parent_path());
    const std::string whole = platform::net::test::readFile(f.firefox);
    // A copy of the valid database without its last 100 bytes, which the cache reports as cut
    // short.
    platform::net::test::writeFile(cut, whole.substr(0, whole.size() - 100));
    platform::urlcache::UrlCacheConfig config = f.config();
    // Added beside the two intact stores, to show that one damaged file does not stop the cleaning
    // of the others.
    config.stores.push_back(cut.string());
    platform::urlcache::UrlCache cache(config);
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::EndQuietly);
    // The message comes right after the scan, before the wait and the deletion, so it precedes
    // "show deleting".
    EXPECT_EQ(host.events, (std::vector<std::string>{"show gathering",
                                                      "tell Ce magasin de cookies est illisible ; il est laissé tel "
                                                      "quel :\n" + cut.string() + " (the file is cut short)",
                                                      "show deleting", "close deleting after 4s",
                                                      "close gathering after 4s"}));
    EXPECT_EQ(queryRows(f.chromium, "SELECT count(*) FROM cookies WHERE host_key = 'ads.test'")[0], "0");
    // The damaged file must come through unchanged to the byte.
    EXPECT_EQ(platform::net::test::readFile(cut), whole.substr(0, whole.size() - 100));
}

// Checks the result of a large batch across both stores, with a single kept cookie that must
// survive it.
TEST_F(CookieCleanerTest, ThousandsOfListedCookiesGoInOnePassOverEachStore) {
    std::vector<Cookie> firefox;
    std::vector<Cookie> chromium;
    CookieList listed;
    for (int i = 0; i < 1500; ++i) {
        // This name hides the fixture's fake host inside the loop only; the cleaner below receives
        // the fake host.
        const std::string host = "site" + std::to_string(i) + ".test";
        (i % 2 == 0 ? firefox : chromium).push_back({host, "/", "id", "v" + std::to_string(i)});
        listed.add("me@" + host + "/");
    }
    // Not in the delete list, so it is the one Firefox row expected to remain out of 751.
    firefox.push_back({"news.test", "/", "pref", "big"});
    CleanerFixture many;
    ASSERT_TRUE(makeFirefoxStore(many.firefox, firefox));
    ASSERT_TRUE(makeChromiumStore(many.chromium, chromium));
    CookieList kept;
    kept.add("me@news.test/");
    // The delete list is the first argument and the keep list the second; swapped, the test would
    // keep the 1500 and delete this one.
    store.saveLists(listed, kept);
    platform::urlcache::UrlCache cache(many.config());
    CookieCleaner cleaner(cache, store, host);
    EXPECT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::EndQuietly);
    EXPECT_EQ(queryRows(many.firefox, "SELECT host FROM moz_cookies"), std::vector<std::string>{"news.test"});
    EXPECT_EQ(queryRows(many.chromium, "SELECT count(*) FROM cookies")[0], "0");
}

TEST_F(CookieCleanerTest, WithoutADisplayTheListedCookiesGoAndTheNewOnesAreReported) {
    struct Case {
        const char* what;
        std::vector<std::string> keep;
        std::vector<std::string> fresh;
        int exitCode;
    };
    // ads.test is listed for deletion in both cases. Only the number of unlisted cookies differs,
    // and that alone decides the exit code.
    const Case cases[] = {
        {"new cookies", {"me@news.test/"}, {"me@shop.test/", "me@shop.test/cart", "me@tracker.test/px"}, 1},
        {"nothing new", {"me@news.test/", "me@shop.test/", "me@shop.test/cart", "me@tracker.test/px"}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CleanerFixture fixture;
        makeStores(fixture);
        storeList("Supprimer", {"me@ads.test/"});
        storeList("Conserver", c.keep);
        FakeHost h;
        platform::urlcache::UrlCache cache(fixture.config());
        CookieCleaner cleaner(cache, store, h);
        const auto outcome = cleaner.headlessStart();
        EXPECT_TRUE(outcome.cached);
        EXPECT_EQ(outcome.fresh, c.fresh);
        // The log would also hold a message to the user, so an empty one shows that nothing was
        // told either.
        EXPECT_TRUE(h.events.empty()) << "no window, no wait";
        // Each store starts with three rows and loses its ads.test cookie, whether or not new
        // cookies are present.
        EXPECT_EQ(queryRows(fixture.firefox, "SELECT count(*) FROM moz_cookies")[0], "2");
        EXPECT_EQ(queryRows(fixture.chromium, "SELECT count(*) FROM cookies")[0], "2");
        const std::string report = headlessReport(outcome);
        for (const auto& name : c.fresh) {
            EXPECT_NE(report.find("nouveau cookie : " + name + "\n"), std::string::npos) << report;
        }
        // With nothing new and no unreadable store the report has to be empty, so a clean run
        // prints nothing.
        EXPECT_EQ(report.empty(), c.fresh.empty());
        EXPECT_EQ(headlessExitCode(outcome), c.exitCode);
    }
}

TEST_F(CookieCleanerTest, OkSavesBothListsAndDeletesThePresentListedCookies) {
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    ASSERT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
    auto& lists = cleaner.lists();
    // Selects two of the five new cookies for deletion; after they move, the remaining three are
    // selected together and kept.
    lists.fresh.setSelected(*lists.fresh.findExact("me@ads.test/"), true);
    lists.fresh.setSelected(*lists.fresh.findExact("me@tracker.test/px"), true);
    cleaner.moveSelected(ListId::New, ListId::Delete);
    lists.fresh.selectAll();
    cleaner.moveSelected(ListId::New, ListId::Keep);
    // Viewed before the deletion so that a view file exists on disk, which ok() then has to
    // remove.
    ASSERT_TRUE(cleaner.viewCookie("me@ads.test/") == CookieCleaner::ViewResult::Opened);
    ASSERT_EQ(m_opener.opened.size(), 1u);
    const std::string viewFile = m_opener.opened[0];
    EXPECT_TRUE(fs::exists(viewFile));
    cleaner.ok();
    // Both lists are written in full and in name order, and deleting the cookies does not take
    // their names off the stored list.
    EXPECT_EQ(storedList("Supprimer"), (std::vector<std::string>{"me@ads.test/", "me@tracker.test/px"}));
    EXPECT_EQ(storedList("Conserver"), (std::vector<std::string>{"me@news.test/", "me@shop.test/", "me@shop.test/cart"}));
    // Firefox is left with news.test and shop.test/cart, Chromium with shop.test.
    EXPECT_EQ(queryRows(f.firefox, "SELECT count(*) FROM moz_cookies")[0], "2");
    EXPECT_EQ(queryRows(f.chromium, "SELECT host_key FROM cookies"), std::vector<std::string>{"shop.test"});
    EXPECT_FALSE(fs::exists(viewFile)) << "the deleted cookie's view file goes with it";
    EXPECT_TRUE(fs::exists(f.firefox));
}

TEST_F(CookieCleanerTest, MovesKeepFileIndicesAndSkipNamesTheTargetHolds) {
    storeList("Conserver", {"me@gone.test/", "me@news.test/"});
    storeList("Supprimer", {"ME@SHOP.TEST/"});
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    ASSERT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
    auto& lists = cleaner.lists();
    EXPECT_EQ(names(lists.keep), (std::vector<std::string>{"me@gone.test/ (absent)", "me@news.test/"}));
    EXPECT_EQ(names(lists.remove), std::vector<std::string>{"ME@SHOP.TEST/"});
    // Entries loaded from the store start unselected, so there is nothing to move yet.
    EXPECT_FALSE(cleaner.canMove(ListId::Keep));
    // Start-up selects the whole new list.
    cleaner.selectAll(ListId::New);
    EXPECT_TRUE(cleaner.canMove(ListId::New));

    lists.keep.selectAll();
    cleaner.moveSelected(ListId::Keep, ListId::Delete);
    EXPECT_TRUE(lists.keep.empty());
    EXPECT_EQ(names(lists.remove), (std::vector<std::string>{"me@gone.test/ (absent)", "me@news.test/", "ME@SHOP.TEST/"}));

    // A name the target already holds (in another case) stays where it is, still selected.
    lists.keep.add("me@ads.TEST/", 0);
    lists.keep.setSelected(0, true);
    cleaner.moveSelected(ListId::Keep, ListId::New);
    EXPECT_EQ(names(lists.keep), std::vector<std::string>{"me@ads.TEST/"});
    EXPECT_TRUE(lists.keep.at(0).selected);
}

TEST_F(CookieCleanerTest, RemovingFromAListDropsAbsentCookiesAndReturnsPresentOnes) {
    storeList("Conserver", {"me@gone.test/", "me@news.test/", "me@shop.test/"});
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    ASSERT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
    auto& lists = cleaner.lists();
    // Entries are in name order: index 0 is gone.test, 1 is news.test and 2, left unselected, is
    // shop.test.
    lists.keep.setSelected(0, true); // absent
    lists.keep.setSelected(1, true); // present
    // Viewing depends on the cookie being present, removing only on which list is shown.
    EXPECT_EQ(cleaner.contextMenuState(ListId::Keep, 0).viewEnabled, false);
    EXPECT_EQ(cleaner.contextMenuState(ListId::Keep, 1).viewEnabled, true);
    EXPECT_EQ(cleaner.contextMenuState(ListId::Keep, 1).removeEnabled, true);
    EXPECT_EQ(cleaner.contextMenuState(ListId::New, 0).removeEnabled, false);
    cleaner.removeFromList(ListId::Keep);
    EXPECT_EQ(names(lists.keep), std::vector<std::string>{"me@shop.test/"});
    EXPECT_TRUE(lists.fresh.findExact("me@news.test/"));
    // The file index travels with the entry, so the returned cookie can still be viewed without
    // another scan.
    EXPECT_NE(lists.fresh.at(*lists.fresh.findExact("me@news.test/")).fileIndex, NO_FILE);
    EXPECT_FALSE(lists.fresh.findExact("me@gone.test/"));
}

TEST_F(CookieCleanerTest, EmptyingAListBringsItsCachedCookiesBackAsNewAndWritesNothing) {
    storeList("Conserver", {"me@gone.test/", "me@news.test/"});
    // Taken after the lists are stored, so any later difference would come from the cleaner
    // itself.
    const auto registryBefore = platform::net::test::readFile(f.folder / "registry" / "user.reg");
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    ASSERT_EQ(cleaner.gatherCookies(""), CookieCleaner::StartOutcome::ShowDialog);
    EXPECT_TRUE(cleaner.emptyList(ListId::Keep));
    EXPECT_TRUE(cleaner.lists().keep.empty());
    EXPECT_TRUE(cleaner.lists().fresh.findExact("me@news.test/"));
    // A name reappears as new only through a cookie in the cache, and gone.test has none.
    EXPECT_FALSE(cleaner.lists().fresh.findExact("me@gone.test/"));
    // Emptying changes the lists in memory; the registry is written by ok() alone.
    EXPECT_EQ(platform::net::test::readFile(f.folder / "registry" / "user.reg"), registryBefore);
}

TEST_F(CookieCleanerTest, ViewingAnAbsentCookieFindsNothing) {
    platform::urlcache::UrlCache cache(f.config());
    CookieCleaner cleaner(cache, store, host);
    // No start or scan has run, since viewing enumerates the cache on its own.
    EXPECT_EQ(cleaner.viewCookie("me@gone.test/"), CookieCleaner::ViewResult::NotFound);
    // With no store configured the enumeration cannot start, which is reported differently from a
    // name that is not found among existing cookies.
    platform::urlcache::UrlCache empty({{}, (f.folder / "view").string(), "me"});
    CookieCleaner nothing(empty, store, host);
    EXPECT_EQ(nothing.viewCookie("me@ads.test/"), CookieCleaner::ViewResult::NoCache);
    EXPECT_TRUE(m_opener.opened.empty());
}

TEST(CookieCleanerTips, ToolTipsByControl) {
    // The ids are written as numbers rather than through the named constants, so changing a
    // constant makes the test fail. The last two have no tip and must give an empty text.
    const struct {
        int control;
        const char* text;
    } cases[] = {{1011, "Vider la liste"},
                 {1000, "Double-cliquez sur un élément pour voir le contenu du cookie"},
                 {1001, "Double-cliquez sur un élément pour voir le contenu du cookie"},
                 {1002, "Double-cliquez sur un élément pour voir le contenu du cookie"},
                 {9, "Vider la liste"},
                 {10, "Rafraîchir la liste"},
                 {1, ""},
                 {1007, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(CookieCleaner::toolTipText(c.control), c.text);
    }
}

TEST(HowToText, HasItsFourPartsAndEndsWithTheGreeting) {
    const std::string& text = howToText();
    for (const char* title : {"1ère utilisation de Biscotel:", "Utilisation futures :", "Quels cookies dois-je supprimer ? :",
                              "Quand lancer Biscotel ? :"}) {
        // Each title must stand directly above a line that begins with at least four equals signs,
        // so a title merely mentioned in the text does not count.
        EXPECT_NE(text.find(std::string(title) + "\n===="), std::string::npos) << title;
    }
    // The final newline is part of the check.
    EXPECT_TRUE(text.ends_with("Bonne chasse au cookies !\n"));
}

} // namespace
} // namespace biscotel
