#include "platform/urlcache/url_cache.h"

#include "platform/data/database.h"
#include "platform/urlcache/store_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace platform::urlcache {
namespace {

using namespace test;

class UrlCacheTest : public ::testing::Test {
public:
    void SetUp() override {
        SUITE_REQUIRE_PEER(SQLCIPHER);
        m_folder = freshFolder("urlcache");
        m_firefox = m_folder / "firefox" / "abcd.default" / "cookies.sqlite";
        m_chromium = m_folder / "chromium" / "Default" / "Network" / "Cookies";
        // Four rows make three entries: the two for example.com fall together once the leading dot
        // is ignored, while the two paths of shop.test stay apart. Row counts in later tests start
        // from these four.
        ASSERT_TRUE(makeFirefoxStore(m_firefox, {{".example.com", "/", "sid", "f1"},
                                                 {"example.com", "/", "lang", "fr"},
                                                 {"shop.test", "/cart", "basket", "3"},
                                                 {"shop.test", "/", "visit", "1"}}));
        // The first row has the same host and path as a Firefox entry, so deleting that entry has
        // to reach into both stores. Its value is 6 bytes long, the size the view file test
        // expects to read.
        ASSERT_TRUE(makeChromiumStore(m_chromium, {{"example.com", "/", "sid", std::string("v10\x01\x02\x03", 6)},
                                                   {".chromium.test", "/a", "pref", std::string("v10\xff\xfe", 5)}}));
    }
    void TearDown() override { fs::remove_all(m_folder); }

    UrlCacheConfig config() const {
        return {{m_firefox.string(), m_chromium.string()}, (m_folder / "view").string(), "alice"};
    }
    std::vector<std::string> names(UrlCache& cache, std::string_view pattern = "Cookie:") {
        std::vector<std::string> out;
        UrlCacheEntryInfo entry;
        auto find = cache.findFirstUrlCacheEntry(pattern, entry);
        if (!find) {
            EXPECT_EQ(find.error().code, ERROR_NO_MORE_ITEMS);
            return out;
        }
        // The first call has already filled entry with the first match, so its name is stored
        // before the next one is asked for.
        do {
            out.push_back(entry.sourceUrlName);
            EXPECT_EQ(fs::path(entry.localFileName).parent_path(), m_folder / "view");
        } while (cache.findNextUrlCacheEntry(**find, entry));
        return out;
    }

    fs::path m_folder, m_firefox, m_chromium;
};

TEST_F(UrlCacheTest, EnumeratesOneEntryPerHostAndPathOverAllStores) {
    UrlCache cache(config());
    // ".example.com" and "example.com" of both browsers are one entry; the walk is sorted.
    EXPECT_EQ(names(cache), (std::vector<std::string>{"Cookie:alice@chromium.test/a", "Cookie:alice@example.com/",
                                                      "Cookie:alice@shop.test/", "Cookie:alice@shop.test/cart"}));
    // The pattern is a prefix compared without regard to case, and it may stop in the middle of a
    // host: shop matches both entries of shop.test.
    EXPECT_EQ(names(cache, "cookie:ALICE@shop"), (std::vector<std::string>{"Cookie:alice@shop.test/", "Cookie:alice@shop.test/cart"}));
    EXPECT_TRUE(names(cache, "Visited:").empty());
    EXPECT_FALSE(fs::exists(m_folder / "view")) << "view files are written only on demand";
}

TEST_F(UrlCacheTest, MissingBrokenOrForeignStoresGiveNoEntries) {
    const std::string garbage = "this is not a database at all, not even close to one........";
    writeFile(m_folder / "garbage.sqlite", garbage);
    ASSERT_TRUE(runSql(m_folder / "other.sqlite", "CREATE TABLE t(x);"));
    UrlCache cache({{(m_folder / "missing.sqlite").string(), (m_folder / "garbage.sqlite").string(),
                     (m_folder / "other.sqlite").string()},
                    (m_folder / "view").string(),
                    "alice"});
    UrlCacheEntryInfo entry;
    auto find = cache.findFirstUrlCacheEntry("Cookie:", entry);
    ASSERT_FALSE(find);
    EXPECT_EQ(find.error().code, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(readFile(m_folder / "garbage.sqlite"), garbage);
    // A missing store and one of another program hold no cookies; the garbage is named.
    ASSERT_EQ(cache.unreadableStores().size(), 1u);
    EXPECT_EQ(cache.unreadableStores()[0].store, (m_folder / "garbage.sqlite").string());
    EXPECT_EQ(cache.unreadableStores()[0].why, "the file is no database");
}

TEST_F(UrlCacheTest, DamagedStoresAreNamedAndLeftAsTheyWere) {
    const std::string firefox = readFile(m_firefox);
    const std::string chromium = readFile(m_chromium);
    // The cuts below need enough pages. Three pages of 4096 bytes are 12288 bytes, and half of
    // that plus 100 is 6244, inside the second page. The extra 100 bytes keep the cut off a page
    // border even where half the size falls on one.
    ASSERT_GE(firefox.size(), 3u * 4096u) << "a store of several pages";
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;
    } const cases[] = {
        {"cut inside a page", firefox.substr(0, firefox.size() / 2 + 100), "the file is cut short"},
        {"cut after its first page", firefox.substr(0, 4096), "the file is cut short"},
        {"cut inside the header", firefox.substr(0, 60), "the file is cut short"},
        {"empty", "", "the file is empty"},
        {"random bytes", std::string(8192, '\x9C'), "the file is no database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path damaged = m_folder / "damaged" / "cookies.sqlite";
        // Side files left by one case would otherwise turn up in the folder listing of the next.
        fs::remove_all(damaged.parent_path());
        fs::create_directories(damaged.parent_path());
        writeFile(damaged, c.bytes);
        // The deletion below changes this store, so its first state is put back for each case.
        writeFile(m_chromium, chromium);
        UrlCache cache({{damaged.string(), m_chromium.string()}, (m_folder / "view").string(), "alice"});
        // The readable store is still read and cleaned; the damaged one is named, never written.
        EXPECT_EQ(names(cache), (std::vector<std::string>{"Cookie:alice@chromium.test/a", "Cookie:alice@example.com/"}));
        ASSERT_EQ(cache.unreadableStores().size(), 1u);
        EXPECT_EQ(cache.unreadableStores()[0].store, damaged.string());
        EXPECT_EQ(cache.unreadableStores()[0].why, c.why);
        // The entry is deleted from the readable store and counts as a success, although the
        // damaged store could not be searched for it.
        const DeletionReport report = cache.deleteUrlCacheEntries({"Cookie:alice@example.com/"});
        EXPECT_TRUE(report.results[0]);
        EXPECT_EQ(cache.unreadableStores().size(), 1u);
        EXPECT_EQ(readFile(damaged), c.bytes);
        std::vector<std::string> beside;
        // SQLite can make -wal, -shm or -journal files next to a store it opens, so the folder
        // must hold the store alone.
        for (const auto& entry : fs::directory_iterator(damaged.parent_path())) {
            beside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(beside, std::vector<std::string>{"cookies.sqlite"}) << "nothing made beside it";
    }
}

TEST_F(UrlCacheTest, DeletingAnEntryRemovesExactlyItsRowsInEveryStore) {
    UrlCache cache(config());
    // The encrypted value of the row that must survive is kept as hex, to show afterwards that the
    // deletion did not alter it.
    const std::string chromiumBefore = queryRows(m_chromium, "SELECT hex(encrypted_value) FROM cookies WHERE path='/a'")[0];
    ASSERT_TRUE(cache.deleteUrlCacheEntry("COOKIE:alice@Example.com/"));
    EXPECT_EQ(queryRows(m_firefox, "SELECT host, path, name FROM moz_cookies ORDER BY id"),
              (std::vector<std::string>{"shop.test|/cart|basket", "shop.test|/|visit"}));
    EXPECT_EQ(queryRows(m_chromium, "SELECT host_key, path, name, hex(encrypted_value) FROM cookies"),
              (std::vector<std::string>{".chromium.test|/a|pref|" + chromiumBefore}));
    EXPECT_TRUE(fs::exists(m_firefox));
    EXPECT_TRUE(fs::exists(m_chromium));

    auto again = cache.deleteUrlCacheEntry("Cookie:alice@example.com/");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ERROR_FILE_NOT_FOUND);
    // Another user's name, or a path that only begins like a stored one, is no entry.
    EXPECT_EQ(cache.deleteUrlCacheEntry("Cookie:bob@shop.test/").error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(cache.deleteUrlCacheEntry("Cookie:alice@shop.test/ca").error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(queryRows(m_firefox, "SELECT count(*) FROM moz_cookies")[0], "2");
}

TEST_F(UrlCacheTest, DeletingManyEntriesAnswersForEachAndKeepsEachStoresJournal) {
    UrlCache cache(config());
    // Results answer by position: the unknown name at index 1 must neither stop nor shift the
    // answers after it.
    const auto report = cache.deleteUrlCacheEntries(
        {"Cookie:alice@EXAMPLE.com/", "Cookie:alice@nowhere.test/", "Cookie:alice@chromium.test/a", "cookie:alice@shop.test/cart"});
    ASSERT_EQ(report.results.size(), 4u);
    EXPECT_TRUE(report.results[0]);
    EXPECT_EQ(report.results[1].error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(report.results[2]);
    EXPECT_TRUE(report.results[3]);
    EXPECT_TRUE(report.storesInUse.empty());
    // Of four Firefox rows, two go with example.com and one with /cart, which leaves one. Both
    // Chromium rows are named in the list, so that store ends with 0.
    EXPECT_EQ(queryRows(m_firefox, "SELECT host, path FROM moz_cookies"), std::vector<std::string>{"shop.test|/"});
    EXPECT_EQ(queryRows(m_chromium, "SELECT count(*) FROM cookies")[0], "0");
    // Chromium's file keeps its rollback journal, Firefox's its write-ahead log.
    EXPECT_EQ(queryRows(m_chromium, "PRAGMA journal_mode")[0], "delete");
    EXPECT_FALSE(fs::exists(m_chromium.string() + "-wal"));
    // Write-ahead mode is recorded in the database file itself, so a new connection sees the mode
    // the deletion left behind.
    EXPECT_EQ(queryRows(m_firefox, "PRAGMA journal_mode")[0], "wal");
}

TEST_F(UrlCacheTest, StoresInUseAreLeftIntact) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>(UrlCacheTest&)> hold; // what keeps the store busy
        // Whether the store must keep its rows. One kept store is enough to make the single
        // deletion fail, even though the other store's rows still go.
        bool firefoxKept;
        bool chromiumKept;
    };
    const Case cases[] = {
        {"Firefox profile lock held",
         [](UrlCacheTest& t) {
             // Handed back to the loop, which keeps the holder alive while the cache works.
             auto holder = std::make_shared<LockHolder>(t.m_firefox.parent_path() / ".parentlock");
             EXPECT_TRUE(holder->locked());
             return holder;
         },
         true, false},
        {"Firefox lock link of a live process",
         [](UrlCacheTest& t) {
             // The link leads to no file; its text carries a process id, here that of the running
             // test, which is alive throughout. There is nothing to hold, hence the empty pointer.
             fs::create_symlink("127.0.0.1:+" + std::to_string(::getpid()), t.m_firefox.parent_path() / "lock");
             return std::shared_ptr<void>();
         },
         true, false},
        {"Chromium singleton lock of a live process",
         [](UrlCacheTest& t) {
             // The link lies at the top of the browser's folder, two levels above the one with the
             // Cookies file, so the cache has to search upwards from the store.
             fs::create_symlink("host-" + std::to_string(::getpid()), t.m_folder / "chromium" / "SingletonLock");
             return std::shared_ptr<void>();
         },
         false, true},
        {"stale lock links of ended processes",
         [](UrlCacheTest& t) {
             // Linux gives out no process ids this high, so neither link names a live process and
             // neither may protect its store.
             fs::create_symlink("127.0.0.1:+999999999", t.m_firefox.parent_path() / "lock");
             fs::create_symlink("host-999999999", t.m_folder / "chromium" / "SingletonLock");
             // The lock file exists but nobody holds a lock on it, which must not count as a
             // running browser.
             writeFile(t.m_firefox.parent_path() / ".parentlock", "");
             return std::shared_ptr<void>();
         },
         false, false},
        {"Chromium store locked by a writer",
         [](UrlCacheTest& t) {
             auto ws = std::make_shared<data::Workspace>();
             auto db = ws->openDatabase(t.m_chromium.string());
             EXPECT_TRUE(db);
             EXPECT_TRUE(ws->beginTrans());
             // The uncommitted insert is what makes the store busy: it takes the write lock, which
             // lasts until the transaction ends.
             EXPECT_TRUE(db->execute("INSERT INTO meta VALUES ('x', '1')"));
             // The shared pointer remembers the pair's real type, so it is destroyed properly
             // although held as void. Members go in reverse order, the database before its
             // workspace.
             return std::shared_ptr<void>(new std::pair(ws, std::make_shared<data::Database>(std::move(*db))));
         },
         false, true},
        {"Firefox store taken for itself by its browser",
         [](UrlCacheTest& t) {
             auto ws = std::make_shared<data::Workspace>();
             auto db = ws->openDatabase(t.m_firefox.string(), data::OpenMode::Exclusive);
             EXPECT_TRUE(db);
             return std::shared_ptr<void>(new std::pair(ws, std::make_shared<data::Database>(std::move(*db))));
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework sets the fixture up once for the whole test, so each case rebuilds the
        // stores here; rows deleted in one case would otherwise falsify the counts of the next.
        TearDown();
        SetUp();
        {
            // Lives only in this inner block, so that the store is released before its rows are
            // counted below.
            auto held = c.hold(*this);
            UrlCache cache(config());
            auto s = cache.deleteUrlCacheEntry("Cookie:alice@example.com/");
            EXPECT_EQ(s.ok(), !c.firefoxKept && !c.chromiumKept);
            if (!s) {
                EXPECT_EQ(s.error().code, ERROR_SHARING_VIOLATION);
            }
            // A batch names the stores it left alone, with their browsers.
            const auto report = cache.deleteUrlCacheEntries({"Cookie:alice@shop.test/", "Cookie:alice@chromium.test/a"});
            std::vector<BrowserKind> kinds;
            for (const auto& store : report.storesInUse) {
                kinds.push_back(store.kind);
            }
            std::vector<BrowserKind> expected;
            if (c.firefoxKept) {
                expected.push_back(BrowserKind::Firefox);
            }
            if (c.chromiumKept) {
                expected.push_back(BrowserKind::Chromium);
            }
            EXPECT_EQ(kinds, expected);
        }
        // A free store loses rows in both calls: Firefox has 4, less 2 for example.com, less 1 for
        // shop.test/, which leaves 1; Chromium has 2, less 1, less 1, which leaves 0. A busy one
        // keeps its 4 or 2.
        EXPECT_EQ(queryRows(m_firefox, "SELECT count(*) FROM moz_cookies")[0], c.firefoxKept ? "4" : "1");
        EXPECT_EQ(queryRows(m_chromium, "SELECT count(*) FROM cookies")[0], c.chromiumKept ? "2" : "0");
    }
}

TEST_F(UrlCacheTest, ViewFilesAreWrittenOnDemandInAPrivateFolder) {
    UrlCache cache(config());
    auto file = cache.retrieveUrlCacheEntryFile("Cookie:alice@example.com/");
    ASSERT_TRUE(file) << file.error().message;
    const std::string text = readFile(*file);
    EXPECT_NE(text.find("Cookie:alice@example.com/"), std::string::npos);
    EXPECT_NE(text.find("sid=f1\n"), std::string::npos);
    EXPECT_NE(text.find("lang=fr\n"), std::string::npos);
    // An encrypted value is shown by its size alone. It stands in the same file as Firefox's sid
    // because both belong to one entry.
    EXPECT_NE(text.find("sid=(encrypted, 6 bytes)\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat((m_folder / "view").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. View files hold cookie values
    // in plain text, so only the owner gets access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    UrlCacheEntryInfo entry;
    auto find = cache.findFirstUrlCacheEntry("Cookie:alice@example.com/", entry);
    ASSERT_TRUE(find);
    EXPECT_EQ(entry.localFileName, *file);

    EXPECT_TRUE(cache.deleteViewFile(*file));
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_EQ(cache.retrieveUrlCacheEntryFile("Cookie:alice@nowhere.test/").error().code, ERROR_FILE_NOT_FOUND);
}

TEST_F(UrlCacheTest, OnlyViewFilesAreEverRemoved) {
    UrlCache cache(config());
    const std::string view = (m_folder / "view").string();
    // The second path begins with the view folder but leads out of it through .., so comparing
    // beginnings is not enough. The folder itself and an empty path are no view files either.
    for (const std::string& path : {m_firefox.string(), view + "/../firefox/abcd.default/cookies.sqlite",
                                    view + "/", view, std::string()}) {
        SCOPED_TRACE(path);
        auto s = cache.deleteViewFile(path);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().code, ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(fs::exists(m_firefox));
}

TEST_F(UrlCacheTest, AViewFolderOthersMayEnterIsRefused) {
    fs::create_directories(m_folder / "view");
    // This is mode 0750. The folder must be refused as it stands, and nothing may be written into
    // it.
    fs::permissions(m_folder / "view", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    UrlCache cache(config());
    auto file = cache.retrieveUrlCacheEntryFile("Cookie:alice@example.com/");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_empty(m_folder / "view"));
}

TEST_F(UrlCacheTest, OverlongHostsArePassedOver) {
    // The host alone is 5 characters longer than URLCACHE_MAX_NAME, before user and prefix are
    // added. Its row must be left out without ending the walk, so the second host still appears.
    ASSERT_TRUE(makeFirefoxStore(m_folder / "long" / "cookies.sqlite",
                                 {{std::string(URLCACHE_MAX_NAME, 'h') + ".test", "/", "n", "v"},
                                  {"fine.test", "/", "n", "v"}}));
    UrlCache cache({{(m_folder / "long" / "cookies.sqlite").string()}, (m_folder / "view").string(), "alice"});
    EXPECT_EQ(names(cache), (std::vector<std::string>{"Cookie:alice@fine.test/"}));
}

TEST(UrlCacheDiscovery, FindsFirefoxProfilesAndChromiumProfiles) {
    SUITE_REQUIRE_PEER(SQLCIPHER);
    const fs::path home = freshFolder("urlcache-home");
    const fs::path config = home / ".config";
    const fs::path mozilla = home / ".mozilla" / "firefox";
    fs::create_directories(mozilla / "rel.default");
    fs::create_directories(home / "elsewhere");
    fs::create_directories(mozilla / "empty.profile");
    // Empty files will do: the search goes by where the files lie, not by what they hold.
    writeFile(mozilla / "rel.default" / "cookies.sqlite", "");
    writeFile(home / "elsewhere" / "cookies.sqlite", "");
    writeFile(mozilla / "profiles.ini", "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
                                        "Path=rel.default\n\n[Profile1]\nName=abs\nIsRelative=0\nPath=" +
                                            (home / "elsewhere").string() +
                                            "\n\n[Profile2]\nName=none\nIsRelative=1\nPath=empty.profile\n");
    fs::create_directories(config / "chromium" / "Default" / "Network");
    fs::create_directories(config / "chromium" / "Profile 1");
    fs::create_directories(config / "chromium" / "System Profile");
    // Default has the file both under Network and directly, and only the one under Network is
    // expected. Profile 1 has it only directly, so that one is taken; System Profile is passed
    // over.
    writeFile(config / "chromium" / "Default" / "Network" / "Cookies", "");
    writeFile(config / "chromium" / "Default" / "Cookies", "");
    writeFile(config / "chromium" / "Profile 1" / "Cookies", "");
    writeFile(config / "chromium" / "System Profile" / "Cookies", "");

    EXPECT_EQ(browserStores(home.string(), config.string()),
              (std::vector<std::string>{(mozilla / "rel.default" / "cookies.sqlite").string(),
                                        (home / "elsewhere" / "cookies.sqlite").string(),
                                        (config / "chromium" / "Default" / "Network" / "Cookies").string(),
                                        (config / "chromium" / "Profile 1" / "Cookies").string()}));

    // A profile list past its limit is not read.
    writeFile(mozilla / "profiles.ini", "[Profile0]\nPath=rel.default\n" + std::string(URLCACHE_MAX_PROFILES_INI, ';'));
    // The two Chromium stores are left; had the list been read, rel.default would make it three.
    EXPECT_EQ(browserStores(home.string(), config.string()).size(), 2u);
    fs::remove_all(home);
}

} // namespace
} // namespace platform::urlcache
