/*
 * Runs the mail database functions against the database that the fixture opens, and checks the
 * results by reading the tables back. The tests lean on the starting state of that database: one
 * Options row, and INMAIL and OUTMAIL counters that have given out no id, so the first id expected
 * is 1. They share the fixture's connection through m_dbs. The concurrency test adds a second
 * connection to the same file, and the error database test closes and reopens everything in place.
 */
#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_test_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace platform::data;
namespace fs = std::filesystem;

// The fixture's database: password "secret", administrator "admin".
class MailDatabaseTest : public mail::testing::MailServerFixture {
protected:
    mail::MailDatabases& m_dbs = ctx.dbs;
};

TEST_F(MailDatabaseTest, ColumnsThatWritersReachByPositionAreInPlace) {
    // Only the leading columns are compared, so a column added at the end, as Msg_Uid is in
    // InMail, passes, while one inserted earlier shifts the positions and fails.
    struct Case {
        const char* table;
        std::vector<std::string> leading;
    } cases[] = {
        {"InMail", {"InMailID", "Data", "In_Date", "User_Name", "Size", "Deleted"}},
        {"OutMail", {"OutMailID", "To", "From", "Data", "Out_date", "Send_Retry"}},
        {"AutoResponder", {"AutoResp_Id", "Data", "AutoResp_Date", "User_Name"}},
        {"Users", {"User_Name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto fields = m_dbs.mailDb.tableFields(c.table);
        ASSERT_TRUE(fields) << fields.error().message;
        // Ends the test before the loop can index past a table with too few columns.
        ASSERT_GE(fields->size(), c.leading.size());
        for (std::size_t i = 0; i < c.leading.size(); ++i) {
            EXPECT_EQ((*fields)[i].name, c.leading[i]);
        }
    }
}

TEST_F(MailDatabaseTest, DeliveredDatabaseHoldsOneOptionsRowAndFourCounters) {
    auto options = m_dbs.mailDb.openRecordset("Options", RecordsetType::Snapshot);
    ASSERT_TRUE(options);
    EXPECT_EQ(*options->recordCount(), 1);
    EXPECT_EQ(options->field("System_Admin")->toText(), "admin");
    EXPECT_TRUE(options->field("NormalShutdown")->toBool());
    auto counters = m_dbs.mailDb.openRecordset("SELECT * FROM IdNos", RecordsetType::Snapshot);
    ASSERT_TRUE(counters);
    (void)counters->moveLast();
    EXPECT_EQ(*counters->recordCount(), 4);
}

TEST_F(MailDatabaseTest, WrongPasswordIsRefused) {
    // A separate object keeps the failed opening away from the fixture's open connection.
    mail::MailDatabases other;
    EXPECT_FALSE(mail::openMailDb(other, folder().string(), "wrong"));
}

TEST_F(MailDatabaseTest, GetNextIdCountsPerCounterIgnoringCase) {
    // The three spellings take ids 1, 2 and 3 from one counter, so the next call gives 4, while
    // OUTMAIL still starts at 1.
    for (const char* name : {"inmail", "InMail", "INMAIL"}) {
        std::string counter = name;
        auto id = mail::GetNextId(m_dbs.mailDb, counter);
        ASSERT_TRUE(id);
        EXPECT_EQ(counter, "INMAIL");
    }
    std::string counter = "inmail";
    EXPECT_EQ(*mail::GetNextId(m_dbs.mailDb, counter), 4);
    counter = "outmail";
    EXPECT_EQ(*mail::GetNextId(m_dbs.mailDb, counter), 1);
}

TEST_F(MailDatabaseTest, IdsTakenOnTwoConnectionsOutsideTransactionsNeverRepeat) {
    // The server's connection and a second one (as a writing thread keeps) take ids at once, each
    // id in statements of their own: no id may be handed out twice.
    std::string start = "INMAIL";
    const long first = *mail::GetNextId(m_dbs.mailDb, start);
    constexpr int EACH = 400;
    Workspace workspace;
    auto second = workspace.openDatabase(m_dbs.mailDbPath, OpenMode::Shared, Access::ReadWrite,
                                         mail::connectString("secret"));
    ASSERT_TRUE(second);
    std::atomic<bool> go{false};
    std::vector<long> theirs;
    std::thread other([&] {
        // The thread spins until both sides are ready, so that the two loops overlap instead of
        // running one after the other.
        while (!go) {
        }
        for (int i = 0; i < EACH; ++i) {
            std::string counter = "INMAIL";
            auto id = mail::GetNextId(*second, counter);
            ASSERT_TRUE(id) << id.error().message;
            theirs.push_back(*id);
        }
    });
    go = true;
    std::vector<long> ids;
    for (int i = 0; i < EACH; ++i) {
        std::string counter = "INMAIL";
        auto id = mail::GetNextId(m_dbs.mailDb, counter);
        // An ASSERT here would return while the thread is still joinable, and destroying a
        // joinable std::thread terminates the program; the break leads on to the join.
        if (!id) {
            ADD_FAILURE() << id.error().message;
            break;
        }
        ids.push_back(*id);
    }
    // The thread fills theirs without a lock, so it may be read only after the join.
    other.join();
    ids.insert(ids.end(), theirs.begin(), theirs.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::set<long>(ids.begin(), ids.end()).size(), ids.size()) << "an id was handed out twice";
    ASSERT_EQ(ids.size(), 2U * EACH);
    // With 800 distinct ids, these two bounds also rule out gaps: if first is 1, the ids are
    // exactly 2 to 801.
    EXPECT_EQ(ids.front(), first + 1);
    EXPECT_EQ(ids.back(), first + 2 * EACH);
}

TEST_F(MailDatabaseTest, GetNextIdGoesOnPastSixteenBits) {
    // 32767 is the largest signed 16-bit value, so the next id shows whether the counter wraps.
    ASSERT_TRUE(m_dbs.mailDb.execute("UPDATE IdNos SET LastId = 32767 WHERE IdName = 'INMAIL'"));
    std::string counter = "INMAIL";
    EXPECT_EQ(*mail::GetNextId(m_dbs.mailDb, counter), 32768);
    EXPECT_EQ(*mail::GetNextId(m_dbs.mailDb, counter), 32769);
}

TEST_F(MailDatabaseTest, GetNextIdWithoutACounterRowFailsAndAddsNone) {
    std::string counter = "nosuch";
    EXPECT_FALSE(mail::GetNextId(m_dbs.mailDb, counter));
    // GetNextId upper-cases the name, so a row added by mistake would be found under NOSUCH.
    auto rows = m_dbs.mailDb.openRecordset("SELECT * FROM IdNos WHERE IdName = ?", RecordsetType::Snapshot,
                                           {Variant("NOSUCH")});
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->eof());
}

TEST_F(MailDatabaseTest, ErrorDatabaseIsCreatedOnceWithItsTable) {
    ASSERT_TRUE(mail::openErrorDbAndTables(m_dbs));
    auto fields = m_dbs.errorDb.tableFields("Errors");
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 5u);
    EXPECT_EQ((*fields)[0].name, "ErrDate");
    EXPECT_TRUE((*fields)[2].allowZeroLength);
    // An unchanged write time after the reopening shows that the existing file was opened and not
    // created again.
    const auto written = fs::last_write_time(m_dbs.errorDbPath);
    mail::CloseDatabases(m_dbs);
    ASSERT_TRUE(mail::openMailDb(m_dbs, folder().string(), "secret"));
    ASSERT_TRUE(mail::openErrorDbAndTables(m_dbs));
    EXPECT_EQ(fs::last_write_time(m_dbs.errorDbPath), written);
}

TEST_F(MailDatabaseTest, StoredRowsGetIdsFromTheirCountersAndDistinctUniqueIds) {
    // User_Name and the unique id stay unset: the first must be stored as Null, the second made
    // anew for each call, even from the same row.
    mail::InMailRow row;
    row.data = "Subject: x\r\n\r\nbody\r\n";
    row.size = static_cast<long>(row.data.size());
    auto first = mail::addInMail(m_dbs.mailDb, row);
    auto second = mail::addInMail(m_dbs.mailDb, row);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 2);
    auto rs = m_dbs.mailDb.openRecordset("SELECT Msg_Uid, User_Name, Deleted FROM InMail", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    // Taken as text before moveNext, because field reads the current row.
    const auto uid1 = rs->field("Msg_Uid")->toText();
    EXPECT_TRUE(rs->field("User_Name")->isNull());
    EXPECT_FALSE(rs->field("Deleted")->toBool());
    (void)rs->moveNext();
    EXPECT_NE(uid1, rs->field("Msg_Uid")->toText());
    EXPECT_EQ(uid1.size(), 32u);

    auto out = mail::addOutMail(m_dbs.mailDb, {"bob@example.org", "alice@local", "text", oleNow()});
    ASSERT_TRUE(out) << out.error().message;
    auto retry = m_dbs.mailDb.openRecordset("OutMail", RecordsetType::Table);
    EXPECT_EQ(retry->field("Send_Retry")->toLong(), 0);
    EXPECT_EQ(retry->field(1)->toText(), "bob@example.org");
}

} // namespace
