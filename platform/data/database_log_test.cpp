// The write-ahead log of a shared database: written back by the database's own thread, bounded
// however many commits come, and nothing lost when the database closes while the thread works.
#include "platform/data/database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace platform::data {
namespace {

namespace fs = std::filesystem;

const char* const CONNECT = ";pwd=rekvalo";
constexpr std::size_t MESSAGE_OCTETS = 1 << 20;
// Generous: only a hung thread takes this long.
constexpr int WRITE_BACK_LIMIT_MS = 60000;

std::string message(long id) {
    std::string text = "message " + std::to_string(id) + " ";
    text.resize(MESSAGE_OCTETS, static_cast<char>('a' + id % 26));
    return text;
}

class WriteAheadLog : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/platform_data_log_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_dir = folder;
        m_path = m_dir + "/MailServ.Mdb";
        auto db = m_ws.createDatabase(m_path, CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        ASSERT_TRUE(db->execute("CREATE TABLE InMail (InMailID Long, Data Memo)").ok());
        m_ws.close();
    }
    void TearDown() override {
        m_ws.close();
        fs::remove_all(m_dir);
    }

    static void store(Database& db, long id) {
        auto n = db.execute("INSERT INTO InMail (InMailID, Data) VALUES (?, ?)", {Variant(id), Variant(message(id))});
        ASSERT_TRUE(n.ok()) << n.error().message;
    }

    // Every stored message, read through a new connection: ids in order, each text whole.
    void expectStored(long count) {
        Workspace fresh;
        auto db = fresh.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        auto rs = db->openRecordset("SELECT InMailID, Data FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
        ASSERT_TRUE(rs.ok()) << rs.error().message;
        long expected = 1;
        for (; !rs->eof(); (void)rs->moveNext(), ++expected) {
            ASSERT_EQ(rs->field(0)->toLong(), expected);
            ASSERT_TRUE(rs->field(1)->toText() == message(expected)) << "message " << expected << " damaged";
        }
        EXPECT_EQ(expected - 1, count);
    }

    std::uintmax_t logSize() const {
        std::error_code ec;
        const auto size = fs::file_size(m_path + "-wal", ec);
        return ec ? 0 : size;
    }

    Workspace m_ws;
    std::string m_dir, m_path;
};

TEST_F(WriteAheadLog, GoesBackOffTheWriterAndStaysBounded) {
    auto db = m_ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    long id = 0;
    // A writer that pauses between bursts of three messages: the thread writes each burst back
    // and the log starts over; the writer never checkpoints.
    std::uintmax_t largest = 0;
    for (int burst = 0; burst < 8; ++burst) {
        for (int i = 0; i < 3; ++i) {
            store(*db, ++id);
        }
        ASSERT_TRUE(db->waitUntilWrittenBack(WRITE_BACK_LIMIT_MS)) << "after message " << id;
        largest = std::max(largest, logSize());
    }
    EXPECT_LT(largest, 5U * MESSAGE_OCTETS) << "24 MB went through the log";
    EXPECT_GE(db->checkpointCounts().background, 8);
    EXPECT_EQ(db->checkpointCounts().onWriter, 0);

    // A writer that never pauses: the log stays as small as with a checkpoint after commits,
    // whether the thread keeps up or the writer, past the hard limit, writes the log back itself.
    for (int i = 0; i < 16; ++i) {
        store(*db, ++id);
        largest = std::max(largest, logSize());
    }
    EXPECT_LT(largest, 8U * MESSAGE_OCTETS) << "16 MB more went through the log";

    m_ws.close();
    EXPECT_FALSE(fs::exists(m_path + "-wal")) << "the last connection to close removes the log";
    expectStored(id);
}

TEST_F(WriteAheadLog, ClosingWhileTheThreadWritesBackLosesNothing) {
    constexpr long ROUNDS = 5;
    constexpr long PER_ROUND = 5; // past the amount of log that wakes the thread, and the hard limit
    long id = 0;
    for (long round = 0; round < ROUNDS; ++round) {
        Workspace ws;
        auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        for (long i = 0; i < PER_ROUND; ++i) {
            store(*db, ++id);
        }
        ws.close(); // at once: the thread is opening its connection or copying
    }
    expectStored(ROUNDS * PER_ROUND);
}

// Commits that leave the sync of the log to their caller: every connection sees them at once, the
// sync runs on any thread (also once the database has closed), and the connection syncs at every
// commit again afterwards, whether the transaction was committed or rolled back.
TEST_F(WriteAheadLog, CommitsLeavingTheSyncToTheCallerAreSeenAtOnceAndSyncedOnAnyThread) {
    auto db = m_ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    Workspace readers;
    auto reader = readers.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    const auto syncLevel = [&] {
        auto rs = db->openRecordset("PRAGMA synchronous", RecordsetType::Snapshot);
        return rs.ok() && !rs->eof() ? rs->field(0)->toLong() : -1L;
    };
    const long syncEveryCommit = syncLevel();
    ASSERT_EQ(syncEveryCommit, 2) << "a read-write database syncs at every commit";

    ASSERT_TRUE(m_ws.beginTransDeferringSync().ok());
    store(*db, 1);
    auto sync = m_ws.commitTransDeferringSync();
    ASSERT_TRUE(sync.ok()) << sync.error().message;
    EXPECT_EQ(syncLevel(), syncEveryCommit);
    auto count = reader->openRecordset("SELECT count(*) FROM InMail", RecordsetType::Snapshot);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count->field(0)->toLong(), 1) << "seen before the sync";
    Status synced = makeError(0, "not run");
    std::thread([&] { synced = (*sync)(); }).join();
    EXPECT_TRUE(synced.ok()) << synced.error().message;

    ASSERT_TRUE(m_ws.beginTransDeferringSync().ok());
    store(*db, 2);
    ASSERT_TRUE(m_ws.rollback().ok());
    EXPECT_EQ(syncLevel(), syncEveryCommit) << "after a rollback";

    ASSERT_TRUE(m_ws.beginTransDeferringSync().ok());
    store(*db, 2);
    EXPECT_TRUE(m_ws.commitTrans().ok()) << "a plain commit syncs before it returns";
    EXPECT_EQ(syncLevel(), syncEveryCommit);

    ASSERT_TRUE(m_ws.beginTrans().ok());
    store(*db, 3);
    auto plain = m_ws.commitTransDeferringSync();
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE((*plain)().ok()) << "nothing left to sync";

    ASSERT_TRUE(m_ws.beginTransDeferringSync().ok());
    store(*db, 4);
    auto late = m_ws.commitTransDeferringSync();
    ASSERT_TRUE(late.ok());
    readers.close();
    m_ws.close();
    ASSERT_FALSE(fs::exists(m_path + "-wal"));
    EXPECT_TRUE((*late)().ok()) << "the log went into the file when the database closed";
    expectStored(4);
}

} // namespace
} // namespace platform::data
