#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/server_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace platform::data;
namespace fs = std::filesystem;

class ServerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        mail::DeliveredOptions options;
        options.adminName = " admin ";
        options.dunUserName = "user";
        options.dunPassword = "pw";
        options.smtpServer = "smtp.example.org";
        ASSERT_TRUE(mail::createMailDatabase(m_workspace, (m_folder / mail::MAIL_DB_FILE).string(), "k", options));
        ASSERT_TRUE(mail::openMailDb(m_dbs, m_folder.string(), "k"));
    }
    void TearDown() override { mail::CloseDatabases(m_dbs); }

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
    for (const char* column : {"DUN_Name", "DUN_UserName", "DUN_Password", "SMTP_Server", "System_Admin"}) {
        SCOPED_TRACE(column);
        set(column, Variant("   "));
        EXPECT_FALSE(mail::loadServerSettings(m_dbs.mailDb)->settings.configured());
        set(column, Variant("x"));
    }
}

TEST_F(ServerSettingsTest, NumbersThatDoNotFitFailTheStartButADialIntervalOnlyWarns) {
    set("Dial_Interval", Variant(100000L));
    auto loaded = mail::loadServerSettings(m_dbs.mailDb);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->settings.DialInterval, mail::DIAL_INTERVAL_UNUSABLE) << "never 0, which dials daily";
    EXPECT_EQ(loaded->warnings.size(), 1u);

    ASSERT_TRUE(m_dbs.mailDb.execute("UPDATE Options SET Max_Size = 3000000000.0"));
    EXPECT_FALSE(mail::loadServerSettings(m_dbs.mailDb));
}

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
    EXPECT_EQ(slots.firstFree(), 0);
    slots.release(42);
    slots.release(7);
    EXPECT_EQ(slots.firstFree(), 7);
    EXPECT_TRUE(slots.inUse(8));
    EXPECT_FALSE(slots.inUse(42));
}

} // namespace
