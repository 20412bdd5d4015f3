// Table definitions and what they rule: keys, field kinds and positions, Null, empty texts and
// yes/no values, tables made by SQL, and cascaded deletes.
#include "platform/data/database_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::data {
namespace {

using testing::CONNECT;
using testing::MailDb;
using testing::text;

// Checks table rules by making a change through db_ or a recordset and comparing the error code in
// the returned result, or the value read back. Row edits follow one path: addNew or edit, then
// setField, then update; after a refused update, cancelUpdate drops the pending row. SQL sent
// through db_.execute meets the same key and empty-text rules as recordset edits. Transactions and
// compaction go through the workspace ws, so a rollback there undoes work done through db_.
TEST_F(MailDb, DuplicateKeyIsRefusedAndNothingIsStored) {
    addUser("alice", "alice@home.lan");
    auto rs = db_.openRecordset("Users", RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok());
    ASSERT_TRUE(rs->addNew().ok());
    // The key ignores case, so "ALICE" collides with the stored "alice". Setting the field still
    // succeeds; the clash is found by update.
    ASSERT_TRUE(rs->setField("User_Name", Variant("ALICE")).ok());
    ASSERT_TRUE(rs->setField("User_Email", Variant("other@home.lan")).ok());
    auto s = rs->update();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, jet::DUPLICATE_KEY);
    ASSERT_TRUE(rs->cancelUpdate().ok());

    auto sql = db_.execute("INSERT INTO Users (User_Name) VALUES (?)", {Variant("Alice")});
    ASSERT_FALSE(sql.ok());
    EXPECT_EQ(sql.error().code, jet::DUPLICATE_KEY);
    // One row is left after both attempts, so neither the recordset nor the SQL insert stored
    // anything.
    EXPECT_EQ(count("Users"), 1);
    EXPECT_EQ(db_.createIndex("Users", {"user_email", {"User_Email"}, false, false}).error().code, jet::INDEX_EXISTS);
    // "Other" is a new name, yet with both flags true it is refused with the same code, so
    // INDEX_EXISTS does not always mean a clash of names.
    EXPECT_EQ(db_.createIndex("Users", {"Other", {"User_Email"}, true, true}).error().code, jet::INDEX_EXISTS);
}

TEST_F(MailDb, TablesGoneOrUndoneAreNotFoundAgain) {
    // Table names are remembered once found: a table dropped or whose creation was rolled back
    // must not be found from that memory.
    ASSERT_TRUE(db_.execute("CREATE TABLE Notes (Note_Text TEXT(50))").ok());
    // Opened in lower case but dropped below as "Notes": forgetting a remembered table has to
    // ignore case too.
    ASSERT_TRUE(db_.openRecordset("notes", RecordsetType::Table).ok());
    ASSERT_TRUE(db_.execute("DROP TABLE Notes").ok());
    EXPECT_FALSE(db_.tableExists("Notes"));
    auto gone = db_.openRecordset("notes", RecordsetType::Table);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code, jet::TABLE_NOT_FOUND);

    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(db_.execute("CREATE TABLE Scratch (Scratch_Text TEXT(50))").ok());
    // This lookup inside the transaction gives the name a chance to be remembered; without it the
    // check after the rollback would prove less.
    ASSERT_TRUE(db_.tableExists("Scratch"));
    ASSERT_TRUE(ws.rollback().ok());
    EXPECT_FALSE(db_.tableExists("Scratch"));
}

TEST_F(MailDb, FieldsKeepTheirPositionsAndKinds) {
    // No row matches, so eof and bof are both true, but the recordset still knows its fields and
    // can take a new row.
    auto rs = db_.openRecordset("SELECT * FROM InMail WHERE InMailID < 0 ", RecordsetType::Dynaset);
    ASSERT_TRUE(rs.ok());
    EXPECT_TRUE(rs->eof());
    EXPECT_TRUE(rs->bof());
    // The order counts: the numbered setField calls below rely on these positions.
    const char* names[] = {"InMailID", "Data", "In_Date", "User_Name", "Size", "Deleted"};
    ASSERT_EQ(rs->fieldCount(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(*rs->fieldName(i), names[i]);
    }
    ASSERT_TRUE(rs->addNew().ok());
    ASSERT_TRUE(rs->setField(0, Variant(7)).ok());
    ASSERT_TRUE(rs->setField(1, Variant("Subject: hi\r\n\r\nbody")).ok());
    // The fraction is the time of day: .25 is six in the morning, and it must survive storage
    // along with the day.
    ASSERT_TRUE(rs->setField(2, Variant(OleDate{45000.25})).ok());
    ASSERT_TRUE(rs->setField(3, Variant("alice")).ok());
    ASSERT_TRUE(rs->setField(4, Variant("60000")).ok()); // text into a number converts
    // A refused value leaves the earlier one in place: Size still reads 60000 after the update.
    EXPECT_EQ(rs->setField(4, Variant("sixty")).error().code, jet::CONVERSION);
    EXPECT_EQ(rs->setField("NoSuchField", Variant(1)).error().code, jet::ITEM_NOT_FOUND);
    ASSERT_TRUE(rs->update().ok());
    ASSERT_TRUE(rs->moveFirst().ok()); // a row added through a dynaset is in it

    EXPECT_EQ(rs->field("inmailid")->type(), VariantType::Long);
    EXPECT_EQ(rs->field("DATA")->toText(), "Subject: hi\r\n\r\nbody");
    EXPECT_EQ(rs->field("In_Date")->type(), VariantType::Date);
    EXPECT_DOUBLE_EQ(rs->field("In_Date")->toDate().value, 45000.25);
    EXPECT_EQ(rs->field("Size")->toLong(), 60000);
    // Deleted was not set on this row, and it reads as No rather than Null.
    EXPECT_EQ(*rs->field("Deleted"), Variant(false));
    // Positions start at 0, so with six fields 6 is the first one past the end; it gives the same
    // code as an unknown name.
    EXPECT_EQ(rs->field(6).error().code, jet::ITEM_NOT_FOUND);
}

TEST_F(MailDb, NullDiffersFromEmptyAndYesNoIsNeverNull) {
    auto rs = db_.openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    struct Case {
        const char* name;
        Variant fwd;
    };
    // The names double as distinct keys, so each row can be sought again after the loop that
    // stores them.
    const Case cases[] = {{"null", Variant()}, {"empty", Variant("")}, {"text", Variant("x@y")}};
    for (const Case& c : cases) {
        ASSERT_TRUE(rs->addNew().ok());
        ASSERT_TRUE(rs->setField("User_Name", Variant(c.name)).ok());
        ASSERT_TRUE(rs->setField("User_Fwd_Address", c.fwd).ok());
        ASSERT_TRUE(rs->update().ok());
    }
    // Seek searches the current index, so one must be chosen before the loop.
    ASSERT_TRUE(rs->setIndex("PrimaryKey").ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rs->seek("=", {Variant(c.name)}).ok());
        ASSERT_FALSE(rs->noMatch());
        EXPECT_EQ(*rs->field("User_Fwd_Address"), c.fwd);
    }
    // A text field that does not allow "" refuses it and keeps the row as it was.
    ASSERT_TRUE(rs->edit().ok());
    // The row edited is "text", where the last seek stopped. Setting the empty text is accepted;
    // update is what applies the rule.
    ASSERT_TRUE(rs->setField("User_Name", Variant("")).ok());
    auto s = rs->update();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().code, jet::ZERO_LENGTH);
    ASSERT_TRUE(rs->cancelUpdate().ok());

    ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID) VALUES (1)").ok());
    auto in = db_.openRecordset("InMail", RecordsetType::Dynaset);
    ASSERT_TRUE(in.ok());
    // The recordset stands on its first row as soon as it is opened, so no move is needed.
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

TEST_F(MailDb, ErrorTableMadeBySqlAcceptsEmptyTextOnlyWhenAllowed) {
    ASSERT_TRUE(db_.execute("CREATE TABLE Errors (ErrDate DateTime, ErrNum Long, ErrDesc Text(50), ErrForm Text(50), "
                            "ErrEvent Text(50))")
                    .ok());
    // The name alone decides: other columns do not make a second Errors table acceptable.
    EXPECT_EQ(db_.execute("CREATE TABLE Errors (a Long)").error().code, 3010);
    // Run twice with the same text, so only the fields' settings can change the outcome. The three
    // empty texts are literals in the SQL, not bound values.
    auto insert = [&] {
        return db_.execute("INSERT INTO Errors (ErrDate, ErrNum, ErrDesc, ErrForm, ErrEvent) VALUES (?, ?, '', '', '')",
                           {Variant(oleNow()), Variant(5)});
    };
    EXPECT_EQ(insert().error().code, jet::ZERO_LENGTH);
    // The insert puts '' into all three fields, so one left unchanged would refuse it again.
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
    // 51 characters are one more than Text(50) holds. Unlike the empty text above, this is refused
    // by setField already, before update.
    EXPECT_EQ(rs->setField("ErrDesc", Variant(std::string(51, 'x'))).error().code, 3163);
}

// Deleting a parent row takes its child rows along in the deleting transaction, and the rule
// survives a compaction's copy.
TEST_F(MailDb, CascadedDeletesFollowTheTransactionAndSurviveCompaction) {
    ASSERT_TRUE(db_.createTable({"Notes", {text("Owner"), text("Note")}, {}}).ok());
    // The failed call must not use up the name: the next line creates the rule under the same one.
    EXPECT_EQ(db_.cascadeDeletes("users_notes", "Users", "User_Name", "Missing", "Owner").error().code,
              jet::TABLE_NOT_FOUND);
    ASSERT_TRUE(db_.cascadeDeletes("users_notes", "Users", "User_Name", "Notes", "Owner").ok());
    ASSERT_TRUE(db_.cascadeDeletes("users_notes", "Users", "User_Name", "Notes", "Owner").ok()); // exists: kept
    addUser("alice", "alice@home.lan");
    addUser("bob", "bob@home.lan");
    for (const char* owner : {"alice", "alice", "bob"}) {
        ASSERT_TRUE(db_.execute("INSERT INTO Notes (Owner, Note) VALUES (?, 'n')", {Variant(owner)}).ok());
    }
    // Takes the database as an argument because it is used on the original and on the compacted
    // copy. A failed query gives -1, which cannot pass for "no notes".
    const auto notesOf = [](Database& db, const char* owner) {
        auto rs = db.openRecordset("SELECT Count(*) FROM Notes WHERE Owner = ?", RecordsetType::Snapshot, {Variant(owner)});
        return rs.ok() ? rs->field(0)->toLong() : -1;
    };
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(db_.execute("DELETE FROM Users WHERE User_Name = 'alice'").ok());
    // The notes are gone before the transaction ends, and the rollback brings both back with their
    // owner.
    EXPECT_EQ(notesOf(db_, "alice"), 0);
    ASSERT_TRUE(ws.rollback().ok());
    EXPECT_EQ(notesOf(db_, "alice"), 2);

    // Compaction needs the file to itself, so the fixture's connection is closed first.
    db_.close();
    const std::string temp = m_dir + "/Temp.mdb";
    ASSERT_TRUE(ws.compactDatabase(m_path, temp, CONNECT).ok());
    auto db = ws.openDatabase(temp, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    ASSERT_TRUE(db->execute("DELETE FROM Users WHERE User_Name = 'alice'").ok());
    // The rule was declared only in the original file, so 0 here means the copy carries it. Bob's
    // one note shows that the delete took only the children of the deleted row.
    EXPECT_EQ(notesOf(*db, "alice"), 0);
    EXPECT_EQ(notesOf(*db, "bob"), 1);
}

} // namespace
} // namespace platform::data
