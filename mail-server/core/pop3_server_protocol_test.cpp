/*
 * Drives the POP3 session through scripted command lines against an in-memory backend and compares
 * the exact reply bytes, flags and backend state. A dialogue feeds lines to one session, whose
 * calls land in the fake backend; the tests then read the fake's locks, removal calls and retrieve
 * counts. Several sessions may share one fake, which is how contention for a mailbox is played
 * out. Work that finishes late is queued in the fake and run by the test, and replies to it arrive
 * through the late-output handler instead of the return value.
 */
#include "mail-server/core/pop3_server_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mail {
namespace {

using Lines = std::vector<std::string>;

// One row of the fake mailbox table. The text is held as it would be stored, without dot stuffing,
// so its size is what the listing reports.
struct StoredMessage {
    std::int64_t id;
    std::string owner;
    std::string uniqueId;
    std::string text;
};

// Keeps the mailboxes in plain containers that a test can preset and inspect. The base class still
// supplies the default stream and the order of removal, unlock and callback; the overrides add
// only ways to defer, fail or replace those steps.
class FakePop3Backend final : public Pop3Backend {
public:
    // Knows two users, bob and ann; any other pair leaves the owner empty, so an unknown user and
    // a wrong password look the same to the session.
    void authenticate(std::string_view user, std::string_view password,
                      std::function<void(AuthenticationResult)> done) override {
        AuthenticationResult result;
        // The delay is put on every outcome, good ones and unchecked ones included, so a test can
        // see in which replies the session passes it on.
        result.replyDelay = failureDelay;
        if (user == "bob" && password == "pass word") {
            result.owner = "bob";
        }
        if (user == "ann" && password == "secret") {
            result.owner = "ann";
        }
        if (password == "cannot be checked") {
            result.notChecked = true;
        }
        if (deferChecks) {
            // The outcome is captured by value because this call has returned by the time the test
            // runs the entry.
            pending.push_back([done = std::move(done), result] { done(result); });
        } else {
            done(result);
        }
    }
    // The insert reports false when the name is already in the set, which is the refusal a second
    // session gets.
    bool lockMailbox(const std::string& owner) override { return locks.insert(owner).second; }
    void unlockMailbox(const std::string& owner) override { locks.erase(owner); }
    platform::Result<std::vector<MailboxEntry>> listMailbox(const std::string& owner) override {
        std::vector<MailboxEntry> view;
        for (const auto& m : messages) {
            // Position in this filtered list gives the message number: bob's ids 7 and 9 become
            // messages 1 and 2, and ann's id 3, stored between them, takes no number.
            if (m.owner == owner) {
                view.push_back({m.id, m.uniqueId, m.text.size()});
            }
        }
        return view;
    }
    platform::Result<std::string> readMessage(const std::string& owner, std::int64_t id) override {
        for (const auto& m : messages) {
            if (m.owner == owner && m.id == id) {
                return m.text;
            }
        }
        return platform::makeError(2, "no such row");
    }
    // A preset source replaces the text only. The listing still takes its size from the stored
    // message, so the announced octets need not match what the source delivers.
    platform::Result<std::shared_ptr<OutputStream>> openMessage(const std::string& owner, std::int64_t id) override {
        if (source) {
            return source;
        }
        return Pop3Backend::openMessage(owner, id);
    }
    platform::Status removeMessages(const std::string& owner, const std::vector<std::int64_t>& ids) override {
        // Fails before anything is erased or recorded, which keeps the all-or-none rule.
        if (failRemove) {
            return platform::makeError(1, "locked");
        }
        std::erase_if(messages, [&](const StoredMessage& m) {
            return m.owner == owner && std::find(ids.begin(), ids.end(), m.id) != ids.end();
        });
        removeCalls.push_back(ids);
        return {};
    }
    // When deferred, the mailbox stays locked until the test runs the queued entry, because the
    // base version unlocks only after the removal. Owner and ids are copied into the entry since
    // the references may be gone by then.
    void removeMessagesLater(const std::string& owner, const std::vector<std::int64_t>& ids,
                             std::function<void(platform::Status)> done) override {
        if (!deferRemovals) {
            Pop3Backend::removeMessagesLater(owner, ids, std::move(done));
            return;
        }
        pending.push_back([this, owner, ids, done = std::move(done)] {
            Pop3Backend::removeMessagesLater(owner, ids, done);
        });
    }
    void recordRetrievedMails(std::size_t count) override { retrieved.push_back(count); }

    std::shared_ptr<OutputStream> source; // when set, what every message's text comes from
    std::vector<StoredMessage> messages = {
        {7, "bob", "uid-7", "Subject: one\r\n\r\nfirst\r\n"},
        {3, "ann", "uid-3", "Subject: ann\r\n\r\nnot bob's\r\n"},
        {9, "bob", "uid-9", "Subject: two\r\nTo: bob@home\r\n\r\n.dotted\r\nline 2\r\nline 3\r\n"},
    };
    // Owners whose mailbox is held right now; empty means every session has given its mailbox
    // back.
    std::set<std::string> locks;
    bool failRemove = false;
    // Checks and removals that finish later, as the server's worker pool and group commits do:
    // run by the test.
    bool deferChecks = false;
    bool deferRemovals = false;
    // Entries are not taken out once run, so the second deferred job of a test is at index 1 even
    // after the first has finished.
    std::vector<std::function<void()>> pending;
    std::chrono::milliseconds failureDelay{0};
    // One entry for each removal that succeeded, holding the backend ids and not the message
    // numbers.
    std::vector<std::vector<std::int64_t>> removeCalls;
    // One entry for each call at QUIT; a session that is dropped must add nothing here.
    std::vector<std::size_t> retrieved;
};

// Every piece of an output, its stream included.
std::vector<std::string> pieces(const SessionOutput& out) {
    // The queued strings come first, then the stream's pieces. Reading uses the stream up, so an
    // output should be collected only once.
    std::vector<std::string> all = out.send;
    if (out.stream) {
        // Stops at any step other than More, so an unexpected Later is reported as a failure and
        // does not spin. The piece that comes with the last step is kept as well.
        for (auto step = OutputStream::Step::More; step == OutputStream::Step::More;) {
            std::string piece;
            step = out.stream->next(piece);
            EXPECT_NE(step, OutputStream::Step::Failed);
            EXPECT_NE(step, OutputStream::Step::Later) << "the fake backend has every text at once";
            all.push_back(std::move(piece));
        }
    }
    return all;
}

std::string joined(const SessionOutput& out) {
    std::string all;
    for (const auto& piece : pieces(out)) {
        all += piece;
    }
    return all;
}

// One client on a backend it does not own. The session is destroyed with the dialogue, so closing
// a scope stands for a session that ends without QUIT.
struct Dialogue {
    FakePop3Backend& backend;
    Pop3ServerSession session;
    explicit Dialogue(FakePop3Backend& b) : backend(b), session(b, Pop3ServerSettings{}) {}

    // Feeds the lines and gives the whole reply of each.
    Lines run(const Lines& lines) {
        Lines result;
        for (const auto& line : lines) {
            result.push_back(joined(session.onLine(line)));
        }
        return result;
    }
    // A failed assertion here returns from login only; the calling test carries on with its
    // session in whatever state it reached.
    void login() { ASSERT_EQ(run({"USER bob", "PASS pass word"}), (Lines{"+OK Send Password\r\n", "+OK User Password is Valid\r\n"})); }
};

TEST(Pop3ServerSession, GreetsWithTheBanner) {
    FakePop3Backend backend;
    Dialogue d(backend);
    EXPECT_EQ(joined(d.session.start()), "+OK POP3 Tarvex Mail Server Ver 1.0Ready\r\n");
}

TEST(Pop3ServerSession, AnswersEachCommand) {
    // Must match bob's two texts in the fake. They are 23 and 55 octets, so STAT answers 2
    // messages and 78 octets. RETR 2 announces 55 although the stuffed dot makes the text sent one
    // octet longer.
    const std::string first = "Subject: one\r\n\r\nfirst\r\n";
    const std::string second = "Subject: two\r\nTo: bob@home\r\n\r\n.dotted\r\nline 2\r\nline 3\r\n";
    // Replies pair with lines by position. A mark hides a message without renumbering the rest:
    // after DELE 1, STAT counts one message of 55 octets, and UIDL still lists it as number 2.
    struct Case {
        const char* name;
        Lines lines;
        Lines replies;
    } cases[] = {
        {"stat without an earlier list", {"stat"}, {"+OK 2 " + std::to_string(first.size() + second.size()) + "\r\n"}},
        {"list", {"LIST"},
         {"+OK 2 " + std::to_string(first.size() + second.size()) + "\r\n1 " + std::to_string(first.size()) +
          "\r\n2 " + std::to_string(second.size()) + "\r\n.\r\n"}},
        {"list n is one line", {"List 2", "LIST 3", "LIST 0", "LIST x"},
         {"+OK 2 " + std::to_string(second.size()) + "\r\n", "-ERR No such message\r\n", "-ERR No such message\r\n",
          "-ERR No such message\r\n"}},
        {"uidl", {"uidl", "uidl 1", "UIDL 5"},
         {"+OK Sending Unique_ids\r\n1 uid-7\r\n2 uid-9\r\n.\r\n", "+OK 1 uid-7\r\n", "-ERR No such message\r\n"}},
        {"retr stuffs dots", {"RETR 2"},
         {"+OK " + std::to_string(second.size()) +
          " octets\r\nSubject: two\r\nTo: bob@home\r\n\r\n..dotted\r\nline 2\r\nline 3\r\n.\r\n"}},
        {"top", {"TOP 2 1", "top 2 0", "TOP 2", "TOP 9 1"},
         {"+OK Top of message follows\r\nSubject: two\r\nTo: bob@home\r\n\r\n..dotted\r\n.\r\n",
          "+OK Top of message follows\r\nSubject: two\r\nTo: bob@home\r\n\r\n.\r\n",
          "-ERR Syntax: TOP message lines\r\n", "-ERR No such message\r\n"}},
        {"deleted messages are hidden and refused", {"DELE 1", "DELE 1", "RETR 1", "LIST 1", "UIDL 1", "TOP 1 0", "STAT", "UIDL"},
         {"+OK Message deleted\r\n", "-ERR No such message\r\n", "-ERR No such message\r\n",
          "-ERR No such message\r\n", "-ERR No such message\r\n", "-ERR No such message\r\n",
          "+OK 1 " + std::to_string(second.size()) + "\r\n", "+OK Sending Unique_ids\r\n2 uid-9\r\n.\r\n"}},
        {"rset unmarks", {"DELE 2", "RSET", "LIST 2"}, {"+OK Message deleted\r\n", "+OK\r\n", "+OK 2 " + std::to_string(second.size()) + "\r\n"}},
        {"unknown and misplaced commands", {"APOP bob x", "CAPAX", "USER ann", "NOOP"},
         {"-ERR Unrecognized command\r\n", "-ERR Unrecognized command\r\n", "-ERR Already logged in\r\n", "+OK\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend and session for each case, so marks set by one DELE case cannot change the
        // numbers or sizes another expects.
        FakePop3Backend backend;
        Dialogue d(backend);
        d.login();
        EXPECT_EQ(d.run(c.lines), c.replies);
    }
}

TEST(Pop3ServerSession, LoginRefusesAlikeAndGuardsTheMailbox) {
    FakePop3Backend backend;
    Dialogue d(backend);
    // Unknown user and wrong password get the same replies; mailbox commands wait for a login.
    const auto unknown = d.run({"USER nobody", "PASS pass word"});
    const auto wrong = d.run({"USER bob", "PASS wrong"});
    EXPECT_EQ(unknown, wrong);
    EXPECT_EQ(wrong, (Lines{"+OK Send Password\r\n", "-ERR Invalid Password\r\n"}));
    EXPECT_EQ(d.run({"STAT", "RETR 1", "DELE 1", "AUTH PLAIN"}),
              (Lines{"-ERR Log in first\r\n", "-ERR Log in first\r\n", "-ERR Log in first\r\n",
                     "-ERR Unrecognized Authentication\r\n"}));

    // A new session is needed here: a failed PASS keeps the user name, so the one above would
    // check this password for bob instead of asking for USER.
    Dialogue fresh(backend);
    EXPECT_EQ(fresh.run({"PASS pass word"}), Lines{"-ERR Send USER first\r\n"});
}

TEST(Pop3ServerSession, GuessingIsDelayedAndEndedAfterThreeFailures) {
    FakePop3Backend backend;
    backend.failureDelay = std::chrono::milliseconds(750);
    Dialogue d(backend);
    // The third failure still carries its reply and its delay; the close flag comes on the same
    // output, so the client reads the refusal before the connection ends.
    for (int attempt = 1; attempt <= POP3_MAX_FAILED_LOGINS; ++attempt) {
        SCOPED_TRACE(attempt);
        d.session.onLine("USER bob");
        const auto out = d.session.onLine("PASS guess " + std::to_string(attempt));
        EXPECT_EQ(joined(out), "-ERR Invalid Password\r\n");
        EXPECT_EQ(out.delay, std::chrono::milliseconds(750));
        EXPECT_EQ(out.closeAfterSend, attempt == POP3_MAX_FAILED_LOGINS);
    }
    // The right password after that is never checked.
    EXPECT_TRUE(d.session.onLine("PASS pass word").send.empty());
    EXPECT_EQ(d.session.state(), Pop3ServerSession::State::Closed);
    EXPECT_TRUE(backend.locks.empty());

    // One typo does not end the session.
    Dialogue honest(backend);
    // The second PASS needs no new USER, since the name given before the typo is still held.
    EXPECT_EQ(honest.run({"USER bob", "PASS typo", "PASS pass word"})[2], "+OK User Password is Valid\r\n");
    EXPECT_EQ(backend.locks, (std::set<std::string>{"bob"}));
}

TEST(Pop3ServerSession, ACheckThatCouldNotBeMadeIsNeitherALogInNorAFailure) {
    FakePop3Backend backend;
    backend.failureDelay = std::chrono::milliseconds(750);
    int failures = 0;
    Pop3ServerSettings settings;
    settings.failed = [&failures] { ++failures; };
    Pop3ServerSession session(backend, settings);
    session.start();
    // Runs one attempt more than the failed log-in limit. Had these four counted as failures, the
    // third would have closed the session.
    for (int attempt = 1; attempt <= POP3_MAX_FAILED_LOGINS + 1; ++attempt) {
        SCOPED_TRACE(attempt);
        session.onLine("USER bob");
        const auto out = session.onLine("PASS cannot be checked");
        EXPECT_EQ(joined(out), "-ERR The password could not be checked, try again later\r\n");
        // The fake supplied 750 ms with this outcome; the session must drop it, as the delay is
        // meant for failed log-ins only.
        EXPECT_EQ(out.delay, std::chrono::milliseconds(0));
        EXPECT_FALSE(out.closeAfterSend);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(session.state(), Pop3ServerSession::State::Authorization);
    EXPECT_TRUE(backend.locks.empty());
    session.onLine("USER bob");
    EXPECT_EQ(joined(session.onLine("PASS pass word")), "+OK User Password is Valid\r\n");
}

TEST(Pop3ServerSession, ClosesAfterTooManyRefusedCommandsAndTellsOfFailures) {
    FakePop3Backend backend;
    int failures = 0;
    Pop3ServerSettings settings;
    settings.failed = [&failures] { ++failures; };
    Pop3ServerSession session(backend, settings);
    session.start();
    // All four are refused before log-in, for different reasons. PASS comes without a user name,
    // so no password is checked and the failure callback stays silent.
    const Lines refused = {"XYZZY", "STAT", "PASS x", "USER"};
    // Makes 19 errors, one short of the limit of 20. Rounds 5, 10 and 15 use the over-long line,
    // so that path has to count too.
    for (int i = 1; i < POP3_MAX_ERRORS; ++i) {
        const auto out = i % 5 == 0 ? session.onLineTooLong() : session.onLine(refused[i % refused.size()]);
        ASSERT_EQ(out.send.size(), 1u) << i;
        EXPECT_EQ(out.send[0].rfind("-ERR ", 0), 0u) << i;
        EXPECT_FALSE(out.closeAfterSend) << i;
        // An accepted command in between must not set the error count back; otherwise the limit
        // would never be reached in this loop.
        EXPECT_EQ(joined(session.onLine("NOOP")), "+OK\r\n");
    }
    EXPECT_EQ(failures, 0);
    // The twentieth error gets its own reply first, then the closing line, and the failure
    // callback runs once for the whole closed session.
    const auto last = session.onLine("XYZZY");
    EXPECT_EQ(last.send, (Lines{"-ERR Unrecognized command\r\n", "-ERR Too many errors; closing connection\r\n"}));
    EXPECT_TRUE(last.closeAfterSend);
    EXPECT_EQ(session.state(), Pop3ServerSession::State::Closed);
    EXPECT_EQ(failures, 1);

    // Each failed log-in is a failure of the address; the time limit closes only a session not
    // logged in.
    Pop3ServerSession guesser(backend, settings);
    guesser.onLine("USER bob");
    // The counter is shared by all three sessions here: this wrong password takes it from 1 to 2,
    // and the time limit below takes it to 3.
    guesser.onLine("PASS guess");
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(joined(guesser.onTimeLimit()), "-ERR Too slow to log in; closing connection\r\n");
    EXPECT_EQ(failures, 3);
    Pop3ServerSession user(backend, settings);
    user.onLine("USER bob");
    user.onLine("PASS pass word");
    // After log-in the time limit does nothing: no reply, no change of state and no failure
    // counted.
    EXPECT_TRUE(user.onTimeLimit().send.empty());
    EXPECT_EQ(user.state(), Pop3ServerSession::State::Transaction);
    EXPECT_EQ(failures, 3);
}

TEST(Pop3ServerSession, PassWaitsForALateCheck) {
    FakePop3Backend backend;
    backend.deferChecks = true;
    std::vector<SessionOutput> late;
    Dialogue d(backend);
    d.session.setLateOutput([&](SessionOutput out) { late.push_back(std::move(out)); });
    d.session.onLine("USER bob");
    const auto out = d.session.onLine("PASS pass word");
    // The paused flag tells the caller that the answer to this line comes later through the
    // handler, so an empty output here is not a finished reply.
    EXPECT_TRUE(out.paused);
    EXPECT_TRUE(out.send.empty());
    ASSERT_EQ(backend.pending.size(), 1u);
    backend.pending[0]();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(joined(late[0]), "+OK User Password is Valid\r\n");
    EXPECT_FALSE(late[0].paused);
    EXPECT_EQ(d.run({"STAT"})[0].substr(0, 5), "+OK 2");

    // A check that ends after its session is gone changes nothing.
    {
        Dialogue gone(backend);
        // The handler is set so that a reply sent for the destroyed session would show up in the
        // list.
        gone.session.setLateOutput([&](SessionOutput out) { late.push_back(std::move(out)); });
        gone.run({"USER ann", "PASS secret"});
    }
    ASSERT_EQ(backend.pending.size(), 2u);
    // The password was right, yet ann's mailbox must not be locked: no session is left that could
    // release it. Only bob's, held by the first dialogue, remains.
    backend.pending[1]();
    EXPECT_EQ(late.size(), 1u);
    EXPECT_EQ(backend.locks, (std::set<std::string>{"bob"}));
}

TEST(Pop3ServerSession, OneSessionPerMailbox) {
    FakePop3Backend backend;
    {
        Dialogue first(backend);
        first.login();
        Dialogue second(backend);
        // The password is right, but the lock is refused, so the session stays in the log-in state
        // and STAT is turned away.
        EXPECT_EQ(second.run({"USER bob", "PASS pass word", "STAT"}),
                  (Lines{"+OK Send Password\r\n", "-ERR Mailbox is in use by another session\r\n",
                         "-ERR Log in first\r\n"}));
        Dialogue other(backend);
        EXPECT_EQ(other.run({"USER ann", "PASS secret"})[1], "+OK User Password is Valid\r\n");
        // Releases bob's mailbox while the session object still exists. The second session kept
        // its user name through the refusal, so PASS alone is enough to take the mailbox.
        first.session.onDisconnect();
        EXPECT_EQ(second.run({"PASS pass word"}), Lines{"+OK User Password is Valid\r\n"});
    }
    // Sessions that end without QUIT give their mailboxes back.
    EXPECT_TRUE(backend.locks.empty());
}

TEST(Pop3ServerSession, QuitRemovesTheMarkedMessagesAtOnce) {
    FakePop3Backend backend;
    Dialogue d(backend);
    d.login();
    // Message 1 is retrieved twice and message 2 only seen with TOP, so the count reported at QUIT
    // is 1: repeats and TOP do not add to it.
    d.run({"RETR 1", "RETR 1", "TOP 2 0", "DELE 1", "DELE 2"});
    const auto out = d.session.onLine("QUIT");
    EXPECT_EQ(joined(out), "+OK Closing Connection\r\n");
    EXPECT_TRUE(out.closeAfterSend);
    ASSERT_EQ(backend.removeCalls.size(), 1u);
    // Numbers 1 and 2 reach the backend as its own keys 7 and 9, together in one call.
    EXPECT_EQ(backend.removeCalls[0], (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(backend.messages.size(), 1u);  // ann's message stays
    EXPECT_EQ(backend.retrieved, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(backend.locks.empty());
    // A closed session answers nothing at all, not even an error.
    EXPECT_TRUE(d.session.onLine("NOOP").send.empty());
}

TEST(Pop3ServerSession, QuitAnswersOnceALateRemovalEnded) {
    FakePop3Backend backend;
    backend.deferRemovals = true;
    std::vector<SessionOutput> late;
    Dialogue d(backend);
    d.session.setLateOutput([&](SessionOutput out) { late.push_back(std::move(out)); });
    d.login();
    d.run({"DELE 1"});
    const auto out = d.session.onLine("QUIT");
    // QUIT must not say goodbye or close yet, because the removal may still fail and the reply
    // would then be a different one.
    EXPECT_TRUE(out.paused);
    EXPECT_TRUE(out.send.empty());
    EXPECT_FALSE(out.closeAfterSend);
    // Until the removal ends nobody else lists the mailbox.
    Dialogue other(backend);
    // The lock went over to the pending removal. If it were freed at QUIT, this session could list
    // a message that is about to vanish.
    EXPECT_EQ(other.run({"USER bob", "PASS pass word"})[1], "-ERR Mailbox is in use by another session\r\n");
    ASSERT_EQ(backend.pending.size(), 1u);
    backend.pending[0]();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(joined(late[0]), "+OK Closing Connection\r\n");
    EXPECT_TRUE(late[0].closeAfterSend);
    EXPECT_EQ(backend.messages.size(), 2u);
    EXPECT_TRUE(backend.locks.empty());

    // A client gone before the removal ended: the messages go all the same, the mailbox is free
    // afterwards and nothing is answered.
    {
        // Message 1 is now id 9, since the first half already removed id 7. Removing it leaves
        // only ann's message of the original three.
        Dialogue gone(backend);
        gone.session.setLateOutput([&](SessionOutput out) { late.push_back(std::move(out)); });
        gone.login();
        gone.run({"DELE 1", "QUIT"});
        gone.session.onDisconnect();
        // The disconnect must not unlock here: the mailbox belongs to the queued removal, which
        // releases it when it runs.
        EXPECT_EQ(backend.locks, (std::set<std::string>{"bob"}));
    }
    ASSERT_EQ(backend.pending.size(), 2u);
    backend.pending[1]();
    EXPECT_EQ(late.size(), 1u);
    EXPECT_EQ(backend.messages.size(), 1u);
    EXPECT_TRUE(backend.locks.empty());
}

TEST(Pop3ServerSession, DropOrFailedRemovalLosesNothing) {
    FakePop3Backend backend;
    {
        Dialogue d(backend);
        d.login();
        d.run({"DELE 1", "DELE 2"});
        // Marks live in the session only, so dropping it discards them; no removal is requested
        // and no retrieve count is recorded.
        d.session.onDisconnect();
    }
    EXPECT_EQ(backend.messages.size(), 3u);
    EXPECT_TRUE(backend.removeCalls.empty());
    EXPECT_TRUE(backend.retrieved.empty());

    // The second half reuses the backend, so its log-in also relies on the dropped session having
    // released bob's mailbox.
    backend.failRemove = true;
    Dialogue d(backend);
    d.login();
    d.run({"DELE 1"});
    const auto out = d.session.onLine("QUIT");
    EXPECT_EQ(joined(out), "-ERR Some deleted messages not removed\r\n");
    // A failed removal changes the reply but not the ending: the session closes, and the mailbox
    // is unlocked just as after a success.
    EXPECT_TRUE(out.closeAfterSend);
    EXPECT_EQ(backend.messages.size(), 3u);
    EXPECT_TRUE(backend.locks.empty());
}

TEST(Pop3ServerSession, QuitBeforeLoginAndOverLongLines) {
    FakePop3Backend backend;
    Dialogue d(backend);
    // This line has 5 + 255 = 260 octets and is refused. The next has 5 + 248 = 253, which with CR
    // LF makes exactly 255 and is still accepted.
    const std::string longLine = "USER " + std::string(POP3_MAX_LINE, 'b');
    EXPECT_EQ(d.run({longLine, "USER " + std::string(POP3_MAX_LINE - 7, 'b')}),
              (Lines{"-ERR Line too long\r\n", "+OK Send Password\r\n"}));
    // The caller reports a line it cut off while receiving; the reply is the same as for a long
    // line handed over whole.
    EXPECT_EQ(joined(d.session.onLineTooLong()), "-ERR Line too long\r\n");
    const auto out = d.session.onLine("quit");
    EXPECT_EQ(joined(out), "+OK Closing Connection\r\n");
    EXPECT_TRUE(out.closeAfterSend);
    // Without a log-in there is no mailbox and so no retrieve count to report, not even zero.
    EXPECT_TRUE(backend.retrieved.empty());
}

// A text that comes in pieces, each only once the test says it is there (as a file read on a
// worker gives it), and that may fail after its pieces.
class PiecesLater final : public OutputStream {
public:
    PiecesLater(std::vector<std::string> pieces, bool fails) : m_pieces(std::move(pieces)), m_fails(fails) {}
    // Gives at most one step for each arrival and Later in between. A failing source answers More
    // with its last piece, so the failure shows only on the following arrival: one piece gives
    // More, then Failed.
    Step next(std::string& piece) override {
        if (!m_ready) {
            return Step::Later;
        }
        m_ready = false;
        if (m_at == m_pieces.size()) {
            return Step::Failed;
        }
        piece = m_pieces[m_at++];
        return m_at == m_pieces.size() && !m_fails ? Step::Last : Step::More;
    }
    // The flag is set before waking, so a reader that asks again from inside the wake call finds
    // the piece ready.
    void arrive() {
        m_ready = true;
        wake();
    }
    std::size_t taken() const { return m_at; }

private:
    std::vector<std::string> m_pieces;
    bool m_fails;
    // Index of the next piece and, equally, the number handed out so far, which shows how far a
    // reader went into the text.
    std::size_t m_at = 0;
    bool m_ready = false;
};

TEST(Pop3ServerSession, ATextThatComesLaterIsStuffedAcrossItsPiecesAndNeverEndedAfterAFailure) {
    struct Case {
        const char* command;
        std::vector<std::string> pieces;
        bool fails;
        std::string reply; // the first line sent
        std::string sent;  // after it
        OutputStream::Step end;
        std::size_t taken; // pieces asked of the source
    };
    // The 23 comes from the stored text of bob's first message, not from the pieces of the case.
    const std::string retrOk = "+OK 23 octets\r\n";
    const std::string topOk = "+OK Top of message follows\r\n";
    // In the first case the dot after the blank line is doubled, "ted" continues that line
    // untouched, and the dot opening the third piece is doubled because the piece before it ended
    // a line. "last" has no line end, so one is added before the closing dot. In the third case
    // the blank line itself is split between CR and LF.
    const Case cases[] = {
        {"RETR 1", {"Subject: a\r\n\r\n.dot", "ted\r\n", ".\r\nlast"}, false, retrOk,
         "Subject: a\r\n\r\n..dotted\r\n..\r\nlast\r\n.\r\n", OutputStream::Step::Last, 3},
        // TOP asks for no more of the text once its lines are found.
        {"TOP 1 1", {"Subject: a\r\n", "\r\nb1\r\nb2\r\n", "b3\r\n"}, false, topOk, "Subject: a\r\n\r\nb1\r\n.\r\n",
         OutputStream::Step::Last, 2},
        {"TOP 1 0", {"Subject: a\r\n\r", "\nbody\r\n", "more\r\n"}, false, topOk, "Subject: a\r\n\r\n.\r\n",
         OutputStream::Step::Last, 2},
        {"TOP 1 5", {"Subject: a\r\n", "no blank line\r\n", "so all header"}, false, topOk,
         "Subject: a\r\nno blank line\r\nso all header\r\n.\r\n", OutputStream::Step::Last, 3},
        // What came before the failure went out; the end line never does.
        {"RETR 1", {"Subject: a\r\n\r\nbody\r\n"}, true, retrOk, "Subject: a\r\n\r\nbody\r\n",
         OutputStream::Step::Failed, 1},
        // A text that fails before its first piece (a file sealed under another key) is refused
        // with -ERR, not answered +OK and cut off.
        {"RETR 1", {}, true, "-ERR Message cannot be read\r\n", "", OutputStream::Step::Last, 0},
        {"TOP 1 0", {}, true, "-ERR Message cannot be read\r\n", "", OutputStream::Step::Last, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + std::string(" of ") + std::to_string(c.pieces.size()) + " pieces");
        FakePop3Backend backend;
        auto source = std::make_shared<PiecesLater>(c.pieces, c.fails);
        backend.source = source;
        Dialogue d(backend);
        d.login();
        const auto out = d.session.onLine(c.command);
        ASSERT_TRUE(out.stream);
        EXPECT_TRUE(out.send.empty()) << "the reply waits for the text's first piece";
        int wakes = 0;
        // Set on the session's stream, while arrivals happen on the source beneath it; the session
        // has to pass the wake on from one to the other.
        out.stream->wake = [&wakes] { ++wakes; };
        std::string sent;
        auto step = OutputStream::Step::Later;
        // Starts from Later so that the loop is entered, and gives up after 20 turns so that a
        // stream which never ends fails the test instead of hanging it.
        for (int turn = 0; turn < 20 && (step == OutputStream::Step::More || step == OutputStream::Step::Later); ++turn) {
            std::string piece;
            step = out.stream->next(piece);
            sent += piece;
            // A piece is made available only after the reader was told to wait, so each one
            // travels through the Later and wake path.
            if (step == OutputStream::Step::Later) {
                source->arrive();
            }
        }
        EXPECT_EQ(step, c.end);
        EXPECT_EQ(sent, c.reply + c.sent);
        EXPECT_EQ(source->taken(), c.taken);
        EXPECT_GT(wakes, 0) << "the source's wake reaches whoever asks for the pieces";
    }
}

TEST(Pop3ServerSession, BigMessagesGoOutInChunks) {
    FakePop3Backend backend;
    std::string big;
    for (int i = 0; big.size() < 3 * POP3_SEND_CHUNK; ++i) {
        big += (i % 7 == 0 ? ".line " : "line ") + std::to_string(i) + "\n";
    }
    backend.messages = {{1, "bob", "u1", big}};
    Dialogue d(backend);
    d.login();
    const auto out = d.session.onLine("RETR 1");
    ASSERT_TRUE(out.stream) << "the text is made as the connection drains, never queued whole";
    const auto all = pieces(out);
    // The text is at least three full chunks long, and the reply line, stuffed dots and added CRs
    // come on top, so three pieces within the limit cannot hold it.
    ASSERT_GT(all.size(), 3u);
    for (const auto& piece : all) {
        EXPECT_LE(piece.size(), POP3_SEND_CHUNK);
    }
    // The announced count is the size the backend listed, before stuffing and line-end conversion,
    // so fewer octets are announced than follow.
    std::string expected = "+OK " + std::to_string(big.size()) + " octets\r\n";
    std::size_t start = 0;
    while (start < big.size()) {
        // The search always finds a line end, because each generated line has one, the last
        // included.
        const auto end = big.find('\n', start);
        const auto line = big.substr(start, end - start);
        expected += (line.starts_with(".") ? "." : "") + line + "\r\n";
        start = end + 1;
    }
    expected += ".\r\n";
    std::string sent;
    for (const auto& piece : all) {
        sent += piece;
    }
    // Compared as a plain condition so that a mismatch prints the short message and not two texts
    // of about 200 KB.
    EXPECT_TRUE(sent == expected) << "the pieces differ from the stuffed message";
}

TEST(Pop3ServerSession, EmptyMailbox) {
    FakePop3Backend backend;
    backend.messages.clear();
    Dialogue d(backend);
    d.login();
    // Lists of no messages still need their closing dot line, or the client would wait for more.
    // STAT and RETR stay single-line replies.
    EXPECT_EQ(d.run({"STAT", "LIST", "UIDL", "RETR 1"}),
              (Lines{"+OK 0 0\r\n", "+OK 0 0\r\n.\r\n", "+OK Sending Unique_ids\r\n.\r\n", "-ERR No such message\r\n"}));
}

} // namespace
} // namespace mail
