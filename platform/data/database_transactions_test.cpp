// Transactions and connections: nesting, writers waiting for each other, locks, readers beside a
// writer, and what a killed process leaves.
#include "platform/data/database_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::data {
namespace {

using testing::CONNECT;
using testing::MailDb;

// Rows 1 and 3 belong to the outer level and are committed; row 2 goes with the inner rollback and
// row 4 with a rollback of its own, which leaves {1, 3}.
TEST_F(MailDb, TransactionsCommitRollBackAndNest) {
    auto add = [&](long id) {
        return db_.execute("INSERT INTO InMail (InMailID, User_Name) VALUES (?, 'alice')", {Variant(id)}).ok();
    };
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(add(1));
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(add(2));
    ASSERT_TRUE(ws.rollback().ok()); // the inner level only
    ASSERT_TRUE(add(3));
    ASSERT_TRUE(ws.commitTrans().ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(add(4));
    ASSERT_TRUE(ws.rollback().ok());
    // No level is open by now, so the commit must be refused rather than pass as an empty success.
    EXPECT_EQ(ws.commitTrans().error().code, 3034);

    auto rs = db_.openRecordset("SELECT InMailID FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    std::vector<long> ids;
    for (; !rs->eof(); (void)rs->moveNext()) {
        ids.push_back(rs->field(0)->toLong());
    }
    EXPECT_EQ(ids, (std::vector<long>{1, 3}));
}

TEST_F(MailDb, TransactionsOfTwoWritersWaitForEachOther) {
    ASSERT_TRUE(db_.execute("INSERT INTO IdNos (IdName, LastId) VALUES ('InMail', 0)").ok());
    // Two writers of 150 rounds, each adding 1, must bring the counter from 0 to 300.
    constexpr int ROUNDS = 150;
    // Each transaction reads the counter, then writes it: the read-then-write shape that fails at
    // once when another connection commits in between. A transaction that waited the whole busy
    // time-out (a loaded machine can hold the other writer that long) is tried again, as callers
    // do with a record lock; one that fails without waiting is the fault looked for.
    auto writer = [&](std::vector<long>& failures) {
        // Each thread needs its own workspace: the nesting depth belongs to the workspace, and two
        // threads sharing one would nest inside each other's transaction instead of competing.
        Workspace own;
        auto db = own.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        ASSERT_TRUE(db.ok());
        for (int i = 0; i < ROUNDS; ++i) {
            // A round that waits in vain 20 times adds nothing to failures, but the final total
            // then falls short of 300.
            for (int attempt = 0; attempt < 20; ++attempt) {
                const auto started = std::chrono::steady_clock::now();
                // Returns true when the attempt should be repeated and false when the failure has
                // been recorded and the round is given up.
                auto fail = [&](long code, bool rollBack) {
                    if (rollBack) {
                        (void)own.rollback();
                    }
                    // Two seconds separates a real wait for the lock from an immediate refusal;
                    // the clock starts before beginTrans, so it covers the whole attempt.
                    const bool waited = std::chrono::steady_clock::now() - started >= std::chrono::seconds(2);
                    if (code == 3218 && waited) {
                        return true; // try again
                    }
                    failures.push_back(code);
                    return false;
                };
                // A failed beginTrans leaves the depth at 0, so there is nothing to roll back.
                if (auto s = own.beginTrans(); !s) {
                    if (fail(s.error().code, false)) {
                        continue;
                    }
                    break;
                }
                auto rs = db->openRecordset("SELECT * FROM IdNos WHERE IdName = 'InMail'", RecordsetType::Dynaset);
                // A failed read gives -1, so the update would write 0 and the lost counts would
                // show in the final total.
                const long last = rs ? rs->field("LastId")->toLong() : -1;
                auto n = db->execute("UPDATE IdNos SET LastId = ? WHERE IdName = 'InMail'", {Variant(last + 1)});
                if (!n) {
                    if (fail(n.error().code, true)) {
                        continue;
                    }
                    break;
                }
                // commitTrans lowers the depth even when it fails, so the rollback in fail finds
                // no open level; its error is ignored.
                if (auto s = own.commitTrans(); !s) {
                    if (fail(s.error().code, true)) {
                        continue;
                    }
                }
                break;
            }
        }
        own.close();
    };
    std::vector<long> failedA, failedB;
    std::thread a(writer, std::ref(failedA));
    std::thread b(writer, std::ref(failedB));
    // Each vector is written by one thread and read only after the joins, so no lock is needed.
    a.join();
    b.join();
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(failedA.empty()) << failedA.size() << " failed, first " << failedA.front();
    EXPECT_TRUE(failedB.empty()) << failedB.size() << " failed, first " << failedB.front();
    auto rs = db_.openRecordset("SELECT LastId FROM IdNos", RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    EXPECT_EQ(rs->field(0)->toLong(), 2 * ROUNDS); // no update was lost
}

// One workspace holds the write lock with an uncommitted insert while another tries first a
// transaction and then a single write. Both must end in the retryable lock error, and both kinds
// of work must succeed once the holder commits.
TEST_F(MailDb, ALockHeldPastTheTimeOutIsARecordLock) {
    Workspace other;
    auto holder = other.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(other.beginTrans().ok());
    ASSERT_TRUE(holder->execute("INSERT INTO Log (Log) VALUES ('held')").ok());
    // A read-only connection begins at once: it takes no write lock.
    {
        Workspace reader;
        auto readOnly = reader.openDatabase(m_path, OpenMode::Shared, Access::ReadOnly, CONNECT);
        ASSERT_TRUE(readOnly.ok());
        ASSERT_TRUE(reader.beginTrans().ok());
        ASSERT_TRUE(reader.commitTrans().ok());
    }
    // The outermost level starts with BEGIN IMMEDIATE, so the lock is missed here and not at the
    // first write.
    auto begun = ws.beginTrans();
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error().code, jet::RECORD_LOCKED);
    EXPECT_EQ(begun.error().domain, ErrorDomain::Jet);
    // The failed begin left no transaction open, so this insert stands alone and meets the lock by
    // itself.
    auto written = db_.execute("INSERT INTO Log (Log) VALUES ('mine')");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, jet::RECORD_LOCKED);
    ASSERT_TRUE(other.commitTrans().ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    ASSERT_TRUE(db_.execute("INSERT INTO Log (Log) VALUES ('mine')").ok());
    ASSERT_TRUE(ws.commitTrans().ok());
    // One row from the holder and one from the retry; the refused insert left nothing behind.
    EXPECT_EQ(count("Log"), 2);
}

TEST_F(MailDb, SecondConnectionReadsWhileTheFirstWritesAndExclusiveShutsOthersOut) {
    addUser("alice", "alice@home.lan");
    Workspace windows;
    auto second = windows.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(second.ok()) << second.error().message;
    // Stays open across the first connection's transaction, so the commit below must succeed
    // beside an open dynaset.
    auto grid = second->openRecordset("SELECT * FROM Users", RecordsetType::Dynaset);
    ASSERT_TRUE(grid.ok());
    ASSERT_TRUE(ws.beginTrans().ok());
    addUser("bob", "bob@home.lan");
    auto during = second->openRecordset("Users", RecordsetType::Snapshot);
    ASSERT_TRUE(during.ok());
    EXPECT_EQ(*during->recordCount(), 1); // the uncommitted row is not seen
    ASSERT_TRUE(ws.commitTrans().ok());
    auto after = second->openRecordset("Users", RecordsetType::Snapshot);
    EXPECT_EQ(*after->recordCount(), 2);
    // Both earlier connections are closed before the exclusive open, so the refusal at the end is
    // due to the exclusive one alone.
    windows.close();

    db_.close();
    auto exclusive = ws.openDatabase(m_path, OpenMode::Exclusive, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(exclusive.ok()) << exclusive.error().message;
    Workspace other;
    auto refused = other.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, jet::FILE_IN_USE);
}

TEST_F(MailDb, CommittedRowsSurviveAKilledProcessAndOpenOnesDoNot) {
    // An SQLite connection must not be carried across a fork, so the parent closes its own and the
    // child opens a new one.
    db_.close();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit or the signal, never by returning; otherwise it would run the
    // fixture's teardown and delete the folder the parent still needs. The exit codes 2, 3 and 4
    // tell which step went wrong.
    if (child == 0) {
        Workspace w;
        auto db = w.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
        if (!db.ok()) {
            _exit(2);
        }
        // Outside a transaction each insert commits by itself, so these five must be found
        // afterwards.
        for (long id = 1; id <= 5; ++id) {
            if (!db->execute("INSERT INTO InMail (InMailID) VALUES (?)", {Variant(id)}).ok()) {
                _exit(3);
            }
        }
        (void)w.beginTrans();
        // These rows are written but not committed, so none of 100 to 110 may appear after the
        // kill.
        for (long id = 100; id <= 110; ++id) {
            (void)db->execute("INSERT INTO InMail (InMailID) VALUES (?)", {Variant(id)});
        }
        // SIGKILL cannot be caught, so no destructor, close or rollback runs in the child.
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    // The first open after the kill has to cope with whatever files the child left.
    auto db = ws.openDatabase(m_path, OpenMode::Shared, Access::ReadWrite, CONNECT);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto rs = db->openRecordset("SELECT InMailID FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
    ASSERT_TRUE(rs.ok());
    std::vector<long> ids;
    for (; !rs->eof(); (void)rs->moveNext()) {
        ids.push_back(rs->field(0)->toLong());
    }
    EXPECT_EQ(ids, (std::vector<long>{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace platform::data
