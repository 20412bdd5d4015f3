// Backup and restore with the real zip and unzip: a backup taken while mail is being submitted
// restores to a sound database holding every message acknowledged before it; damaged, foreign
// and wrongly keyed archives change nothing; the drive entries, folders and guards.

#include "mail-server/administration/admin_test_support.h"
#include "mail-server/administration/database_backup.h"
#include "mail-server/administration/frm_backup.h"
#include "mail-server/administration/frm_inbox.h"
#include "mail-server/administration/frm_restore.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/store_backends.h"

#include <sys/stat.h>

namespace mail::test {
namespace {

namespace ui = platform::ui;

auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Submits numbered messages to alice one at a time and prints each number once it is accepted.
constexpr const char* SUBMIT_PY = R"PY(
import smtplib, sys
s = smtplib.SMTP("127.0.0.1", int(sys.argv[1]), local_hostname="client.test", timeout=60)
for n in range(int(sys.argv[2])):
    s.sendmail("bob@home.test", ["alice@home.test"], ("Subject: msg %d\r\n\r\nbody %d\r\n" % (n, n)).encode())
    print(n, flush=True)
s.quit()
)PY";

class AdminBackupTest : public AdminFixture {
protected:
    // Chooses the entry of the window's list and presses Start.
    void start(DriveChoiceWindow& form, const char* entry) {
        form.Show();
        form.cboDrive.setText(entry);
        form.Command1[0].press();
    }
    int lines(const fs::path& file) {
        const std::string text = readFile(file);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    static void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    std::string usersNow() {
        std::string all;
        for (const auto& row : rows("SELECT User_Name, User_Email FROM Users ORDER BY User_Name")) {
            all += row[0] + " " + row[1] + "\n";
        }
        return all;
    }
};

TEST_F(AdminBackupTest, BackupDuringSubmissionRestoresASoundDatabaseWithEveryAcknowledgedMessage) {
    const fs::path target = m_folder / "my backups";
    fs::create_directories(target);
    SessionServer server(ctx);
    writeFile(m_folder / "submit.py", SUBMIT_PY);
    const fs::path acked = m_folder / "acked.out";
    auto client = std::async(std::launch::async, [&] {
        return std::system(("/usr/bin/python3 " + (m_folder / "submit.py").string() + " " +
                            std::to_string(server.smtpPort()) + " 60 >'" + acked.string() + "' 2>&1")
                               .c_str());
    });
    ASSERT_TRUE(spinUntil([&] { return lines(acked) >= 10; }));
    const int before = lines(acked);

    frmBackup& backup = windows->backup();
    answers.answerInput(target.string());
    start(backup, "OTHER");
    EXPECT_EQ(answers.inputBoxes().back().prompt, "Backup Directory [C:\\ABC\\]");
    EXPECT_EQ(lastBox(), "Database Backup Complete");
    EXPECT_FALSE(backup.Loaded());
    EXPECT_EQ(programEnds, 0) << "a live copy: the server goes on serving";

    ASSERT_TRUE(spinUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(client.get(), 0) << readFile(acked);
    EXPECT_TRUE(server.settle());
    EXPECT_EQ(rows("SELECT * FROM InMail WHERE User_Name = 'alice'").size(), 60u);

    const fs::path archive = target / BACKUP_ARCHIVE;
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string listing = m_folder / "listing";
    shell("unzip -Z1 '" + archive.string() + "' >'" + listing + "'");
    EXPECT_EQ(readFile(listing), "MailServ.Mdb\n");

    bool shutDown = false;
    windows->shutdownServer = [&] {
        shutDown = true;
        CloseDatabases(ctx.dbs);
    };
    windows->inbox().Show(); // its rows must not keep the file in use
    frmRestore& restore = windows->restore();
    answers.answerInput(target.string() + "/");
    start(restore, "OTHER");
    EXPECT_EQ(lastBox(), "Restore Complete");
    EXPECT_EQ(answers.boxes().back().caption, "Quitting Program");
    EXPECT_TRUE(shutDown);
    EXPECT_EQ(programEnds, 1);
    EXPECT_FALSE(windows->inbox().Loaded());

    const fs::path check = m_folder / "integrity.out";
    writeFile(m_folder / "integrity.sql", "PRAGMA key = 'secret';\nPRAGMA cipher_page_size = 4096;\n"
                                          "PRAGMA integrity_check;\n");
    shell("sqlcipher '" + (m_folder / MAIL_DB_FILE).string() + "' <'" + (m_folder / "integrity.sql").string() +
          "' >'" + check.string() + "'");
    EXPECT_NE(readFile(check).find("ok\n"), std::string::npos) << readFile(check);

    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    const auto restored = rows("SELECT Data FROM InMail WHERE User_Name = 'alice'");
    EXPECT_GE(restored.size(), static_cast<std::size_t>(before));
    EXPECT_LT(restored.size(), 60u) << "the copy is the database of the moment of the backup";
    for (int n = 0; n < before; ++n) {
        bool found = false;
        for (const auto& row : restored) {
            found = found || row[0].find("Subject: msg " + std::to_string(n) + "\r\n") != std::string::npos;
        }
        EXPECT_TRUE(found) << "message " << n << " was acknowledged before the backup";
    }
}

// Large messages live in files beside the database: the archive carries them, a restore puts
// them back, and an archive whose message files are missing or damaged changes nothing.
TEST_F(AdminBackupTest, ArchivesCarryTheFilesOfLargeMessages) {
    const fs::path target = m_folder / "backups";
    fs::create_directories(target);
    SmtpStoreBackend smtp(ctx);
    const auto large = receivedTransaction("Subject: large\r\n\r\n" + std::string(300000, 'L') + "\r\n");
    const auto small = receivedTransaction("Subject: small\r\n\r\nsmall\r\n");
    ASSERT_TRUE(smtp.storeMessage(large));
    ASSERT_TRUE(smtp.storeMessage(small));
    const auto texts = [this] {
        std::vector<std::string> all;
        for (const auto& row : rows("SELECT Data, Msg_Uid FROM InMail WHERE User_Name = 'alice' ORDER BY InMailID")) {
            auto text = messageText(ctx.dbs.mailDb, row[0], row[1]);
            all.push_back(text ? *text : "error: " + text.error().message);
        }
        return all;
    };
    const std::vector<std::string> backedUp = {large.storedMessage(), small.storedMessage()};
    ASSERT_EQ(texts(), backedUp);
    const auto bodyName = rows("SELECT File_Name FROM MessageBodies").at(0).at(0);
    ASSERT_TRUE(backupDatabase(ctx, target.string()));
    const fs::path archive = target / BACKUP_ARCHIVE;
    shell("unzip -Z1 '" + archive.string() + "' >'" + (m_folder / "listing").string() + "'");
    EXPECT_EQ(readFile(m_folder / "listing"), "MailServ.Mdb\n" + bodyName + "\n");

    // After the backup the large message is deleted (its file goes) and another arrives.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
    removeUnreferencedBodies(ctx.dbs.mailDb, {bodyName});
    ASSERT_FALSE(fs::exists(fs::path(bodiesFolder(m_folder.string())) / bodyName));
    ASSERT_TRUE(smtp.storeMessage(receivedTransaction("Subject: later\r\n\r\n" + std::string(300000, 'x') + "\r\n")));
    const auto live = texts();

    // Archives missing or damaging the message file are refused, and nothing changes.
    const fs::path broken = m_folder / "broken";
    const std::string brokenZip = (broken / BACKUP_ARCHIVE).string();
    const std::string unpacked = (m_folder / "unpacked").string();
    struct Case {
        const char* what;
        std::string make;
    } cases[] = {
        {"message file missing", "zip -q -d '" + brokenZip + "' " + bodyName},
        {"message file damaged", "mkdir -p '" + unpacked + "' && cd '" + unpacked + "' && unzip -q -o '" + brokenZip +
                                     "' " + bodyName + " && printf 'X' | dd of=" + bodyName +
                                     " bs=1 seek=5000 conv=notrunc status=none && zip -q '" + brokenZip + "' " + bodyName},
    };
    windows->shutdownServer = [this] { CloseDatabases(ctx.dbs); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(broken);
        fs::create_directories(broken);
        fs::copy_file(archive, brokenZip);
        shell(c.make);
        frmRestore& restore = windows->restore();
        answers.answerInput(broken.string());
        start(restore, "OTHER");
        ASSERT_FALSE(answers.boxes().empty());
        EXPECT_EQ(answers.boxes().back().caption, "Cannot Restore") << lastBox();
        EXPECT_EQ(programEnds, 0);
        EXPECT_EQ(texts(), live);
        restore.Unload();
    }

    frmRestore& restore = windows->restore();
    answers.answerInput(target.string());
    start(restore, "OTHER");
    EXPECT_EQ(lastBox(), "Restore Complete");
    EXPECT_EQ(programEnds, 1);
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    EXPECT_EQ(texts(), backedUp);
    // The next start removes the file of the message the restored database never had.
    ASSERT_TRUE(removeOrphanBodies(ctx.dbs.mailDb));
    EXPECT_EQ(std::distance(fs::directory_iterator(bodiesFolder(m_folder.string())), fs::directory_iterator()), 1);
    EXPECT_EQ(texts(), backedUp);
}

// An archive made before large messages had files of their own restores, and the database
// gains the table of message files when it is opened.
TEST_F(AdminBackupTest, ArchivesOfDatabasesWithoutMessageFilesRestore) {
    const fs::path source = m_folder / "old";
    fs::create_directories(source);
    {
        platform::data::Workspace other;
        DeliveredOptions options;
        const std::string path = (m_folder / "old.mdb").string();
        ASSERT_TRUE(createMailDatabase(other, path, "secret", options));
        auto db = other.openDatabase(path, platform::data::OpenMode::Shared, platform::data::Access::ReadWrite,
                                     connectString("secret"));
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute("DROP TRIGGER InMail_MessageBodies"));
        ASSERT_TRUE(db->execute("DROP TABLE MessageBodies"));
        ASSERT_FALSE(db->tableExists("MessageBodies"));
        ASSERT_TRUE(addInMail(*db, "Subject: old\r\n\r\nold\r\n", Variant(platform::data::oleNow()), Variant("alice")));
        ASSERT_TRUE(db->copyTo((source / MAIL_DB_FILE).string())); // as that version's backup made it
        db->close();
        other.close();
    }
    shell("cd '" + source.string() + "' && zip -q " + BACKUP_ARCHIVE + " " + MAIL_DB_FILE);
    windows->shutdownServer = [this] { CloseDatabases(ctx.dbs); };
    frmRestore& restore = windows->restore();
    answers.answerInput(source.string());
    start(restore, "OTHER");
    EXPECT_EQ(lastBox(), "Restore Complete");
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    EXPECT_TRUE(ctx.dbs.mailDb.tableExists("MessageBodies"));
    EXPECT_EQ(rows("SELECT Data FROM InMail").at(0).at(0), "Subject: old\r\n\r\nold\r\n");
    SmtpStoreBackend smtp(ctx);
    const auto large = receivedTransaction("Subject: large\r\n\r\n" + std::string(300000, 'L') + "\r\n");
    ASSERT_TRUE(smtp.storeMessage(large));
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail WHERE Data = ''"));
    EXPECT_TRUE(rows("SELECT Msg_Uid FROM MessageBodies").empty()) << "the key goes with its row";
}

TEST_F(AdminBackupTest, DamagedForeignAndWronglyKeyedArchivesChangeNothing) {
    const fs::path source = m_folder / "source";
    const fs::path work = m_folder / "work";
    fs::create_directories(work / "nested");
    const std::string zip = (source / BACKUP_ARCHIVE).string();
    platform::data::Workspace other;
    DeliveredOptions options;
    ASSERT_TRUE(createMailDatabase(other, (work / MAIL_DB_FILE).string(), "another key", options));
    other.close();
    writeFile(work / "nested" / MAIL_DB_FILE, "not a database");
    struct Case {
        const char* name;
        std::string make;
    } cases[] = {
        {"no archive", "true"},
        {"damaged", "printf 'PK\\003\\004 broken' >'" + zip + "'"},
        {"wrong key", "cd '" + work.string() + "' && zip -q '" + zip + "' MailServ.Mdb"},
        {"foreign file", "cd '" + (work / "nested").string() + "' && zip -q '" + zip + "' MailServ.Mdb"},
        {"entry in a folder", "cd '" + work.string() + "' && zip -q '" + zip + "' nested/MailServ.Mdb"},
    };
    windows->shutdownServer = [this] { CloseDatabases(ctx.dbs); };
    const std::string users = usersNow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        fs::create_directories(source);
        shell(c.make);
        frmRestore& restore = windows->restore();
        answers.answerInput(source.string());
        start(restore, "OTHER");
        ASSERT_FALSE(answers.boxes().empty());
        EXPECT_EQ(answers.boxes().back().caption, "Cannot Restore") << lastBox();
        EXPECT_EQ(programEnds, 0);
        EXPECT_TRUE(ctx.dbs.mailDb.isOpen());
        EXPECT_EQ(usersNow(), users);
        restore.Unload();
    }
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".admin-", 0), std::string::npos) << "work folders are removed";
    }
}

TEST_F(AdminBackupTest, DrivesFoldersAndGuardsAreChecked) {
    frmBackup& backup = windows->backup();
    backup.Show();
    EXPECT_EQ(backup.cboDrive.ListCount(), 3);
    EXPECT_EQ(backup.cboDrive.ListIndex(), -1);
    savePicture(backup, "backup");
    backup.Command1[0].press();
    EXPECT_EQ(lastBox(), "No Drive Selected");
    EXPECT_EQ(answers.boxes().back().caption, "Cannot Backup");

    answers.answerInput(std::nullopt);
    const std::size_t shown = answers.boxes().size();
    start(backup, "OTHER");
    EXPECT_EQ(answers.boxes().size(), shown) << "Cancel does nothing";

    start(backup, "A");
    EXPECT_NE(lastBox().find("DriveA"), std::string::npos) << lastBox();
    for (const char* folder : {"relative/folder", "/no/such/folder"}) {
        answers.answerInput(folder);
        start(backup, "OTHER");
        EXPECT_NE(lastBox().find("full path"), std::string::npos) << lastBox();
    }

    const fs::path driveB = m_folder / "drive b";
    fs::create_directories(driveB);
    writeFile(m_folder / INSTALLATION_FILE, "[Backup]\nDriveB=" + driveB.string() + "\n");
    start(windows->backup(), "B");
    EXPECT_EQ(lastBox(), "Database Backup Complete");
    EXPECT_TRUE(fs::exists(driveB / BACKUP_ARCHIVE));

    frmRestore& restore = windows->restore();
    restore.Show();
    savePicture(restore, "restore");
    for (auto hold : {std::function<void()>([this] { ctx.heldMailboxes.insert("alice"); }),
                      std::function<void()>([this] { ctx.providerSession = true; })}) {
        hold();
        start(restore, "B");
        EXPECT_EQ(answers.boxes().back().caption, "Cannot Restore");
        EXPECT_EQ(programEnds, 0);
        ctx.heldMailboxes.clear();
        ctx.providerSession = false;
    }
    EXPECT_TRUE(ctx.dbs.mailDb.isOpen());
}

} // namespace
} // namespace mail::test
