/*
 * Plays scripted server replies to the client through talk and checks the commands it sends, its
 * log and the calls it makes on the outbox. FakeOutbox keeps texts by row id and writes each row
 * operation to events in call order, so a test sees both what happened to a row and when. A script
 * supplies the replies in the order of the commands; where it stops early, the test looks at the
 * client in mid-dialogue.
 */
#include "mail-server/link/client_transcript_test_support.h"
#include "mail-server/link/smtp_send_client.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace mail {
namespace {

class FakeOutbox final : public OutboxBackend {
public:
    platform::Result<std::string> messageText(long id) override {
        const auto it = texts.find(id);
        if (it == texts.end()) {
            return platform::makeError(3021, "no current record");
        }
        return it->second;
    }
    void countAttempt(long id) override { events.push_back("try " + std::to_string(id)); }
    void markSent(long id) override { events.push_back("sent " + std::to_string(id)); }
    void dropUnsendable(long id) override { events.push_back("drop " + std::to_string(id)); }
    std::string returnToSender(const OutboxEntry& row, const std::string& reason) override {
        events.push_back("return " + std::to_string(row.id));
        reasons.push_back(reason);
        return "returned " + std::to_string(row.id);
    }
    std::map<long, std::string> texts;
    Lines events;
    Lines reasons;
};

TEST(SmtpSendClient, SendsEveryRowStuffedAndTakesEachOffAfterItsDataReply) {
    FakeOutbox box;
    // Row 1 needs its leading dot doubled, row 2 lacks a final line end, and row 3 has no text
    // because it is dropped before messageText is called.
    box.texts = {
        {1, "Subject: a\r\n\r\n.leading dot\r\n\xe4\r\n"}, {2, "Subject: b\r\n\r\nno end"}, {4, "x\r\n"}};
    SmtpSendClient client("mail.home.example",
                          {{1, "ann@home.example", "bob@far.example", 0},
                           {2, "", "carl@far.example", 1},  // an automatic reply: null sender
                           {3, "ann@home.example", " ", 0}, // no recipient
                           {4, "ann@home.example", "dan@far.example", 2}},
                          box);
    // Two lines of greeting and three for EHLO, then five replies per sent row: MAIL, RCPT, DATA,
    // text and RSET. The 251 must count as acceptance of the recipient.
    const auto t = talk(
        client, {"220-first line",   "220 second line", "250-mx hello", "250-8BITMIME", "250 SIZE", "250 ok",
                 "251 will forward", "354 go",          "250 queued",   "250 reset",    "250 ok",   "250 ok",
                 "354 go",           "250 queued",      "250 reset",    "250 ok",       "250 ok",   "354 go",
                 "250 queued",       "250 reset",       "221 bye"});
    EXPECT_EQ(t.sent,
              (Lines{"EHLO mail.home.example\r\n", "MAIL FROM:<ann@home.example>\r\n",
                     "RCPT TO:<bob@far.example>\r\n", "DATA\r\n",
                     "Subject: a\r\n\r\n..leading dot\r\n\xe4\r\n.\r\n", "RSET\r\n", "MAIL FROM:<>\r\n",
                     "RCPT TO:<carl@far.example>\r\n", "DATA\r\n", "Subject: b\r\n\r\nno end\r\n.\r\n",
                     "RSET\r\n", "MAIL FROM:<ann@home.example>\r\n", "RCPT TO:<dan@far.example>\r\n",
                     "DATA\r\n", "x\r\n.\r\n", "RSET\r\n", "QUIT\r\n"}));
    // "drop 3" comes after "sent 2" because row 3 is looked at only once the RSET of row 2 is
    // answered; it uses no command, so row 4 starts in the same step. Row 4, with 2 earlier tries,
    // still gets its third.
    EXPECT_EQ(box.events, (Lines{"try 1", "sent 1", "try 2", "sent 2", "drop 3", "try 4", "sent 4"}));
    EXPECT_EQ(client.sentCount(), 3u);
    EXPECT_TRUE(t.closed);
    EXPECT_EQ(t.log.front(), "Sending Mail From ann@home.example");
    EXPECT_EQ(t.log[t.log.size() - 3], "All Mails sent from Outbox ");
    EXPECT_EQ(t.log[t.log.size() - 2], "Outbox: 3 sent, 0 kept for later, 0 returned to the sender, 1 dropped unsendable");
    EXPECT_EQ(t.log.back(), "Closing Connection ");
}

// The end of the walk says what became of the rows, also when only some went out.
TEST(SmtpSendClient, TheLogCountsWhatWentOutWhatWaitsAndWhatWentBack) {
    struct Case {
        const char* name;
        Lines server; // after the 250 to EHLO
        Lines tail;   // the last log lines before "Closing Connection "
    };
    // First case: row 1 stays after 450, row 2 goes out, row 3 goes back after 550, so 3 - 1 - 1 =
    // 1 is kept. Second case: 421 answers the MAIL FROM of row 2, which stays, and row 3 is not
    // tried, so 3 - 1 = 2 are kept. That path quits straight from rowRefused, without the "Error
    // while sending Mail " line.
    const Case cases[] = {
        {"one for later, one sent, one returned",
         {"250 ok", "450 mailbox busy", "250 reset", "250 ok", "250 ok", "354 go", "250 queued", "250 reset", "250 ok",
          "550 no such user", "250 reset", "221 bye"},
         {"Error while sending Mail ", "Outbox: 1 sent, 1 kept for later, 1 returned to the sender"}},
        {"server closing after the first",
         {"250 ok", "250 ok", "354 go", "250 queued", "250 reset", "421 closing", "221 bye"},
         {"SMTP Client-Server Response: 421 closing", "Outbox: 1 sent, 2 kept for later, 0 returned to the sender"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOutbox box;
        box.texts = {{1, "a\r\n"}, {2, "b\r\n"}, {3, "c\r\n"}};
        SmtpSendClient client("h.example",
                              {{1, "a@h.example", "x@far.example", 0},
                               {2, "a@h.example", "y@far.example", 0},
                               {3, "a@h.example", "z@far.example", 0}},
                              box);
        Lines server = {"220 hi", "250 hello"};
        server.insert(server.end(), c.server.begin(), c.server.end());
        const auto t = talk(client, server);
        ASSERT_GE(t.log.size(), c.tail.size() + 1);
        EXPECT_EQ(Lines(t.log.end() - static_cast<long>(c.tail.size()) - 1, t.log.end() - 1), c.tail);
        EXPECT_EQ(t.log.back(), "Closing Connection ");
    }
}

TEST(SmtpSendClient, FallsBackToHeloWhenEhloIsUnknown) {
    FakeOutbox box;
    // With no rows, the 250 to HELO leads straight to QUIT.
    SmtpSendClient client("mail.home.example", {}, box);
    const auto t = talk(client, {"220 hi", "502 what", "250 hello", "221 bye"});
    EXPECT_EQ(t.sent, (Lines{"EHLO mail.home.example\r\n", "HELO mail.home.example\r\n", "QUIT\r\n"}));
    EXPECT_TRUE(t.closed);
}

// A refusal of one row: permanent ones go back to the sender, temporary ones stay; the walk
// goes on with the next row after RSET, except after 421.
TEST(SmtpSendClient, RowRefusals) {
    struct Case {
        const char* name;
        Lines firstRowReplies; // after the 250 to EHLO
        Lines events;
        // True where RSET is answered and the walk reaches row 2; false where the dialogue ends
        // with QUIT.
        bool nextRowTried;
    };
    const Case cases[] = {
        {"recipient refused for good", {"550 5.1.1 no such user", "250 reset"}, {"try 1", "return 1"}, true},
        {"recipient refused for now", {"250 ok", "450 try later", "250 reset"}, {"try 1"}, true},
        {"sender refused", {"553 bad sender", "250 reset"}, {"try 1", "return 1"}, true},
        {"text refused for good",
         {"250 ok", "250 ok", "354 go", "554 spam", "250 reset"},
         {"try 1", "return 1"},
         true},
        {"data refused for now", {"250 ok", "250 ok", "451 local error", "250 reset"}, {"try 1"}, true},
        {"server closing", {"250 ok", "421 closing"}, {"try 1"}, false},
        {"not a reply", {"250 ok", "hello?"}, {"try 1"}, false},
        {"reply line too long", {"250 ok", TOO_LONG_LINE}, {"try 1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOutbox box;
        box.texts = {{1, "a\r\n"}, {2, "b\r\n"}};
        SmtpSendClient client(
            "h.example",
            {{1, "ann@home.example", "bob@far.example", 0}, {2, "ann@home.example", "cy@far.example", 0}},
            box);
        Lines server = {"220 hi", "250 hello"};
        server.insert(server.end(), c.firstRowReplies.begin(), c.firstRowReplies.end());
        auto t = talk(client, server);
        Lines events = c.events;
        if (c.nextRowTried) {
            events.push_back("try 2");
        }
        EXPECT_EQ(box.events, events);
        EXPECT_EQ(t.sent.back(), c.nextRowTried ? "MAIL FROM:<ann@home.example>\r\n" : "QUIT\r\n");
        // No script here answers QUIT, and the client asks to close only after that.
        EXPECT_FALSE(t.closed);
        // Two events mean the row was returned. The refusal is the reply before "250 reset": of
        // the five replies in the "554 spam" case it is index 3, and the reason must contain
        // "554".
        if (c.events.size() == 2) {
            EXPECT_NE(box.reasons.at(0).find(c.firstRowReplies[c.firstRowReplies.size() - 2].substr(0, 3)),
                      std::string::npos);
        }
    }
}

// Row 1 is exactly at the limit of 3 tries, row 2 is past it, and row 3 has tries left but a blank
// in its address. None reaches countAttempt, and all three are settled while the reply to EHLO is
// handled.
TEST(SmtpSendClient, RowsOutOfTriesGoBackToTheirSenderWithoutACommand) {
    FakeOutbox box;
    box.texts = {{1, "a\r\n"}, {2, "b\r\n"}, {3, "c\r\n"}};
    SmtpSendClient client("h.example",
                          {{1, "a@h.example", "x@far.example", 3},
                           {2, "a@h.example", "y@far.example", 7},
                           {3, "a@h.example", "bad address@far", 0}},
                          box);
    const auto t = talk(client, {"220 hi", "250 hello", "221 bye"});
    EXPECT_EQ(t.sent, (Lines{"EHLO h.example\r\n", "QUIT\r\n"}));
    EXPECT_EQ(box.events, (Lines{"return 1", "return 2", "return 3"}));
    EXPECT_TRUE(t.closed);
}

TEST(SmtpSendClient, DisconnectMidDataLeavesTheRow) {
    FakeOutbox box;
    box.texts = {{1, "a\r\n"}};
    SmtpSendClient client("h.example", {{1, "a@h.example", "x@far.example", 0}}, box);
    // After 354 the text is sent and the client waits in DataEnd. Without a reply it can't know
    // whether the message was taken, so the row is not marked sent, though its try is spent.
    talk(client, {"220 hi", "250 hello", "250 ok", "250 ok", "354 go"});
    client.onDisconnect();
    EXPECT_TRUE(client.finished());
    EXPECT_EQ(box.events, (Lines{"try 1"}));
}

TEST(SmtpSendClient, GreetingRefusedQuits) {
    FakeOutbox box;
    box.texts = {{1, "a\r\n"}};
    SmtpSendClient client("h.example", {{1, "a@h.example", "x@far.example", 0}}, box);
    // A refused greeting still gets a QUIT, and the client waits for its reply before closing. No
    // row was offered yet, so the row loses none of its tries.
    const auto t = talk(client, {"554 go away", "221 bye"});
    EXPECT_EQ(t.sent, (Lines{"QUIT\r\n"}));
    EXPECT_TRUE(box.events.empty());
    EXPECT_TRUE(t.closed);
}

} // namespace
} // namespace mail
