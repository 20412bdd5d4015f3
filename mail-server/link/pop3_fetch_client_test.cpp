#include "mail-server/link/client_transcript_test_support.h"
#include "mail-server/link/pop3_fetch_client.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mail {
namespace {

class FakeStore final : public FetchedMessageStore {
public:
    platform::Status storeFetchedMessage(std::string text, long listedSize) override {
        if (failNext) {
            failNext = false;
            return platform::makeError(3022, "the mailbox table is locked");
        }
        stored.push_back(std::move(text));
        sizes.push_back(listedSize);
        return {};
    }
    bool failNext = false;
    Lines stored;
    std::vector<long> sizes;
};

TEST(Pop3FetchClient, FetchesWithinBatchAndSizeAndDeletesOnlyStoredMessages) {
    FakeStore store;
    Pop3FetchClient client("Ann.Home", "Se Cret", {3, 1000}, store);
    const auto t = talk(client, {"+OK ready",
                                 "+OK",
                                 "+OK Logged in.",
                                 "+OK 5 9000",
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
    EXPECT_EQ(t.sent, withCrLf({"USER Ann.Home", "PASS Se Cret", "STAT", "LIST 1", "RETR 1", "DELE 1",
                                "LIST 2", "LIST 3", "RETR 3", "DELE 3", "QUIT"}));
    EXPECT_EQ(store.stored, (Lines{"Subject: one\r\n\r\n.dot line\r\n8-bit \xe4\xf6\r\n",
                                   "Subject: three\r\n\r\nbody\r\n"}));
    EXPECT_EQ(store.sizes, (std::vector<long>{30, 20}));
    EXPECT_TRUE(t.closed);
    EXPECT_TRUE(client.finished());
    EXPECT_EQ(client.storedCount(), 2);
    EXPECT_EQ(t.log,
              (Lines{"Sending User Name ", "Sending Password ", "Checking Status ",
                     "Total Mails on Server: 5", "Receiving List of Messages ", "Received Message  1 of 3",
                     "Deleting Message from ISP server 1", "Message 2 exceeds download limit",
                     "Received Message  3 of 3", "Deleting Message from ISP server 3", "Connection Closed"}));
}

TEST(Pop3FetchClient, EmptyMailboxQuits) {
    FakeStore store;
    Pop3FetchClient client("u", "p", {}, store);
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
        bool errorLogged;
        int stored;
    };
    const Case cases[] = {
        {"greeting refused", {"-ERR busy"}, {"QUIT"}, false, 0},
        {"password refused", {"+OK", "+OK", "-ERR [AUTH] failed"}, {"PASS p", "QUIT"}, false, 0},
        {"stat without count", {"+OK", "+OK", "+OK", "+OK"}, {"STAT", "QUIT"}, true, 0},
        {"list without size", {"+OK", "+OK", "+OK", "+OK 2 10", "+OK 1 ten"}, {"LIST 1", "QUIT"}, true, 0},
        {"retr refused",
         {"+OK", "+OK", "+OK", "+OK 2 10", "+OK 1 10", "-ERR gone"},
         {"RETR 1", "QUIT"},
         false,
         0},
        {"second retr refused after a stored one",
         {"+OK", "+OK", "+OK", "+OK 2 10", "+OK 1 10", "+OK", "a", ".", "+OK", "+OK 2 10", "-ERR gone"},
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
        Pop3FetchClient client("u", "p", {}, store);
        auto t = talk(client, c.server);
        ASSERT_GE(t.sent.size(), c.lastSent.size());
        EXPECT_EQ(Lines(t.sent.end() - static_cast<long>(c.lastSent.size()), t.sent.end()),
                  withCrLf(c.lastSent));
        EXPECT_EQ(static_cast<int>(store.stored.size()), c.stored);
        bool error = false;
        for (const auto& line : t.log) {
            error = error || line.rfind("Err: ", 0) == 0;
        }
        EXPECT_EQ(error, c.errorLogged);
        EXPECT_FALSE(t.closed);
        const auto end = talk(client, {"+OK bye"});
        EXPECT_TRUE(end.closed);
        EXPECT_TRUE(end.log.empty());
        EXPECT_TRUE(end.sent.empty());
    }
}

TEST(Pop3FetchClient, MessageNotStoredStaysOnTheServer) {
    FakeStore store;
    store.failNext = true;
    Pop3FetchClient client("u", "p", {}, store);
    const auto t = talk(client, {"+OK", "+OK", "+OK", "+OK 1 10", "+OK 1 10", "+OK", "text", ".", "+OK bye"});
    EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "LIST 1", "RETR 1", "QUIT"}));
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
        Pop3FetchClient client("u", "p", {0, 100}, store);
        // The slack over the size limit is large; shrink the message limit so 2700 octets pass it.
        Lines server = {"+OK", "+OK", "+OK", "+OK 2 20", "+OK 1 10", "+OK"};
        server.insert(server.end(), c.text.begin(), c.text.end());
        for (int i = 0; i < 80; ++i) {
            server.push_back(big);
        }
        server.insert(server.end(), {".", "+OK 2 10", "+OK", "ok", ".", "+OK", "+OK bye"});
        const auto t = talk(client, server);
        EXPECT_EQ(t.sent, withCrLf({"USER u", "PASS p", "STAT", "LIST 1", "RETR 1", "LIST 2", "RETR 2",
                                    "DELE 2", "QUIT"}));
        EXPECT_EQ(store.stored, (Lines{"ok\r\n"}));
        EXPECT_TRUE(t.closed);
    }
}

} // namespace
} // namespace mail
