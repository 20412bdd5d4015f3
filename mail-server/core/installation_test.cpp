#include "mail-server/core/delivery.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_settings.h"
#include "platform/core/test_folder.h"
#include "platform/data/database.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/password_hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace platform::data;
namespace fs = std::filesystem;

class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder bears the name of the running test, so tests do not share files. It is
        // emptied first, because an earlier run may have left a database there, and delivery
        // refuses to replace one.
        m_folder = platform::test::runtimeFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Protected values use a key of this test's own.
        ::setenv("SECRETS_DIR", (m_folder / "secrets").c_str(), 1);
    }

    // Each call replaces the whole file. The temporary stream closes at the end of the statement,
    // so the text is written out before the next line of the test reads it.
    void writeIni(const std::string& text) { std::ofstream(m_folder / mail::INSTALLATION_FILE) << text; }

    std::string folder() const { return m_folder.string(); }
    // Use this only where the settings are expected to load, since the result is not tested before
    // it is used.
    std::string installedPassword() const { return mail::loadInstallationSettings(folder())->databasePassword; }

    fs::path m_folder;
};

// No ini file is written here: its absence must count as success with defaults, not as a read
// error.
TEST_F(InstallationTest, MissingFileGivesTheDefaults) {
    auto s = mail::loadInstallationSettings(folder());
    ASSERT_TRUE(s) << s.error().message;
    const mail::InstallationSettings defaults;
    EXPECT_EQ(s->databasePassword, mail::DEFAULT_DATABASE_PASSWORD);
    EXPECT_EQ(s->supportUrl, defaults.supportUrl);
    EXPECT_EQ(s->maxMessageSize, defaults.maxMessageSize);
    EXPECT_TRUE(s->trustedNetworks.empty());
}

TEST_F(InstallationTest, ReadsEveryKeyAndBothPasswordForms) {
    // The stray blanks and the doubled comma in TrustedNetworks go through commaList, which trims
    // the items and drops the empty one, so three networks are expected below.
    writeIni("[Database]\nPassword=plainpw\n[Server]\nHostName=mail.example.org\n"
             "AutoResponderSetAddress=set@example.org\nAutoResponderRemoveAddress=remove@example.org\n"
             "FallbackSenderAddress=postmaster@example.org\nSupportUrl=https://help.example.org/\n"
             "TrustedNetworks= 192.168.1.0/24 ,10.0.0.0/8,, 2001:db8::/32\nMaxMessageSize=1048576\n"
             "MaxConnectionsPerAddress=25\n");
    auto s = mail::loadInstallationSettings(folder());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->databasePassword, "plainpw");
    EXPECT_EQ(s->hostName, "mail.example.org");
    EXPECT_EQ(s->autoResponderSetAddress, "set@example.org");
    EXPECT_EQ(s->autoResponderRemoveAddress, "remove@example.org");
    EXPECT_EQ(s->fallbackSenderAddress, "postmaster@example.org");
    EXPECT_EQ(s->supportUrl, "https://help.example.org/");
    EXPECT_EQ(s->trustedNetworks, (std::vector<std::string>{"192.168.1.0/24", "10.0.0.0/8", "2001:db8::/32"}));
    EXPECT_EQ(s->maxMessageSize, 1048576);
    EXPECT_EQ(s->maxConnectionsPerAddress, 25);

    // Storing over the plain password must replace it. The file is then read as raw text, because
    // loading alone could not show in which form the password lies there.
    ASSERT_TRUE(mail::storeDatabasePassword(folder(), "s3cret"));
    std::ifstream in(m_folder / mail::INSTALLATION_FILE);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << "the password must not be stored in the clear";
    auto again = mail::loadInstallationSettings(folder());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->databasePassword, "s3cret");
    EXPECT_EQ(again->hostName, "mail.example.org") << "other keys are kept";
}

// Each text spoils one value, and the error must name the key or the offending item. The cases
// cover words, zero, a negative number, a list with one bad item after a good one, a prefix too
// long for an IPv4 address (99, where 32 is the most) and a protected password that cannot be
// opened.
TEST_F(InstallationTest, UnusableValuesAreClearErrors) {
    struct Case {
        const char* ini;
        const char* named;
    } cases[] = {
        {"[Server]\nMaxMessageSize=big\n", "MaxMessageSize"},
        {"[Server]\nMaxMessageSize=0\n", "MaxMessageSize"},
        {"[Server]\nMaxMessageSize=-5\n", "MaxMessageSize"},
        {"[Server]\nMaxConnectionsPerAddress=0\n", "MaxConnectionsPerAddress"},
        {"[Server]\nMaxConnectionsPerAddress=many\n", "MaxConnectionsPerAddress"},
        {"[Server]\nTrustedNetworks=10.0.0.0/8, not-a-network\n", "not-a-network"},
        {"[Server]\nTrustedNetworks=10.0.0.0/99\n", "10.0.0.0/99"},
        {"[Database]\nPassword=sbx1:AAAAtampered\n", "Password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        writeIni(c.ini);
        auto s = mail::loadInstallationSettings(folder());
        // The assertion ends the test here if a bad value was accepted, because the next line
        // needs an error to look at.
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().message.find(c.named), std::string::npos) << s.error().message;
    }
}

TEST_F(InstallationTest, UserListLinesAreCheckedAndNamed) {
    // The comment line and the empty line yield no user, so two remain. The CR before the LF must
    // not end up in the password, the blank inside "pw one" must stay, and the blanks around bob
    // must go.
    auto good = mail::parseUserList("# name\temail\tpassword\n\nalice\talice@example.org\tpw one\r\n"
                                    " bob \tbob@example.org\tx\n");
    ASSERT_TRUE(good) << good.error().message;
    ASSERT_EQ(good->size(), 2u);
    EXPECT_EQ((*good)[0].password, "pw one");
    EXPECT_EQ((*good)[1].name, "bob");

    // In order: a missing password field, a blank in the name, an address without an @, an empty
    // password and a fourth field. The second case has a good first line, which shows that lines
    // are counted from one and that the faulty one is named.
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"alice\talice@example.org\n", "Line 1"},
        {"ok\tok@example.org\tpw\nbad user\tb@example.org\tpw\n", "Line 2"},
        {"carol\tnot-an-address\tpw\n", "Line 1"},
        {"dave\tdave@example.org\t\n", "Line 1"},
        {"erin\terin@example.org\tpw\textra\n", "Line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = mail::parseUserList(c.text);
        ASSERT_FALSE(parsed);
        // rfind with position 0 looks only at the start, so this demands that the message begins
        // with the line number.
        EXPECT_EQ(parsed.error().message.rfind(c.line, 0), 0u) << parsed.error().message;
    }
}

TEST_F(InstallationTest, DeliveredDatabaseIsConfiguredWithHashedPasswords) {
    mail::DeliveryRequest request;
    request.folder = folder();
    // Each password in this test is the user's name followed by "pw"; the loop over the Users
    // table relies on that.
    request.admin = mail::UserEntry{"admin", "admin@localhost", "adminpw"};
    request.users = {{"alice", "alice@example.org", "alicepw"}};
    ASSERT_TRUE(mail::deliverDatabase(request));

    Workspace ws;
    // The request names no database password, so the key that delivery chose has to come from the
    // settings file.
    auto db = ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                              mail::connectString(installedPassword()));
    ASSERT_TRUE(db) << db.error().message;
    auto loaded = mail::loadServerSettings(*db);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->settings.configured());
    EXPECT_EQ(loaded->settings.AdminName, "admin");
    // These two values are not part of the request; they come from the delivered options.
    EXPECT_EQ(loaded->settings.DunName, "proxy");
    EXPECT_EQ(loaded->settings.DunScheduleType, "M");
    EXPECT_TRUE(platform::secrets::verifyPassword(loaded->settings.AdminPassword, "adminpw"));

    auto users = db->openRecordset("SELECT User_Name, User_Password, User_Email FROM Users ORDER BY User_Name",
                                   RecordsetType::Snapshot);
    ASSERT_TRUE(users);
    std::vector<std::string> names;
    for (; !users->eof(); (void)users->moveNext()) {
        names.push_back(users->field(0)->toText());
        const std::string hash = users->field(1)->toText();
        EXPECT_TRUE(platform::secrets::isPasswordHash(hash));
        EXPECT_TRUE(platform::secrets::verifyPassword(hash, names.back() + "pw"));
    }
    // The administrator is entered in Users as well, next to the one user of the request.
    EXPECT_EQ(names, (std::vector<std::string>{"admin", "alice"}));
    // Written in lower case because GetNextId must raise it to find INMAIL. That counter starts at
    // 0, so the first id is 1.
    std::string counter = "inmail";
    auto id = mail::GetNextId(*db, counter);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    db->close();

    // The same request again: the database file is there now, so delivery has to fail with its own
    // error code.
    auto again = mail::deliverDatabase(request);
    ASSERT_FALSE(again) << "an existing database is never replaced";
    EXPECT_EQ(again.error().code, jet::DATABASE_EXISTS);
}

TEST_F(InstallationTest, DatabasePasswordGoesProtectedIntoTheSettingsFile) {
    mail::DeliveryRequest request;
    request.folder = folder();
    request.databasePassword = "other-key";
    ASSERT_TRUE(mail::deliverDatabase(request));
    auto settings = mail::loadInstallationSettings(folder());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->databasePassword, "other-key");
    Workspace ws;
    // The default key has to be refused; otherwise the successful opening below would not prove
    // that the chosen key was used.
    EXPECT_FALSE(ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                                 mail::connectString(mail::DEFAULT_DATABASE_PASSWORD)));
    auto db = ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                              mail::connectString("other-key"));
    ASSERT_TRUE(db);
    auto loaded = mail::loadServerSettings(*db);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->settings.configured()) << "no administrator yet";
}

// Goes through three states of one folder: a first delivery, a second after everything was
// removed, and a database made with the default key and no settings file.
TEST_F(InstallationTest, EachNewDatabaseGetsItsOwnRandomKey) {
    mail::DeliveryRequest request;
    request.folder = folder();
    ASSERT_TRUE(mail::deliverDatabase(request));
    const std::string first = installedPassword();
    std::ifstream ini(m_folder / mail::INSTALLATION_FILE);
    const std::string iniText((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(iniText.find("Password=sbx1:"), std::string::npos) << "stored protected";
    // The prefix above shows the form; this shows that the key itself does not stand in the file
    // as readable text.
    EXPECT_EQ(iniText.find(first), std::string::npos);
    Workspace ws;
    EXPECT_FALSE(ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                                 mail::connectString(mail::DEFAULT_DATABASE_PASSWORD)));
    EXPECT_TRUE(ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                                mail::connectString(first)));

    // This takes the database, the settings file and the secrets folder away together, so the
    // second delivery starts from nothing and must draw a new key.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    ASSERT_TRUE(mail::deliverDatabase(request));
    EXPECT_NE(installedPassword(), first);
    EXPECT_NE(installedPassword(), mail::DEFAULT_DATABASE_PASSWORD);

    // A database of an older installation, made with the known key and no stored password,
    // still opens: the known key is the fallback.
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    mail::DeliveredOptions options;
    // Called directly instead of through deliverDatabase, so no settings file is written and
    // loading has to fall back on the default key.
    ASSERT_TRUE(mail::createMailDatabase(ws, (m_folder / mail::MAIL_DB_FILE).string(),
                                         mail::DEFAULT_DATABASE_PASSWORD, options));
    EXPECT_EQ(installedPassword(), mail::DEFAULT_DATABASE_PASSWORD);
    // addUsers is given only the folder, so it must find the fallback key by itself to open the
    // database.
    EXPECT_TRUE(mail::addUsers(folder(), {{"bob", "bob@example.org", "pw"}}));
}

TEST_F(InstallationTest, AddingUsersIsAllOrNone) {
    mail::DeliveryRequest request;
    request.folder = folder();
    request.users = {{"alice", "alice@example.org", "pw"}};
    ASSERT_TRUE(mail::deliverDatabase(request));

    // In the first three batches bob is acceptable and the other entry is not: it repeats alice's
    // name in other case, her address in other case, or bob's name within the batch. The last
    // batch is good, and must stay last because bob remains in the table.
    struct Case {
        std::vector<mail::UserEntry> users;
        bool added;
    } cases[] = {
        {{{"bob", "bob@example.org", "pw"}, {"ALICE", "alice2@example.org", "pw"}}, false},
        {{{"bob", "bob@example.org", "pw"}, {"carol", "Alice@Example.org", "pw"}}, false},
        {{{"bob", "bob@example.org", "pw"}, {"bob", "bob2@example.org", "pw"}}, false},
        {{{"bob", "bob@example.org", "pw"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.users.back().name + " " + c.users.back().email);
        EXPECT_EQ(static_cast<bool>(mail::addUsers(folder(), c.users)), c.added);
        Workspace ws;
        auto db = ws.openDatabase((m_folder / mail::MAIL_DB_FILE).string(), OpenMode::Shared, Access::ReadWrite,
                                  mail::connectString(installedPassword()));
        ASSERT_TRUE(db);
        auto count = db->openRecordset("SELECT COUNT(*) FROM Users", RecordsetType::Snapshot);
        ASSERT_TRUE(count);
        // Alice alone makes 1. A refused batch must leave it at 1, which shows that the acceptable
        // bob was not kept either; the good batch makes it 2.
        EXPECT_EQ(count->field(0)->toLong(), c.added ? 2 : 1);
    }
}

} // namespace
