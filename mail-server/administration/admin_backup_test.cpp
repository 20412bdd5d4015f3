// Backup and restore with the real zip and unzip: a backup taken while mail is being submitted
// restores to a sound database holding every message acknowledged before it; the server answers
// while a backup runs; an archive restores on another installation with its recovery key; damaged,
// foreign and wrongly keyed archives change nothing; the drive entries, folders and guards.

#include "mail-server/administration/admin_test_support.h"
#include "mail-server/administration/database_backup.h"
#include "mail-server/administration/frm_backup.h"
#include "mail-server/administration/frm_inbox.h"
#include "mail-server/administration/frm_restore.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/delivery.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/store_backends.h"
#include "mail-server/link/link_settings.h"
#include "platform/secrets/data_protection.h"
#include "platform/shell/shell_test_support.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace mail::test {
namespace {

namespace ui = platform::ui;
using platform::shell::testing::ScopedEnv;

// GoogleTest takes ownership of the environment and sets it up before the first test runs. The
// variable is there so that the registration happens during static initialisation.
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

// Drives the backup and restore windows with scripted answers. A test queues its input answers
// first and then calls start, which does not return until the window's work is over or the wait
// has failed.
class AdminBackupTest : public AdminFixture {
protected:
    // Chooses the entry of the window's list, presses Start and lets the window's work finish.
    void start(DriveChoiceWindow& form, const char* entry) {
        form.Show();
        form.cboDrive.setText(entry);
        form.Command1[0].press();
        // The press returns while the work may still be running. Waiting for Busy to clear lets
        // the test read message boxes and files without racing against it.
        EXPECT_TRUE(spinUntil([&] { return !form.Busy(); }));
    }
    // The private work folders the backup and restore make inside a data folder.
    static std::vector<std::string> workFolders(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // rfind with start position 0 can match at the beginning alone, so this is a prefix
            // test: ".admin-x" counts, "x.admin-" does not.
            if (entry.path().filename().string().rfind(".admin-", 0) == 0) {
                found.push_back(entry.path().filename().string());
            }
        }
        return found;
    }
    // Counts the program's end and records the work folders left at that moment (the program
    // ends right after a restore, so nothing runs later to remove them).
    void countEndsAndLeftovers() {
        // The assignment replaces whatever handler was set before, so this one has to count
        // programEnds itself.
        windows->endProgram = [this] {
            ++programEnds;
            leftovers = workFolders(m_folder);
        };
    }
    // Filled by the handler above at the program's end. It is also empty when that end never came,
    // so a check for no leftovers needs a check of programEnds beside it.
    std::vector<std::string> leftovers;
    int lines(const fs::path& file) {
        const std::string text = readFile(file);
        // Counting newlines leaves out a number whose line the client has not finished writing.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // A failed ASSERT leaves this helper, not the calling test, which goes on with the failure
    // recorded.
    static void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    // Changes one octet of a file to another value. Writing a fixed value would leave a sealed file
    // as it was whenever its random bytes happened to hold that value there.
    static void flipOctet(const fs::path& file, std::streamoff offset) {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        char octet = 0;
        ASSERT_TRUE(stream.seekg(offset).get(octet)) << file;
        // The stream needs a seek between reading and writing, and this one also goes back to the
        // octet just read. XOR with a value other than zero changes any octet: 0x00 becomes 0x5a
        // and 0x5a becomes 0x00. The flush lets a write error show in this assertion instead of
        // being lost when the stream closes.
        ASSERT_TRUE(stream.seekp(offset).put(static_cast<char>(octet ^ 0x5a)).flush()) << file;
    }
    // Puts the Users table into one text, in a fixed order, so that a test can compare the state
    // before and after with a single EXPECT_EQ.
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
    // std::system blocks until the client has ended, so it runs on another thread and leaves this
    // one free to spin and to drive the backup window.
    auto client = std::async(std::launch::async, [&] {
        return std::system(("/usr/bin/python3 " + (m_folder / "submit.py").string() + " " +
                            std::to_string(server.smtpPort()) + " 60 >'" + acked.string() + "' 2>&1")
                               .c_str());
    });
    ASSERT_TRUE(spinUntil([&] { return lines(acked) >= 10; }));
    // The client prints 0, 1, 2 and so on in order, so the number of lines tells which messages
    // were accepted. Read ahead of the backup, it is a lower bound: with 12 lines, messages 0 to
    // 11 must be in the copy, while later ones may or may not be.
    const int before = lines(acked);

    frmBackup& backup = windows->backup();
    answers.answerInput(target.string());
    start(backup, "OTHER");
    EXPECT_EQ(answers.inputBoxes().back().prompt, "Backup Directory [/media/backup/]");
    EXPECT_EQ(lastBox(), "Database Backup Complete");
    EXPECT_FALSE(backup.Loaded());
    EXPECT_EQ(programEnds, 0) << "a live copy: the server goes on serving";

    // A wait of zero seconds just polls, so spinUntil can go on spinning between two looks.
    // Calling get here at once would block this thread until the client had ended.
    ASSERT_TRUE(spinUntil([&] { return client.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(client.get(), 0) << readFile(acked);
    EXPECT_TRUE(server.settle());
    // All 60 messages reached the live database, so the backup neither stopped nor lost a
    // submission. The restored copy is measured against this number further down.
    EXPECT_EQ(rows("SELECT * FROM InMail WHERE User_Name = 'alice'").size(), 60u);

    const fs::path archive = target / BACKUP_ARCHIVE;
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 means that the owner alone
    // can read and write the archive.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string listing = m_folder / "listing";
    // -Z1 prints the bare entry names, one to a line, so the whole listing can be compared. The
    // messages here are too short to get files of their own, which leaves the database as the
    // single entry.
    shell("unzip -Z1 '" + archive.string() + "' >'" + listing + "'");
    EXPECT_EQ(readFile(listing), "MailServ.Mdb\n");

    bool shutDown = false;
    // Plays the server's shutdown. It has to close the databases for real, because the restore is
    // about to replace the file they have open.
    windows->shutdownServer = [&] {
        shutDown = true;
        CloseDatabases(ctx.dbs);
    };
    windows->inbox().Show(); // its rows must not keep the file in use
    frmRestore& restore = windows->restore();
    // The slash at the end is missing in the backup's answer above, so the two ways of writing a
    // folder are both covered.
    answers.answerInput(target.string() + "/");
    start(restore, "OTHER");
    EXPECT_EQ(answers.inputBoxes().back().prompt, "Restore Directory [/media/backup/]");
    EXPECT_EQ(lastBox(), "Restore Complete");
    EXPECT_EQ(answers.boxes().back().caption, "Quitting Program");
    EXPECT_TRUE(shutDown);
    EXPECT_EQ(programEnds, 1);
    EXPECT_FALSE(windows->inbox().Loaded());

    const fs::path check = m_folder / "integrity.out";
    // The checking tool waits for a lock as the server's connections do (by a deadline), rather
    // than failing at once on a lock it meets.
    writeFile(m_folder / "integrity.sql", "PRAGMA key = 'secret';\nPRAGMA cipher_page_size = 4096;\n"
                                          "PRAGMA busy_timeout = 60000;\nPRAGMA integrity_check;\n");
    shell("sqlcipher '" + (m_folder / MAIL_DB_FILE).string() + "' <'" + (m_folder / "integrity.sql").string() +
          "' >'" + check.string() + "'");
    EXPECT_NE(readFile(check).find("ok\n"), std::string::npos) << readFile(check);

    // The shutdown handler closed the connections, so the restored file has to be opened again
    // before rows can read from it.
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    const auto restored = rows("SELECT Data FROM InMail WHERE User_Name = 'alice'");
    // Submission went on between the count and the copy, so the copy may hold more than before
    // messages, yet not all 60. With before = 10, any number from 10 to 59 passes.
    EXPECT_GE(restored.size(), static_cast<std::size_t>(before));
    EXPECT_LT(restored.size(), 60u) << "the copy is the database of the moment of the backup";
    for (int n = 0; n < before; ++n) {
        bool found = false;
        for (const auto& row : restored) {
            // The line end belongs to the search text: without it, "msg 1" would also be found in
            // "msg 10", and a lost message could go unnoticed.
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
    // 300000 letters make this message large enough for a file of its own, while the small one
    // stays in its row. The archive listing below confirms it with exactly one entry beside the
    // database.
    const auto large = receivedTransaction("Subject: large\r\n\r\n" + std::string(300000, 'L') + "\r\n");
    const auto small = receivedTransaction("Subject: small\r\n\r\nsmall\r\n");
    ASSERT_TRUE(smtp.storeMessage(large));
    ASSERT_TRUE(smtp.storeMessage(small));
    // Reads alice's messages through messageText, which copes with both ways of keeping them. A
    // failure becomes part of the result, so a missing or unreadable file shows up as a difference
    // in the comparison.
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
    // The state that each refused restore has to leave behind: the one message "later", which the
    // archive does not hold. A restore that had already put the backup's messages in place would
    // therefore be noticed.
    const auto live = texts();

    // Archives missing or damaging the message file are refused, and nothing changes.
    const fs::path broken = m_folder / "broken";
    const std::string brokenZip = (broken / BACKUP_ARCHIVE).string();
    const std::string unpacked = (m_folder / "unpacked").string();
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"message file missing", [&] { shell("zip -q -d '" + brokenZip + "' " + bodyName); }},
        {"message file damaged",
         [&] {
             shell("mkdir -p '" + unpacked + "' && cd '" + unpacked + "' && unzip -q -o '" + brokenZip + "' " +
                   bodyName);
             // The damaged file is packed again by zip, which records a checksum of the changed
             // octets. The archive itself is therefore well formed, and the refusal has to come
             // from a check of the message file's content.
             flipOctet(fs::path(unpacked) / bodyName, 5000);
             shell("cd '" + unpacked + "' && zip -q '" + brokenZip + "' " + bodyName);
         }},
    };
    windows->shutdownServer = [this] { CloseDatabases(ctx.dbs); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(broken);
        fs::create_directories(broken);
        // Both cases alter a new copy of the good archive, so the damage of one does not carry
        // over to the next and the original stays usable for the real restore at the end.
        fs::copy_file(archive, brokenZip);
        c.make();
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
    countEndsAndLeftovers();
    start(restore, "OTHER");
    EXPECT_EQ(lastBox(), "Restore Complete");
    EXPECT_EQ(programEnds, 1);
    EXPECT_EQ(leftovers, std::vector<std::string>{}) << "no copy of the restored files stays behind";
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    EXPECT_EQ(texts(), backedUp);
    // The next start removes the file of the message the restored database never had.
    ASSERT_TRUE(removeOrphanBodies(ctx.dbs.mailDb));
    // The distance from a folder's iterator to the end iterator is its number of entries. One file
    // is left, and reading the texts again shows that it is the one the restored message needs.
    EXPECT_EQ(std::distance(fs::directory_iterator(bodiesFolder(m_folder.string())), fs::directory_iterator()), 1);
    EXPECT_EQ(texts(), backedUp);
}

// An archive made before large messages had files of their own restores, and the database
// gains the table of message files when it is opened.
TEST_F(AdminBackupTest, ArchivesOfDatabasesWithoutMessageFilesRestore) {
    const fs::path source = m_folder / "old";
    fs::create_directories(source);
    {
        // The older database gets a workspace of its own inside this block, so that its
        // connections are closed before the archive is packed and restored.
        platform::data::Workspace other;
        DeliveredOptions options;
        const std::string path = (m_folder / "old.mdb").string();
        ASSERT_TRUE(createMailDatabase(other, path, "secret", options));
        auto db = other.openDatabase(path, platform::data::OpenMode::Shared, platform::data::Access::ReadWrite,
                                     connectString("secret"));
        ASSERT_TRUE(db);
        // Dropping the trigger and the table takes a database of the present layout back to the
        // one without message files. The check after it matters: if the table were still there,
        // finding it after the restore would prove nothing.
        ASSERT_TRUE(db->execute("DROP TRIGGER InMail_MessageBodies"));
        ASSERT_TRUE(db->execute("DROP TABLE MessageBodies"));
        ASSERT_FALSE(db->tableExists("MessageBodies"));
        ASSERT_TRUE(addInMail(*db, "Subject: old\r\n\r\nold\r\n", Variant(platform::data::oleNow()), Variant("alice")));
        ASSERT_TRUE(db->copyTo((source / MAIL_DB_FILE).string())); // as that version's backup made it
        db->close();
        other.close();
    }
    // zip records a path as its command line gives it, so the cd makes the entry a bare file name,
    // which is the form a backup writes.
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
    // Data is empty for a message whose text is kept in a file, so the condition takes the large
    // message and spares the old one.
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
    // A sound database under a key this installation does not have. It makes the "wrong key" case
    // differ from "foreign file", where the name is right but the content is no database.
    ASSERT_TRUE(createMailDatabase(other, (work / MAIL_DB_FILE).string(), "another key", options));
    other.close();
    writeFile(work / "nested" / MAIL_DB_FILE, "not a database");
    // Each make is a shell command run in a newly emptied source folder. The command true does
    // nothing, so the first case leaves no archive there. "damaged" begins as a zip file does and
    // then breaks off, and the last case has the expected file name behind a folder.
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
        // The server goes on after a refusal, so the mail database must be open when the window
        // has finished. usersNow then reads through it and has to find the same users.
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
    // -1 means that no entry is chosen. The press below must then be refused rather than fall back
    // to the first drive in the list.
    EXPECT_EQ(backup.cboDrive.ListIndex(), -1);
    savePicture(backup, "backup");
    backup.Command1[0].press();
    EXPECT_EQ(lastBox(), "No Drive Selected");
    EXPECT_EQ(answers.boxes().back().caption, "Cannot Backup");

    // nullopt plays Cancel in the input box. The boxes are counted after the refusal above, so an
    // unchanged number proves that Cancel brought up no further message.
    answers.answerInput(std::nullopt);
    const std::size_t shown = answers.boxes().size();
    start(backup, "OTHER");
    EXPECT_EQ(answers.boxes().size(), shown) << "Cancel does nothing";

    start(backup, "A");
    EXPECT_NE(lastBox().find("DriveA"), std::string::npos) << lastBox();
    // The first folder is not absolute, the second is absolute but does not exist. Both must lead
    // to the message that asks for a full path.
    for (const char* folder : {"relative/folder", "/no/such/folder"}) {
        answers.answerInput(folder);
        start(backup, "OTHER");
        EXPECT_NE(lastBox().find("full path"), std::string::npos) << lastBox();
    }

    const fs::path driveB = m_folder / "drive b";
    fs::create_directories(driveB);
    // The entry is written after the window has already been used, and the next press has to find
    // it, so a drive's folder cannot be a value kept from the start. The blank in "drive b" also
    // shows that the path is handed on whole.
    writeFile(m_folder / INSTALLATION_FILE, "[Backup]\nDriveB=" + driveB.string() + "\n");
    start(windows->backup(), "B");
    EXPECT_EQ(lastBox(), "Database Backup Complete");
    EXPECT_TRUE(fs::exists(driveB / BACKUP_ARCHIVE));

    frmRestore& restore = windows->restore();
    restore.Show();
    savePicture(restore, "restore");
    // Drive B holds the good archive made just above, so the guard is the one reason left for a
    // refusal. Each state is set, tried and cleared again, which keeps the first guard from hiding
    // a failure of the second.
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

// Zip is held (a stand-in found first in PATH waits until told to go on) while a client talks to
// the server: its NOOP is answered while the backup is provably still running, so the copy,
// packing and test run off the event loop.
TEST_F(AdminBackupTest, ServerAnswersWhileABackupRuns) {
    const fs::path target = m_folder / "backups";
    const fs::path bin = m_folder / "bin";
    fs::create_directories(target);
    fs::create_directories(bin);
    const fs::path started = m_folder / "zip-started";
    const fs::path release = m_folder / "zip-release";
    // The script marks its start with one file and waits for the other, for at most 1200 rounds of
    // 0.05 seconds, which is about 60 seconds, so a failed test does not leave it waiting for
    // ever. It then becomes the real zip with the same arguments. The full path is needed there: a
    // bare zip would find this script again.
    writeFile(bin / "zip", "#!/bin/sh\n: >'" + started.string() + "'\nn=0\nwhile [ ! -e '" + release.string() +
                               "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\nexec /usr/bin/zip \"$@\"\n");
    // Without the execute permission the search through PATH would pass over the script and run
    // the real zip, which waits for nobody.
    fs::permissions(bin / "zip", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    SessionServer server(ctx);
    frmBackup& backup = windows->backup();
    // The steps of start are written out here because start itself would wait for Busy to clear.
    // Zip is held until the client has run, and the client is started further down, so that wait
    // could end only by a time limit.
    backup.Show();
    backup.cboDrive.setText("OTHER");
    answers.answerInput(target.string());
    backup.Command1[0].press();
    EXPECT_TRUE(backup.Busy());
    EXPECT_FALSE(backup.Command1[0].Enabled()) << "no second backup while one runs";

    // The client waits until zip has started, then prints three values: whether it started, the
    // reply code of NOOP and whether the release file exists. Python evaluates them from left to
    // right, so False in the last place means that zip was still held after the answer had come.
    // The release file is created last; creating it earlier would take away that proof.
    writeFile(m_folder / "client.py", "import os, smtplib, time\n"
                                      "for n in range(1200):\n"
                                      "    if os.path.exists('" + started.string() + "'): break\n"
                                      "    time.sleep(0.05)\n"
                                      "s = smtplib.SMTP('127.0.0.1', " + std::to_string(server.smtpPort()) +
                                      ", timeout=60)\n"
                                      "print(os.path.exists('" + started.string() + "'), s.noop()[0], "
                                      "os.path.exists('" + release.string() + "'))\n"
                                      "s.quit()\n"
                                      "open('" + release.string() + "', 'w').close()\n");
    const fs::path output = m_folder / "client.out";
    EXPECT_EQ(runWhileServing("/usr/bin/python3 '" + (m_folder / "client.py").string() + "' >'" + output.string() +
                              "' 2>&1"),
              0)
        << readFile(output);
    EXPECT_EQ(readFile(output), "True 250 False\n") << "zip had started and was still held when NOOP was answered";
    ASSERT_TRUE(spinUntil([&] { return !backup.Busy(); }));
    EXPECT_EQ(lastBox(), "Database Backup Complete");
    EXPECT_TRUE(backup.Command1[0].Enabled());
    EXPECT_TRUE(fs::exists(target / BACKUP_ARCHIVE));
}

// The partial archive beside MailServ.Zip is made exclusively: whatever is planted under its name
// refuses the backup and is neither written through nor changed; a partial archive an interrupted
// backup left is replaced.
TEST_F(AdminBackupTest, APlantedPartialArchiveRefusesTheBackup) {
    const fs::path target = m_folder / "backups";
    fs::create_directories(target);
    // This has to be the name the backup itself uses for its unfinished archive. The check of the
    // error message below notices if the two drift apart.
    const fs::path partial = target / ".MailServ.Zip.partial";
    const fs::path victim = m_folder / "victim";
    const fs::path nowhere = m_folder / "nowhere";
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"link to a file", [&] { fs::create_symlink(victim, partial); }},
        {"link to nothing", [&] { fs::create_symlink(nowhere, partial); }},
        {"second name of a file", [&] { fs::create_hard_link(victim, partial); }},
        {"folder", [&] { fs::create_directory(partial); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(victim, "precious");
        // This mode is 0640, while a finished archive gets 0600. A change of permissions made
        // through one of the links would therefore show, even if the text of the file stayed the
        // same.
        fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        c.plant();
        auto status = backupDatabase(ctx, target.string());
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().message.find(partial.string()), std::string::npos) << status.error().message;
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_EQ(fs::status(victim).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Opening the dangling link in the ordinary way for creation would have made this file.
        EXPECT_FALSE(fs::exists(nowhere));
        EXPECT_FALSE(fs::exists(target / BACKUP_ARCHIVE));
        EXPECT_EQ(workFolders(m_folder), std::vector<std::string>{});
        // remove takes a link and not its target, and it also deletes an empty folder, so one call
        // clears each of the four obstacles. The next round writes victim anew.
        fs::remove(partial);
    }
    // An ordinary file with a single name, as an interrupted backup leaves it. The hard link above
    // is an ordinary file too, but with a link count of 2 instead of 1, and the backup has to
    // treat the two differently.
    writeFile(partial, "the start of an archive whose backup was cut off");
    ASSERT_TRUE(backupDatabase(ctx, target.string()));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(target / BACKUP_ARCHIVE));
}

// The archive alone and the recovery key of the installation that made it restore on a new
// installation (a data folder with a key of its own, another user's secrets key): every message,
// the users and the provider passwords, and the mail is read there by POP3. Back the other way
// through the restore window, which asks for the recovery key.
TEST_F(AdminBackupTest, ArchiveRestoresOnAFreshInstallationWithTheRecoveryKey) {
    // Set before the passwords are saved, so that they are protected with the key of secrets-a.
    // After the change to secrets-b below, the stored values would be of no use unless the restore
    // brings them under the new key.
    ScopedEnv secrets("SECRETS_DIR", (m_folder / "secrets-a").string());
    DialOptionsInput dial;
    dial.userName = "home";
    dial.password = "Dial-Pw.2";
    dial.retries = "1";
    dial.maxSize = "800000";
    dial.batchSize = "0";
    ASSERT_TRUE(saveDialOptions(ctx.dbs.mailDb, dial));
    ASSERT_TRUE(savePop3Account(ctx.dbs.mailDb, 0, {"pop.far.test", "home", "Provider-Pw.1"}));
    SmtpStoreBackend smtp(ctx);
    std::string lines;
    // The 2000 lines come to 98890 octets, enough for a file of its own. Each line has its own
    // number, so a part that is lost, repeated or out of place shows in the comparison, which a
    // run of one letter would not reveal.
    for (int n = 0; n < 2000; ++n) {
        lines += "line " + std::to_string(n) + " of a message kept in a file of its own\r\n";
    }
    const auto large = receivedTransaction("Subject: large\r\n\r\n" + lines);
    const auto small = receivedTransaction("Subject: small\r\n\r\nsmall\r\n");
    ASSERT_TRUE(smtp.storeMessage(large));
    ASSERT_TRUE(smtp.storeMessage(small));
    ASSERT_EQ(rows("SELECT File_Name FROM MessageBodies").size(), 1u);
    const fs::path target = m_folder / "backups";
    fs::create_directories(target);
    ASSERT_TRUE(backupDatabase(ctx, target.string()));
    const std::string archive = readFile(target / BACKUP_ARCHIVE);
    for (const char* clear : {"secret", "Provider-Pw.1", "Dial-Pw.2", "Subject: small", "of a message kept"}) {
        EXPECT_EQ(archive.find(clear), std::string::npos) << clear << " is in the archive in clear";
    }

    // A new installation: its own folder, database key and user's secrets key.
    ::setenv("SECRETS_DIR", (m_folder / "secrets-b").c_str(), 1);
    const fs::path fresh = m_folder / "fresh";
    DeliveryRequest request;
    request.folder = fresh.string();
    request.admin = UserEntry{"admin", "admin@localhost", "admin-pw"};
    ASSERT_TRUE(deliverDatabase(request));
    auto installation = loadInstallationSettings(fresh.string());
    ASSERT_TRUE(installation);
    const std::string freshKey = installation->databasePassword;
    // If both installations had the same key, the first extraction below would need no recovery
    // key and the test would show nothing.
    ASSERT_NE(freshKey, "secret");
    // The second installation lives in the same process with its own context. The databases of ctx
    // stay open beside it until the restore window closes them near the end.
    ServerContext other;
    other.installation = *installation;
    other.serverBanner = SERVER_BANNER;
    ASSERT_TRUE(openMailDb(other.dbs, fresh.string(), freshKey));
    // The three calls differ in the key alone. Without one, the result is a code of its own, by
    // which a caller can tell that it should ask for the key; a wrong one is refused with a
    // message that names it; the first installation's database key opens the archive.
    auto refused = extractDatabase(other, target.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, RECOVERY_KEY_NEEDED);
    auto wrong = extractDatabase(other, target.string(), "not the key");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message.find("recovery key"), std::string::npos) << wrong.error().message;
    auto restored = extractDatabase(other, target.string(), "secret");
    ASSERT_TRUE(restored) << restored.error().message;
    // Extraction has prepared the restored files on the side while the live database was open. The
    // connections must be closed before the exchange, which puts those files in place of the live
    // ones.
    CloseDatabases(other.dbs);
    ASSERT_TRUE(replaceLiveDatabase(other, *restored));
    EXPECT_EQ(workFolders(fresh), std::vector<std::string>{});

    ASSERT_TRUE(openMailDb(other.dbs, fresh.string(), freshKey)) << "the restored database has the new key";
    // rows reads from the first installation, so the second one needs a reader of its own. A
    // failed query and a missing row both give an empty text.
    const auto value = [&](const char* sql) {
        auto rs = other.dbs.mailDb.openRecordset(sql, RecordsetType::Snapshot);
        return rs && !rs->eof() ? rs->field(0)->toText() : std::string();
    };
    for (const auto& [sql, password] : {std::pair{"SELECT Password FROM POP3", "Provider-Pw.1"},
                                        std::pair{"SELECT DUN_Password FROM Options", "Dial-Pw.2"}}) {
        const std::string stored = value(sql);
        EXPECT_TRUE(platform::secrets::isProtected(stored)) << sql;
        // isProtected shows that the stored value is not the plain password. Opening it here shows
        // that it now belongs to the key in secrets-b, the one in force at this point.
        auto plain = providerSecret(stored);
        ASSERT_TRUE(plain) << sql << ": " << plain.error().message;
        EXPECT_EQ(*plain, password);
    }
    {
        // The block ends this server before the databases it reads from are closed further down.
        SessionServer local(other);
        // poplib hands over the lines without their line ends, so the script puts them back to get
        // the exact text of the message. The doubled backslashes leave the escapes for Python to
        // read.
        writeFile(m_folder / "retrieve.py",
                  "import poplib, sys\n"
                  "p = poplib.POP3('127.0.0.1', " + std::to_string(local.pop3Port()) + ", timeout=60)\n"
                  "p.user('alice'); p.pass_('alice-pw')\n"
                  "for n in (1, 2):\n"
                  "    lines = p.retr(n)[1]\n"
                  "    open(sys.argv[1] + str(n), 'wb').write(b''.join(l + b'\\r\\n' for l in lines))\n"
                  "p.quit()\n");
        const fs::path out = m_folder / "retrieve.out";
        ASSERT_EQ(runWhileServing("/usr/bin/python3 '" + (m_folder / "retrieve.py").string() + "' '" +
                                  (m_folder / "message").string() + "' >'" + out.string() + "' 2>&1"),
                  0)
            << readFile(out);
        ASSERT_TRUE(local.settle());
    }
    EXPECT_EQ(readFile(m_folder / "message1"), large.storedMessage());
    EXPECT_EQ(readFile(m_folder / "message2"), small.storedMessage());

    // Back into the first installation through the window: this installation's key does not open
    // the new one's archive, so the window asks for that installation's recovery key.
    const fs::path second = m_folder / "second";
    fs::create_directories(second);
    ASSERT_TRUE(writeBackup(backupSourceOf(other), second.string()));
    CloseDatabases(other.dbs);
    ::setenv("SECRETS_DIR", (m_folder / "secrets-a").c_str(), 1);
    windows->shutdownServer = [this] { CloseDatabases(ctx.dbs); };
    countEndsAndLeftovers();
    answers.answerInput(second.string());
    // The answers are used in the order they were queued: the folder first, then the key. The
    // restore can succeed only if the window drops the blanks around the key.
    answers.answerInput(" " + freshKey + " ");
    start(windows->restore(), "OTHER");
    EXPECT_EQ(answers.inputBoxes().back().prompt, RECOVERY_KEY_PROMPT);
    EXPECT_EQ(lastBox(), "Restore Complete");
    EXPECT_EQ(programEnds, 1);
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    // SECRETS_DIR points to secrets-a again, so the password has gone from the first key to the
    // second and back, and it must still read the same.
    auto pop3 = providerSecret(rows("SELECT Password FROM POP3").at(0).at(0));
    ASSERT_TRUE(pop3) << pop3.error().message;
    EXPECT_EQ(*pop3, "Provider-Pw.1");
    EXPECT_EQ(rows("SELECT User_Name FROM InMail WHERE User_Name = 'alice'").size(), 2u);
}

} // namespace
} // namespace mail::test
