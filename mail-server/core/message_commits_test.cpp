#include "mail-server/core/message_commits.h"

#include "mail-server/core/compaction.h"
#include "mail-server/core/session_test_support.h"
#include "mail-server/core/store_backends.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace mail::test {
namespace {

auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

using platform::Status;

// Set in the copy of this program that the crash test starts: the folder and the step to die at.
constexpr const char* CHILD_FOLDER = "MESSAGE_COMMITS_CHILD_FOLDER";
constexpr const char* CHILD_STEP = "MESSAGE_COMMITS_CHILD_STEP";

class MessageCommitsTest : public MailFixture {
protected:
    void SetUp() override {
        if (!openChildFolder(CHILD_FOLDER)) {
            MailFixture::SetUp();
        }
    }

    SmtpTransaction transaction(const std::string& text, std::vector<LocalRecipient> locals = {{"alice@home.test", "alice"}}) {
        return receivedTransaction("Subject: " + text + "\r\n\r\n" + text + "\r\n", std::move(locals));
    }
    // The message texts committed to the file, as another connection sees them.
    std::vector<std::string> committedTexts() {
        platform::data::Workspace other;
        auto db = other.openDatabase((m_folder / MAIL_DB_FILE).string(), platform::data::OpenMode::Shared,
                                     platform::data::Access::ReadOnly, connectString("secret"));
        EXPECT_TRUE(db);
        std::vector<std::string> texts;
        auto rs = db->openRecordset("SELECT Data FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            texts.push_back(rs->field(0)->toText());
        }
        return texts;
    }
    static Status addRow(platform::data::Database& db, const std::string& text) {
        auto id = addInMail(db, text, Variant(platform::data::oleNow()), Variant("alice"));
        return id ? Status{} : Status{id.error()};
    }
};

TEST_F(MessageCommitsTest, SessionsFinishingInOneTurnShareOneCommitAndHearOnlyAfterIt) {
    SmtpStoreBackend first(ctx);
    SmtpStoreBackend second(ctx);
    std::vector<std::string> answered;
    std::vector<std::vector<std::string>> seenAtAnswer;
    const auto store = [&](SmtpStoreBackend& backend, const std::string& text) {
        backend.storeMessageLater(transaction(text), [&, text](Status s) {
            EXPECT_TRUE(s) << s.error().message;
            answered.push_back(text);
            seenAtAnswer.push_back(committedTexts());
        });
    };
    store(first, "one");
    store(second, "two");
    store(first, "three");
    EXPECT_TRUE(answered.empty()) << "answered before the commit";
    EXPECT_EQ(ctx.messageCommits->waiting(), 3U);
    ASSERT_TRUE(spinUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<std::string>{"one", "two", "three"}));
    // Every answer came once all three were on disk: one transaction held them.
    for (const auto& seen : seenAtAnswer) {
        EXPECT_EQ(seen.size(), 3U);
    }
    // The day's count went into the same transaction.
    EXPECT_EQ(rows("SELECT Total_Mails_Sent FROM ServerUsage"), (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_F(MessageCommitsTest, LargeMessagesWaitingTogetherAreAllWrittenOverSeveralGroups) {
    std::vector<std::unique_ptr<SmtpStoreBackend>> sessions;
    std::vector<std::string> answered;
    for (int i = 0; i < 4; ++i) {
        const std::string text = "large " + std::to_string(i) + " " + std::string(30000, 'x'); // twice: subject and body
        sessions.push_back(std::make_unique<SmtpStoreBackend>(ctx));
        sessions.back()->storeMessageLater(transaction(text), [&, text](Status s) {
            EXPECT_TRUE(s) << s.error().message;
            // Answered only once its own text is on disk.
            const auto seen = committedTexts();
            EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                                    [&](const std::string& t) { return t.find(text) != std::string::npos; }));
            answered.push_back(text.substr(0, 7));
        });
    }
    EXPECT_EQ(ctx.messageCommits->waiting(), 4U);
    ASSERT_TRUE(spinUntil([&] { return answered.size() == 4; }));
    // Groups' syncs run side by side, so their answers may come in either order.
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<std::string>{"large 0", "large 1", "large 2", "large 3"}));
    EXPECT_EQ(committedTexts().size(), 4U);
    EXPECT_EQ(rows("SELECT Total_Mails_Sent FROM ServerUsage"), (std::vector<std::vector<std::string>>{{"4"}}));
}

// Small messages share a group; of large ones, a group takes the older half of those waiting.
TEST(MessageCommitsGroups, TheNextGroupTakesTheOlderHalfAndMoreWhileTheirTextsAreSmall) {
    const struct {
        std::vector<std::size_t> waiting; // text bytes, oldest first
        std::size_t taken;
    } cases[] = {
        {{1000}, 1},
        {{50000}, 1},
        {std::vector<std::size_t>(40, 1000), 40},        // all within the budget
        {std::vector<std::size_t>(100, 1000), 65},       // as many as fit
        {{0, 0, 0, 0, 0}, 5},                            // counters and removals carry no text
        {{50000, 50000, 50000, 50000}, 2},               // the older half
        {{50000, 50000, 50000}, 2},
        {{50000, 50000}, 1},
        {{50000, 1000, 1000, 50000}, 3},                 // the half, then the small one that fits
        {{70000, 0}, 1},                                 // the half alone is past the budget
    };
    for (const auto& c : cases) {
        std::vector<MessageCommits::Message> waiting;
        for (std::size_t bytes : c.waiting) {
            waiting.push_back(MessageCommits::Message{{}, {}, bytes});
        }
        EXPECT_EQ(MessageCommits::groupSize(waiting), c.taken) << c.waiting.size() << " waiting, first " << c.waiting[0];
    }
}

TEST_F(MessageCommitsTest, AMessageWhoseWritesFailIsRefusedAloneWithNothingOfItLeft) {
    MessageCommits commits(ctx);
    std::vector<std::optional<Status>> results(3);
    commits.add([&](platform::data::Database& db) { return addRow(db, "kept 1"); }, [&](Status s) { results[0] = s; });
    commits.add(
        [&](platform::data::Database& db) -> Status {
            EXPECT_TRUE(addRow(db, "half-written"));
            return platform::Error{platform::data::jet::DISK_FULL, "no room"};
        },
        [&](Status s) { results[1] = s; });
    commits.add([&](platform::data::Database& db) { return addRow(db, "kept 2"); }, [&](Status s) { results[2] = s; });
    ASSERT_TRUE(spinUntil([&] { return results[2].has_value(); }));
    EXPECT_TRUE(*results[0]);
    ASSERT_FALSE(*results[1]);
    EXPECT_EQ(results[1]->error().code, platform::data::jet::DISK_FULL);
    EXPECT_TRUE(*results[2]);
    EXPECT_EQ(committedTexts(), (std::vector<std::string>{"kept 1", "kept 2"}));
    EXPECT_FALSE(ctx.dbs.workspace.inTransaction());
}

TEST_F(MessageCommitsTest, AFailedCommitRefusesTheWholeGroup) {
    // Another connection holds the write lock past the busy time-out: nothing can be written.
    platform::data::Workspace other;
    auto db = other.openDatabase((m_folder / MAIL_DB_FILE).string(), platform::data::OpenMode::Shared,
                                 platform::data::Access::ReadWrite, connectString("secret"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(other.beginTrans());
    MessageCommits commits(ctx);
    std::vector<std::optional<Status>> results(2);
    for (int i = 0; i < 2; ++i) {
        commits.add([&](platform::data::Database& db) { return addRow(db, "lost"); }, [&results, i](Status s) { results[i] = s; });
    }
    ASSERT_TRUE(spinUntil([&] { return results[1].has_value(); }));
    EXPECT_FALSE(*results[0]);
    EXPECT_FALSE(*results[1]);
    ASSERT_TRUE(other.rollback());
    EXPECT_TRUE(committedTexts().empty());
    EXPECT_FALSE(ctx.dbs.workspace.inTransaction());
}

TEST_F(MessageCommitsTest, ACommitThatCannotReachTheDiskStoresNoneAndTellsEveryMessage) {
    // Every message's writes succeed; then the process may not make any file longer (a full disk
    // for the commit's log write) and the commit itself fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    MessageCommits commits(ctx);
    std::vector<std::optional<Status>> results(3);
    for (int i = 0; i < 3; ++i) {
        commits.add(
            [&, i](platform::data::Database& db) {
                Status s = addRow(db, "lost " + std::to_string(i));
                if (i == 2) {
                    rlimit none = saved;
                    none.rlim_cur = 0;
                    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
                }
                return s;
            },
            [&results, i](Status s) { results[i] = s; });
    }
    const bool answered = spinUntil([&] { return results[2].has_value(); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(answered);
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(*result) << "answered stored, not on disk";
        EXPECT_TRUE(result->error().code == platform::data::jet::DISK_ERROR ||
                    result->error().code == platform::data::jet::DISK_FULL)
            << result->error().message;
    }
    EXPECT_FALSE(ctx.dbs.workspace.inTransaction());
    EXPECT_TRUE(committedTexts().empty());
    EXPECT_EQ(rows("SELECT count(*) FROM InMail"), (std::vector<std::vector<std::string>>{{"0"}}))
        << "the writer's own connection still sees the rolled-back rows";

    // Once the disk takes writes again, so does the store.
    std::optional<Status> after;
    commits.add([&](platform::data::Database& db) { return addRow(db, "after"); }, [&](Status s) { after = s; });
    ASSERT_TRUE(spinUntil([&] { return after.has_value(); }));
    EXPECT_TRUE(*after) << after->error().message;
    EXPECT_EQ(committedTexts(), (std::vector<std::string>{"after"}));
}

TEST_F(MessageCommitsTest, AnOpenTransactionHoldsTheGroupBackUntilItEnds) {
    // A commit inside somebody's transaction would only be a savepoint, not yet on disk.
    MessageCommits commits(ctx);
    std::optional<Status> result;
    ASSERT_TRUE(ctx.dbs.workspace.beginTrans());
    commits.add([&](platform::data::Database& db) { return addRow(db, "waits"); }, [&](Status s) { result = s; });
    for (int i = 0; i < 20; ++i) {
        platform::ui::DoEvents();
    }
    EXPECT_FALSE(result);
    ASSERT_TRUE(ctx.dbs.workspace.rollback());
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(committedTexts(), (std::vector<std::string>{"waits"}));
}

TEST_F(MessageCommitsTest, ReadsToPrepareWaitForTheMessagesAndHoldNoneBack) {
    MessageCommits commits(ctx);
    const auto loop = std::this_thread::get_id();
    std::vector<long> rowsSeen; // by each read, on the writing thread
    std::atomic<int> reads{0};
    std::atomic<bool> onLoop{false};
    const auto prepareRead = [&] {
        commits.prepare([&](platform::data::Database& db) {
            onLoop = onLoop || std::this_thread::get_id() == loop;
            auto rs = db.openRecordset("SELECT count(*) FROM InMail", RecordsetType::Snapshot);
            rowsSeen.push_back(rs && !rs->eof() ? rs->field(0)->toLong() : -1);
            ++reads;
        });
    };
    std::vector<Status> results;
    const auto add = [&](const std::string& text) {
        commits.add([text](platform::data::Database& db) { return addRow(db, text); },
                    [&](Status s) { results.push_back(s); });
    };
    // Asked for in the same turn: the messages go first, the reads find them written.
    prepareRead();
    prepareRead();
    add("one");
    add("two");
    prepareRead();
    ASSERT_TRUE(spinUntil([&] { return reads == 3; }));
    EXPECT_EQ(rowsSeen, (std::vector<long>{2, 2, 2}));
    EXPECT_FALSE(onLoop);
    // A message that comes while many reads wait is written before those not begun yet.
    for (int i = 0; i < 40; ++i) {
        prepareRead();
    }
    add("three");
    ASSERT_TRUE(spinUntil([&] { return results.size() == 3; }));
    EXPECT_LT(reads.load(), 40 + 3) << "every read ran before the message";
    for (const Status& s : results) {
        EXPECT_TRUE(s);
    }
    ASSERT_TRUE(spinUntil([&] { return reads == 43 && commits.idle(); }));
    EXPECT_EQ(committedTexts(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(MessageCommitsTest, MessagesAfterACompactionOrAReopeningGoToTheFileInUse) {
    // The writing thread keeps a connection of its own; the compaction replaces the file under
    // it and a restore closes and opens the database again. Every message must land in the file
    // that is in use afterwards.
    MessageCommits commits(ctx);
    const auto store = [&](const std::string& text) {
        std::optional<Status> result;
        commits.add([text](platform::data::Database& db) { return addRow(db, text); }, [&](Status s) { result = s; });
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(result && *result) << text;
    };
    store("before");
    ASSERT_TRUE(CompactMailDatabase(ctx));
    store("after the compaction");
    CloseDatabases(ctx.dbs);
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
    store("after reopening");
    EXPECT_EQ(committedTexts(),
              (std::vector<std::string>{"before", "after the compaction", "after reopening"}));
}

// Steps at which the copy of this program started by the crash test dies.
enum class CrashStep { Queued, InsideWrites, Committed, AfterFirstAnswer };

TEST_F(MessageCommitsTest, ProcessKilledAtAnyStepLosesNothingAcknowledged) {
    if (const char* step = std::getenv(CHILD_STEP)) {
        // The child: three messages in one group, dying at the step asked for. Each answer is
        // written to the acknowledgement file before the next, as a client would have read it.
        const auto crashStep = static_cast<CrashStep>(std::atoi(step));
        const auto die = [] { ::kill(::getpid(), SIGKILL); };
        FILE* acks = std::fopen((m_folder / "acks").c_str(), "w");
        MessageCommits commits(ctx);
        for (int i = 1; i <= 3; ++i) {
            commits.add(
                [&, i](platform::data::Database& db) {
                    Status s = addRow(db, "message " + std::to_string(i));
                    if (i == 3 && crashStep == CrashStep::InsideWrites) {
                        die();
                    }
                    return s;
                },
                [&, i](Status s) {
                    if ((i == 1 && crashStep == CrashStep::Committed) ||
                        (i == 2 && crashStep == CrashStep::AfterFirstAnswer)) {
                        die();
                    }
                    if (s) {
                        std::fprintf(acks, "message %d\n", i);
                        std::fflush(acks);
                    }
                });
        }
        if (crashStep == CrashStep::Queued) {
            die();
        }
        (void)spinUntil([] { return false; }, std::chrono::seconds(60));
        ::_exit(3);
    }

    struct Case {
        const char* what;
        CrashStep step;
        std::size_t stored; // all or nothing
        std::size_t acknowledged;
    };
    const Case cases[] = {
        {"queued, not yet written", CrashStep::Queued, 0, 0},
        {"inside the group's transaction", CrashStep::InsideWrites, 0, 0},
        {"committed, before any answer", CrashStep::Committed, 3, 0},
        {"after the first answer", CrashStep::AfterFirstAnswer, 3, 1},
    };
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
        fs::remove(m_folder / "acks");
        const std::string command = std::string(CHILD_FOLDER) + "='" + m_folder.string() + "' " + CHILD_STEP + "=" +
                                    std::to_string(static_cast<int>(c.step)) + " '" + self +
                                    "' --gtest_filter=MessageCommitsTest.ProcessKilledAtAnyStepLosesNothingAcknowledged"
                                    " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL) << "the child did not die at its step";
        const auto stored = committedTexts();
        EXPECT_EQ(stored.size(), c.stored);
        std::vector<std::string> acknowledged;
        std::ifstream in(m_folder / "acks");
        for (std::string line; std::getline(in, line);) {
            acknowledged.push_back(line);
            EXPECT_NE(std::find(stored.begin(), stored.end(), line), stored.end()) << line << " acknowledged, not stored";
        }
        EXPECT_EQ(acknowledged.size(), c.acknowledged);
    }
}

} // namespace
} // namespace mail::test
