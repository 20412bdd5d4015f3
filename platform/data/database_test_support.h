/*
 * Gives each database test a fresh mail database and removes it afterwards. A gtest fixture
 * creates the file in a new folder under /tmp, then adds tables from a list of field and index
 * definitions, which two small helpers fill with defaults. Tests use the fixture's own connection,
 * or open further ones on the same path with the same connect string. Teardown closes the
 * workspace before it deletes the folder.
 */
#pragma once
// For the database tests: a mail database shaped like the server's, in a private folder.

#include "platform/data/database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform::data::testing {

namespace fs = std::filesystem;

// Used at creation and again whenever a test opens the file itself; the two must agree.
const char* const CONNECT = ";pwd=mlokvu";

// Text fields hold up to 50 characters; User_Name passes false so that it refuses an empty string.
inline FieldDef text(const char* name, bool allowZeroLength = true) {
    FieldDef f{name, FieldKind::Text, 50, allowZeroLength, false, Variant()};
    return f;
}
// Size 0 means no length limit: coerce checks the length only of Text fields whose size is above
// 0.
inline FieldDef field(const char* name, FieldKind kind) { return FieldDef{name, kind, 0, true, false, Variant()}; }

// A mail database shaped like the server's, in a private folder.
class MailDb : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a
        // pointer to a literal.
        char folder[] = "/tmp/platform_data_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        m_path = m_dir + "/MailServ.Mdb";
        auto db = ws.createDatabase(m_path, std::string(";LANGID=0x0409;CP=1252;COUNTRY=0") + CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        db_ = std::move(*db);
        // Built ahead of the list because the helper leaves the default value empty.
        FieldDef sendRetry = field("Send_Retry", FieldKind::Long);
        sendRetry.defaultValue = Variant(0);
        // The user_email index has both flags off, so two users may share an address.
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

    // A failed ASSERT here returns from this helper only; the calling test carries on.
    void addUser(const char* name, const char* email) {
        ASSERT_TRUE(db_.execute("INSERT INTO Users (User_Name, User_Email, User_Password) VALUES (?, ?, 'pw')",
                                {Variant(name), Variant(email)})
                        .ok());
    }

    // Gives -1 on failure, which no real count equals. ASSERT cannot be used in a function that
    // returns a value, hence EXPECT.
    long count(const std::string& table) {
        auto rs = db_.openRecordset(table, RecordsetType::Table);
        EXPECT_TRUE(rs.ok());
        return rs.ok() ? rs->recordCount().valueOr(-1) : -1;
    }

    // Declared before db_, so that db_ is destroyed first.
    Workspace ws;
    Database db_;
    std::string m_dir, m_path;
};

} // namespace platform::data::testing
