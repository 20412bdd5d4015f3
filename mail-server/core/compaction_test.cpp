/*
 * Checks on database files in a scratch folder that compaction renumbers both mail tables and
 * keeps their contents, also when it is refused or the process dies halfway. The fixture gives
 * each test its own folder and database, and helpers that derive a row's columns from its id.
 * Where whole contents are compared, a snapshot taken beforehand with the ids replaced by 1..n
 * must equal the plain one taken after a successful run. Lines sent to the context's event sink
 * are collected, so that the tests can also check what was logged.
 */
#include "mail-server/core/compaction.h"

#include "mail-server/core/message_bodies.h"

#include "platform/files/atomic_file.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace platform::data;
using mail::CompactionStep;
namespace fs = std::filesystem;

// The test that opens a second connection spells this value out in its connection string, so the
// two must change together.
const char* const PASSWORD = "secret";

// The defaulted comparison covers every member, so a field added here is compared in all tests
// that use Contents; contents() must then fill it in the same position.
struct InRow {
    long id;
    std::string data, uid, user;
    long size;
    bool deleted;
    bool operator==(const InRow&) const = default;
};
struct OutRow {
    long id;
    std::string to, from, data;
    long retry;
    bool operator==(const OutRow&) const = default;
};

// What the tables hold, in id order, with the ids replaced by 1..n (as the compaction leaves them).
struct Contents {
    std::vector<InRow> in;
    std::vector<OutRow> out;
    bool operator==(const Contents&) const = default;
};

// The body length depends on the id, so a text that ends up on another row is noticed. The id must
// be at least -3000: below that the count turns negative and the cast makes it huge. The \x65 is
// the letter e, written as an escape because a plain e is a hex digit and would be read as part of
// \x9f.
std::string messageText(long id) {
    // CR LF line ends, a dot line, bytes beyond ASCII and a long body: kept byte for byte.
    return "Subject: message " + std::to_string(id) + "\r\n\r\n.\r\nGr\xc3\xbc\xc3\x9f\x65 \x01\r\n" +
           std::string(static_cast<std::size_t>(3000 + id), 'x') + "\r\n";
}

class CompactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the path keeps tests from sharing a folder. It is emptied before use
        // because a run that was cut short never reached TearDown.
        m_folder = platform::test::runtimeFolder() /
                   ("compaction-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        mail::DeliveredOptions options;
        options.adminName = "admin";
        options.adminPasswordHash = "hash";
        Workspace ws;
        ASSERT_TRUE(mail::createMailDatabase(ws, dbPath(), PASSWORD, options));
        open();
    }
    void TearDown() override {
        closeAll();
        fs::remove_all(m_folder);
    }

    // Builds a new context each time, so a reference obtained from db() before closeAll must not
    // be used after it. m_events belongs to the fixture and keeps its lines across a reopening.
    void open() {
        m_ctx = std::make_unique<mail::ServerContext>();
        m_ctx->eventSink = [this](const std::string& line) { m_events.push_back(line); };
        ASSERT_TRUE(mail::openMailDb(m_ctx->dbs, m_folder.string(), PASSWORD));
        ASSERT_TRUE(mail::openErrorDbAndTables(m_ctx->dbs));
    }
    // May be called when nothing is open: TearDown also runs after a failed SetUp, or after a test
    // that stopped between closeAll and open.
    void closeAll() {
        if (m_ctx) {
            mail::CloseDatabases(m_ctx->dbs);
            m_ctx.reset();
        }
    }
    Database& db() { return m_ctx->dbs.mailDb; }
    std::string dbPath() const { return (m_folder / mail::MAIL_DB_FILE).string(); }
    std::string tempPath() const { return (m_folder / mail::TEMP_DB_FILE).string(); }

    // Inserts with the given id and leaves the counter in IdNos alone, unlike mail::addInMail,
    // which gives out the next id; tests that need a matching counter call setCounter. Text, size
    // and uid follow from the id (id 7 gives size 70 and uid-55433), so a row can be made again
    // from its id, user and deleted flag.
    void addInMail(long id, const char* user, bool deleted) {
        ASSERT_TRUE(db().execute("INSERT INTO InMail (InMailID, Data, In_Date, User_Name, [Size], Deleted, Msg_Uid) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?)",
                                 {Variant(id), Variant(messageText(id)), Variant(platform::data::OleDate{45000.5}),
                                  Variant(user), Variant(id * 10), Variant(deleted),
                                  Variant("uid-" + std::to_string(id * 7919))}));
    }
    // The text is made from the negated id, so it differs from that of an inbox row with the same
    // id. This limits outbox ids to 3000, where the body length reaches 0.
    void addOutMail(long id) {
        ASSERT_TRUE(db().execute("INSERT INTO OutMail (OutMailID, [To], [From], Data, Out_date, Send_Retry) "
                                 "VALUES (?, ?, ?, ?, ?, ?)",
                                 {Variant(id), Variant("to" + std::to_string(id) + "@far.example"),
                                  Variant("bob@home.lan"), Variant(messageText(-id)),
                                  Variant(platform::data::OleDate{45001.25}), Variant(id % 3)}));
    }
    void setCounter(const char* name, long value) {
        ASSERT_TRUE(db().execute("UPDATE IdNos SET LastId = ? WHERE IdName = ?", {Variant(value), Variant(name)}));
    }
    long counter(const char* name) {
        auto rs = db().openRecordset("SELECT LastId FROM IdNos WHERE IdName = ?", RecordsetType::Snapshot,
                                     {Variant(name)});
        EXPECT_TRUE(rs);
        return rs ? rs->field(0)->toLong() : -1;
    }

    // The rows in id order; with renumbered set, ids are given as 1..n so that contents before
    // and after a compaction compare equal.
    Contents contents(bool renumbered) {
        // A query that fails is reported and leaves its list empty, and the caller goes on to
        // compare. With renumbered set, stored ids 3, 7, 12 come out as 1, 2, 3 by their position
        // in the ordered result.
        Contents c;
        auto in = db().openRecordset("SELECT * FROM InMail ORDER BY InMailID", RecordsetType::Snapshot);
        EXPECT_TRUE(in);
        for (long n = 1; in && !in->eof(); ++n, (void)in->moveNext()) {
            c.in.push_back({renumbered ? n : in->field("InMailID")->toLong(), in->field("Data")->toText(),
                            in->field("Msg_Uid")->toText(), in->field("User_Name")->toText(),
                            in->field("Size")->toLong(), in->field("Deleted")->toBool()});
        }
        auto out = db().openRecordset("SELECT * FROM OutMail ORDER BY OutMailID", RecordsetType::Snapshot);
        EXPECT_TRUE(out);
        for (long n = 1; out && !out->eof(); ++n, (void)out->moveNext()) {
            c.out.push_back({renumbered ? n : out->field("OutMailID")->toLong(), out->field("To")->toText(),
                             out->field("From")->toText(), out->field("Data")->toText(),
                             out->field("Send_Retry")->toLong()});
        }
        return c;
    }

    fs::path m_folder;
    std::unique_ptr<mail::ServerContext> m_ctx;
    std::vector<std::string> m_events;
};

TEST_F(CompactionTest, RenumbersFromOneAndResetsTheCounters) {
    struct Case {
        const char* what;
        std::vector<long> inIds;
        std::vector<long> outIds;
        long inCounter, outCounter;           // before
        long inCounterAfter, outCounterAfter; // after
    };
    // In the first case the inbox ids 3, 7, 12 are shifted down by 12 to -9, -5, 0 and then become
    // 1, 2, 3, so the counter ends at 3. With -4, 0, 2 the shift is 2 - (-4) + 1 = 7, giving -11,
    // -7, -5 before the new ids. A table without rows is not renumbered, which is why its counter
    // stays at 17, 23 or 99999.
    const Case cases[] = {
        {"gaps", {3, 7, 12}, {2, 5}, 12, 5, 3, 2},
        {"counters far ahead and past 32767", {40, 32768, 40001}, {9}, 40001, 70000, 3, 1},
        {"empty outbox keeps its counter", {1, 2}, {}, 9, 99999, 2, 99999},
        {"both empty", {}, {}, 17, 23, 17, 23},
        {"ids at or below zero", {-4, 0, 2}, {0}, 2, 0, 3, 1},
        {"ids already in order", {1, 2, 3}, {1}, 3, 1, 3, 1},
    };
    // All cases share one database, so each starts by emptying both tables and setting every
    // counter it checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(db().execute("DELETE FROM InMail"));
        ASSERT_TRUE(db().execute("DELETE FROM OutMail"));
        for (long id : c.inIds) {
            addInMail(id, id % 2 ? "alice" : "bob", id % 3 == 0);
        }
        for (long id : c.outIds) {
            addOutMail(id);
        }
        setCounter("INMAIL", c.inCounter);
        setCounter("OUTMAIL", c.outCounter);
        // A counter that belongs to neither mail table, there to show that the renumbering updates
        // only its own two rows of IdNos.
        setCounter("AUTORESPONDER", 40000);
        const Contents before = contents(true);
        m_events.clear();

        const auto status = mail::CompactMailDatabase(*m_ctx);
        ASSERT_TRUE(status) << status.error().message;

        EXPECT_TRUE(db().isOpen());
        EXPECT_EQ(contents(false), before); // ids 1..n, every other column unchanged
        EXPECT_EQ(counter("INMAIL"), c.inCounterAfter);
        EXPECT_EQ(counter("OUTMAIL"), c.outCounterAfter);
        EXPECT_EQ(counter("AUTORESPONDER"), 40000);
        EXPECT_FALSE(fs::exists(tempPath()));
        // Exactly one line is expected: a second one would mean that a step or the reopening had
        // failed.
        ASSERT_EQ(m_events.size(), 1u);
        EXPECT_EQ(m_events[0], "Mail database compacted");
        // The next message must continue right after the renumbered rows: three rows leave the
        // counter at 3 and the new one gets 4. An id already in use would show here as a failed
        // insert or a wrong number.
        if (!c.inIds.empty()) {
            auto next = mail::addInMail(db(), mail::InMailRow{"Subject: new\r\n\r\n", Variant(), Variant("alice"), 18, ""});
            ASSERT_TRUE(next) << next.error().message;
            EXPECT_EQ(*next, c.inCounterAfter + 1);
        }
    }
}

// Large messages keep their files and keys through the copy and the renumbering, and deleting a
// renumbered row still takes its key along.
TEST_F(CompactionTest, LargeMessagesStayReadableAndTheirKeysFollowTheirRows) {
    addInMail(5, "alice", false);
    setCounter("INMAIL", 900); // the large ones get 901 and 902, renumbered to 2 and 3
    std::vector<std::string> large;
    for (int i = 0; i < 2; ++i) {
        // The two texts differ in subject and in fill letter, so swapped bodies or keys would show
        // in the comparison.
        large.push_back("Subject: large " + std::to_string(i) + "\r\n\r\n" + std::string(200000, 'a' + i) + "\r\n");
        auto body = mail::writeBodyFile(m_folder.string(), large.back());
        ASSERT_TRUE(body) << body.error().message;
        ASSERT_TRUE(mail::addInMailWithBody(db(), *body, static_cast<long>(large.back().size()), Variant(),
                                            Variant("bob")));
    }
    const auto files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(mail::bodiesFolder(m_folder.string()))) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = files();
    // Shows that both messages really went to files of their own; otherwise the comparison after
    // the compaction would prove little.
    ASSERT_EQ(before.size(), 2u);
    const auto texts = [&] {
        std::vector<std::string> all;
        auto rs = db().openRecordset("SELECT Data, Msg_Uid FROM InMail WHERE User_Name = 'bob' ORDER BY InMailID",
                                     RecordsetType::Snapshot);
        EXPECT_TRUE(rs);
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            // Reads each message the way a user of the database does, from the row's Data and
            // Msg_Uid. A failure is put in the list as text, so the comparison prints its reason
            // instead of just a missing entry.
            auto text = mail::messageText(db(), rs->field(0)->toText(), rs->field(1)->toText());
            all.push_back(text ? *text : "error: " + text.error().message);
        }
        return all;
    };
    ASSERT_EQ(texts(), large);

    ASSERT_TRUE(mail::CompactMailDatabase(*m_ctx));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(texts(), large);
    // Id 2 is the first large message after the renumbering: ids 5, 901, 902 have become 1, 2, 3.
    // One key must remain, and it must be the one that still opens the second message.
    ASSERT_TRUE(db().execute("DELETE FROM InMail WHERE InMailID = 2"));
    auto keys = db().openRecordset("SELECT Count(*) FROM MessageBodies", RecordsetType::Snapshot);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->field(0)->toLong(), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{large[1]});
}

TEST_F(CompactionTest, LeftoverCopyIsReplacedAndTheLogTableIsNotReopened) {
    addInMail(5, "alice", false);
    // The contents are not a valid database, so the compaction cannot succeed by opening or
    // reusing them; it has to remove all three names before it writes its copy.
    for (const char* name : {"Temp.mdb", "Temp.mdb-wal", "Temp.mdb-journal"}) {
        std::ofstream(m_folder / name) << "left over by an interrupted compaction";
    }
    const Contents before = contents(true);
    ASSERT_TRUE(mail::CompactMailDatabase(*m_ctx));
    EXPECT_EQ(contents(false), before);
    for (const char* name : {"Temp.mdb", "Temp.mdb-wal", "Temp.mdb-journal"}) {
        EXPECT_FALSE(fs::exists(m_folder / name)) << name;
    }
    // open() ran openErrorDbAndTables before the compaction; the log table is expected to be
    // closed once it returns.
    EXPECT_FALSE(m_ctx->dbs.logTable.isOpen());
}

TEST_F(CompactionTest, FailsAndKeepsEverythingWhileTheFileIsInUse) {
    for (long id : {4, 9}) {
        addInMail(id, "alice", false);
    }
    addOutMail(6);
    setCounter("INMAIL", 9);
    const Contents before = contents(false);

    struct Case {
        const char* what;
        std::function<void()> arrange, release;
    };
    Workspace other;
    // Declared outside the lambdas so that the connection stays open after arrange returns, until
    // release closes it.
    Database window; // a data-bound window's own connection
    // The last three cases are refused at the top of the compaction, before a file or connection
    // is touched. The first gets past those checks and fails later, so it also covers removing the
    // copy and reopening the database.
    const Case cases[] = {
        {"another connection holds the file",
         [&] {
             auto db = other.openDatabase(dbPath(), OpenMode::Shared, Access::ReadWrite, ";pwd=secret");
             ASSERT_TRUE(db);
             window = std::move(*db);
         },
         [&] { window.close(); }},
        {"a POP3 session holds a mailbox", [&] { m_ctx->heldMailboxes.insert("alice"); },
         [&] { m_ctx->heldMailboxes.clear(); }},
        {"a distribution runs", [&] { m_ctx->distributing = true; }, [&] { m_ctx->distributing = false; }},
        {"a provider session runs", [&] { m_ctx->providerSession = true; }, [&] { m_ctx->providerSession = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_events.clear();
        c.arrange();
        EXPECT_FALSE(mail::CompactMailDatabase(*m_ctx));
        // Released before the checks, so that these read the database without the obstacle and the
        // next case starts free of it.
        c.release();
        ASSERT_EQ(m_events.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix; the reason after it differs from case to case.
        EXPECT_EQ(m_events[0].rfind("Mail database not compacted: ", 0), 0u) << m_events[0];
        EXPECT_FALSE(fs::exists(tempPath()));
        ASSERT_TRUE(db().isOpen());
        // The ids are compared as stored, not as 1..n: a failed compaction must not have
        // renumbered anything.
        EXPECT_EQ(contents(false), before);
        EXPECT_EQ(counter("INMAIL"), 9);
    }
    // MailDb is usable afterwards, and the compaction now goes through.
    auto next = mail::addInMail(db(), mail::InMailRow{"Subject: new\r\n\r\n", Variant(), Variant("alice"), 18, ""});
    ASSERT_TRUE(next);
    // The counter was still 9, so the new row gets 10. Ids 4, 9 and 10 then become 1, 2, 3, which
    // gives the counter value 3 below.
    EXPECT_EQ(*next, 10);
    ASSERT_TRUE(mail::CompactMailDatabase(*m_ctx));
    EXPECT_EQ(counter("INMAIL"), 3);
}

// The process dies at each step of the compaction; the database must open with the password
// afterwards and hold every message, renumbered or not, and the next compaction must succeed.
TEST_F(CompactionTest, ProcessKilledAtAnyStepLosesNothing) {
    for (long id : {3, 7, 12, 20}) {
        addInMail(id, "alice", id == 7);
    }
    for (long id : {8, 30}) {
        addOutMail(id);
    }
    setCounter("INMAIL", 20);
    setCounter("OUTMAIL", 30);
    // Two snapshots of the same rows: the first keeps the ids 3, 7, 12, 20 and 8, 30, the second
    // shows them as 1..4 and 1..2. Each case must end in exactly one of them, never in a mixture.
    const Contents original = contents(false);
    const Contents renumbered = contents(true);

    struct Case {
        const char* what;
        std::optional<CompactionStep> step; // nullopt: just before the rename
        // Whether the rename had happened when the process died, and so which of the two snapshots
        // the database must hold.
        bool swapped;
    };
    const Case cases[] = {
        {"leftover copy removed", CompactionStep::TempRemoved, false},
        {"connection closed", CompactionStep::MailDbClosed, false},
        {"copy written", CompactionStep::Copied, false},
        {"inside the renumbering transaction", CompactionStep::IdsMovedAside, false},
        {"renumbering committed", CompactionStep::Renumbered, false},
        {"copy checked", CompactionStep::CopyChecked, false},
        {"just before the rename", std::nullopt, false},
        {"file swapped", CompactionStep::Swapped, true},
        {"reopened", CompactionStep::Reopened, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        closeAll(); // the child opens its own connections; none may be shared across fork
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit on every path, so it runs no destructors and no test
        // teardown, which would delete the folder the parent still needs. Its connections are left
        // unclosed, as in a crash. The exit code tells the parent what happened: 42 the chosen
        // point was reached, 2 the database did not open, 3 the compaction returned without
        // reaching that point.
        if (child == 0) {
            mail::ServerContext ctx;
            if (!mail::openMailDb(ctx.dbs, m_folder.string(), PASSWORD)) {
                ::_exit(2);
            }
            if (!c.step) {
                // Set in the child's own memory only, so the parent's later compactions rename as
                // usual.
                platform::files::setBeforeRenameHook([](const std::string&) { ::_exit(42); });
            }
            (void)mail::CompactMailDatabase(ctx, [&](CompactionStep step) {
                if (c.step && step == *c.step) {
                    ::_exit(42);
                }
            });
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Tells a normal exit from death by a signal; the exit code below has meaning only for the
        // former.
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 42);

        open();
        EXPECT_EQ(contents(false), c.swapped ? renumbered : original);
        // Counter and ids must change together: the four inbox rows go with 4 after the swap and
        // with the old 20 before it.
        EXPECT_EQ(counter("INMAIL"), c.swapped ? 4 : 20);
        // Must succeed from either state, including over a Temp.mdb the child left behind. Where
        // the file was already swapped, ids 1..4 are moved to -3..0 and back to 1..4, so the
        // result is the same.
        ASSERT_TRUE(mail::CompactMailDatabase(*m_ctx));
        EXPECT_EQ(contents(false), renumbered);
        EXPECT_EQ(counter("INMAIL"), 4);
        EXPECT_EQ(counter("OUTMAIL"), 2);
        // Put the original back for the next case.
        ASSERT_TRUE(db().execute("DELETE FROM InMail"));
        ASSERT_TRUE(db().execute("DELETE FROM OutMail"));
        // User and deleted flag are passed along because they do not follow from the id; the
        // helpers derive the other columns again.
        for (const InRow& r : original.in) {
            addInMail(r.id, r.user.c_str(), r.deleted);
        }
        for (const OutRow& r : original.out) {
            addOutMail(r.id);
        }
        setCounter("INMAIL", 20);
        setCounter("OUTMAIL", 30);
        // Stops the test if the rows were not restored exactly, since the next case would
        // otherwise be compared with a wrong original.
        ASSERT_EQ(contents(false), original);
    }
}

} // namespace
