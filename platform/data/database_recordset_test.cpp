// Recordsets: Seek, Find, moving, adding and deleting, and what other writers change meanwhile.
#include "platform/data/database_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::data {
namespace {

using testing::MailDb;

// Seek needs a current index, so the call before any setIndex must fail with NO_CURRENT_INDEX.
// Each case then sets its index and seeks; a match must be on the whole key, which is why "alic"
// finds nothing although "alice" is stored.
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
            // The row keeps the spelling it was stored with: seeking "bob" gives back "Bob".
            EXPECT_EQ(rs->field(0)->toText(), c.found);
        } else {
            // A failed Seek leaves no current record, unlike a failed Find, which keeps its
            // position.
            EXPECT_EQ(rs->field(0).error().code, jet::NO_CURRENT_RECORD);
        }
    }
    EXPECT_EQ(rs->setIndex("NoSuchIndex").error().code, jet::ITEM_NOT_FOUND);
}

// The first name, put between brackets as it stands, would read as two conditions joined by OR;
// the others are an unknown name and an empty one. All three must fail as unknown fields, in the
// first search and in the continuing one alike.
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
    // From the first row, an offset of 1 lands on the second, message 2.
    ASSERT_TRUE(other->move(1).ok());
    ASSERT_TRUE(other->edit().ok());
    ASSERT_TRUE(other->setField("Deleted", Variant(true)).ok());
    ASSERT_TRUE(other->update().ok());
    ASSERT_TRUE(view->moveFirst().ok());
    ASSERT_TRUE(view->move(1).ok());
    EXPECT_EQ(*view->field("Deleted"), Variant(true));
    // Taken on message 2 and used again after the walk has run past the end, so a bookmark must
    // outlive EOF.
    auto mark = view->bookmark();
    ASSERT_TRUE(mark.ok());

    ASSERT_TRUE(view->moveLast().ok());
    EXPECT_EQ(view->field("InMailID")->toLong(), 3);
    // Stepping off the last row succeeds and sets EOF; a further step from there is the error.
    EXPECT_EQ(view->moveNext().ok(), true);
    EXPECT_TRUE(view->eof());
    EXPECT_EQ(view->moveNext().error().code, jet::NO_CURRENT_RECORD);
    EXPECT_EQ(view->field(0).error().code, jet::NO_CURRENT_RECORD);
    ASSERT_TRUE(view->setBookmark(*mark).ok());
    EXPECT_EQ(view->field("InMailID")->toLong(), 2);

    // A row deleted elsewhere reads as deleted; a row added here joins the set.
    ASSERT_TRUE(db_.execute("DELETE FROM InMail WHERE InMailID = 3").ok());
    // The deleted row 3 keeps its place in the open set, so moveLast still lands on it, and the
    // loss shows up when a field is read.
    ASSERT_TRUE(view->moveLast().ok());
    EXPECT_EQ(view->field(0).error().code, jet::RECORD_DELETED);
    ASSERT_TRUE(view->addNew().ok());
    // The new row sets InMailID but not the User_Name the query selects on, yet it must join the
    // open set, at its end.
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
        // Stops the loop if deletes keep succeeding without ever emptying the set. Rows 1, 2 and 9
        // are the ones left to delete, hence the expected minimum of 3.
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
        // The address belongs to alice and carol with bob between them, so findFirst must stop at
        // alice and findNext must pass over bob. The field name is taken with or without brackets.
        ASSERT_TRUE(rs->findFirst("User_Email = ?", {Variant("ALICE@home.lan")}).ok());
        ASSERT_FALSE(rs->noMatch());
        EXPECT_EQ(rs->field(0)->toText(), "alice");
        ASSERT_TRUE(rs->findNext("[User_Email] = ?", {Variant("alice@HOME.lan")}).ok());
        ASSERT_FALSE(rs->noMatch());
        EXPECT_EQ(rs->field(0)->toText(), "carol");
        ASSERT_TRUE(rs->findNextEqual("User_Email", Variant("alice@home.lan")).ok());
        EXPECT_TRUE(rs->noMatch());
        EXPECT_EQ(rs->field(0)->toText(), "carol"); // stays where it was
        // Bob comes before carol, the current row, so this match proves that findFirstEqual
        // searches from the start and not from the current position.
        ASSERT_TRUE(rs->findFirstEqual("User_Name", Variant("BOB")).ok());
        EXPECT_EQ(rs->field("User_Email")->toText(), "bob@home.lan");
    }
    auto snap = db_.openRecordset("Users", RecordsetType::Snapshot);
    ASSERT_TRUE(snap.ok());
    EXPECT_EQ(snap->edit().error().code, jet::NOT_UPDATABLE);
    // The refused edit must leave no edit pending, so update fails for want of one.
    EXPECT_EQ(snap->update().error().code, jet::UPDATE_WITHOUT_EDIT);
}

// Renumbers 3, 7, 12 to 1, 2, 3 inside a transaction. In ascending order a new number never meets
// one still in use: when 12 becomes 3, the old 3 has already become 1.
TEST_F(MailDb, TableRecordsetFollowsTheTableAndRenumbersLikeTheCompaction) {
    for (long id : {3L, 7L, 12L}) {
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID) VALUES (?)", {Variant(id)}).ok());
    }
    auto rs = db_.openRecordset("InMail", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    long n = 0;
    // A failed move ends the loop just as EOF does; the later check that n is 3 tells the two
    // apart.
    for (Status s = rs->moveFirst(); s.ok() && !rs->eof(); s = rs->moveNext()) {
        // The bookmark is taken before the key changes and must still find the same row
        // afterwards, so that moveNext goes on from the row just renumbered.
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
    // With PrimaryKey as the index, the new id 0 sorts before 1, so moveFirst must reach it
    // although it was inserted last.
    ASSERT_TRUE(rs->moveFirst().ok());
    EXPECT_EQ(rs->field("InMailID")->toLong(), 0);
    EXPECT_EQ(*rs->recordCount(), 4);
    ASSERT_TRUE(rs->seek(">=", {Variant(2)}).ok());
    EXPECT_EQ(rs->field("InMailID")->toLong(), 2);
    // After a Seek, moveNext follows the index order, from 2 to 3.
    ASSERT_TRUE(rs->moveNext().ok());
    EXPECT_EQ(rs->field("InMailID")->toLong(), 3);
}

} // namespace
} // namespace platform::data
