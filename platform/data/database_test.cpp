#include "platform/data/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::data {
namespace {

namespace fs = std::filesystem;

const char* const CONNECT = ";pwd=mlokvu";

FieldDef text(const char* name, bool allowZeroLength = true) {
    FieldDef f{name, FieldKind::Text, 50, allowZeroLength, false, Variant()};
    return f;
}
FieldDef field(const char* name, FieldKind kind) { return FieldDef{name, kind, 0, true, false, Variant()}; }

// A mail database shaped like the server's, in a private folder.
class MailDb : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/platform_data_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        m_path = m_dir + "/MailServ.Mdb";
        auto db = ws.createDatabase(m_path, std::string(";LANGID=0x0409;CP=1252;COUNTRY=0") + CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        db_ = std::move(*db);
        FieldDef sendRetry = field("Send_Retry", FieldKind::Long);
        sendRetry.defaultValue = Variant(0);
        const TableDef tables[] = {
            {"Users",
             {text("User_Name", false), text("User_Password"), text("User_FullName"), text("User_Email"),
              text("User_Fwd_Address"), field("User_AutoResp_ID", FieldKind::Integer)},
             {{"PrimaryKey", {"User_Name"}, true, true}, {"user_email", {"User_Email"}, false, false}}},
            {"InMail",
             {field("InMailID", FieldKind::Long), field("Data", FieldKind::Memo), field("In_Date", FieldKind::Date),
              text("User_Name"), field("Size", FieldKind::Long), field("Deleted", FieldKind::Boolean)},
             {{"PrimaryKey", {"InMailID"}, true, true}}},
            {"OutMail",
             {field("OutMailID", FieldKind::Long), text("To"), text("From"), field("Data", FieldKind::Memo),
              field("Out_date", FieldKind::Date), sendRetry},
             {{"PrimaryKey", {"OutMailID"}, true, true}}},
            {"IdNos", {text("IdName"), field("LastId", FieldKind::Long)}, {{"PrimaryKey", {"IdName"}, true, true}}},
            {"AutoResponder",
             {field("AutoResp_Id", FieldKind::Long), field("Data", FieldKind::Memo),
              field("AutoResp_Date", FieldKind::Date), text("User_Name")},
             {{"PrimaryKey", {"AutoResp_Id"}, true, true}}},
            {"AliasEMails", {text("User_Name"), text("Alias_Email")}, {}},
            {"ServerUsage",
             {field("Date", FieldKind::Date), field("Total_Mails_Received", FieldKind::Long),
              field("Total_Mails_Sent", FieldKind::Long)},
             {{"PrimaryKey", {"Date"}, true, true}}},
            {"DialSchedule", {field("WeekDay", FieldKind::Integer), field("Time", FieldKind::Date)}, {}},
            {"Log", {field("Date", FieldKind::Date), text("Log")}, {}},
        };
        for (const TableDef& t : tables) {
            auto s = db_.createTable(t);
            ASSERT_TRUE(s.ok()) << t.name << ": " << s.error().message;
        }
    }

    void TearDown() override {
        ws.close();
        fs::remove_all(m_dir);
    }

    void addUser(const char* name, const char* email) {
        ASSERT_TRUE(db_.execute("INSERT INTO Users (User_Name, User_Email, User_Password) VALUES (?, ?, 'pw')",
                                {Variant(name), Variant(email)})
                        .ok());
    }

    long count(const std::string& table) {
        auto rs = db_.openRecordset(table, RecordsetType::Table);
        EXPECT_TRUE(rs.ok());
        return rs.ok() ? rs->recordCount().valueOr(-1) : -1;
    }

    Workspace ws;
    Database db_;
    std::string m_dir, m_path;
};

TEST_F(MailDb, ProtectedFileIsEncryptedAndRefusesOtherKeys) {
    addUser("alice", "alice@home.lan");
    db_.close();

    std::ifstream raw(m_path, std::ios::binary);
    std::string header(16, '\0');
    raw.read(header.data(), 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16));
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        std::string path;
        const char* connect;
        long code; // 0 = opens
    };
    const Case cases[] = {
        {m_path, ";pwd=wrong", jet::NOT_A_VALID_PASSWORD},
        {m_path, "", jet::NOT_A_VALID_PASSWORD},
        {m_path, ";pwd=MLOKVU", jet::NOT_A_VALID_PASSWORD},
        {m_dir + "/Missing.Mdb", CONNECT, jet::FILE_NOT_FOUND},
        {m_dir + "/no/such/folder/MailServ.Mdb", CONNECT, jet::INVALID_PATH},
        {m_path, "MS Access;pwd=mlokvu", 0},
        {m_path, CONNECT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        auto db = ws.openDatabase(c.path, OpenMode::Shared, Access::ReadWrite, c.connect);
        if (c.code == 0) {
            ASSERT_TRUE(db.ok()) << db.error().message;
            auto rs = db->openRecordset("SELECT * FROM Users", RecordsetType::Snapshot);
            ASSERT_TRUE(rs.ok());
            EXPECT_EQ(rs->field("User_Name")->toText(), "alice");
        } else {
            ASSERT_FALSE(db.ok());
            EXPECT_EQ(db.error().code, c.code) << db.error().message;
        }
    }
}

TEST_F(MailDb, SeekFindsKeysIgnoringCase) {
    addUser("alice", "Alice@Home.lan");
    addUser("Bob", "bob@home.lan");
    auto rs = db_.openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(rs->seek("=", {Variant("alice")}).error().code, jet::NO_CURRENT_INDEX);
    struct Case {
        const char* index;
        const char* key;
        const char* found; // nullptr: NoMatch
    };
    const Case cases[] = {
        {"PrimaryKey", "alice", "alice"},   {"PrimaryKey", "ALICE", "alice"},
        {"PrimaryKey", "bob", "Bob"},       {"PrimaryKey", "alic", nullptr},
        {"user_email", "alice@home.LAN", "alice"}, {"user_email", "carol@home.lan", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.index) + " " + c.key);
        ASSERT_TRUE(rs->setIndex(c.index).ok());
        ASSERT_TRUE(rs->seek("=", {Variant(c.key)}).ok());
        EXPECT_EQ(rs->noMatch(), c.found == nullptr);
        if (c.found) {
            EXPECT_EQ(rs->field(0)->toText(), c.found);
        } else {
            EXPECT_EQ(rs->field(0).error().code, jet::NO_CURRENT_RECORD);
        }
    }
    EXPECT_EQ(rs->setIndex("NoSuchIndex").error().code, jet::ITEM_NOT_FOUND);
}

TEST_F(MailDb, DuplicateKeyIsRefusedAndNothingIsStored) {
    addUser("alice", "alice@home.lan");
    auto rs = db_.openRecordset("Users", RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->addNew().ok());
    ASSERT_TRUE(rs->setField("User_Name", Variant("ALICE")).ok());
    ASSERT_TRUE(rs->setField("User_Email", Variant("other@home.lan")).ok());
    auto s = rs->update();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, jet::DUPLICATE_KEY);
    ASSERT_TRUE(rs->cancelUpdate().ok());

    auto sql = db_.execute("INSERT INTO Users (User_Name) VALUES (?)", {Variant("Alice")});
    ASSERT_FALSE(sql.ok());
    EXPECT_EQ(sql.error().code, jet::DUPLICATE_KEY);
    EXPECT_EQ(count("Users"), 1);
    EXPECT_EQ(db_.createIndex("Users", {"user_email", {"User_Email"}, false, false}).error().code, jet::INDEX_EXISTS);
    EXPECT_EQ(db_.createIndex("Users", {"Other", {"User_Email"}, true, true}).error().code, jet::INDEX_EXISTS);
}

TEST_F(MailDb, TransactionsCommitRollBackAndNest) {
    auto add = [&](long id) {
        return db_.execute("INSERT INTO InMail (InMailID, User_Name) VALUES (?, 'alice')", {Variant(id)}).ok();
    };
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(add(1));
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(add(2));
    ASSERT_TRUE(ws.rollback().ok()); // the inner level only
    ASSERT_TRUE(add(3));
    ASSERT_TRUE(ws.commitTrans().ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(add(4));
    ASSERT_TRUE(ws.rollback().ok());
    EXPECT_EQ(ws.commitTrans().error().code, 3034);

    auto rs = db_.openRecordset("SELECT InMailID FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    std::vector<long> ids;
    for (; !rs->eof(); (void)rs->moveNext()) {
        ids.push_back(rs->field(0)->toLong());
    }
    EXPECT_EQ(ids, (std::vector<long>{1, 3}));
}

TEST_F(MailDb, TablesGoneOrUndoneAreNotFoundAgain) {
    // Table names are remembered once found: a table dropped or whose creation was rolled back
    // must not be found from that memory.
    ASSERT_TRUE(db_.execute("CREATE TABLE Notes (Note_Text TEXT(50))").ok());
    ASSERT_TRUE(db_.openRecordset("notes", RecordsetType::Table).ok());
    ASSERT_TRUE(db_.execute("DROP TABLE Notes").ok());
    EXPECT_FALSE(db_.tableExists("Notes"));
    auto gone = db_.openRecordset("notes", RecordsetType::Table);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, jet::TABLE_NOT_FOUND);

    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(db_.execute("CREATE TABLE Scratch (Scratch_Text TEXT(50))").ok());
    ASSERT_TRUE(db_.tableExists("Scratch"));
    ASSERT_TRUE(ws.rollback().ok());
    EXPECT_FALSE(db_.tableExists("Scratch"));
}

TEST_F(MailDb, FieldsKeepTheirPositionsAndKinds) {
    auto rs = db_.openRecordset("SELECT * FROM InMail WHERE InMailID < 0 ", RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok());
    EXPECT_TRUE(rs->eof());
    EXPECT_TRUE(rs->bof());
    const char* names[] = {"InMailID", "Data", "In_Date", "User_Name", "Size", "Deleted"};
    ASSERT_EQ(rs->fieldCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(*rs->fieldName(i), names[i]);
    }
    ASSERT_TRUE(rs->addNew().ok());
    ASSERT_TRUE(rs->setField(0, Variant(7)).ok());
    ASSERT_TRUE(rs->setField(1, Variant("Subject: hi\r\n\r\nbody")).ok());
    ASSERT_TRUE(rs->setField(2, Variant(OleDate{45000.25})).ok());
    ASSERT_TRUE(rs->setField(3, Variant("alice")).ok());
    ASSERT_TRUE(rs->setField(4, Variant("60000")).ok()); // text into a number converts
    EXPECT_EQ(rs->setField(4, Variant("sixty")).error().code, jet::CONVERSION);
    EXPECT_EQ(rs->setField("NoSuchField", Variant(1)).error().code, jet::ITEM_NOT_FOUND);
    ASSERT_TRUE(rs->update().ok());
    ASSERT_TRUE(rs->moveFirst().ok()); // a row added through a dynaset is in it

    EXPECT_EQ(rs->field("inmailid")->type(), VariantType::Long);
    EXPECT_EQ(rs->field("DATA")->toText(), "Subject: hi\r\n\r\nbody");
    EXPECT_EQ(rs->field("In_Date")->type(), VariantType::Date);
    EXPECT_DOUBLE_EQ(rs->field("In_Date")->toDate().value, 45000.25);
    EXPECT_EQ(rs->field("Size")->toLong(), 60000);
    EXPECT_EQ(*rs->field("Deleted"), Variant(false));
    EXPECT_EQ(rs->field(6).error().code, jet::ITEM_NOT_FOUND);
}

TEST_F(MailDb, NullDiffersFromEmptyAndYesNoIsNeverNull) {
    auto rs = db_.openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    struct Case {
        const char* name;
        Variant fwd;
    };
    const Case cases[] = {{"null", Variant()}, {"empty", Variant("")}, {"text", Variant("x@y")}};
    for (const Case& c : cases) {
        ASSERT_TRUE(rs->addNew().ok());
        ASSERT_TRUE(rs->setField("User_Name", Variant(c.name)).ok());
        ASSERT_TRUE(rs->setField("User_Fwd_Address", c.fwd).ok());
        ASSERT_TRUE(rs->update().ok());
    }
    ASSERT_TRUE(rs->setIndex("PrimaryKey").ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rs->seek("=", {Variant(c.name)}).ok());
        ASSERT_FALSE(rs->noMatch());
        EXPECT_EQ(*rs->field("User_Fwd_Address"), c.fwd);
    }
    // A text field that does not allow "" refuses it and keeps the row as it was.
    ASSERT_TRUE(rs->edit().ok());
    ASSERT_TRUE(rs->setField("User_Name", Variant("")).ok());
    auto s = rs->update();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, jet::ZERO_LENGTH);
    ASSERT_TRUE(rs->cancelUpdate().ok());

    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID) VALUES (1)").ok());
    auto in = db_.openRecordset("InMail", RecordsetType::Dynaset);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(*in->field("Deleted"), Variant(false));
    EXPECT_TRUE(in->field("User_Name")->isNull());
    ASSERT_TRUE(in->edit().ok());
    ASSERT_TRUE(in->setField("Deleted", Variant()).ok()); // Null stores No
    ASSERT_TRUE(in->update().ok());
    EXPECT_EQ(*in->field("Deleted"), Variant(false));

    ASSERT_TRUE(db_.execute("INSERT INTO OutMail (OutMailID) VALUES (1)").ok());
    auto out = db_.openRecordset("OutMail", RecordsetType::Snapshot);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->field("Send_Retry")->toLong(), 0); // the field's default
    EXPECT_TRUE(out->field("Data")->isNull());
}

TEST_F(MailDb, TheProgramsSqlTextsRun) {
    addUser("alice", "alice@home.lan");
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size, Deleted) VALUES (1, 'alice', 10, True)").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size) VALUES (2, 'alice', 20)").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size) VALUES (3, 'bob', 30)").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO OutMail (OutMailID, [To], [From]) VALUES (1, '<x@y>', '<a@b>')").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO DialSchedule (WeekDay, [Time]) VALUES (3, #1/1/1900 11:05#)").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO AliasEMails (User_Name, Alias_Email) VALUES ('alice', ''), ('alice', NULL), "
                            "('alice', 'al@home.lan')")
                    .ok());
    struct Case {
        const char* sql;
        std::vector<Variant> params;
        long rows;
    };
    const Case selects[] = {
        {"SELECT * FROM OutMail Where OutMailID < 0", {}, 0},
        {"SELECT * FROM InMail WHERE InMailID < 0 ", {}, 0},
        {"SELECT * FROM Users", {}, 1},
        {"SELECT * FROM AutoResponder WHERE AutoResp_Id < 0", {}, 0},
        {"SELECT * FROM OutMail", {}, 1},
        {"SELECT * FROM InMail", {}, 3},
        {"SELECT * FROM POP3", {}, -1}, // no such table here: refused with a clear error
        {"SELECT * FROM DialSchedule WHERE WeekDay = 3", {}, 1},
        {"SELECT * FROM DialSchedule WHERE WeekDay=0", {}, 0},
        {"SELECT User_Name, Count(*) As Total_Mails FROM InMail WHERE Deleted<>True GROUP BY User_Name", {}, 2},
        {"SELECT OutMail.FROM,Count(*) As Total_Mails FROM OutMail GROUP BY From", {}, 1},
        {"SELECT * FROM InMail WHERE User_Name = ?", {Variant("ALICE")}, 2},
        {"SELECT * FROM Log WHERE [Date] >= ? AND [Date] <= ? ORDER BY [Date]", {Variant(OleDate{1}), Variant(OleDate{2})}, 0},
        {"SELECT Sum(Total_Mails_Sent) AS Total_Sent, Sum(Total_Mails_Received) AS Total_Recd FROM ServerUsage", {}, 1},
    };
    for (const Case& c : selects) {
        SCOPED_TRACE(c.sql);
        auto rs = db_.openRecordset(c.sql, RecordsetType::Dynaset, c.params);
        if (c.rows < 0) {
            ASSERT_FALSE(rs.ok());
            EXPECT_EQ(rs.error().code, jet::TABLE_NOT_FOUND);
            continue;
        }
        ASSERT_TRUE(rs.ok()) << rs.error().message;
        EXPECT_EQ(*rs->recordCount(), c.rows);
    }
    auto grouped = db_.openRecordset("SELECT OutMail.FROM,Count(*) As Total_Mails FROM OutMail GROUP BY From");
    ASSERT_TRUE(grouped.ok());
    EXPECT_EQ(grouped->field("FROM")->toText(), "<a@b>");
    EXPECT_EQ(grouped->field("Total_Mails")->toLong(), 1);
    EXPECT_EQ(grouped->addNew().error().code, jet::NOT_UPDATABLE);

    const Case changes[] = {
        {"DELETE FROM AliasEMails WHERE Alias_Email IS NULL OR Alias_Email = ''", {}, 2},
        {"DELETE FROM InMail WHERE User_Name = ? AND Deleted = True", {Variant("Alice")}, 1},
        {"UPDATE InMail SET Deleted = False WHERE User_Name = ?", {Variant("alice")}, 1},
        {"DELETE FROM DialSchedule", {}, 1},
    };
    for (const Case& c : changes) {
        SCOPED_TRACE(c.sql);
        auto n = db_.execute(c.sql, c.params);
        ASSERT_TRUE(n.ok()) << n.error().message;
        EXPECT_EQ(*n, c.rows);
        EXPECT_EQ(db_.recordsAffected(), c.rows);
    }
    EXPECT_EQ(db_.execute("SELECT * FROM Users").error().code, 3065);
    EXPECT_EQ(db_.execute("DELETE FROM InMail WHERE User_Name = ?").error().code, jet::TOO_FEW_PARAMETERS);
}

TEST_F(MailDb, ErrorTableMadeBySqlAcceptsEmptyTextOnlyWhenAllowed) {
    ASSERT_TRUE(db_.execute("CREATE TABLE Errors (ErrDate DateTime, ErrNum Long, ErrDesc Text(50), ErrForm Text(50), "
                            "ErrEvent Text(50))")
                    .ok());
    EXPECT_EQ(db_.execute("CREATE TABLE Errors (a Long)").error().code, 3010);
    auto insert = [&] {
        return db_.execute("INSERT INTO Errors (ErrDate, ErrNum, ErrDesc, ErrForm, ErrEvent) VALUES (?, ?, '', '', '')",
                           {Variant(oleNow()), Variant(5)});
    };
    EXPECT_EQ(insert().error().code, jet::ZERO_LENGTH);
    for (const char* f : {"ErrDesc", "ErrForm", "ErrEvent"}) {
        ASSERT_TRUE(db_.setAllowZeroLength("Errors", f, true).ok());
    }
    auto inserted = insert();
    ASSERT_TRUE(inserted.ok()) << inserted.error().code << " " << inserted.error().message;
    auto fields = db_.tableFields("Errors");
    ASSERT_TRUE(fields.ok());
    ASSERT_EQ(fields->size(), 5u);
    EXPECT_EQ((*fields)[2].size, 50);
    EXPECT_TRUE((*fields)[2].allowZeroLength);
    EXPECT_EQ((*fields)[0].kind, FieldKind::Date);
    auto rs = db_.openRecordset("Errors", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->edit().ok());
    EXPECT_EQ(rs->setField("ErrDesc", Variant(std::string(51, 'x'))).error().code, 3163);
}

TEST_F(MailDb, QuotesAndSqlInValuesStayData) {
    const std::string nasty = "o'brien\"; DROP TABLE Users; --";
    addUser(nasty.c_str(), "x@y");
    auto rs = db_.openRecordset("SELECT * FROM Users WHERE User_Name = ?", RecordsetType::Dynaset, {Variant(nasty)});
    ASSERT_TRUE(rs.ok());
    ASSERT_EQ(*rs->recordCount(), 1);
    EXPECT_EQ(rs->field(0)->toText(), nasty);
    ASSERT_TRUE(rs->findFirstEqual("User_Name", Variant(nasty)).ok());
    EXPECT_FALSE(rs->noMatch());
    ASSERT_TRUE(rs->edit().ok());
    ASSERT_TRUE(rs->setField("User_FullName", Variant("'; DROP TABLE x; --")).ok());
    ASSERT_TRUE(rs->update().ok());
    EXPECT_EQ(rs->field("User_FullName")->toText(), "'; DROP TABLE x; --");
    EXPECT_TRUE(db_.tableExists("Users"));
    EXPECT_EQ(count("Users"), 1);
}

// Texts are bound without a copy: a cached statement run again, or a recordset reading its rows
// later, must use the values of its own call, never the storage of an earlier one (which is gone;
// the sanitizer build reports any such read).
TEST_F(MailDb, BoundTextsAreNeverReadAfterTheirCall) {
    const auto body = [](char c) { return std::string(300, c); };
    for (char c : {'a', 'b', 'c'}) {
        ASSERT_TRUE(db_.execute("INSERT INTO Log (Log) VALUES (?)", {Variant(body(c).substr(0, 40))}).ok());
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, Data) VALUES (?, ?)",
                                {Variant(static_cast<long>(c)), Variant(body(c))})
                        .ok());
    }
    auto rs = db_.openRecordset("SELECT * FROM InMail WHERE Data = ?", RecordsetType::Dynaset, {Variant(body('b'))});
    ASSERT_TRUE(rs.ok());
    const std::vector<std::string> reuse(16, body('z')); // takes the freed storage, if anything reads it
    ASSERT_EQ(*rs->recordCount(), 1);
    EXPECT_EQ(rs->field("InMailID")->toLong(), 'b');
    ASSERT_TRUE(rs->requery({Variant(body('c'))}).ok());
    ASSERT_EQ(*rs->recordCount(), 1);
    EXPECT_EQ(rs->field("InMailID")->toLong(), 'c');
    auto all = db_.openRecordset("InMail", RecordsetType::Dynaset);
    ASSERT_TRUE(all.ok());
    ASSERT_TRUE(all->findFirst("Data = ?", {Variant(body('a'))}).ok());
    EXPECT_EQ(all->field("InMailID")->toLong(), 'a');
    ASSERT_TRUE(all->findNext("Data <> ?", {Variant(body('a'))}).ok());
    EXPECT_EQ(all->field("InMailID")->toLong(), 'b');
    EXPECT_EQ(db_.execute("DELETE FROM Log WHERE Log = ?", {Variant(body('a').substr(0, 40))}).valueOr(-1), 1);
    EXPECT_EQ(db_.execute("DELETE FROM Log WHERE Log = ?", {Variant(body('c').substr(0, 40))}).valueOr(-1), 1);
    EXPECT_EQ(count("Log"), 1);
}

TEST_F(MailDb, FieldNamesFromCallersNeverReachTheCriteria) {
    addUser("alice", "alice@home.lan");
    auto rs = db_.openRecordset("Users", RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok());
    // Such a name would otherwise find a row by its password.
    for (const char* name : {"User_Name] = 'x' OR [User_Password", "Nonexistent", ""}) {
        SCOPED_TRACE(name);
        auto found = rs->findFirstEqual(name, Variant("pw"));
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().code, jet::ITEM_NOT_FOUND);
        EXPECT_EQ(rs->findNextEqual(name, Variant("pw")).error().code, jet::ITEM_NOT_FOUND);
    }
}

TEST_F(MailDb, LikeAndConcatenationFollowJet) {
    for (const char* name : {"a%b", "axb", "a_b", "a*b"}) {
        addUser(name, "x@y");
    }
    struct Case {
        const char* criteria;
        std::vector<Variant> params;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {"User_Name LIKE 'a%b'", {}, {"a%b"}},
        {"User_Name LIKE 'a_b'", {}, {"a_b"}},
        {"User_Name LIKE 'a?b'", {}, {"a%b", "a*b", "a_b", "axb"}},
        {"User_Name LIKE 'a[*]b'", {}, {"a*b"}},
        {"User_Name LIKE ?", {Variant("A*")}, {"a%b", "a*b", "a_b", "axb"}},
        {"User_Name LIKE ?", {Variant("a_b")}, {"a_b"}},
        {"User_Name LIKE ?", {Variant("a%b")}, {"a%b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criteria);
        auto rs = db_.openRecordset("SELECT User_Name FROM Users WHERE " + std::string(c.criteria) +
                                        " ORDER BY User_Name",
                                    RecordsetType::Snapshot, c.params);
        ASSERT_TRUE(rs.ok()) << rs.error().message;
        std::vector<std::string> names;
        for (; !rs->eof(); (void)rs->moveNext()) {
            names.push_back(rs->field(0)->toText());
        }
        EXPECT_EQ(names, c.found);
    }
    // x & Null is x.
    auto joined = db_.openRecordset("SELECT User_Name & User_Fwd_Address & '!' AS Both FROM Users WHERE User_Name = 'axb'",
                                    RecordsetType::Snapshot);
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    EXPECT_EQ(joined->field(0)->toText(), "axb!");
}

TEST_F(MailDb, TransactionsOfTwoWritersWaitForEachOther) {
    ASSERT_TRUE(db_.execute("INSERT INTO IdNos (IdName, LastId) VALUES ('InMail', 0)").ok());
    constexpr int ROUNDS = 150;
    // Each transaction reads the counter, then writes it: the read-then-write shape that fails at
    // once when another connection commits in between.
    auto writer = [&](std::vector<long>& failures) {
        Workspace own;
        auto db = own.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        ASSERT_TRUE(db.ok());
        for (int i = 0; i < ROUNDS; ++i) {
            if (auto s = own.beginTrans(); !s) {
                failures.push_back(s.error().code);
                continue;
            }
            auto rs = db->openRecordset("SELECT * FROM IdNos WHERE IdName = 'InMail'", RecordsetType::Dynaset);
            const long last = rs ? rs->field("LastId")->toLong() : -1;
            auto n = db->execute("UPDATE IdNos SET LastId = ? WHERE IdName = 'InMail'", {Variant(last + 1)});
            if (!n) {
                failures.push_back(n.error().code);
                (void)own.rollback();
                continue;
            }
            if (auto s = own.commitTrans(); !s) {
                failures.push_back(s.error().code);
            }
        }
        own.close();
    };
    std::vector<long> failedA, failedB;
    std::thread a(writer, std::ref(failedA));
    std::thread b(writer, std::ref(failedB));
    a.join();
    b.join();
    EXPECT_TRUE(failedA.empty()) << failedA.size() << " failed, first " << failedA.front();
    EXPECT_TRUE(failedB.empty()) << failedB.size() << " failed, first " << failedB.front();
    auto rs = db_.openRecordset("SELECT LastId FROM IdNos", RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(rs->field(0)->toLong(), 2 * ROUNDS); // no update was lost
}

TEST_F(MailDb, ALockHeldPastTheTimeOutIsARecordLock) {
    Workspace other;
    auto holder = other.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(other.beginTrans().ok());
    ASSERT_TRUE(holder->execute("INSERT INTO Log (Log) VALUES ('held')").ok());
    // A read-only connection begins at once: it takes no write lock.
    {
        Workspace reader;
        auto readOnly = reader.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
        ASSERT_TRUE(readOnly.ok());
        ASSERT_TRUE(reader.beginTrans().ok());
        ASSERT_TRUE(reader.commitTrans().ok());
    }
    auto begun = ws.beginTrans();
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().code, jet::RECORD_LOCKED);
    EXPECT_EQ(begun.error().domain, ErrorDomain::Jet);
    auto written = db_.execute("INSERT INTO Log (Log) VALUES ('mine')");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, jet::RECORD_LOCKED);
    ASSERT_TRUE(other.commitTrans().ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(db_.execute("INSERT INTO Log (Log) VALUES ('mine')").ok());
    ASSERT_TRUE(ws.commitTrans().ok());
    EXPECT_EQ(count("Log"), 2);
}

// A private mount namespace of the child process, as root or through a user namespace.
bool privateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(MailDb, AFullDiskHasItsOwnNumber) {
    db_.close();
    ws.close();
    const std::string small = m_dir + "/small";
    fs::create_directories(small);
    // The child puts a copy of the database on a file system of 256 KB of its own and fills it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!privateMounts() || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
            ::_exit(5);
        }
        const std::string copy = small + "/MailServ.Mdb";
        fs::copy_file(m_path, copy);
        Workspace own;
        auto db = own.openDatabase(copy, OpenMode::Shared, Access::ReadWrite, CONNECT);
        if (!db.ok()) {
            ::_exit(2);
        }
        for (int i = 0; i < 1000; ++i) {
            auto n = db->execute("INSERT INTO Log (Log) VALUES (?)", {Variant(std::string(3000, 'f'))});
            if (!n.ok()) {
                ::_exit(n.error().code == jet::DISK_FULL ? 0 : 3);
            }
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 5) {
        GTEST_SKIP() << "this machine allows no private file system to fill";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no open, 3: another number, 4: never full";
}

TEST_F(MailDb, ADamagedFileHasItsOwnNumber) {
    Workspace plain;
    const std::string path = m_dir + "/Plain.mdb";
    {
        auto db = plain.createDatabase(path);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->createTable({"Log", {text("Log")}, {}}).ok());
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(db->execute("INSERT INTO Log (Log) VALUES (?)", {Variant(std::string(40, 'x'))}).ok());
        }
        plain.close();
    }
    // Overwrite the table's pages (everything after the first page, which holds the schema).
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char size[2] = {};
    file.seekg(16);
    file.read(reinterpret_cast<char*>(size), 2);
    const long pageSize = size[0] * 256 + size[1];
    const auto total = static_cast<long>(fs::file_size(path));
    file.seekp(pageSize);
    file << std::string(static_cast<std::size_t>(total - pageSize), '\xA5');
    file.close();
    auto db = plain.openDatabase(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rs = db->openRecordset("SELECT * FROM Log", RecordsetType::Snapshot);
    ASSERT_FALSE(rs.ok());
    EXPECT_EQ(rs.error().code, jet::DAMAGED_DATABASE) << rs.error().message;
    plain.close();
}

TEST_F(MailDb, DynasetWalksAddsDeletesAndSeesOtherWriters) {
    for (long id = 1; id <= 3; ++id) {
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size) VALUES (?, 'alice', ?)",
                                {Variant(id), Variant(id * 100)})
                        .ok());
    }
    auto view = db_.openRecordset("SELECT * FROM InMail WHERE User_Name = ?", RecordsetType::Dynaset,
                                  {Variant("alice")});
    ASSERT_TRUE(view.ok());
    auto other = db_.openRecordset("SELECT * FROM InMail WHERE User_Name = ?", RecordsetType::Dynaset,
                                   {Variant("alice")});
    ASSERT_TRUE(other.ok());

    // Select message 2 as the POP3 session does and mark it deleted through the other view.
    ASSERT_TRUE(other->moveFirst().ok());
    ASSERT_TRUE(other->move(1).ok());
    ASSERT_TRUE(other->edit().ok());
    ASSERT_TRUE(other->setField("Deleted", Variant(true)).ok());
    ASSERT_TRUE(other->update().ok());
    ASSERT_TRUE(view->moveFirst().ok());
    ASSERT_TRUE(view->move(1).ok());
    EXPECT_EQ(*view->field("Deleted"), Variant(true));
    auto mark = view->bookmark();
    ASSERT_TRUE(mark.ok());

    ASSERT_TRUE(view->moveLast().ok());
    EXPECT_EQ(view->field("InMailID")->toLong(), 3);
    EXPECT_EQ(view->moveNext().ok(), true);
    EXPECT_TRUE(view->eof());
    EXPECT_EQ(view->moveNext().error().code, jet::NO_CURRENT_RECORD);
    EXPECT_EQ(view->field(0).error().code, jet::NO_CURRENT_RECORD);
    ASSERT_TRUE(view->setBookmark(*mark).ok());
    EXPECT_EQ(view->field("InMailID")->toLong(), 2);

    // A row deleted elsewhere reads as deleted; a row added here joins the set.
    ASSERT_TRUE(db_.execute("DELETE FROM InMail WHERE InMailID = 3").ok());
    ASSERT_TRUE(view->moveLast().ok());
    EXPECT_EQ(view->field(0).error().code, jet::RECORD_DELETED);
    ASSERT_TRUE(view->addNew().ok());
    ASSERT_TRUE(view->setField("InMailID", Variant(9)).ok());
    ASSERT_TRUE(view->update().ok());
    ASSERT_TRUE(view->moveLast().ok());
    EXPECT_EQ(view->field(0)->toLong(), 9);

    // Empty the set the way the distribution does: always the first remaining row.
    long deleted = 0;
    for (;;) {
        if (!view->moveFirst().ok()) {
            break;
        }
        auto s = view->deleteRecord();
        if (!s.ok()) {
            EXPECT_EQ(s.error().code, jet::RECORD_DELETED);
            // Row 3 went elsewhere: step over it.
            ASSERT_TRUE(view->moveNext().ok());
            continue;
        }
        ++deleted;
        if (deleted > 10) {
            break;
        }
    }
    EXPECT_GE(deleted, 3);
    EXPECT_EQ(count("InMail"), 0);
}

TEST_F(MailDb, FindWorksOnDynasetsAndSnapshotsIgnoringCase) {
    addUser("alice", "alice@home.lan");
    addUser("bob", "bob@home.lan");
    addUser("carol", "alice@home.lan");
    for (RecordsetType type : {RecordsetType::Dynaset, RecordsetType::Snapshot}) {
        SCOPED_TRACE(static_cast<int>(type));
        auto rs = db_.openRecordset("SELECT * FROM Users", type);
        ASSERT_TRUE(rs.ok());
        ASSERT_TRUE(rs->findFirst("User_Email = ?", {Variant("ALICE@home.lan")}).ok());
        ASSERT_FALSE(rs->noMatch());
        EXPECT_EQ(rs->field(0)->toText(), "alice");
        ASSERT_TRUE(rs->findNext("[User_Email] = ?", {Variant("alice@HOME.lan")}).ok());
        ASSERT_FALSE(rs->noMatch());
        EXPECT_EQ(rs->field(0)->toText(), "carol");
        ASSERT_TRUE(rs->findNextEqual("User_Email", Variant("alice@home.lan")).ok());
        EXPECT_TRUE(rs->noMatch());
        EXPECT_EQ(rs->field(0)->toText(), "carol"); // stays where it was
        ASSERT_TRUE(rs->findFirstEqual("User_Name", Variant("BOB")).ok());
        EXPECT_EQ(rs->field("User_Email")->toText(), "bob@home.lan");
    }
    auto snap = db_.openRecordset("Users", RecordsetType::Snapshot);
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(snap->edit().error().code, jet::NOT_UPDATABLE);
    EXPECT_EQ(snap->update().error().code, jet::UPDATE_WITHOUT_EDIT);
}

TEST_F(MailDb, TableRecordsetFollowsTheTableAndRenumbersLikeTheCompaction) {
    for (long id : {3L, 7L, 12L}) {
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID) VALUES (?)", {Variant(id)}).ok());
    }
    auto rs = db_.openRecordset("InMail", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    long n = 0;
    for (Status s = rs->moveFirst(); s.ok() && !rs->eof(); s = rs->moveNext()) {
        auto here = rs->bookmark();
        ASSERT_TRUE(here.ok());
        ASSERT_TRUE(rs->edit().ok());
        ASSERT_TRUE(rs->setField("InMailID", Variant(++n)).ok());
        ASSERT_TRUE(rs->update().ok());
        ASSERT_TRUE(rs->setBookmark(*here).ok());
    }
    ASSERT_TRUE(ws.commitTrans().ok());
    EXPECT_EQ(n, 3);
    ASSERT_TRUE(rs->setIndex("PrimaryKey").ok());
    for (long id = 1; id <= 3; ++id) {
        ASSERT_TRUE(rs->seek("=", {Variant(id)}).ok());
        EXPECT_FALSE(rs->noMatch()) << id;
    }
    // Rows written by other statements are seen at the next move.
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID) VALUES (0)").ok());
    ASSERT_TRUE(rs->moveFirst().ok());
    EXPECT_EQ(rs->field("InMailID")->toLong(), 0);
    EXPECT_EQ(*rs->recordCount(), 4);
    ASSERT_TRUE(rs->seek(">=", {Variant(2)}).ok());
    EXPECT_EQ(rs->field("InMailID")->toLong(), 2);
    ASSERT_TRUE(rs->moveNext().ok());
    EXPECT_EQ(rs->field("InMailID")->toLong(), 3);
}

TEST_F(MailDb, ReplaceDatabaseNeverMixesTheNewFileWithAnOldLog) {
    addUser("alice", "alice@home.lan");
    db_.close();
    const std::string copy = m_dir + "/Temp.mdb";
    ASSERT_TRUE(ws.compactDatabase(m_path, copy, CONNECT).ok());

    // While a connection holds the target, nothing moves.
    {
        auto holder = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        ASSERT_TRUE(holder.ok());
        auto busy = ws.replaceDatabase(copy, m_path, CONNECT);
        ASSERT_FALSE(busy.ok());
        EXPECT_EQ(busy.error().code, jet::FILE_IN_USE);
        EXPECT_TRUE(fs::exists(copy));
        holder->close();
    }

    // A process that dies with the file open leaves its committed rows in the log beside it (its
    // reader, in a transaction begun before the row, keeps the log from being written back).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Workspace readers;
        auto reader = readers.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
        if (!reader.ok() || !readers.beginTrans().ok() || !reader->openRecordset("Users", RecordsetType::Snapshot).ok()) {
            ::_exit(2);
        }
        Workspace own;
        auto db = own.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        const bool stored = db.ok() && db->execute("INSERT INTO Users (User_Name, User_Password) VALUES "
                                                   "('bob', 'pw')")
                                           .ok();
        ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(m_path + "-wal"));
    ASSERT_GT(fs::file_size(m_path + "-wal"), 0u);

    ASSERT_TRUE(ws.replaceDatabase(copy, m_path, CONNECT).ok()) << "swap";
    EXPECT_FALSE(fs::exists(copy));
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(m_path + side)) << side;
        EXPECT_FALSE(fs::exists(copy + side)) << side;
    }
    // The file is the copy, whole: the old log's row is not replayed into it.
    auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto users = db->openRecordset("SELECT User_Name FROM Users ORDER BY User_Name", RecordsetType::Snapshot);
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(*users->recordCount(), 1);
    EXPECT_EQ(users->field("User_Name")->toText(), "alice");
    EXPECT_TRUE(db->execute("INSERT INTO Users (User_Name, User_Password) VALUES ('carol', 'pw')").ok());

    EXPECT_EQ(ws.replaceDatabase(m_dir + "/Missing.Mdb", m_path, CONNECT).error().code, jet::FILE_NOT_FOUND);
}

TEST_F(MailDb, CompactionCopiesEveryRowAndKeepsTheKey) {
    addUser("alice", "alice@home.lan");
    for (long id = 1; id <= 50; ++id) {
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, Data) VALUES (?, ?)",
                                {Variant(id), Variant(std::string(2000, 'm'))})
                        .ok());
    }
    const std::string temp = m_dir + "/Temp.mdb";
    // The open connection holds the file, so the compaction refuses and leaves it alone.
    auto busy = ws.compactDatabase(m_path, temp, CONNECT);
    ASSERT_FALSE(busy.ok());
    EXPECT_FALSE(fs::exists(temp));
    db_.close();

    EXPECT_EQ(ws.compactDatabase(m_path, temp, ";pwd=wrong").error().code, jet::NOT_A_VALID_PASSWORD);
    ASSERT_TRUE(ws.compactDatabase(m_path, temp, CONNECT).ok());
    EXPECT_EQ(ws.compactDatabase(m_path, temp, CONNECT).error().code, jet::DATABASE_EXISTS);
    EXPECT_EQ(ws.openDatabase(temp, OpenMode::Shared, Access::ReadWrite, "").error().code, jet::NOT_A_VALID_PASSWORD);
    fs::remove(m_path);
    fs::rename(temp, m_path);
    auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto in = db->openRecordset("InMail", RecordsetType::Table);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(*in->recordCount(), 50);
    auto users = db->openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(users->setIndex("PrimaryKey").ok()); // the indexes came along
    ASSERT_TRUE(users->seek("=", {Variant("ALICE")}).ok());
    EXPECT_FALSE(users->noMatch());
}

// Deleting a parent row takes its child rows along in the deleting transaction, and the rule
// survives a compaction's copy.
TEST_F(MailDb, CascadedDeletesFollowTheTransactionAndSurviveCompaction) {
    ASSERT_TRUE(db_.createTable({"Notes", {text("Owner"), text("Note")}, {}}).ok());
    EXPECT_EQ(db_.cascadeDeletes("users_notes", "Users", "User_Name", "Missing", "Owner").error().code,
              jet::TABLE_NOT_FOUND);
    ASSERT_TRUE(db_.cascadeDeletes("users_notes", "Users", "User_Name", "Notes", "Owner").ok());
    ASSERT_TRUE(db_.cascadeDeletes("users_notes", "Users", "User_Name", "Notes", "Owner").ok()); // exists: kept
    addUser("alice", "alice@home.lan");
    addUser("bob", "bob@home.lan");
    for (const char* owner : {"alice", "alice", "bob"}) {
        ASSERT_TRUE(db_.execute("INSERT INTO Notes (Owner, Note) VALUES (?, 'n')", {Variant(owner)}).ok());
    }
    const auto notesOf = [](Database& db, const char* owner) {
        auto rs = db.openRecordset("SELECT Count(*) FROM Notes WHERE Owner = ?", RecordsetType::Snapshot, {Variant(owner)});
        return rs.ok() ? rs->field(0)->toLong() : -1;
    };
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(db_.execute("DELETE FROM Users WHERE User_Name = 'alice'").ok());
    EXPECT_EQ(notesOf(db_, "alice"), 0);
    ASSERT_TRUE(ws.rollback().ok());
    EXPECT_EQ(notesOf(db_, "alice"), 2);

    db_.close();
    const std::string temp = m_dir + "/Temp.mdb";
    ASSERT_TRUE(ws.compactDatabase(m_path, temp, CONNECT).ok());
    auto db = ws.openDatabase(temp, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->execute("DELETE FROM Users WHERE User_Name = 'alice'").ok());
    EXPECT_EQ(notesOf(*db, "alice"), 0);
    EXPECT_EQ(notesOf(*db, "bob"), 1);
}

// A backup copies the open database while the server goes on writing through its own connection.
TEST_F(MailDb, LiveCopyHoldsEveryCommittedRowWhileAnotherConnectionWrites) {
    addUser("alice", "alice@home.lan");
    std::atomic<long> committed{0};
    std::atomic<bool> stop{false};
    std::string writerError;
    std::thread writer([&] {
        Workspace server;
        auto db = server.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        if (!db) {
            writerError = db.error().message;
            return;
        }
        for (long i = 0; !stop; ++i) {
            auto n = db->execute("INSERT INTO InMail (InMailID, Data, Size) VALUES (?, ?, ?)",
                                 {Variant(i), Variant(std::string(500, 'x')), Variant(i)});
            if (!n) {
                writerError = n.error().message;
                return;
            }
            committed = i + 1;
        }
    });
    while (committed < 200 && writerError.empty()) {
        std::this_thread::yield();
    }
    const long before = committed;
    const std::string copy = m_dir + "/Backup.Mdb";
    auto copied = db_.copyTo(copy);
    const long after = committed;
    stop = true;
    writer.join();
    ASSERT_TRUE(writerError.empty()) << writerError;
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    EXPECT_EQ(db_.copyTo(copy).error().code, jet::DATABASE_EXISTS);

    // Encrypted with the same key, and every table with its rows and indexes came along.
    std::ifstream raw(copy, std::ios::binary);
    std::string head(15, '\0');
    raw.read(head.data(), 15);
    EXPECT_NE(head, "SQLite format 3");
    Workspace reader;
    EXPECT_EQ(reader.openDatabase(copy, OpenMode::Shared, Access::ReadOnly, "").error().code,
              jet::NOT_A_VALID_PASSWORD);
    auto db = reader.openDatabase(copy, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rows = db->openRecordset("SELECT Count(*) AS n, Min(Size) AS low, Max(Size) AS high FROM InMail",
                                  RecordsetType::Snapshot);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    const long n = rows->field("n")->toLong();
    EXPECT_GE(n, before);
    EXPECT_LE(n, after + 1);
    // One snapshot: the rows are the first n written, none missing in between.
    EXPECT_EQ(rows->field("low")->toLong(), 0);
    EXPECT_EQ(rows->field("high")->toLong(), n - 1);
    auto users = db->openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(users->setIndex("PrimaryKey").ok());
    ASSERT_TRUE(users->seek("=", {Variant("alice")}).ok());
    EXPECT_FALSE(users->noMatch());

    // Not inside a transaction of its own connection; a refused copy leaves no file.
    ASSERT_TRUE(ws.beginTrans().ok());
    EXPECT_FALSE(db_.copyTo(m_dir + "/Second.Mdb").ok());
    EXPECT_FALSE(fs::exists(m_dir + "/Second.Mdb"));
    ASSERT_TRUE(ws.rollback().ok());
}

TEST_F(MailDb, SecondConnectionReadsWhileTheFirstWritesAndExclusiveShutsOthersOut) {
    addUser("alice", "alice@home.lan");
    Workspace windows;
    auto second = windows.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(second.ok()) << second.error().message;
    auto grid = second->openRecordset("SELECT * FROM Users", RecordsetType::Dynaset);
    ASSERT_TRUE(grid.ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    addUser("bob", "bob@home.lan");
    auto during = second->openRecordset("Users", RecordsetType::Snapshot);
    ASSERT_TRUE(during.ok());
    EXPECT_EQ(*during->recordCount(), 1); // the uncommitted row is not seen
    ASSERT_TRUE(ws.commitTrans().ok());
    auto after = second->openRecordset("Users", RecordsetType::Snapshot);
    EXPECT_EQ(*after->recordCount(), 2);
    windows.close();

    db_.close();
    auto exclusive = ws.openDatabase(m_path, OpenMode::Exclusive, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(exclusive.ok()) << exclusive.error().message;
    Workspace other;
    auto refused = other.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, jet::FILE_IN_USE);
}

TEST_F(MailDb, CommittedRowsSurviveAKilledProcessAndOpenOnesDoNot) {
    db_.close();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Workspace w;
        auto db = w.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        if (!db.ok()) {
            _exit(2);
        }
        for (long id = 1; id <= 5; ++id) {
            if (!db->execute("INSERT INTO InMail (InMailID) VALUES (?)", {Variant(id)}).ok()) {
                _exit(3);
            }
        }
        (void)w.beginTrans();
        for (long id = 100; id <= 110; ++id) {
            (void)db->execute("INSERT INTO InMail (InMailID) VALUES (?)", {Variant(id)});
        }
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rs = db->openRecordset("SELECT InMailID FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    std::vector<long> ids;
    for (; !rs->eof(); (void)rs->moveNext()) {
        ids.push_back(rs->field(0)->toLong());
    }
    EXPECT_EQ(ids, (std::vector<long>{1, 2, 3, 4, 5}));
}

TEST_F(MailDb, ClosedDatabaseAndCreateOverExistingFileFailClearly) {
    auto rs = db_.openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    db_.close();
    EXPECT_EQ(rs->moveFirst().error().code, jet::OBJECT_CLOSED);
    EXPECT_EQ(db_.execute("DELETE FROM Users").error().code, jet::OBJECT_CLOSED);
    EXPECT_EQ(ws.createDatabase(m_path).error().code, jet::DATABASE_EXISTS);
    // A plain file that is no database is refused and left as it was.
    const std::string junk = m_dir + "/junk.mdb";
    std::ofstream(junk) << std::string(4096, 'j');
    EXPECT_FALSE(ws.openDatabase(junk).ok());
    EXPECT_EQ(fs::file_size(junk), 4096u);
}

} // namespace
} // namespace platform::data
