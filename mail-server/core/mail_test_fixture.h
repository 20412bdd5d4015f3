/*
 * Gives each test a newly created database: SetUp wipes the folder, creates the database file,
 * opens it into the context and adds the admin user, and TearDown closes it again. The add helpers
 * write rows through that open connection, the code under test works on ctx, and the read helpers
 * return plain copies to compare. Messages are read through messageText, so a test sees the same
 * text whether it lies in the row or in a body file.
 */
#pragma once
// Test support: a real mail database in a private folder with a server context around it, and
// short ways to add users, aliases, autoresponders and fetched mail and to read the mailboxes
// and the outbox back.

#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/server_context.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace mail::testing {

// The data member holds the message text wherever it was kept, while size is the stored column and
// need not equal data.size(). The date stays a Variant because a message can be stored without
// one.
struct StoredRow {
    long id = 0;
    std::string owner;
    std::string data;
    long size = 0;
    platform::data::Variant inDate;
};

struct OutboxRow {
    std::string to;
    std::string from;
    std::string data;
};

class MailServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder takes the test's name and is emptied first, so rows and body files of an
        // earlier run cannot leak in. TearDown leaves it on disk.
        m_folder = platform::test::runtimeFolder() /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
        DeliveredOptions options;
        options.adminName = "admin";
        options.adminPasswordHash = "hash";
        // The database has to be created before it is opened, and both calls are given the same
        // password. A failed assertion leaves SetUp at once, and the test body is then not run.
        ASSERT_TRUE(createMailDatabase(m_creator, (m_folder / MAIL_DB_FILE).string(), "secret", options));
        ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
        ctx.settings.AdminName = "admin";
        ctx.installation.hostName = "home.test";
        ctx.installation.fallbackSenderAddress = "postmaster@home.test";
        ctx.eventSink = [this](const std::string& line) { events.push_back(line); };
        addUser("admin", "admin@home.test");
    }
    void TearDown() override { CloseDatabases(ctx.dbs); }

    platform::data::Database& db() { return ctx.dbs.mailDb; }
    const std::filesystem::path& folder() const { return m_folder; }

    // A failed statement records a fatal failure but returns only from this helper, so the calling
    // test carries on unless it checks for the failure itself.
    void run(std::string_view sql, const std::vector<platform::data::Variant>& params) {
        auto n = db().execute(sql, params);
        ASSERT_TRUE(n) << n.error().message;
    }

    void addUser(const std::string& name, const std::string& email, const std::string& forward = "",
                 const std::string& forwardUser = "", int autoRespId = 0) {
        run("INSERT INTO Users (User_Name, User_Email, User_Fwd_Address, User_Fwd_Address_Int, User_AutoResp_ID) "
            "VALUES (?, ?, ?, ?, ?)",
            {name, email, forward, forwardUser, platform::data::Variant::integer(autoRespId)});
    }
    void addAlias(const std::string& user, const std::string& address) {
        run("INSERT INTO AliasEMails (User_Name, Alias_Email) VALUES (?, ?)", {user, address});
    }
    void addAutoResponder(long id, const std::string& owner, const std::string& text) {
        run("INSERT INTO AutoResponder (AutoResp_Id, Data, AutoResp_Date, User_Name) VALUES (?, ?, ?, ?)",
            {id, text, platform::data::oleNow(), owner});
    }
    // A message as the provider session stores it: no owner, no date.
    long addFetched(const std::string& data, long size = -1) {
        InMailRow row;
        row.data = data;
        // A negative size means the real length: "abc" is stored with 3, while an explicit 500 is
        // stored as 500 whatever the text, so a test can claim a large message without building
        // one.
        row.size = size < 0 ? static_cast<long>(data.size()) : size;
        auto id = addInMail(db(), row);
        EXPECT_TRUE(id) << id.error().message;
        return id ? *id : 0;
    }

    // The condition is pasted into the statement, so values belong in params behind ? marks. Rows
    // come in InMailID order, which lets a test compare by position.
    std::vector<StoredRow> inMail(std::string_view where = "1 = 1", const std::vector<platform::data::Variant>& params = {}) {
        std::vector<StoredRow> rows;
        auto rs = db().openRecordset("SELECT InMailID, User_Name, Data, [Size], In_Date, Msg_Uid FROM InMail WHERE " +
                                         std::string(where) + " ORDER BY InMailID",
                                     platform::data::RecordsetType::Snapshot, params);
        EXPECT_TRUE(rs) << rs.error().message;
        // A failed open skips the loop and gives an empty list beside the recorded failure. The
        // field numbers follow the column order of the SELECT, so the two must change together.
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            // The message's text, from its row or from its file.
            auto text = messageText(db(), rs->field(2)->toText(), rs->field(5)->toText());
            EXPECT_TRUE(text) << text.error().message;
            rows.push_back({rs->field(0)->toLong(), rs->field(1)->toText(), text.valueOr(std::string()),
                            rs->field(3)->toLong(), *rs->field(4)});
        }
        return rows;
    }
    std::vector<StoredRow> mailbox(const std::string& user) { return inMail("User_Name = ?", {user}); }
    // Gives one entry per message, so an owner with two messages appears twice.
    std::vector<std::string> owners() {
        std::vector<std::string> names;
        for (const auto& row : inMail()) {
            names.push_back(row.owner);
        }
        return names;
    }
    std::vector<OutboxRow> outbox() {
        std::vector<OutboxRow> rows;
        auto rs = db().openRecordset("SELECT [To], [From], Data FROM OutMail ORDER BY OutMailID",
                                     platform::data::RecordsetType::Snapshot);
        EXPECT_TRUE(rs) << rs.error().message;
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            rows.push_back({rs->field(0)->toText(), rs->field(1)->toText(), rs->field(2)->toText()});
        }
        return rows;
    }

    ServerContext ctx;
    std::vector<std::string> events;

private:
    std::filesystem::path m_folder;
    platform::data::Workspace m_creator;
};

} // namespace mail::testing
