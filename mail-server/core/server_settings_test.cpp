/*
 * Checks the settings loader against a real database file, and the rounding and session slot rules
 * in memory. The fixture builds a fresh mail database for each test; a test then changes the
 * Options row, loads it again and compares the result. The slot tests need no database: they drive
 * a SessionSlots object through the same take, admit and release order that an accepted connection
 * follows, with times passed in where the age of a failure matters.
 */
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/server_settings.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace platform::data;
namespace fs = std::filesystem;

// Gives each test its own database, opened in m_dbs. The settings are a copy of the row, so a test
// must load them again after each change.
class ServerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the running test's name, so tests do not meet in one database;
        // emptying it first removes what an earlier run left.
        m_folder = platform::test::runtimeFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        mail::DeliveredOptions options;
        // The spaces are deliberate: the trimming test expects "admin" back.
        options.adminName = " admin ";
        options.dunUserName = "user";
        options.dunPassword = "pw";
        options.smtpServer = "smtp.example.org";
        ASSERT_TRUE(mail::createMailDatabase(m_workspace, (m_folder / mail::MAIL_DB_FILE).string(), "k", options));
        ASSERT_TRUE(mail::openMailDb(m_dbs, m_folder.string(), "k"));
    }
    void TearDown() override { mail::CloseDatabases(m_dbs); }

    // Edits the row the freshly opened recordset stands on, which is the only Options row. A
    // failed assertion here leaves just this helper, not the calling test.
    void set(const char* column, const Variant& value) {
        auto rs = m_dbs.mailDb.openRecordset("Options", RecordsetType::Table);
        ASSERT_TRUE(rs);
        ASSERT_TRUE(rs->edit());
        ASSERT_TRUE(rs->setField(column, value));
        ASSERT_TRUE(rs->update());
    }

    fs::path m_folder;
    Workspace m_workspace;
    mail::MailDatabases m_dbs;
};

// Send_Receive accepts 1 to 3 and Max_Size anything from 1; other values, NULL included, become 1
// and 800000. A NULL Batch_Size stays 0 and a NULL schedule type becomes "0".
TEST_F(ServerSettingsTest, NullsAndOutOfRangeValuesLoadAsTheirDefaults) {
    struct Case {
        const char* column;
        Variant stored;
        int sendReceive;
        long maxSize;
        int batchSize;
        const char* schedule;
    } cases[] = {
        {"Send_Receive", Variant::integer(0), 1, 800000, 0, "M"},
        {"Send_Receive", Variant::integer(4), 1, 800000, 0, "M"},
        {"Send_Receive", Variant(), 1, 800000, 0, "M"},
        {"Send_Receive", Variant::integer(3), 3, 800000, 0, "M"},
        {"Max_Size", Variant(0L), 1, 800000, 0, "M"},
        {"Max_Size", Variant(-5L), 1, 800000, 0, "M"},
        {"Max_Size", Variant(), 1, 800000, 0, "M"},
        {"Max_Size", Variant(1000L), 1, 1000, 0, "M"},
        {"Batch_Size", Variant(), 1, 800000, 0, "M"},
        {"Batch_Size", Variant::integer(7), 1, 800000, 7, "M"},
        {"DUN_Schedule_Type", Variant(), 1, 800000, 0, "0"},
    };
    // All cases share one database, so every tested column goes back to its baseline before the
    // case's own value is stored; otherwise a case would inherit the value of the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.stored.toText());
        set("Send_Receive", Variant::integer(1));
        set("Max_Size", Variant(800000L));
        set("Batch_Size", Variant::integer(0));
        set("DUN_Schedule_Type", Variant("M"));
        set(c.column, c.stored);
        auto loaded = mail::loadServerSettings(m_dbs.mailDb);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(loaded->settings.SendReceive, c.sendReceive);
        EXPECT_EQ(loaded->settings.MaxSize, c.maxSize);
        EXPECT_EQ(loaded->settings.BatchSize, c.batchSize);
        EXPECT_EQ(loaded->settings.DunScheduleType, c.schedule);
    }
}

TEST_F(ServerSettingsTest, TextsAreTrimmedAndConfiguredNeedsEveryLinkSetting) {
    auto loaded = mail::loadServerSettings(m_dbs.mailDb);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings.AdminName, "admin");
    EXPECT_TRUE(loaded->settings.configured());
    // One setting at a time is blanked with spaces, which trimming turns into an empty text, and
    // then filled again so that the next round tests its own column alone.
    for (const char* column : {"DUN_Name", "DUN_UserName", "DUN_Password", "SMTP_Server", "System_Admin"}) {
        SCOPED_TRACE(column);
        set(column, Variant("   "));
        EXPECT_FALSE(mail::loadServerSettings(m_dbs.mailDb)->settings.configured());
        set(column, Variant("x"));
    }
}

TEST_F(ServerSettingsTest, NumbersThatDoNotFitFailTheStartButADialIntervalOnlyWarns) {
    set("Dial_Interval", Variant(100000L));
    // 100000 exceeds the 16-bit limit of 32767, yet the load succeeds with a warning.
    auto loaded = mail::loadServerSettings(m_dbs.mailDb);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings.DialInterval, mail::DIAL_INTERVAL_UNUSABLE) << "never 0, which dials daily";
    EXPECT_EQ(loaded->warnings.size(), 1u);

    // 3000000000 is above 2147483647. Max_Size has a default for values below 1 but none for
    // overflow, so the whole load fails.
    ASSERT_TRUE(m_dbs.mailDb.execute("UPDATE Options SET Max_Size = 3000000000.0"));
    EXPECT_FALSE(mail::loadServerSettings(m_dbs.mailDb));
}

// An empty table is an error, not a set of defaults.
TEST_F(ServerSettingsTest, NoOptionsRowFails) {
    ASSERT_TRUE(m_dbs.mailDb.execute("DELETE FROM Options"));
    EXPECT_FALSE(mail::loadServerSettings(m_dbs.mailDb));
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(mail::roundHalfEven(2.5), 2);
    EXPECT_EQ(mail::roundHalfEven(3.5), 4);
    EXPECT_EQ(mail::roundHalfEven(-2.5), -2);
    EXPECT_EQ(mail::roundHalfEven(2.4), 2);
}

TEST(SessionSlots, LowestFreeSlotIsTakenFirst) {
    mail::SessionSlots slots;
    for (int n = 1; n <= mail::MAX_SESSIONS; ++n) {
        EXPECT_EQ(slots.firstFree(), n);
        slots.take(n);
    }
    // 0 can mean "none free" because slot numbers begin at 1.
    EXPECT_EQ(slots.firstFree(), 0);
    slots.release(42);
    slots.release(7);
    // Slot 42 was freed before slot 7, yet 7 comes first: the number decides, not how long a slot
    // has been free.
    EXPECT_EQ(slots.firstFree(), 7);
    EXPECT_TRUE(slots.inUse(8));
    EXPECT_FALSE(slots.inUse(42));
}

// Takes the lowest free slot for a new session of peer and admits it there, as an accepted
// connection is; false, and the slot freed again, when it is refused.
bool admitNext(mail::SessionSlots& slots, const std::string& peer,
               mail::SessionSlots::TimePoint now = std::chrono::steady_clock::now()) {
    const int n = slots.firstFree();
    if (n == 0) {
        return false;
    }
    // The slot must be taken before admit, which refuses a free one.
    slots.take(n);
    if (!slots.admit(n, peer, now)) {
        // Without this a refused session would keep its slot, and repeated refusals would fill the
        // table.
        slots.release(n);
        return false;
    }
    return true;
}

// With 100 slots, the busy rule starts at 50 sessions and the last 20 slots are the reserved ones.
// So 80 others leave only reserved slots, while 79 others leave one ordinary slot, which even an
// address with a recent failure gets.
TEST(SessionSlots, AFewAddressesCannotTakeEverySlot) {
    using namespace std::chrono_literals;
    // One fixed instant serves every call, so the failure ages are exact: 1 minute is remembered,
    // 16 minutes is past the 15-minute memory.
    const auto now = std::chrono::steady_clock::now();
    // Each case: sessions other addresses hold, sessions the address holds, its last failure
    // (0: none), whether one more is admitted.
    struct Case {
        int others;
        int own;
        std::chrono::minutes failedAgo;
        bool admitted;
    };
    const Case cases[] = {
        {0, 0, 0min, true},
        {0, mail::MAX_CONNECTIONS_PER_PEER - 1, 0min, true},
        {0, mail::MAX_CONNECTIONS_PER_PEER, 0min, false},
        // Nearly full: fewer per address.
        {mail::BUSY_SESSIONS, mail::MAX_CONNECTIONS_PER_PEER_WHEN_BUSY - 1, 0min, true},
        {mail::BUSY_SESSIONS, mail::MAX_CONNECTIONS_PER_PEER_WHEN_BUSY, 0min, false},
        // The kept slots: only for an address that holds none and has not failed lately.
        {mail::MAX_SESSIONS - mail::RESERVED_SESSIONS, 0, 0min, true},
        {mail::MAX_SESSIONS - mail::RESERVED_SESSIONS, 1, 0min, false},
        {mail::MAX_SESSIONS - mail::RESERVED_SESSIONS, 0, 1min, false},
        {mail::MAX_SESSIONS - mail::RESERVED_SESSIONS, 0, mail::PEER_FAILURE_MEMORY + 1min, true},
        {mail::MAX_SESSIONS - mail::RESERVED_SESSIONS - 1, 0, 1min, true},
        {mail::MAX_SESSIONS - 1, 0, 0min, true},
        {mail::MAX_SESSIONS, 0, 0min, false},
    };
    for (const Case& c : cases) {
        // A new table for each case, so neither sessions nor failures carry over.
        mail::SessionSlots slots;
        // The address's own sessions first (while the server is still empty), then the others',
        // each from an address of its own; loopback addresses count like any other.
        for (int i = 0; i < c.own; ++i) {
            ASSERT_TRUE(admitNext(slots, "127.0.0.5", now));
        }
        for (int i = 0; i < c.others; ++i) {
            // The third number starts at 1, so none of these addresses equals 127.0.0.5. Each
            // holds a single session and has no failure, which lets them fill the reserved slots
            // too.
            ASSERT_TRUE(admitNext(slots, "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250), now));
        }
        if (c.failedAgo.count() > 0) {
            // Noted after the setup sessions, so the failure bears only on the admission under
            // test.
            slots.noteFailure("127.0.0.5", now - c.failedAgo);
        }
        EXPECT_EQ(admitNext(slots, "127.0.0.5", now), c.admitted)
            << c.others << " others, " << c.own << " own, failed " << c.failedAgo.count() << " min ago";
    }
}

// Follows the counts through closing and release. The first address fills slots 1 to 10 and the
// second gets slot 11, so 11 sessions are held.
TEST(SessionSlots, ReleasedSessionsMakeRoomAgain) {
    mail::SessionSlots slots;
    for (int i = 0; i < mail::MAX_CONNECTIONS_PER_PEER; ++i) {
        ASSERT_TRUE(admitNext(slots, "192.0.2.1"));
    }
    EXPECT_FALSE(admitNext(slots, "192.0.2.1"));
    EXPECT_TRUE(admitNext(slots, "192.0.2.2")) << "another address is not affected";
    // Slot 1 holds a session of 192.0.2.1: its connection closes, its slot is released later.
    slots.dismiss(1);
    // Dismissing slot 1 left the address 9 counted sessions, so a tenth fits. Slot 1 is still
    // taken, which puts the new session in slot 12 and the total back at 11.
    EXPECT_TRUE(admitNext(slots, "192.0.2.1"));
    EXPECT_EQ(slots.held(), mail::MAX_CONNECTIONS_PER_PEER + 1);
    slots.release(mail::MAX_SESSIONS); // never taken: changes nothing
    EXPECT_EQ(slots.held(), mail::MAX_CONNECTIONS_PER_PEER + 1);
    // A slot released without its connection's close gives its address's count back too: the
    // counts live in the slot table and cannot outlast their slot.
    slots.release(2);
    EXPECT_EQ(slots.held(), mail::MAX_CONNECTIONS_PER_PEER);
    // Slot 2 is free again and is the lowest, so this session goes there.
    EXPECT_TRUE(admitNext(slots, "192.0.2.1"));
    EXPECT_FALSE(slots.admit(3, "192.0.2.3")) << "a slot's session is admitted once";
    EXPECT_FALSE(slots.admit(mail::MAX_SESSIONS, "192.0.2.3")) << "a free slot admits nobody";
}

} // namespace
