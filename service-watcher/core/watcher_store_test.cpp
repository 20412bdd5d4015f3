// The registry store of the host table, the history database and the XML files.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/host_store.h"
#include "service-watcher/core/watcher_peers_test_support.h"
#include "service-watcher/core/xml_publisher.h"
#include "platform/core/base64.h"
#include "platform/data/database.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace watcher {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace reg = platform::registry;

// Fifteen bytes is the length of "SQLite format 3", the text that opens an unencrypted SQLite
// file, so the result can be compared whole.
std::string t_readHead(const std::string& path) { return platform::net::test::readFile(path).substr(0, 15); }

// A private registry and secrets folder per test.
class StoreTest : public ::testing::Test {
protected:
    // The profile member is already constructed when this runs, so the private folders hold for
    // registry and secrets calls made from here on, not for its constructor.
    void SetUp() override {
        m_folder = platform::net::test::freshFolder("watcher-store");
        setenv("REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
        setenv("SECRETS_DIR", (m_folder / "secrets").c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process; left set, these would point later tests at
        // a folder that has just been removed.
        unsetenv("REGISTRY_DIR");
        unsetenv("SECRETS_DIR");
        fs::remove_all(m_folder);
    }
    // The section may itself be a path: "HOSTS\\0" names the subsection of row 0.
    std::string key(const std::string& section) const { return profile.key() + "\\" + section; }
    fs::path m_folder;
    WatcherProfile profile;
};

// Row 0 gets a user and a password, row 1 only a host. A value of row 0 that shows up in row 1
// would mean the load carried it over from the row before.
TEST_F(StoreTest, RowsLoadWithDefaultsNeverAnotherRowsValues) {
    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, key("HOSTS"), "Count", 2));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "HOST", "mail.example.org"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "USID", "alice"));
    // This is the older stored form, plain Base64 without a prefix. The table holds passwords as
    // Base64 too, so the load is expected to give back this same text.
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "PSWD", platform::base64Encode("old-secret")));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\1"), "HOST", "www.example.org"));
    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, key("PREFERENCES"), "ViewColMessage", 0));
    HostTable table;
    ViewPreferences preferences;
    HostStore store(profile);
    ASSERT_TRUE(store.Load(table, preferences));
    ASSERT_EQ(table.GetItemCount(), 2);
    EXPECT_EQ(table.GetItemText(1, COL_HOST), "www.example.org");
    EXPECT_EQ(table.GetItemText(1, COL_USERID), "");   // not alice
    EXPECT_EQ(table.GetItemText(1, COL_PASSWORD), ""); // not alice's password
    EXPECT_EQ(table.GetItemText(0, COL_PASSWORD), platform::base64Encode("old-secret"));
    EXPECT_EQ(table.GetItemText(0, COL_THREAD_STATUS), "Stopped...");
    EXPECT_EQ(table.GetItemText(0, COL_PERC_FAILURE), "0.00%");
    EXPECT_EQ(table.GetImage(0), IMAGE_IDLE);
    EXPECT_EQ(table.GetItemData(0), 0u);
    EXPECT_EQ(table.GetItemData(1), 1u);
    // ViewColMessage was stored as 0 and arrives in element 3; nothing was stored for element 0,
    // so it shows the default of 1.
    EXPECT_EQ(preferences.viewCol[3], 0);
    EXPECT_EQ(preferences.viewCol[0], 1);

    // Saved: the password protected, the old Base64 form gone; fewer rows drop the stale ones.
    table.DeleteItem(1);
    // The table now has one row while the store still has two subsections, so this save has to
    // remove HOSTS\1 as well as rewrite HOSTS\0.
    ASSERT_TRUE(store.Save(table, preferences));
    const std::string stored = *reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "PSWD");
    EXPECT_THAT(stored, ::testing::StartsWith("sbx1:"));
    // The prefix alone would not prove protection, so the old Base64 text must not occur anywhere
    // in the stored value either.
    EXPECT_EQ(stored.find(platform::base64Encode("old-secret")), std::string::npos);
    EXPECT_FALSE(reg::keyExists(reg::HKEY_CURRENT_USER, key("HOSTS\\1")));
    HostTable again;
    // Loading into an empty table shows that the protected value turns back into the same Base64
    // text.
    ASSERT_TRUE(store.Load(again, preferences));
    ASSERT_EQ(again.GetItemCount(), 1);
    EXPECT_EQ(again.GetItemText(0, COL_PASSWORD), platform::base64Encode("old-secret"));
    EXPECT_EQ(again.GetItemText(0, COL_USERID), "alice");
}

TEST(HostTable, SortModesCyclePerColumn) {
    HostTable table;
    // The last host ends in "exampla" on purpose. Reversed it starts with "a" and sorts before the
    // other two, which start with "elpmaxe."; after that "ahplA" comes before "ateb". This makes
    // the reversed order g, A, b, different from the plain order A, b, g.
    for (const char* host : {"beta.example", "Alpha.example", "gamma.exampla"}) {
        const int row = table.InsertItem(table.GetItemCount(), host);
        table.SetItemData(row, static_cast<std::uint64_t>(row));
        // Row 0 gets "10 sec" and the others "9 sec", so that sorting as text and sorting as
        // numbers give different first rows.
        table.SetItemText(row, COL_FREQ, std::to_string(row == 0 ? 10 : 9) + " sec");
    }
    auto hosts = [&] {
        std::string order;
        for (int row = 0; row < table.GetItemCount(); ++row) {
            order += table.GetItemText(row, COL_HOST).substr(0, 1);
        }
        return order;
    };
    // Ascending, descending, then by the reversed texts ("...ateb" > "...ahpla" > "...ammag").
    for (const char* order : {"Abg", "gbA", "bAg", "gAb", "Abg"}) {
        // Each pass sorts the same column once more, so the modes depend on the calls before. The
        // reversed texts come descending first (bAg), then ascending (gAb), and the fifth call is
        // back at the start.
        SCOPED_TRACE(order);
        ASSERT_TRUE(table.SortItems(COL_HOST));
        EXPECT_EQ(hosts(), order);
    }
    // These columns have no sort order, and the call says so by returning false.
    EXPECT_FALSE(table.SortItems(COL_PORT));
    EXPECT_FALSE(table.SortItems(COL_NICKNAME));
    EXPECT_FALSE(table.SortItems(COL_MESSAGE));
    // The host column has been sorted five times by now, yet this column starts at ascending, so
    // the mode is kept for each column separately. As text "10 sec" precedes "9 sec" because '1'
    // is less than '9'.
    ASSERT_TRUE(table.SortItems(COL_FREQ)); // its own mode: ascending, as texts ("10 sec" first)
    EXPECT_EQ(table.GetItemText(0, COL_FREQ), "10 sec");
    // The item data travels with its row: the "10 sec" row was inserted first with data 0 and is
    // now at the top.
    EXPECT_EQ(table.FindItemByData(0), 0);
}

TEST(HostTable, RowsAreFoundByTheirDataAfterEveryChange) {
    HostTable table;
    for (const char* host : {"c", "a", "b"}) {
        const int row = table.InsertItem(table.GetItemCount(), host);
        table.SetItemData(row, 100 + static_cast<std::uint64_t>(row)); // c=100, a=101, b=102
    }
    // A plain scan by host name gives the expected row without using the lookup under test. It
    // returns -1 for a missing host, the same value FindItemByData gives for missing data.
    auto rowOf = [&](const std::string& host) {
        for (int row = 0; row < table.GetItemCount(); ++row) {
            if (table.GetItemText(row, COL_HOST) == host) {
                return row;
            }
        }
        return -1;
    };
    auto expectFound = [&](const char* step) {
        SCOPED_TRACE(step);
        // All three rows are checked after each step, because one insert, move or sort can shift
        // rows that the call did not name.
        for (auto [host, data] : std::vector<std::pair<std::string, std::uint64_t>>{{"c", 100}, {"a", 101}, {"b", 102}}) {
            EXPECT_EQ(table.FindItemByData(data), rowOf(host)) << host;
        }
    };
    expectFound("inserted");
    table.SortItems(COL_HOST);
    expectFound("sorted");
    // The first sort is ascending, giving a, b, c, so row 2 is "c" here.
    table.MoveToTop(2);
    expectFound("moved to the top");
    // Inserting at 0 pushes every other row down by one, so a lookup that remembered row numbers
    // would now be off by one for each of them.
    table.InsertItem(0, "new"); // data 0 until its poller starts
    expectFound("row inserted before the others");
    EXPECT_EQ(table.FindItemByData(0), 0);
    table.DeleteItem(rowOf("a"));
    EXPECT_EQ(table.FindItemByData(101), -1);
    EXPECT_EQ(table.FindItemByData(100), rowOf("c"));
    // Changing the data must do two things: the new value 7 finds the row, and the old value 102
    // finds nothing.
    table.SetItemData(rowOf("b"), 7);
    EXPECT_EQ(table.FindItemByData(102), -1);
    EXPECT_EQ(table.FindItemByData(7), rowOf("b"));
    // Two rows now carry data 0, the first and the last, which makes the next lookup ambiguous
    // unless the lowest row wins.
    table.InsertItem(table.GetItemCount(), "also new");
    EXPECT_EQ(table.FindItemByData(0), 0); // the first row with that data
    table.DeleteAllItems();
    EXPECT_EQ(table.FindItemByData(100), -1);
}

// A Count that is no row count loads the rows that exist; a save after any load keeps every
// subsection it did not read.
TEST_F(StoreTest, ACountThatIsNoRowCountLosesNoRow) {
    // sections is how many row subsections the case writes, and loaded is how many rows must come
    // back. The writeCount functions return void because ASSERT_TRUE needs that; a failure inside
    // one leaves only that function, not the test.
    const struct {
        const char* name;
        std::function<void(const std::string& key)> writeCount;
        int sections;
        int loaded;
        const char* said; // empty: no warning
    } cases[] = {
        {"huge", [](const std::string& k) { ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, k, "Count", 0x7FFFFFFF)); }, 2, 2,
         "HOSTS Count (2147483647)"},
        {"all bits", [](const std::string& k) { ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, k, "Count", 0xFFFFFFFF)); }, 3, 3,
         "HOSTS Count (4294967295)"},
        {"text", [](const std::string& k) { ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, k, "Count", "many")); }, 3, 3,
         "HOSTS Count (many)"},
        {"missing", [](const std::string&) {}, 1, 1, "HOSTS Count (missing)"},
        // Rows another copy saved past a Count of its own still load, and the save keeps them.
        {"smaller than the sections", [](const std::string& k) { ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, k, "Count", 1)); },
         3, 3, "HOSTS Count (1) left out 2 stored rows"},
        {"equal to the sections", [](const std::string& k) { ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, k, "Count", 3)); },
         3, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the cases would mix: "missing" follows "text", which leaves a Count and
        // three subsections, and would then load three rows instead of one. For the first case
        // there is nothing to delete, and the call must still succeed.
        ASSERT_TRUE(profile.DeleteSection("HOSTS"));
        c.writeCount(key("HOSTS"));
        for (int n = 0; n < c.sections; ++n) {
            ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\" + std::to_string(n)), "HOST",
                                         "host" + std::to_string(n) + ".example.org"));
        }
        HostTable table;
        ViewPreferences preferences;
        HostStore store(profile);
        // The result is kept rather than asserted, since a doubtful Count is reported as an error
        // although the rows have been loaded. The row count is therefore checked first, whatever
        // the result says.
        const auto loaded = store.Load(table, preferences);
        ASSERT_EQ(table.GetItemCount(), c.loaded);
        // Looking at the last row shows that the rows kept their order and numbers: with three
        // loaded, row 2 must be host2.
        EXPECT_EQ(table.GetItemText(c.loaded - 1, COL_HOST), "host" + std::to_string(c.loaded - 1) + ".example.org");
        if (*c.said != '\0') {
            ASSERT_FALSE(loaded);
            EXPECT_THAT(loaded.error().message, HasSubstr(c.said));
        } else {
            EXPECT_TRUE(loaded);
        }
        ASSERT_TRUE(store.Save(table, preferences));
        // Saving puts the Count right: in the "huge" case 2147483647 becomes 2, the number of rows
        // in the table.
        EXPECT_EQ(*reg::readDword(reg::HKEY_CURRENT_USER, key("HOSTS"), "Count"), static_cast<unsigned>(c.loaded));
        for (int n = 0; n < c.sections; ++n) {
            EXPECT_EQ(*reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\" + std::to_string(n)), "HOST"),
                      "host" + std::to_string(n) + ".example.org");
        }
    }
    // Rows deleted after a load take their subsections with them, and only those.
    HostTable table;
    ViewPreferences preferences;
    HostStore store(profile);
    // The store still holds what the last case saved, three rows and a Count of 3, so this load
    // has nothing to report.
    ASSERT_TRUE(store.Load(table, preferences));
    ASSERT_EQ(table.GetItemCount(), 3);
    // This subsection appears between load and save, so the store has not seen it. HOSTS\2 was
    // read and then deleted from the table, and that difference decides which of the two the save
    // may remove.
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\5"), "HOST", "written after the load"));
    table.DeleteItem(2);
    ASSERT_TRUE(store.Save(table, preferences));
    EXPECT_FALSE(reg::keyExists(reg::HKEY_CURRENT_USER, key("HOSTS\\2")));
    EXPECT_TRUE(reg::keyExists(reg::HKEY_CURRENT_USER, key("HOSTS\\5"))); // never read: kept
}

// A password protected for another user (or damaged) is written back exactly as it was stored.
TEST_F(StoreTest, APasswordThatCannotBeReadIsKeptAsStored) {
    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, key("HOSTS"), "Count", 2));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "HOST", "mail.example.org"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "PSWD", platform::base64Encode("pw0")));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\1"), "HOST", "www.example.org"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\1"), "PSWD", platform::base64Encode("pw1")));
    HostTable table;
    ViewPreferences preferences;
    {
        // Each round uses a HostStore of its own, as separate runs of the program would; the table
        // is shared and loaded again.
        HostStore store(profile);
        ASSERT_TRUE(store.Load(table, preferences));
        ASSERT_TRUE(store.Save(table, preferences)); // both protected with this user's key
    }
    // The exact stored text is kept for comparison, because reading the password back could not
    // show whether it had been written anew.
    const std::string mine0 = *reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "PSWD");
    // Another home: another key. Row 1's value is damaged as well.
    setenv("SECRETS_DIR", (m_folder / "other-secrets").c_str(), 1);
    // The prefix matters: a value without it would be read as the older plain form, while this one
    // is taken as protected and then fails to unprotect.
    const std::string damaged = "sbx1:" + std::string(40, 'A');
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, key("HOSTS\\1"), "PSWD", damaged));
    {
        HostStore store(profile);
        const auto loaded = store.Load(table, preferences);
        // One unreadable password does not stop the load: both rows are named in a single message,
        // and their other columns are still filled.
        ASSERT_FALSE(loaded);
        EXPECT_THAT(loaded.error().message, HasSubstr("password of row 0 (mail.example.org)"));
        EXPECT_THAT(loaded.error().message, HasSubstr("password of row 1 (www.example.org)"));
        // The cell is empty, just as it is for a row without a password, so the save cannot go by
        // the cell alone; writing the empty text would destroy a password that another key can
        // still read.
        EXPECT_EQ(table.GetItemText(0, COL_PASSWORD), "");
        table.SetItemText(0, COL_USERID, "alice"); // other changes are saved as usual
        ASSERT_TRUE(store.Save(table, preferences));
    }
    // Both stored values must match byte for byte, while the user name of the same row 0 has
    // changed. Keeping the password therefore does not mean skipping the row.
    EXPECT_EQ(*reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "PSWD"), mine0);
    EXPECT_EQ(*reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\1"), "PSWD"), damaged);
    EXPECT_EQ(*reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\0"), "USID"), "alice");
    // Back home the first one reads again; a new password replaces the kept one.
    setenv("SECRETS_DIR", (m_folder / "secrets").c_str(), 1);
    // Row 1 is still damaged, so the load that follows is expected to report it again and its
    // result is dropped.
    HostStore store(profile);
    (void)store.Load(table, preferences);
    EXPECT_EQ(table.GetItemText(0, COL_PASSWORD), platform::base64Encode("pw0"));
    // Text typed into the cell takes precedence over the value kept from the load, so the damaged
    // one is given up only now.
    table.SetItemText(1, COL_PASSWORD, platform::base64Encode("new"));
    ASSERT_TRUE(store.Save(table, preferences));
    EXPECT_NE(*reg::readString(reg::HKEY_CURRENT_USER, key("HOSTS\\1"), "PSWD"), damaged);
    HostTable again;
    // With both passwords protected under the current key again, the load has to succeed without a
    // report.
    ASSERT_TRUE(store.Load(again, preferences));
    EXPECT_EQ(again.GetItemText(1, COL_PASSWORD), platform::base64Encode("new"));
}

TEST_F(StoreTest, HistoryDatabaseCreatesRecordsAndClears) {
    HistoryDatabase history;
    // Opening creates the database in the given folder and records its path in the profile, where
    // the next lines look for it.
    ASSERT_TRUE(history.OnNewDocument(profile, m_folder.string()));
    const std::string path = (m_folder / "Vantorix.mdb").string();
    EXPECT_EQ(profile.GetProfileString("ConfigDatabase", "DATABASE_FILE"), path);
    EXPECT_NE(t_readHead(path), "SQLite format 3"); // encrypted
    // 40000 lies above 32767, the largest signed 16-bit number, so it shows that the port survives
    // a narrow column. The empty message must be stored as null rather than as empty text.
    ASSERT_TRUE(history.RecordResults("www", "HTTP", "40000", "60", "12", "", "0"));
    // Here the frequency is the empty one, and the 400-character message must be cut to
    // HISTORY_MESSAGE_CHARS instead of making the insert fail.
    ASSERT_TRUE(history.RecordResults("www", "HTTP", "80", "", "0", std::string(400, 'm'), "1"));
    // Ordering by the counter gives the records in the order they were written, so port 40000
    // comes first. INDEX is a reserved word in SQL and needs the brackets.
    auto rs = history.GetDatabase()->openRecordset("SELECT * FROM HISTORY ORDER BY [INDEX]", platform::data::RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->field("PORT")->toLong(), 40000);
    EXPECT_TRUE(rs->field("MESSAGE")->isNull());
    EXPECT_FALSE(rs->field("FAILURE")->toBool());
    ASSERT_TRUE(rs->moveNext());
    EXPECT_EQ(rs->field("MESSAGE")->toText().size(), HISTORY_MESSAGE_CHARS);
    EXPECT_TRUE(rs->field("FREQUENCY")->isNull());
    EXPECT_TRUE(rs->field("FAILURE")->toBool());
    rs->close();
    // ClearLog returns the number of records removed: the two above, then none, and an empty table
    // is no error.
    EXPECT_EQ(*history.ClearLog(), 2);
    EXPECT_EQ(*history.ClearLog(), 0);
    // The document is closed first because the block below opens the same file exclusively.
    history.OnCloseDocument();

    // A table of an older version without FREQUENCY gets it on opening.
    const std::string key = profile.GetSecret("ConfigDatabase", "DATABASE_KEY");
    {
        // The workspace and database live only in this block, so the exclusive hold has ended
        // before OnNewDocument opens the file again.
        platform::data::Workspace ws;
        auto db = ws.openDatabase(path, platform::data::OpenMode::Exclusive, platform::data::Access::ReadWrite, ";pwd=" + key);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("DROP TABLE HISTORY"));
        platform::data::TableDef old;
        old.name = "HISTORY";
        // These are the columns of the history table with FREQUENCY left out, so that the next
        // opening has something to add.
        for (const auto& [name, kind] : std::vector<std::pair<std::string, platform::data::FieldKind>>{
                 {"INDEX", platform::data::FieldKind::Counter}, {"HOST", platform::data::FieldKind::Text},
                 {"PROTOCOL", platform::data::FieldKind::Text}, {"PORT", platform::data::FieldKind::Integer},
                 {"TIME", platform::data::FieldKind::Long}, {"MESSAGE", platform::data::FieldKind::Text},
                 {"FAILURE", platform::data::FieldKind::Boolean}, {"DATESTAMP", platform::data::FieldKind::Date}}) {
            platform::data::FieldDef field;
            field.name = name;
            field.kind = kind;
            old.fields.push_back(field);
        }
        ASSERT_TRUE(db->createTable(old));
    }
    ASSERT_TRUE(history.OnNewDocument(profile, m_folder.string()));
    // The record carries a frequency of 30, so it can be stored only if the missing column has
    // been added.
    ASSERT_TRUE(history.RecordResults("h", "ECHO", "0", "30", "3", "Success", "0"));
}

TEST_F(StoreTest, XmlFilesAreWellFormedAndReplaced) {
    HostTable hosts;
    MessagePane pane;
    EXPECT_EQ(XmlPublisher::ServerXml(hosts), "<sessions>\n</sessions>\n");
    hosts.InsertItem(0, "R&D <lab>");
    // Image numbers are padded to two digits in the file name: 3 becomes Error_03.gif, while 11
    // below stays Error_11.gif.
    hosts.SetImage(0, 3);
    // The bytes C3 A9 are one UTF-8 character, 3 * 64 + 41 = 233, hence the single reference
    // &#233; instead of two. The control characters 01 and 1F are dropped, as XML 1.0 does not
    // allow them even as references.
    hosts.SetItemText(0, COL_MESSAGE, "caf\xC3\xA9 \"ok\" it's\x01\x1F");
    pane.InsertAtTop({11, "HTTP//www:80 down", "Error", "17 Dec 26 06:00:00"});
    const std::string server = XmlPublisher::ServerXml(hosts);
    EXPECT_THAT(server, HasSubstr("\t    <image>images/Error_03.gif</image>\n\t\t<host>R&amp;D &lt;lab&gt;</host>\n"));
    EXPECT_THAT(server, HasSubstr("<message>caf&#233; &quot;ok&quot; it&apos;s</message>"));
    EXPECT_THAT(XmlPublisher::MessageXml(pane), HasSubstr("<image>images/Error_11.gif</image>\n\t\t<text>HTTP//www:80 down</text>"));

    std::vector<std::string> boxes;
    // The callback collects the texts meant for message boxes, so the test can count and read
    // them.
    XmlPublisher publisher(profile, [&](const std::string& text) { boxes.push_back(text); });
    publisher.SetWorkFolder(m_folder.string());
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "ENABLE", 1));
    // ENABLE alone is not enough: without LOCAL_RADIO or FTP_RADIO there is no target, and that is
    // not reported as an error.
    publisher.PublishXml(hosts, pane); // both radios off: nothing goes anywhere
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(fs::exists(m_folder / "server.xml"));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "LOCAL_RADIO", 1));
    publisher.PublishXml(hosts, pane); // no folder: reported, nothing at "/"
    // There is one report for each of the two files. An empty folder joined with "/server.xml"
    // would name the root folder, which is why that path is checked too.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_THAT(boxes[0], HasSubstr("No local folder"));
    EXPECT_FALSE(fs::exists("/server.xml"));
    const fs::path out = m_folder / "out";
    fs::create_directories(out);
    ASSERT_TRUE(profile.WriteProfileString("ConfigXML", "LOCAL_FOLDER", out.string()));
    publisher.PublishXml(hosts, pane);
    // hosts has not changed since server was built, so the file must equal that text exactly.
    EXPECT_EQ(platform::net::test::readFile(out / "server.xml"), server);
    EXPECT_EQ(platform::net::test::readFile(out / "message.xml"), XmlPublisher::MessageXml(pane));
}

TEST_F(StoreTest, XmlUploadToPyftpdlib) {
    SUITE_REQUIRE_PEER(test::PYTHON);
    test::FtpPeer peer;
    ASSERT_TRUE(peer.start("publisher", "pub-secret"));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "ENABLE", 1));
    ASSERT_TRUE(profile.WriteProfileInt("ConfigXML", "FTP_RADIO", 1));
    // The port is known only once the peer has started, so the URL is put together after start().
    ASSERT_TRUE(profile.WriteProfileString("ConfigXML", "FTP_URL", "ftp://127.0.0.1:" + std::to_string(peer.port) + "/"));
    ASSERT_TRUE(profile.WriteProfileString("ConfigXML", "FTP_USERID", "publisher"));
    // The password is stored protected, so a login that succeeds also shows that it was turned
    // back into the plain text.
    ASSERT_TRUE(profile.WriteSecret("ConfigXML", "FTP_PASSWORD", "pub-secret"));
    std::vector<std::string> boxes;
    // The copy for the upload goes to the user's data folder, never the current folder.
    const platform::shell::testing::ScopedEnv dataHome("XDG_DATA_HOME", (m_folder / "data").string());
    XmlPublisher publisher(profile, [&](const std::string& text) { boxes.push_back(text); });
    HostTable hosts;
    hosts.InsertItem(0, "www");
    MessagePane pane;
    publisher.PublishXml(hosts, pane);
    // front() is reached only when the expectation fails, and then boxes has at least one element.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // STOR is the FTP command that uploads a file, so the peer's log proves that the transfer got
    // past the login.
    EXPECT_THAT(peer.log(), HasSubstr("STOR"));
    EXPECT_TRUE(fs::exists(m_folder / "data" / "pingrel" / "server.xml"));
    EXPECT_FALSE(fs::exists("server.xml"));
    // Only the password changes, so the failures that follow come from the login; 530 is FTP's
    // reply for not being logged in.
    ASSERT_TRUE(profile.WriteSecret("ConfigXML", "FTP_PASSWORD", "wrong"));
    publisher.PublishXml(hosts, pane);
    // Both files are tried, and each failure gives its own box; the first one does not end the
    // publishing.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_THAT(boxes[0], HasSubstr("PutFile failed 530"));
}

} // namespace
} // namespace watcher
