/*
 * Checks the instance lock and the named mutex across real processes, by starting a helper program
 * and comparing what it prints, and across threads inside this process. The helper's output lines
 * also set the order of steps.
 */
#include "platform/sync/sync.h"

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace platform::sync {
namespace {

QString runHelper(const QStringList& arguments) {
    QProcess child;
    child.start(QStringLiteral(SYNC_TEST_HELPER), arguments);
    child.waitForFinished(60000);
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

TEST(SyncTest, SecondCopyFindsTheFirstAndBringsItForward) {
    QProcess first;
    first.start(QStringLiteral(SYNC_TEST_HELPER), {"instance", "Tarvex Mail"});
    ASSERT_TRUE(first.waitForReadyRead(60000));
    // The helper prints this line after it has claimed the lock and set its handler, so the second
    // copy started next finds both in place.
    ASSERT_EQ(QString::fromUtf8(first.readLine()).trimmed(), "first");

    EXPECT_EQ(runHelper({"instance", "Tarvex Mail"}), "second asked");
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(first.readAllStandardOutput()).trimmed(), "activated");

    // The first copy has ended: the next start is a first copy again.
    QProcess again;
    again.start(QStringLiteral(SYNC_TEST_HELPER), {"instance", "Tarvex Mail"});
    ASSERT_TRUE(again.waitForReadyRead(60000));
    EXPECT_EQ(QString::fromUtf8(again.readLine()).trimmed(), "first");
    again.kill();
    again.waitForFinished(60000);
}

TEST(SyncTest, OtherProgramNamesDoNotCount) {
    SingleInstance mine("ProgramOne");
    // The name holds a path separator and must still give a usable file name, distinct from the
    // first one.
    SingleInstance other("../ProgramTwo");
    auto a = mine.claim();
    auto b = other.claim();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(*a);
    EXPECT_TRUE(*b);
}

TEST(SyncTest, NamedMutexExcludesOtherProcessesUntilReleased) {
    NamedMutex mutex("UU_MUTEX");
    auto got = mutex.lock(1000);
    ASSERT_TRUE(got.ok() && *got);
    EXPECT_EQ(runHelper({"mutex", "UU_MUTEX", "50"}), "timeout");
    EXPECT_EQ(runHelper({"mutex", "OTHER_MUTEX", "50"}), "acquired");
    mutex.unlock();
    EXPECT_EQ(runHelper({"mutex", "UU_MUTEX", "60000"}), "acquired");
}

TEST(SyncTest, NamedMutexExcludesThreads) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 50;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own object, so only the flock on the shared file keeps them
            // apart.
            NamedMutex mutex("THREAD_MUTEX");
            for (int i = 0; i < ROUNDS; ++i) {
                auto got = mutex.lock(-1);
                if (!got.ok() || !*got) {
                    overlap = true;
                    return;
                }
                if (++inside > 1) {
                    overlap = true;
                }
                // A plain int, guarded by the mutex alone: lost increments would leave it below 4
                // * 50 = 200.
                ++counter;
                --inside;
                mutex.unlock();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, THREADS * ROUNDS);

    // Now two threads use one object, so the wait ends at its local mutex and never reaches the
    // file.
    NamedMutex shared("THREAD_MUTEX");
    ASSERT_TRUE(*shared.lock(0));
    std::thread second([&] { EXPECT_FALSE(*shared.lock(20)) << "a held object makes other users wait"; });
    // Joined before unlock(), so that the mutex stays held for the whole 20 ms try.
    second.join();
    shared.unlock();
    EXPECT_FALSE(shared.held());
}

} // namespace
} // namespace platform::sync
