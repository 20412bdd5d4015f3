// Execute and queries in Jet's SQL: the programs' own texts, values bound as data, LIKE and
// concatenation.
#include "platform/data/database_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::data {
namespace {

using testing::MailDb;

// Runs Jet SQL against the fixture's database through two doors: openRecordset for rows, execute
// for changes, which returns the number of rows touched. Values stand in the text as literals or
// are bound to ? from a list. Most checks are tables of cases run in a loop, each traced by its
// own SQL. Cases that change data share the rows inserted at the start of their test, so their
// order matters.
TEST_F(MailDb, TheProgramsSqlTextsRun) {
    addUser("alice", "alice@home.lan");
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size, Deleted) VALUES (1, 'alice', 10, True)").ok());
    // Deleted is left out here and for mail 3, so both count as not deleted; only mail 1 is.
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size) VALUES (2, 'alice', 20)").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, User_Name, Size) VALUES (3, 'bob', 30)").ok());
    // To and From are words of SQL itself, hence the brackets.
    ASSERT_TRUE(db_.execute("INSERT INTO OutMail (OutMailID, [To], [From]) VALUES (1, '<x@y>', '<a@b>')").ok());
    ASSERT_TRUE(db_.execute("INSERT INTO DialSchedule (WeekDay, [Time]) VALUES (3, #1/1/1900 11:05#)").ok());
    // An empty text, a Null and a real address: the cleanup case below must remove the first two
    // and keep the third.
    ASSERT_TRUE(db_.execute("INSERT INTO AliasEMails (User_Name, Alias_Email) VALUES ('alice', ''), ('alice', NULL), "
                            "('alice', 'al@home.lan')")
                    .ok());
    struct Case {
        const char* sql;
        std::vector<Variant> params;
        // For a query the expected record count, with -1 for a missing table; for a change the
        // number of rows affected.
        long rows;
    };
    // Worked counts: Deleted<>True leaves mail 2 of alice and mail 3 of bob, so two groups. The
    // sums without GROUP BY give one row even when the table is empty.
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
    // The column was selected as OutMail.FROM, but its field is found by the bare name.
    EXPECT_EQ(grouped->field("FROM")->toText(), "<a@b>");
    EXPECT_EQ(grouped->field("Total_Mails")->toLong(), 1);
    // A grouped row stands for several stored ones, so nothing can be added through it.
    EXPECT_EQ(grouped->addNew().error().code, jet::NOT_UPDATABLE);

    // These run in order on the same rows. The second case deletes alice's mail 1, the one marked
    // Deleted, so the update after it finds only mail 2 and reports 1, not 2.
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
    // Execute takes changes only; a SELECT is refused rather than run with its rows thrown away.
    EXPECT_EQ(db_.execute("SELECT * FROM Users").error().code, 3065);
    EXPECT_EQ(db_.execute("DELETE FROM InMail WHERE User_Name = ?").error().code, jet::TOO_FEW_PARAMETERS);
}

TEST_F(MailDb, QuotesAndSqlInValuesStayData) {
    // Holds both kinds of quote, a statement end and a comment mark, so pasting it into SQL text
    // would break or extend the statement.
    const std::string nasty = "o'brien\"; DROP TABLE Users; --";
    addUser(nasty.c_str(), "x@y");
    auto rs = db_.openRecordset("SELECT * FROM Users WHERE User_Name = ?", RecordsetType::Dynaset, {Variant(nasty)});
    ASSERT_TRUE(rs.ok());
    ASSERT_EQ(*rs->recordCount(), 1);
    EXPECT_EQ(rs->field(0)->toText(), nasty);
    // Field and value are passed apart, so the caller builds no criteria text that would need
    // quoting.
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
    // 300 characters are too long for the space inside a std::string object, so the text lives in
    // heap storage that is freed with its temporary.
    const auto body = [](char c) { return std::string(300, c); };
    for (char c : {'a', 'b', 'c'}) {
        ASSERT_TRUE(db_.execute("INSERT INTO Log (Log) VALUES (?)", {Variant(body(c).substr(0, 40))}).ok());
        // The letter's code is the key ('a' is 97), so a row's number tells which text it must
        // hold. The SQL stays the same in each round while the values change.
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, Data) VALUES (?, ?)",
                                {Variant(static_cast<long>(c)), Variant(body(c))})
                        .ok());
    }
    // The bound text is a temporary that dies at the end of this statement, yet the rows are
    // counted and read after it.
    auto rs = db_.openRecordset("SELECT * FROM InMail WHERE Data = ?", RecordsetType::Dynaset, {Variant(body('b'))});
    ASSERT_TRUE(rs.ok());
    const std::vector<std::string> reuse(16, body('z')); // takes the freed storage, if anything reads it
    ASSERT_EQ(*rs->recordCount(), 1);
    EXPECT_EQ(rs->field("InMailID")->toLong(), 'b');
    // The same query gets a new value, again a temporary; the result must move from row 'b' to row
    // 'c'.
    ASSERT_TRUE(rs->requery({Variant(body('c'))}).ok());
    ASSERT_EQ(*rs->recordCount(), 1);
    EXPECT_EQ(rs->field("InMailID")->toLong(), 'c');
    auto all = db_.openRecordset("InMail", RecordsetType::Dynaset);
    ASSERT_TRUE(all.ok());
    ASSERT_TRUE(all->findFirst("Data = ?", {Variant(body('a'))}).ok());
    EXPECT_EQ(all->field("InMailID")->toLong(), 'a');
    // The search goes on from row 'a', so the first differing text is that of 'b'.
    ASSERT_TRUE(all->findNext("Data <> ?", {Variant(body('a'))}).ok());
    EXPECT_EQ(all->field("InMailID")->toLong(), 'b');
    // A failure becomes -1 and so cannot match the expected one row. The texts for 'a' and 'c' go,
    // which leaves one of the three.
    EXPECT_EQ(db_.execute("DELETE FROM Log WHERE Log = ?", {Variant(body('a').substr(0, 40))}).valueOr(-1), 1);
    EXPECT_EQ(db_.execute("DELETE FROM Log WHERE Log = ?", {Variant(body('c').substr(0, 40))}).valueOr(-1), 1);
    EXPECT_EQ(count("Log"), 1);
}

TEST_F(MailDb, LikeAndConcatenationFollowJet) {
    // The names differ only in the middle character: both wildcards of standard SQL, Jet's star
    // and a plain letter.
    for (const char* name : {"a%b", "axb", "a_b", "a*b"}) {
        addUser(name, "x@y");
    }
    struct Case {
        const char* criteria;
        std::vector<Variant> params;
        std::vector<std::string> found;
    };
    // In Jet * and ? are the wildcards, while % and _ are ordinary characters. Passed on unchanged
    // to an SQL LIKE, 'a%b' would find all four names instead of one. A star in brackets stands
    // for itself, bound patterns follow the same rules as literals, and "A*" shows that case is
    // ignored.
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
        // The whole list is compared, so an extra name, a missing one or a wrong order fails. The
        // order is by character code: % * _ x.
        EXPECT_EQ(names, c.found);
    }
    // x & Null is x.
    auto joined = db_.openRecordset("SELECT User_Name & User_Fwd_Address & '!' AS Both FROM Users WHERE User_Name = 'axb'",
                                    RecordsetType::Snapshot);
    ASSERT_TRUE(joined.ok()) << joined.error().message;
    EXPECT_EQ(joined->field(0)->toText(), "axb!");
}

} // namespace
} // namespace platform::data
