/*
 * Puts fetched messages into a test database, runs DistributeMails over them and reads back
 * mailboxes, outbox and event log. The users set up before each test differ on purpose: bob has an
 * alias, carol has forwards, an alias and an autoresponder, and dave's address is stored with
 * capitals. Results are mostly compared as the list of row owners, where an empty name stands for
 * a fetched row that was left in place. Table-driven tests empty the tables they check at the
 * start of each round, because the database lasts for the whole test.
 */
#include "mail-server/core/distribution.h"

#include "mail-server/core/mail_test_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace mail;
using mail::testing::MailServerFixture;
using platform::data::Variant;
using Owners = std::vector<std::string>;

// The header argument is set between From and Subject, so each field in it must end with its own
// CRLF; an unfinished one would swallow the Subject line. There is no Date or Message-ID here,
// which the forwarding test relies on.
std::string message(const std::string& header, const std::string& body = "Hello\r\n") {
    return "From: Far Sender <Sender@Far.Test>\r\n" + header + "Subject: Test\r\n\r\n" + body;
}

// The accounts shared by the tests. Carol is the one user here with derived messages: an outside
// forward, an internal forward to dave and autoresponder 7. Any outbox row in a test without
// further users therefore comes from mail to her.
class DistributionTest : public MailServerFixture {
protected:
    void SetUp() override {
        MailServerFixture::SetUp();
        addUser("bob", "bob@home.test");
        addUser("carol", "carol@home.test", "carol@far.test", "dave", 7);
        addUser("dave", "Dave@Home.Test");
        addAlias("bob", "robert@home.test");
        addAlias("carol", "cc@home.test");
        addAutoResponder(7, "carol", "Subject: Away\r\n\r\nAway.\r\n");
    }

    void distribute() {
        // ASSERT_TRUE leaves just this helper when it fails; the calling test runs on and its own
        // checks then fail as well.
        auto s = DistributeMails(ctx);
        ASSERT_TRUE(s) << s.error().message;
    }
};

TEST_F(DistributionTest, CopiesGoToTheUsersNamedInToAndCc) {
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        Owners owners;
    } cases[] = {
        {"one address", "To: bob@home.test\r\n", "", {"bob"}},
        {"display name and capitals", "To: Bob <BOB@HOME.TEST>\r\n", "", {"bob"}},
        {"capitals in the stored address", "To: dave@home.test\r\n", "", {"dave"}},
        {"longer address ending in a user's", "To: jimbob@home.test\r\n", "", {"admin"}},
        {"folded field", "To: bob@home.test,\r\n dave@home.test\r\n", "", {"bob", "dave"}},
        {"quoted name with comma and comment", "To: \"Last, Bob\" <bob@home.test>, dave@home.test (Dave)\r\n", "",
         {"bob", "dave"}},
        {"Cc only", "Cc: dave@home.test\r\n", "", {"dave"}},
        {"named twice and by alias", "To: bob@home.test\r\nCc: BOB@home.test, robert@home.test\r\n", "", {"bob"}},
        {"alias", "To: Robert <robert@home.test>\r\n", "", {"bob"}},
        {"Reply-To before To", "Reply-To: bob@home.test\r\nTo: dave@home.test\r\n", "", {"dave"}},
        {"Delivered-To", "Delivered-To: bob@home.test\r\nTo: dave@home.test\r\n", "", {"dave"}},
        {"Bcc", "Bcc: bob@home.test\r\n", "", {"admin"}},
        {"to: in the body", "", "to: bob@home.test\r\ncc: dave@home.test\r\n", {"admin"}},
        {"to: in the subject", "X-Note: to: bob@home.test\r\n", "", {"admin"}},
        {"empty group", "To: undisclosed-recipients:;\r\n", "", {"admin"}},
        {"no To or Cc", "", "", {"admin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM InMail");
        // With the table just emptied, owners() shows this case alone: the copies, plus the
        // fetched row if the pass failed to delete it.
        addFetched(message(c.header, c.body));
        distribute();
        EXPECT_EQ(owners(), c.owners);
    }
    // A message without any line end at all.
    (void)db().execute("DELETE FROM InMail");
    // Here the To field is ended by the end of the text instead of a CRLF, and the address must
    // still be read in full.
    addFetched("To: bob@home.test");
    distribute();
    EXPECT_EQ(owners(), Owners{"bob"});
}

// The reported size, 999, is far from the real length of over 200000 characters, so a size
// recomputed from the text would fail the check.
TEST_F(DistributionTest, CopyHoldsTheWholeMessageTheReportedSizeAndTheTimeOfDistribution) {
    const std::string text = message("To: bob@home.test\r\n", std::string(200000, 'x') + "\r\n");
    addFetched(text, 999);
    const auto before = platform::data::oleNow().value;
    distribute();
    const auto rows = mailbox("bob");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].data, text);
    EXPECT_EQ(rows[0].size, 999);
    EXPECT_GE(rows[0].inDate.toDate().value, before);
    EXPECT_EQ(inMail().size(), 1u);    // A large message's copy keeps its text in a file of its own, named by one key row.
    auto stored = db().openRecordset("SELECT Data FROM InMail", platform::data::RecordsetType::Snapshot);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->field(0)->toText(), "");
    auto keys = db().openRecordset("SELECT Count(*) FROM MessageBodies", platform::data::RecordsetType::Snapshot);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->field(0)->toLong(), 1);
}

// An alias brings the copy but none of carol's derived messages. When her own address and alias
// both occur, the own address decides, and repeats add nothing.
TEST_F(DistributionTest, ForwardingAndAutoReplyActOnlyForTheOwnAddressAndOnce) {
    struct Case {
        const char* name;
        std::string header;
        bool derived; // forwards and the reply were made
    } cases[] = {
        {"own address", "To: carol@home.test\r\n", true},
        {"own address twice and alias", "To: carol@home.test\r\nCc: cc@home.test, Carol@Home.Test\r\n", true},
        {"alias only", "To: cc@home.test\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM InMail");
        (void)db().execute("DELETE FROM OutMail");
        const std::string text = message(c.header);
        addFetched(text);
        distribute();
        EXPECT_EQ(mailbox("carol").size(), 1u);
        // Dave is not named in any of these messages; his row can only be carol's internal
        // forward.
        EXPECT_EQ(mailbox("dave").size(), c.derived ? 1u : 0u);
        const auto out = outbox();
        if (!c.derived) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // The forward is expected before the reply, and the checks below depend on that order.
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].to, "carol@far.test");
        EXPECT_EQ(out[0].from, "carol@home.test");
        // The message goes out whole; only the Date and Message-ID it lacked are added on top.
        EXPECT_TRUE(out[0].data.ends_with("\r\n" + text));
        EXPECT_TRUE(out[0].data.starts_with("Date: "));
        EXPECT_EQ(out[1].to, "sender@far.test");
        EXPECT_NE(out[1].data.find("Auto-Submitted: auto-replied"), std::string::npos);
    }
}

TEST_F(DistributionTest, ReplyAddressIsTakenFromTheFromFieldInAnyForm) {
    struct Case {
        const char* name;
        std::string from;
        const char* replyTo; // nullptr: no reply
    } cases[] = {
        {"display name", "From: \"Far, Sender\" <Sender@Far.Test>\r\n", "sender@far.test"},
        {"bare", "From: sender@far.test\r\n", "sender@far.test"},
        {"comment", "From: sender@far.test (Far Sender)\r\n", "sender@far.test"},
        {"folded", "From: Far Sender\r\n <sender@far.test>\r\n", "sender@far.test"},
        {"no From", "", nullptr},
        {"mailing list", "From: list@far.test\r\nPrecedence: list\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM OutMail");
        // Erin has an autoresponder but no forwards, so the outbox holds the reply or nothing. She
        // is deleted at the end of each round because the next one adds her again.
        addUser("erin", "erin@home.test", "", "", 7);
        addFetched(c.from + "To: erin@home.test\r\n\r\nHi\r\n");
        distribute();
        const auto out = outbox();
        ASSERT_EQ(out.size(), c.replyTo ? 1u : 0u);
        if (c.replyTo) {
            EXPECT_EQ(out[0].to, c.replyTo);
        }
        (void)db().execute("DELETE FROM Users WHERE User_Name = ?", {Variant("erin")});
    }
}

TEST_F(DistributionTest, FailureKeepsTheFetchedRowAndNothingElseOfItsMessage) {
    // Without its counter no outbox row can be written, so carol's forward fails after her copy
    // and dave's internal copy were stored.
    ASSERT_TRUE(db().execute("DELETE FROM IdNos WHERE IdName = ?", {Variant("OUTMAIL")}));
    const std::string forwarded = message("To: carol@home.test, bob@home.test\r\n");
    const long keptId = addFetched(forwarded);
    // A second message that can be delivered shows that one failure does not end the pass.
    addFetched(message("To: dave@home.test\r\n"));

    auto s = DistributeMails(ctx);
    EXPECT_FALSE(s);
    const auto rows = inMail();
    // Two rows remain: the fetched one that failed and dave's copy of the second message. Copies
    // of the first message for bob, carol or dave would mean that its transaction was not rolled
    // back.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, keptId);
    EXPECT_EQ(rows[0].owner, "");
    EXPECT_EQ(rows[0].data, forwarded);
    EXPECT_EQ(rows[1].owner, "dave");
    EXPECT_TRUE(outbox().empty());
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find("Message " + std::to_string(keptId)), std::string::npos);

    // Once the fault is mended the next pass delivers the message in full.
    ASSERT_TRUE(db().execute("INSERT INTO IdNos (IdName, LastId) VALUES (?, 0)", {Variant("OUTMAIL")}));
    distribute();
    // The first dave is the copy from the failed pass; bob, carol and the second dave, carol's
    // internal forward, come from the repeated message. Bob precedes carol although the To field
    // names her first.
    EXPECT_EQ(owners(), (Owners{"dave", "bob", "carol", "dave"}));
    EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(DistributionTest, SecondPassIsRefusedWhileOneRuns) {
    addFetched(message("To: bob@home.test\r\n"));
    // Setting the flag by hand imitates a running pass; the call must be refused and the fetched
    // row keep its empty owner.
    ctx.distributing = true;
    EXPECT_FALSE(DistributeMails(ctx));
    EXPECT_EQ(owners(), Owners{""});

    // A request made while a pass runs (here from the event log) changes nothing.
    ctx.distributing = false;
    // The invalid forwarding address makes the pass write an event, and the sink set below uses
    // that moment to ask for a second pass.
    addUser("frank", "frank@home.test", "not an address");
    addFetched(message("To: frank@home.test\r\n"));
    std::vector<bool> nested;
    ctx.eventSink = [&](const std::string&) { nested.push_back(DistributeMails(ctx).ok()); };
    distribute();
    EXPECT_EQ(nested, std::vector<bool>{false});
    EXPECT_FALSE(ctx.distributing);
    // Bob's message, refused above, is delivered by this pass together with frank's.
    EXPECT_EQ(owners(), (Owners{"bob", "frank"}));
}

// An unmatched message without an administrator stays as a row with an empty owner, is logged, and
// does not stop bob's message behind it. The name "ADMIN" must still give the stored spelling
// "admin".
TEST_F(DistributionTest, UnmatchedMailGoesToTheAdministratorOrStays) {
    struct Case {
        const char* name;
        std::string adminName;
        Owners owners;
        bool logged;
    } cases[] = {
        {"administrator", "admin", {"admin", "bob"}, false},
        {"administrator in capitals", "ADMIN", {"admin", "bob"}, false},
        {"no administrator", "", {"", "bob"}, true},
        {"administrator without account", "gone", {"", "bob"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM InMail");
        events.clear();
        ctx.settings.AdminName = c.adminName;
        addFetched(message("To: stranger@far.test\r\n"));
        addFetched(message("To: bob@home.test\r\n"));
        distribute();
        EXPECT_EQ(owners(), c.owners);
        EXPECT_EQ(!events.empty(), c.logged);
        // A second pass copies nothing more.
        distribute();
        EXPECT_EQ(owners(), c.owners);
    }
}

// A row that has an owner stays where it is even if its To field names someone else: dave keeps
// the message addressed to bob. An owner that is an empty string counts as none, so the second row
// is replaced by a copy for bob.
TEST_F(DistributionTest, OnlyRowsWithoutAnOwnerAreDistributed) {
    InMailRow owned;
    owned.data = message("To: bob@home.test\r\n");
    owned.userName = Variant("dave");
    ASSERT_TRUE(addInMail(db(), owned));
    distribute();
    EXPECT_EQ(owners(), Owners{"dave"});

    InMailRow emptyOwner = owned;
    emptyOwner.userName = Variant("");
    ASSERT_TRUE(addInMail(db(), emptyOwner));
    distribute();
    EXPECT_EQ(owners(), (Owners{"dave", "bob"}));
}

} // namespace
