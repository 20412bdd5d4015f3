/*
 * Scripted POP3 conversations are played to the client, and the commands it sends, its log lines
 * and what reaches an in-memory store are compared with the expected ones. A script holds the
 * server's lines in order, starting with the greeting, so a line means an answer, a listing entry
 * or message text depending on the state the client has reached. A single line too many or too few
 * shifts every later answer. Ids enter the store together with a message and leave it when the
 * client confirms the deletion, which lets the tests tell a message marked with DELE from one the
 * server has really removed.
 */
#include "mail-server/link/client_transcript_test_support.h"
#include "mail-server/link/pop3_fetch_client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace mail {
namespace {

// Keeps to the contract of the interface in memory: an id is unconfirmed from the successful store
// until confirmDeleted. Tests fill unconfirmed beforehand to play the part of an earlier session.
class FakeStore final : public FetchedMessageStore {
public:
    platform::Status storeFetchedMessage(std::string text, long listedSize, const std::string& uid) override {
        // One failure per setting: the flag clears itself, and the early return leaves text, size
        // and id unrecorded together, as a rolled back transaction would.
        if (failNext) {
            failNext = false;
            return platform::makeError(3022, "the mailbox table is locked");
        }
        stored.push_back(std::move(text));
        sizes.push_back(listedSize);
        // An empty uid means the server gave none. Kept in the set, it would stand for every
        // message without an id.
        if (!uid.empty()) {
            unconfirmed.insert(uid);
        }
        return {};
    }
    platform::Result<std::set<std::string>> unconfirmedUids() override {
        // Unlike failNext this flag stays set, so every read fails.
        if (failRead) {
            return platform::makeError(3008, "the table is locked");
        }
        return unconfirmed;
    }
    void confirmDeleted(const std::vector<std::string>& uids) override {
        for (const auto& uid : uids) {
            // Erasing an id that is not in the set does nothing, so an unknown id is harmless
            // here.
            unconfirmed.erase(uid);
        }
        // Keeps order and repetitions, which the set cannot show, so a test can check exactly what
        // was confirmed.
        confirmed.insert(confirmed.end(), uids.begin(), uids.end());
    }
    bool failNext = false;
    bool failRead = false;
    Lines stored;
    std::vector<long> sizes;
    std::set<std::string> unconfirmed;
    Lines confirmed;
};

TEST(Pop3FetchClient, FetchesWithinBatchAndSizeAndDeletesOnlyStoredMessages) {
    FakeStore store;
    // A batch of 3 messages and a size limit of 1000. Of the 5 messages on the server 1 to 3 are
    // looked at; message 2, listed with 5000, is passed over without RETR but still uses up a
    // place in the batch, so 4 is not fetched in its stead.
    Pop3FetchClient client("Ann.Home", "Se Cret", "Ann.Home at pop.example", {3, 1000}, store);
    const auto t = talk(client, {"+OK ready",
                                 "+OK",
                                 "+OK Logged in.",
                                 "+OK 5 9000",
                                 "+OK",
                                 "1 u-1",
                                 "2 u-2",
                                 "3 u-3",
                                 "4 u-4",
                                 "5 u-5",
                                 ".",
                                 "+OK 1 30",
                                 "+OK 30 octets",
                                 "Subject: one",
                                 "",
                                 "..dot line",
                                 "8-bit \xe4\xf6",
                                 ".",
                                 "+OK marked",
                                 "+OK 2 5000",
                                 "+OK 3 20",
                                 "+OK",
                                 "Subject: three",
                                 "",
                                 "body",
                                 ".",
                                 "+OK marked",
                                 "+OK bye"});
    EXPECT_EQ(t.sent, withCrLf({"USER Ann.Home", "PASS Se Cret", "STAT", "UIDL", "LIST 1", "RETR 1", "DELE 1",
                                "LIST 2", "LIST 3", "RETR 3", "DELE 3", "QUIT"}));
    // The doubled dot has lost one dot, each line has its CR LF back, the two octets above 127 are
    // unchanged and the closing "." is not part of the text.
    EXPECT_EQ(store.stored, (Lines{"Subject: one\r\n\r\n.dot line\r\n8-bit \xe4\xf6\r\n",
                                   "Subject: three\r\n\r\nbody\r\n"}));
    // These are the sizes from LIST, not the lengths of the texts: the first text is 37 octets
    // long with its line ends, the second 24.
    EXPECT_EQ(store.sizes, (std::vector<long>{30, 20}));
    // The server's +OK to QUIT confirmed the deletions.
    EXPECT_EQ(store.confirmed, (Lines{"u-1", "u-3"}));
    EXPECT_TRUE(store.unconfirmed.empty());
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(client.finished());
    EXPECT_EQ(client.storedCount(), 2);
    // The 3 in "1 of 3" is the batch, not the 5 messages on the server. The password does not
    // appear.
    EXPECT_EQ(t.log,
              (Lines{"Sending User Name ", "Sending Password ", "Checking Status ",
                     "Total Mails on Server: 5", "Receiving List of Messages ", "Received Message  1 of 3",
                     "Deleting Message from ISP server 1", "Message 2 exceeds download limit",
                     "Received Message  3 of 3", "Deleting Message from ISP server 3", "Connection Closed"}));
}

TEST(Pop3FetchClient, EmptyMailboxQuits) {
    FakeStore store;
    // The default limits: no batch limit and 800000 octets. With a count of 0 from STAT the client
    // goes straight to QUIT, so the fifth line already answers that and no UIDL is asked.
    Pop3FetchClient client("u", "p", "u at h", {}, store);
    const auto t = talk(client, {"+OK", "+OK", "+OK", "+OK 0 0", "+OK bye"});
    EXPECT_EQ(t.sent.back(), "QUIT\r\n");
    EXPECT_EQ(t.log, (Lines{"Sending User Name ", "Sending Password ", "Checking Status ", "Mail Box Empty ",
                            "Connection Closed"}));
    EXPECT_TRUE(t.closed);
}

// Every refusal or broken answer gives up the account with QUIT (which still removes the
// messages already stored and deleted) and deletes nothing more.
TEST(Pop3FetchClient, GivesUpTheAccountOnRefusalsAndBrokenAnswers) {
    struct Case {
        const char* name;
        Lines server;
        Lines lastSent; // the commands after the last one both cases share
        // Whether a log line starts with "Err: ". An -ERR from the server is a refusal and gives
        // none; an answer that cannot be understood does.
        bool errorLogged;
        int stored;
    };
    // Where a script goes past STAT, the lone "-ERR" answers UIDL, which does not end the session:
    // the client goes on without ids. In the last case the line has 4 + 65536 = 65540 octets, 4
    // more than a status line may have.
    const Case cases[] = {
        {"greeting refused", {"-ERR busy"}, {"QUIT"}, false, 0},
        {"password refused", {"+OK", "+OK", "-ERR [AUTH] failed"}, {"PASS p", "QUIT"}, false, 0},
        {"stat without count", {"+OK", "+OK", "+OK", "+OK"}, {"STAT", "QUIT"}, true, 0},
        {"list without size", {"+OK", "+OK", "+OK", "+OK 2 10", "-ERR", "+OK 1 ten"}, {"LIST 1", "QUIT"}, true, 0},
        {"retr refused",
         {"+OK", "+OK", "+OK", "+OK 2 10", "-ERR", "+OK 1 10", "-ERR gone"},
         {"RETR 1", "QUIT"},
         false,
         0},
        {"second retr refused after a stored one",
         {"+OK", "+OK", "+OK", "+OK 2 10", "-ERR", "+OK 1 10", "+OK", "a", ".", "+OK", "+OK 2 10", "-ERR gone"},
         {"RETR 2", "QUIT"},
         false,
         1},
        {"status line too long", {"+OK", TOO_LONG_LINE}, {"USER u", "QUIT"}, true, 0},
        {"status line past the status line limit", {"+OK", "+OK " + std::string(POP3_CLIENT_MAX_LINE, 'x')},
         {"USER u", "QUIT"}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        Pop3FetchClient client("u", "p", "u at h", {}, store);
        auto t = talk(client, c.server);
        // Stops here when too few commands were sent, since the subtraction below would otherwise
        // reach before the start of the vector.
        ASSERT_GE(t.sent.size(), c.lastSent.size());
        EXPECT_EQ(Lines(t.sent.end() - static_cast<long>(c.lastSent.size()), t.sent.end()),
                  withCrLf(c.lastSent));
        EXPECT_EQ(static_cast<int>(store.stored.size()), c.stored);
        bool error = false;
        for (const auto& line : t.log) {
            // With the start position 0, rfind can match at the beginning only, which makes this a
            // test for a prefix.
            error = error || line.rfind("Err: ", 0) == 0;
        }
        EXPECT_EQ(error, c.errorLogged);
        // QUIT is sent but not yet answered, so the client must still hold the connection open.
        EXPECT_FALSE(t.closed);
        // Goes on with the same client, now waiting for the answer to QUIT. After a refusal or a
        // broken answer the close adds no "Connection Closed" line.
        const auto end = talk(client, {"+OK bye"});
        EXPECT_TRUE(end.closed);
        EXPECT_TRUE(end.log.empty());
        EXPECT_TRUE(end.sent.empty());
    }
}

// A session cut off before its QUIT left messages on the server that were stored already: the next
// session deletes them instead of storing them again, and only the server's +OK to QUIT (or the
// server no longer listing them) lets them be forgotten.
TEST(Pop3FetchClient, MessagesStoredBeforeACutAreDeletedNotStoredAgain) {
    struct Case {
        const char* name;
        Lines end;         // after the last DELE's answer
        bool cut;          // the connection breaks instead
        Lines unconfirmed; // left afterwards
    };
    const Case cases[] = {
        {"quit confirms", {"+OK bye"}, false, {}},
        {"quit refused", {"-ERR some deleted messages not removed"}, false, {"u-1", "u-2"}},
        {"cut before quit", {}, true, {"u-1", "u-2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        // The server below still lists u-1 but not u-gone. The first is deleted without being
        // retrieved; the second is forgotten in all three cases, even without an answer to QUIT,
        // because its absence from the listing is proof enough.
        store.unconfirmed = {"u-1", "u-gone"};
        Pop3FetchClient client("u", "p", "u at h", {}, store);
        // The first "+OK marked" answers DELE 1, which follows the listing directly. Message 2 is
        // new and takes the usual way through LIST, RETR and DELE.
        Lines server = {"+OK", "+OK", "+OK", "+OK 2 20", "+OK", "1 u-1", "2 u-2", ".",
                        "+OK marked", "+OK 2 10", "+OK", "two", ".", "+OK marked"};
        server.insert(server.end(), c.end.begin(), c.end.end());
        const auto t = talk(client, server);
        // QUIT has been sent by now but its answer is lost, so whether the server removed the
        // messages is unknown and both ids must stay.
        if (c.cut) {
            client.onDisconnect();
        }
        EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "UIDL", "DELE 1", "LIST 2", "RETR 2", "DELE 2",
                                    "QUIT"}));
        EXPECT_EQ(store.stored, (Lines{"two\r\n"}));
        EXPECT_EQ(store.unconfirmed, std::set<std::string>(c.unconfirmed.begin(), c.unconfirmed.end()));
        EXPECT_NE(std::find(t.log.begin(), t.log.end(), "Deleting Message from ISP server 1, stored in an earlier session"),
                  t.log.end());
    }
}

TEST(Pop3FetchClient, WithoutUniqueIdsFetchesAsBeforeAndSaysSoOnce) {
    FakeStore store;
    // Has to survive the session: without a listing, nothing shows whether the server still has
    // this message.
    store.unconfirmed = {"u-1"};
    Pop3FetchClient client("u", "p", "u at pop.example", {}, store);
    const auto t = talk(client, {"+OK", "+OK", "+OK", "+OK 2 20", "-ERR unknown command", "+OK 1 10", "+OK", "one",
                                 ".", "+OK", "+OK 2 10", "+OK", "two", ".", "+OK", "+OK bye"});
    EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "UIDL", "LIST 1", "RETR 1", "DELE 1", "LIST 2", "RETR 2",
                                "DELE 2", "QUIT"}));
    EXPECT_EQ(store.stored, (Lines{"one\r\n", "two\r\n"}));
    int said = 0;
    for (const auto& line : t.log) {
        // Adds 1 for each log line that starts with this text, so a notice repeated for the second
        // message would give 2.
        said += line.rfind("The POP3 server of u at pop.example gives no unique message ids", 0) == 0;
    }
    EXPECT_EQ(said, 1);
    EXPECT_EQ(store.unconfirmed, std::set<std::string>{"u-1"});
}

TEST(Pop3FetchClient, UnreadableEarlierIdsGiveUpTheAccountBeforeAnyRetrieval) {
    FakeStore store;
    store.failRead = true;
    Pop3FetchClient client("u", "p", "u at h", {}, store);
    // The listing arrives complete before the failed read shows. The next command is then QUIT
    // rather than LIST 1, and the last line answers it.
    const auto t = talk(client, {"+OK", "+OK", "+OK", "+OK 1 10", "+OK", "1 u-1", ".", "+OK bye"});
    EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "UIDL", "QUIT"}));
    EXPECT_TRUE(store.stored.empty());
    EXPECT_NE(std::find(t.log.begin(), t.log.end(),
                        "Err: the ids of messages fetched earlier cannot be read: the table is locked"),
              t.log.end());
}

// A refused log-in says so, naming the account and the server's words, never the password.
TEST(Pop3FetchClient, RefusedLogInIsLoggedWithTheAccount) {
    struct Case {
        const char* name;
        Lines server;
        const char* line;
    };
    // In the third case the server's words contain the password, so they are left out of the log
    // line altogether instead of being shortened.
    const Case cases[] = {
        {"password", {"+OK", "+OK", "-ERR [AUTH] Authentication failed."},
         "Log-in refused for the POP3 account ann at pop.example: -ERR [AUTH] Authentication failed."},
        {"user name", {"+OK", "-ERR no such user"}, "Log-in refused for the POP3 account ann at pop.example: -ERR no such user"},
        {"a server that echoes the password", {"+OK", "+OK", "-ERR bad password S3cret!"},
         "Log-in refused for the POP3 account ann at pop.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        Pop3FetchClient client("ann", "S3cret!", "ann at pop.example", {}, store);
        const auto t = talk(client, c.server);
        ASSERT_FALSE(t.log.empty());
        // The script ends before QUIT is answered, so the refusal is the last thing logged.
        EXPECT_EQ(t.log.back(), c.line);
        EXPECT_EQ(t.sent.back(), "QUIT\r\n");
    }
}

TEST(Pop3FetchClient, MessageNotStoredStaysOnTheServer) {
    FakeStore store;
    store.failNext = true;
    Pop3FetchClient client("u", "p", "u at h", {}, store);
    const auto t =
        talk(client, {"+OK", "+OK", "+OK", "+OK 1 10", "+OK", "1 a", ".", "+OK 1 10", "+OK", "text", ".", "+OK bye"});
    EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "UIDL", "LIST 1", "RETR 1", "QUIT"}));
    // The failed store recorded no id either. If it had, the next session would delete a message
    // that was not stored.
    EXPECT_TRUE(store.unconfirmed.empty());
    EXPECT_TRUE(store.stored.empty());
    EXPECT_EQ(t.log[t.log.size() - 1], "Err: the mailbox table is locked");
}

// A server that sends more text than it listed, or a line past the line limit: the message is
// read to its end, not stored, not deleted, and the walk goes on.
TEST(Pop3FetchClient, TextPastTheLimitsIsSkipped) {
    const std::string big(900, 'x');
    struct Case {
        const char* name;
        Lines text;
    };
    const Case cases[] = {
        {"more text than the size limit", {big, big, big}},
        {"line past the line limit", {"Subject: x", TOO_LONG_LINE, "tail"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        // All messages, up to 100 octets each. With the slack of 65536 a text may grow to 65636
        // octets before it is given up.
        Pop3FetchClient client("u", "p", "u at h", {0, 100}, store);
        // The slack over the size limit is large; shrink the message limit so 2700 octets pass it.
        Lines server = {"+OK", "+OK", "+OK", "+OK 2 20", "-ERR", "+OK 1 10", "+OK"};
        server.insert(server.end(), c.text.begin(), c.text.end());
        // These lines carry the text over that limit: 3 + 80 lines of 900 octets make 74700. In
        // the second case they follow a message already given up and have to be read and dropped
        // until the "." comes.
        for (int i = 0; i < 80; ++i) {
            server.push_back(big);
        }
        server.insert(server.end(), {".", "+OK 2 10", "+OK", "ok", ".", "+OK", "+OK bye"});
        const auto t = talk(client, server);
        // LIST 2 follows RETR 1 directly: the skipped message gets no DELE and stays on the
        // server, and the session is not given up.
        EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "UIDL", "LIST 1", "RETR 1", "LIST 2", "RETR 2",
                                    "DELE 2", "QUIT"}));
        EXPECT_EQ(store.stored, (Lines{"ok\r\n"}));
        EXPECT_TRUE(t.closed);
    }
}

} // namespace
} // namespace mail
