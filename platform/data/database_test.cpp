// Database files: encryption, the errors of full disks, damaged files and missing ones, compaction,
// the replacement of a file by its copy, and live copies.
#include "platform/data/database_test_support.h"
#include "platform/data/page_cipher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform::data {
namespace {

namespace fs = std::filesystem;

using testing::CONNECT;
using testing::MailDb;
using testing::text;

TEST_F(MailDb, ProtectedFileIsEncryptedAndRefusesOtherKeys) {
    addUser("alice", "alice@home.lan");
    db_.close();

    std::ifstream raw(m_path, std::ios::binary);
    std::string header(16, '\0');
    raw.read(header.data(), 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16));
    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        std::string path;
        const char* connect;
        long code; // 0 = opens
    };
    const Case cases[] = {
        {m_path, ";pwd=wrong", jet::NOT_A_VALID_PASSWORD},
        {m_path, "", jet::NOT_A_VALID_PASSWORD},
        {m_path, ";pwd=MLOKVU", jet::NOT_A_VALID_PASSWORD},
        {m_dir + "/Missing.Mdb", CONNECT, jet::FILE_NOT_FOUND},
        {m_dir + "/no/such/folder/MailServ.Mdb", CONNECT, jet::INVALID_PATH},
        {m_path, "MS Access;pwd=mlokvu", 0},
        {m_path, CONNECT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        auto db = ws.openDatabase(c.path, OpenMode::Shared, Access::ReadWrite, c.connect);
        if (c.code == 0) {
            ASSERT_TRUE(db.ok()) << db.error().message;
            auto rs = db->openRecordset("SELECT * FROM Users", RecordsetType::Snapshot);
            ASSERT_TRUE(rs.ok());
            EXPECT_EQ(rs->field("User_Name")->toText(), "alice");
        } else {
            ASSERT_FALSE(db.ok());
            EXPECT_EQ(db.error().code, c.code) << db.error().message;
        }
    }
}

// A private mount namespace of the child process, as root or through a user namespace.
bool privateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

TEST_F(MailDb, AFullDiskHasItsOwnNumber) {
    db_.close();
    ws.close();
    const std::string small = m_dir + "/small";
    fs::create_directories(small);
    // The child puts a copy of the database on a file system of 256 KB of its own and fills it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!privateMounts() || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
            ::_exit(5);
        }
        const std::string copy = small + "/MailServ.Mdb";
        fs::copy_file(m_path, copy);
        Workspace own;
        auto db = own.openDatabase(copy, OpenMode::Shared, Access::ReadWrite, CONNECT);
        if (!db.ok()) {
            ::_exit(2);
        }
        for (int i = 0; i < 1000; ++i) {
            auto n = db->execute("INSERT INTO Log (Log) VALUES (?)", {Variant(std::string(3000, 'f'))});
            if (!n.ok()) {
                ::_exit(n.error().code == jet::DISK_FULL ? 0 : 3);
            }
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 5) {
        GTEST_SKIP() << "this machine allows no private file system to fill";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no open, 3: another number, 4: never full";
}

TEST_F(MailDb, ADamagedFileHasItsOwnNumber) {
    Workspace plain;
    const std::string path = m_dir + "/Plain.mdb";
    {
        auto db = plain.createDatabase(path);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db->createTable({"Log", {text("Log")}, {}}).ok());
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(db->execute("INSERT INTO Log (Log) VALUES (?)", {Variant(std::string(40, 'x'))}).ok());
        }
        plain.close();
    }
    // Overwrite the table's pages (everything after the first page, which holds the schema).
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char size[2] = {};
    file.seekg(16);
    file.read(reinterpret_cast<char*>(size), 2);
    const long pageSize = size[0] * 256 + size[1];
    const auto total = static_cast<long>(fs::file_size(path));
    file.seekp(pageSize);
    file << std::string(static_cast<std::size_t>(total - pageSize), '\xA5');
    file.close();
    auto db = plain.openDatabase(path);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rs = db->openRecordset("SELECT * FROM Log", RecordsetType::Snapshot);
    ASSERT_FALSE(rs.ok());
    EXPECT_EQ(rs.error().code, jet::DAMAGED_DATABASE) << rs.error().message;
    plain.close();
}

TEST_F(MailDb, ReplaceDatabaseNeverMixesTheNewFileWithAnOldLog) {
    addUser("alice", "alice@home.lan");
    db_.close();
    const std::string copy = m_dir + "/Temp.mdb";
    ASSERT_TRUE(ws.compactDatabase(m_path, copy, CONNECT).ok());

    // While a connection holds the target, nothing moves.
    {
        auto holder = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        ASSERT_TRUE(holder.ok());
        auto busy = ws.replaceDatabase(copy, m_path, CONNECT);
        ASSERT_FALSE(busy.ok());
        EXPECT_EQ(busy.error().code, jet::FILE_IN_USE);
        EXPECT_TRUE(fs::exists(copy));
        holder->close();
    }

    // A process that dies with the file open leaves its committed rows in the log beside it (its
    // reader, in a transaction begun before the row, keeps the log from being written back).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Workspace readers;
        auto reader = readers.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
        if (!reader.ok() || !readers.beginTrans().ok() || !reader->openRecordset("Users", RecordsetType::Snapshot).ok()) {
            ::_exit(2);
        }
        Workspace own;
        auto db = own.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        const bool stored = db.ok() && db->execute("INSERT INTO Users (User_Name, User_Password) VALUES "
                                                   "('bob', 'pw')")
                                           .ok();
        ::_exit(stored ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(m_path + "-wal"));
    ASSERT_GT(fs::file_size(m_path + "-wal"), 0u);

    ASSERT_TRUE(ws.replaceDatabase(copy, m_path, CONNECT).ok()) << "swap";
    EXPECT_FALSE(fs::exists(copy));
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(fs::exists(m_path + side)) << side;
        EXPECT_FALSE(fs::exists(copy + side)) << side;
    }
    // The file is the copy, whole: the old log's row is not replayed into it.
    auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto users = db->openRecordset("SELECT User_Name FROM Users ORDER BY User_Name", RecordsetType::Snapshot);
    ASSERT_TRUE(users.ok());
    EXPECT_EQ(*users->recordCount(), 1);
    EXPECT_EQ(users->field("User_Name")->toText(), "alice");
    EXPECT_TRUE(db->execute("INSERT INTO Users (User_Name, User_Password) VALUES ('carol', 'pw')").ok());

    EXPECT_EQ(ws.replaceDatabase(m_dir + "/Missing.Mdb", m_path, CONNECT).error().code, jet::FILE_NOT_FOUND);
}

TEST_F(MailDb, CompactionCopiesEveryRowAndKeepsTheKey) {
    addUser("alice", "alice@home.lan");
    for (long id = 1; id <= 50; ++id) {
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, Data) VALUES (?, ?)",
                                {Variant(id), Variant(std::string(2000, 'm'))})
                        .ok());
    }
    const std::string temp = m_dir + "/Temp.mdb";
    // The open connection holds the file, so the compaction refuses and leaves it alone.
    auto busy = ws.compactDatabase(m_path, temp, CONNECT);
    ASSERT_FALSE(busy.ok());
    EXPECT_FALSE(fs::exists(temp));
    db_.close();

    EXPECT_EQ(ws.compactDatabase(m_path, temp, ";pwd=wrong").error().code, jet::NOT_A_VALID_PASSWORD);
    ASSERT_TRUE(ws.compactDatabase(m_path, temp, CONNECT).ok());
    EXPECT_EQ(ws.compactDatabase(m_path, temp, CONNECT).error().code, jet::DATABASE_EXISTS);
    EXPECT_EQ(ws.openDatabase(temp, OpenMode::Shared, Access::ReadWrite, "").error().code, jet::NOT_A_VALID_PASSWORD);
    fs::remove(m_path);
    fs::rename(temp, m_path);
    auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto in = db->openRecordset("InMail", RecordsetType::Table);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(*in->recordCount(), 50);
    auto users = db->openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(users->setIndex("PrimaryKey").ok()); // the indexes came along
    ASSERT_TRUE(users->seek("=", {Variant("ALICE")}).ok());
    EXPECT_FALSE(users->noMatch());
}

// A backup copies the open database while the server goes on writing through its own connection.
TEST_F(MailDb, LiveCopyHoldsEveryCommittedRowWhileAnotherConnectionWrites) {
    addUser("alice", "alice@home.lan");
    std::atomic<long> committed{0};
    std::atomic<bool> stop{false};
    std::string writerError;
    std::thread writer([&] {
        Workspace server;
        auto db = server.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        if (!db) {
            writerError = db.error().message;
            return;
        }
        for (long i = 0; !stop; ++i) {
            auto n = db->execute("INSERT INTO InMail (InMailID, Data, Size) VALUES (?, ?, ?)",
                                 {Variant(i), Variant(std::string(500, 'x')), Variant(i)});
            if (!n) {
                writerError = n.error().message;
                return;
            }
            committed = i + 1;
        }
    });
    while (committed < 200 && writerError.empty()) {
        std::this_thread::yield();
    }
    const long before = committed;
    const std::string copy = m_dir + "/Backup.Mdb";
    auto copied = db_.copyTo(copy);
    const long after = committed;
    stop = true;
    writer.join();
    ASSERT_TRUE(writerError.empty()) << writerError;
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    EXPECT_EQ(db_.copyTo(copy).error().code, jet::DATABASE_EXISTS);

    // Encrypted with the same key, and every table with its rows and indexes came along.
    std::ifstream raw(copy, std::ios::binary);
    std::string head(15, '\0');
    raw.read(head.data(), 15);
    EXPECT_NE(head, "SQLite format 3");
    Workspace reader;
    EXPECT_EQ(reader.openDatabase(copy, OpenMode::Shared, Access::ReadOnly, "").error().code,
              jet::NOT_A_VALID_PASSWORD);
    auto db = reader.openDatabase(copy, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rows = db->openRecordset("SELECT Count(*) AS n, Min(Size) AS low, Max(Size) AS high FROM InMail",
                                  RecordsetType::Snapshot);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    const long n = rows->field("n")->toLong();
    EXPECT_GE(n, before);
    EXPECT_LE(n, after + 1);
    // One snapshot: the rows are the first n written, none missing in between.
    EXPECT_EQ(rows->field("low")->toLong(), 0);
    EXPECT_EQ(rows->field("high")->toLong(), n - 1);
    auto users = db->openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(users->setIndex("PrimaryKey").ok());
    ASSERT_TRUE(users->seek("=", {Variant("alice")}).ok());
    EXPECT_FALSE(users->noMatch());

    // Not inside a transaction of its own connection; a refused copy leaves no file.
    ASSERT_TRUE(ws.beginTrans().ok());
    EXPECT_FALSE(db_.copyTo(m_dir + "/Second.Mdb").ok());
    EXPECT_FALSE(fs::exists(m_dir + "/Second.Mdb"));
    ASSERT_TRUE(ws.rollback().ok());
}

// Pages are encrypted on contexts kept per thread: files written here are the engine shell's
// files and the other way round, whatever the size of a row, with two keys in turn on one thread,
// and read on another thread too.
TEST_F(MailDb, PagesWrittenHereAreTheEngineShellsAndTheShellsAreReadHere) {
    EXPECT_TRUE(detail::usePageCipher()) << "the engine's own page code is in use";
    const std::string other = m_dir + "/Other.Mdb";
    Workspace second;
    auto otherDb = second.createDatabase(other, ";LANGID=0x0409;CP=1252;COUNTRY=0;pwd=other key");
    ASSERT_TRUE(otherDb.ok()) << otherDb.error().message;
    ASSERT_TRUE(otherDb->execute("CREATE TABLE InMail (InMailID LONG, Data MEMO)").ok());
    // A text of every size: within a page, a few pages, many pages; each of its own letters.
    const std::size_t sizes[] = {100, 5000, 51200, 300000};
    auto textOf = [](int id, std::size_t size) {
        std::string text(size, static_cast<char>('a' + id % 26));
        for (std::size_t i = 0; i < size; i += 997) {
            text[i] = static_cast<char>('A' + (id + i) % 26);
        }
        return text;
    };
    for (int id = 1; id <= 8; ++id) {
        const Variant data(textOf(id, sizes[id % 4]));
        ASSERT_TRUE(db_.execute("INSERT INTO InMail (InMailID, Data, User_Name) VALUES (?, ?, 'alice')",
                                {Variant(id), data})
                        .ok());
        ASSERT_TRUE(otherDb->execute("INSERT INTO InMail (InMailID, Data) VALUES (?, ?)", {Variant(id), data}).ok());
    }
    ASSERT_TRUE(otherDb->execute("DELETE FROM InMail WHERE InMailID = 3").ok());
    second.close();
    db_.close();

    // The shell, on the engine's own code, checks every page of both files (the log's too) and
    // reads every text; then it adds a text of its own to the first.
    auto shell = [&](const std::string& file, const std::string& key, const std::string& sql) {
        const std::string script = m_dir + "/script.sql";
        const std::string out = m_dir + "/out.txt";
        std::ofstream(script) << "PRAGMA key = '" << key << "';\nPRAGMA cipher_page_size = 4096;\n" << sql;
        const std::string command = "sqlcipher '" + file + "' <'" + script + "' >'" + out + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string expected = "ok\n";
    std::string expectedOther = "ok\n";
    for (int id = 1; id <= 8; ++id) {
        const std::string text = textOf(id, sizes[id % 4]);
        const std::string row = std::to_string(id) + "|" + std::to_string(text.size()) + "|" + text.substr(0, 3) +
                                "|" + text.substr(text.size() - 3) + "\n";
        expected += row;
        expectedOther += id == 3 ? "" : row;
    }
    const std::string query = "PRAGMA integrity_check;\nSELECT InMailID, length(Data), substr(Data, 1, 3), "
                              "substr(Data, -3) FROM InMail ORDER BY InMailID;\n";
    EXPECT_EQ(shell(m_path, "mlokvu", query), expected);
    EXPECT_EQ(shell(other, "other key", query), expectedOther);
    EXPECT_EQ(shell(m_path, "mlokvu",
                    "INSERT INTO InMail (InMailID, Data, User_Name) VALUES (100, "
                    "replace(hex(zeroblob(40000)), '00', 'xy'), 'alice');\n"),
              "");

    // Read here, on another thread as well.
    std::string shellText;
    for (int i = 0; i < 40000; ++i) {
        shellText += "xy";
    }
    std::string readBack;
    std::thread reader([&] {
        Workspace own;
        auto db = own.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        auto rs = db->openRecordset("SELECT InMailID, Data FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
        ASSERT_TRUE(rs.ok());
        while (!rs->eof()) {
            const int id = static_cast<int>(rs->field(0)->toLong());
            const std::string want = id == 100 ? shellText : textOf(id, sizes[id % 4]);
            readBack += std::to_string(id) + (rs->field(1)->toText() == want ? ":same " : ":differs ");
            ASSERT_TRUE(rs->moveNext().ok());
        }
    });
    reader.join();
    EXPECT_EQ(readBack, "1:same 2:same 3:same 4:same 5:same 6:same 7:same 8:same 100:same ");
}

TEST_F(MailDb, ClosedDatabaseAndCreateOverExistingFileFailClearly) {
    auto rs = db_.openRecordset("Users", RecordsetType::Table);
    ASSERT_TRUE(rs.ok());
    db_.close();
    EXPECT_EQ(rs->moveFirst().error().code, jet::OBJECT_CLOSED);
    EXPECT_EQ(db_.execute("DELETE FROM Users").error().code, jet::OBJECT_CLOSED);
    EXPECT_EQ(ws.createDatabase(m_path).error().code, jet::DATABASE_EXISTS);
    // A plain file that is no database is refused and left as it was.
    const std::string junk = m_dir + "/junk.mdb";
    std::ofstream(junk) << std::string(4096, 'j');
    EXPECT_FALSE(ws.openDatabase(junk).ok());
    EXPECT_EQ(fs::file_size(junk), 4096u);
}

} // namespace
} // namespace platform::data
