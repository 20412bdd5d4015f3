/*
 * Calls the forwarding functions directly, without a distribution pass, and checks what they leave
 * in the outbox, the mailboxes and the event log. Messages to forward are first stored in a
 * mailbox by storeCopy, while autoresponder tests hand over the message text itself. A target that
 * cannot be served still has to return success, so the tables state separately whether a row is
 * written and whether an event is logged. Only the last test, which takes away the outbox counter,
 * expects errors.
 */
#include "mail-server/core/forwarding.h"

#include "mail-server/core/mail_test_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace mail;
using mail::testing::MailServerFixture;
using platform::data::Variant;

const std::string MESSAGE = "From: Far Sender <sender@far.test>\r\n"
                            "To: bob@home.test\r\n"
                            "Date: Tue, 17 Dec 2024 02:17:05 +0000\r\n"
                            "Message-ID: <m1@far.test>\r\n"
                            "Subject: Hello\r\n"
                            "\r\n"
                            "Body line\r\n";

// The text starts with a header field of its own: its Subject has to become that of the reply, and
// the part after the empty line the reply's body.
const std::string AUTORESPONDER_TEXT = "Subject: Away\r\n\r\nI am away until Monday.\r\n";

// Carol has an outside forward, an internal forward to bob and autoresponder 7. None of them may
// act here unless a test calls the matching function itself.
class ForwardingTest : public MailServerFixture {
protected:
    void SetUp() override {
        MailServerFixture::SetUp();
        addUser("bob", "bob@home.test");
        addUser("carol", "carol@home.test", "carol@far.test", "bob", 7);
        addAutoResponder(7, "carol", AUTORESPONDER_TEXT);
    }

    // A copy in a user's mailbox, dated long ago so that a kept date is visible.
    long storeCopy(const std::string& owner, const std::string& data = MESSAGE, long size = 4321) {
        InMailRow row;
        row.data = data;
        // An OLE date counts days from 30 December 1899, so 40000.5 is noon on 6 July 2009. The
        // default size of 4321 likewise differs from the real length of MESSAGE; a copy with a new
        // date or a recomputed size would show at once.
        row.inDate = Variant(platform::data::OleDate{40000.5});
        row.userName = Variant(owner);
        row.size = size;
        auto id = addInMail(db(), row);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed store is
        // recorded here and the caller gets 0.
        EXPECT_TRUE(id);
        return id ? *id : 0;
    }
};

// The owner "ghost" has no row in Users, which makes the fallback sender the expected one. An
// address with a line break and further text behind it must be refused whole, not cut down to its
// valid beginning.
TEST_F(ForwardingTest, ExternalForwardQueuesTheWholeMessageFromItsOwner) {
    struct Case {
        const char* name;
        const char* owner;
        bool messageExists;
        std::string address;
        const char* to; // nullptr: nothing queued
        const char* from;
        bool logged;
    } cases[] = {
        {"plain", "bob", true, "out@far.test", "out@far.test", "bob@home.test", false},
        {"blanks and capitals", "bob", true, "  Out@Far.Test ", "out@far.test", "bob@home.test", false},
        {"blanks only", "bob", true, "   ", nullptr, nullptr, false},
        {"owner gone", "ghost", true, "out@far.test", "out@far.test", "postmaster@home.test", false},
        {"no address", "bob", true, "not an address", nullptr, nullptr, true},
        {"command smuggled in", "bob", true, "out@far.test>\r\nRCPT TO:<x@y.test", nullptr, nullptr, true},
        {"message missing", "bob", false, "out@far.test", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM OutMail");
        events.clear();
        // No row has the id 99999, so this stands for a message deleted before it could be
        // forwarded.
        const long id = c.messageExists ? storeCopy(c.owner) : 99999;
        ASSERT_TRUE(ForwardMail(ctx, id, c.address));
        const auto rows = outbox();
        if (c.to == nullptr) {
            EXPECT_TRUE(rows.empty());
        } else {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].to, c.to);
            EXPECT_EQ(rows[0].from, c.from);
            // Equality, not a search: the forward must not change, add or lose a single character.
            EXPECT_EQ(rows[0].data, MESSAGE);
        }
        EXPECT_EQ(!events.empty(), c.logged);
    }
}

TEST_F(ForwardingTest, InternalForwardStoresOneCopyForAnExistingUserOnly) {
    // Ten characters is exactly MAX_INTERNAL_TARGET_LENGTH, the longest name that may still be
    // served.
    addUser("abcdefghij", "ten@home.test");
    struct Case {
        const char* name;
        std::string target;
        const char* owner; // nullptr: nothing stored
        bool logged;
    } cases[] = {
        {"user", "bob", "bob", false},
        {"blanks and capitals keep the stored name", "  BOB ", "bob", false},
        {"ten characters", "abcdefghij", "abcdefghij", false},
        {"eleven characters", "abcdefghijk", nullptr, true},
        {"blanks only", "   ", nullptr, false},
        {"unknown user", "nobody", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM InMail");
        events.clear();
        const long id = storeCopy("carol");
        ASSERT_TRUE(ForwardMail_Int(ctx, id, c.target));
        // The original lies in the same table, so it is left out by its id and only what the call
        // stored is counted.
        const auto rows = inMail("InMailID <> ?", {id});
        if (c.owner == nullptr) {
            EXPECT_TRUE(rows.empty());
        } else {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].owner, c.owner);
            EXPECT_EQ(rows[0].data, MESSAGE);
            EXPECT_EQ(rows[0].size, 4321);
            EXPECT_EQ(rows[0].inDate.toDate(), platform::data::OleDate{40000.5});
        }
        EXPECT_EQ(!events.empty(), c.logged);
    }
    // The target's own forwarding and autoresponder do not act on a forwarded copy.
    (void)db().execute("DELETE FROM InMail");
    // Carol would forward to an outside address and to bob and send a reply if her settings were
    // applied; the copy in her mailbox and an empty outbox show that they were not.
    ASSERT_TRUE(ForwardMail_Int(ctx, storeCopy("bob"), "carol"));
    EXPECT_EQ(mailbox("carol").size(), 1u);
    EXPECT_TRUE(outbox().empty());
}

// The copy of a message kept in a file names the same file with a key row of its own, so either
// copy may go first and the other still reads whole.
TEST_F(ForwardingTest, InternalForwardOfALargeMessageSharesItsFile) {
    const std::string text = MESSAGE + std::string(100000, 'L') + "\r\n";
    // The file is written first, because the row added next refers to it by name. The original is
    // built by hand in this way so that it surely has a file, whatever the length at which
    // messages get one.
    auto body = writeBodyFile(folder().string(), text);
    ASSERT_TRUE(body) << body.error().message;
    auto id = addInMailWithBody(db(), *body, 4321, Variant(platform::data::OleDate{40000.5}), Variant("carol"));
    ASSERT_TRUE(id);
    ASSERT_TRUE(ForwardMail_Int(ctx, *id, "bob"));
    const auto copies = mailbox("bob");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].data, text);
    EXPECT_EQ(copies[0].size, 4321);
    EXPECT_EQ(copies[0].inDate.toDate(), platform::data::OleDate{40000.5});
    ASSERT_TRUE(db().execute("DELETE FROM InMail WHERE InMailID = ?", {Variant(*id)}));
    // Bob's key row still names the file, so the clean-up has to leave it although the original is
    // gone.
    removeUnreferencedBodies(db(), {body->name});
    EXPECT_EQ(mailbox("bob").at(0).data, text);
    // One file in the folder means that the text was shared; a forward that wrote its own copy
    // would have left two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bodiesFolder(folder().string())),
                            std::filesystem::directory_iterator()),
              1);
}

// Field names and values are matched without regard to case, as "AUTO-SUBMITTED" and "List" show,
// and "Auto-Submitted: no" is the one value here that allows a reply. A refused reply is still a
// success.
TEST_F(ForwardingTest, AutoReplyFollowsTheRulesForAutomaticReplies) {
    struct Case {
        const char* name;
        std::string sender;
        std::string extraHeader;
        bool replied;
    } cases[] = {
        {"ordinary mail", "sender@far.test", "", true},
        {"sender in angle brackets", "<Sender@Far.Test>", "", true},
        {"Auto-Submitted: no", "sender@far.test", "Auto-Submitted: no\r\n", true},
        {"empty sender", "", "", false},
        {"null sender", "<>", "", false},
        {"mailer daemon", "MAILER-DAEMON@far.test", "", false},
        {"auto-generated", "sender@far.test", "Auto-Submitted: auto-generated\r\n", false},
        {"auto-replied", "sender@far.test", "AUTO-SUBMITTED: auto-replied\r\n", false},
        {"bulk", "sender@far.test", "Precedence: bulk\r\n", false},
        {"list", "sender@far.test", "Precedence: List\r\n", false},
        {"junk", "sender@far.test", "Precedence: junk\r\n", false},
        {"invalid sender", "sender@@far", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM OutMail");
        // The extra field goes in front of MESSAGE to be part of the header; added at the end it
        // would be body text and have no effect.
        const std::string message = c.extraHeader + MESSAGE;
        ASSERT_TRUE(SendAutoResponder(ctx, c.sender, 7, AutoReplyTo::OutsideSender, message));
        const auto rows = outbox();
        ASSERT_EQ(rows.size(), c.replied ? 1u : 0u);
        if (c.replied) {
            EXPECT_EQ(rows[0].to, "sender@far.test");
        }
    }
}

// The envelope sender is empty while the From field names carol, so a reply that cannot be
// delivered causes no bounce, and the recipient still sees who is away.
TEST_F(ForwardingTest, OutsideReplyComesFromTheOwnerWithTheNullEnvelopeSender) {
    ASSERT_TRUE(SendAutoResponder(ctx, "sender@far.test", 7, AutoReplyTo::OutsideSender, MESSAGE));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].from, "");
    // The parts are searched for one by one, so their order is left open. The last one begins with
    // the empty line that ends the header and so also proves that the body follows it directly.
    for (const char* part : {"From: <carol@home.test>\r\n", "To: <sender@far.test>\r\n", "Subject: Away\r\n",
                             "In-Reply-To: <m1@far.test>\r\n", "Auto-Submitted: auto-replied\r\n",
                             "\r\n\r\nI am away until Monday.\r\n"}) {
        EXPECT_NE(rows[0].data.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(mailbox("carol").empty());
}

// Autoresponder 8 exists but its owner has no account, so the From field must carry the fallback
// address.
TEST_F(ForwardingTest, OutsideReplyOfAGoneOwnerComesFromTheFallbackSender) {
    addAutoResponder(8, "ghost", AUTORESPONDER_TEXT);
    ASSERT_TRUE(SendAutoResponder(ctx, "sender@far.test", 8, AutoReplyTo::OutsideSender, MESSAGE));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].data.find("From: <postmaster@home.test>\r\n"), std::string::npos);
}

TEST_F(ForwardingTest, MissingAutoResponderQueuesNothing) {
    ASSERT_TRUE(SendAutoResponder(ctx, "sender@far.test", 55, AutoReplyTo::OutsideSender, MESSAGE));
    ASSERT_TRUE(SendAutoResponder(ctx, "bob@home.test", 55, AutoReplyTo::LocalSender, MESSAGE));
    EXPECT_TRUE(outbox().empty());
    EXPECT_TRUE(inMail().empty());
}

// A sender address that no user has leads to the administrator. With the administrator's name
// empty as well, nothing is stored and the event log tells of it.
TEST_F(ForwardingTest, LocalReplyGoesToTheSenderOrTheAdministrator) {
    struct Case {
        const char* name;
        std::string sender;
        std::string adminName;
        const char* mailbox; // nullptr: nothing stored
        bool logged;
    } cases[] = {
        {"local sender", "bob@home.test", "admin", "bob", false},
        {"local sender in capitals", " <BOB@Home.Test> ", "admin", "bob", false},
        {"unknown sender", "someone@elsewhere.test", "admin", "admin", false},
        {"unknown sender, no administrator", "someone@elsewhere.test", "", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)db().execute("DELETE FROM InMail");
        events.clear();
        ctx.settings.AdminName = c.adminName;
        // The two times enclose the call, so the stored date must be the moment of the reply and
        // not the Date of the answered message.
        const auto before = platform::data::oleNow().value;
        ASSERT_TRUE(SendAutoResponder(ctx, c.sender, 7, AutoReplyTo::LocalSender, MESSAGE));
        const auto after = platform::data::oleNow().value;
        const auto rows = inMail();
        EXPECT_TRUE(outbox().empty());
        EXPECT_EQ(!events.empty(), c.logged);
        if (c.mailbox == nullptr) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].owner, c.mailbox);
        // A reply is a new message, so its size is its real length, unlike that of a forwarded
        // copy, which keeps the size of the original.
        EXPECT_EQ(rows[0].size, static_cast<long>(rows[0].data.size()));
        EXPECT_NE(rows[0].data.find("Auto-Submitted: auto-replied\r\n"), std::string::npos);
        EXPECT_NE(rows[0].data.find("I am away until Monday."), std::string::npos);
        EXPECT_GE(rows[0].inDate.toDate().value, before);
        EXPECT_LE(rows[0].inDate.toDate().value, after);
    }
}

// Both replies may be made within the same second. Storing the first raises the OUTMAIL counter,
// so the second is stamped with a higher sequence and gets another Message-ID.
TEST_F(ForwardingTest, EveryCallQueuesItsOwnReplyWithItsOwnMessageId) {
    ASSERT_TRUE(SendAutoResponder(ctx, "sender@far.test", 7, AutoReplyTo::OutsideSender, MESSAGE));
    ASSERT_TRUE(SendAutoResponder(ctx, "sender@far.test", 7, AutoReplyTo::OutsideSender, MESSAGE));
    const auto rows = outbox();
    ASSERT_EQ(rows.size(), 2u);
    // Cuts out the field up to its line end. If the field is missing, substr throws and the test
    // fails, so two replies without an id cannot pass for different ones.
    auto messageId = [](const std::string& text) {
        const auto at = text.find("Message-ID: ");
        return text.substr(at, text.find("\r\n", at) - at);
    };
    EXPECT_NE(messageId(rows[0].data), messageId(rows[1].data));
}

TEST_F(ForwardingTest, FailedWriteIsReported) {
    (void)db().execute("DELETE FROM IdNos WHERE IdName = ?", {Variant("OUTMAIL")});
    // The copy can still be stored because mailbox rows use the INMAIL counter; only the outbox
    // write lacks its counter and has to report that.
    EXPECT_FALSE(ForwardMail(ctx, storeCopy("bob"), "out@far.test"));
    EXPECT_FALSE(SendAutoResponder(ctx, "sender@far.test", 7, AutoReplyTo::OutsideSender, MESSAGE));
    EXPECT_TRUE(outbox().empty());
}

} // namespace
