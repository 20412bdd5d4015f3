/*
 * Runs the mail text functions on literal messages and compares the results octet for octet,
 * without network, clock or database. Most tests walk a table of cases and name the current one
 * with SCOPED_TRACE, so a failing row can be told from its neighbours. Where a function has a
 * piecewise twin (HeaderFieldCounter, TopCutter, DotStuffer), the twin is fed the same text in
 * pieces and must agree with the result for the whole text. The derived messages are built with
 * one fixed stamp, which makes their Date and Message-ID predictable, and are then read back
 * through headerValue and autoReplyVerdict.
 */
#include "mail-server/core/message_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace mail {
namespace {

using Addresses = std::vector<std::string>;

TEST(HeaderFields, UnfoldsAndStopsAtTheEmptyLine) {
    // To and Subject are folded, Subject occurs twice in different case, and a To line stands in
    // the body, so each lookup below has a wrong answer it could give.
    const std::string message = "From: Ann <ann@x>\r\n"
                                "To: bob@x,\r\n"
                                "\tcarl@x\r\n"
                                "Subject:  two\r\n"
                                "  lines\r\n"
                                "X-Empty:\r\n"
                                "subject: second\r\n"
                                "\r\n"
                                "To: body@x\r\n";
    // Unfolding takes out only the line break: the tab that began the continuation line stays in
    // the value.
    EXPECT_EQ(headerValue(message, "to"), "bob@x,\tcarl@x");
    // Both blanks after the colon go, while the two blanks that began the continuation line stay,
    // hence "two  lines". Of the two Subject fields the first one counts.
    EXPECT_EQ(headerValue(message, "SUBJECT"), "two  lines");
    EXPECT_EQ(headerValue(message, "X-Empty"), "");
    EXPECT_EQ(headerValues(message, "Subject"), (Addresses{"two  lines", "second"}));
    // A single value shows that reading stopped at the empty line; otherwise "body@x" would be a
    // second one.
    EXPECT_EQ(headerValues(message, "To"), (Addresses{"bob@x,\tcarl@x"}));
    EXPECT_FALSE(headerValue(message, "Cc"));
    // LF-only line ends read the same.
    EXPECT_EQ(headerValue("To: a@x,\n b@x\n\nTo: c@x\n", "To"), "a@x, b@x");
    // A message that begins with its body has no fields.
    EXPECT_TRUE(headerFields("\r\nTo: bob@x\r\n").empty());
}

TEST(HeaderFields, ACounterFedLineByLineFindsWhatHeaderValuesFinds) {
    // The first sample mixes a name with a blank before its colon, a continuation line that looks
    // like a field, and a body line that does too. The second has an empty header block, so
    // nothing in it may count.
    const std::string messages[] = {
        "Received: a\r\nreceived : not a field\r\nRECEIVED:b\r\n\tReceived: continued\r\nX: y\r\n\r\nReceived: body\r\n",
        "\r\nReceived: only body\r\n",
        "Received: one\r\nno colon here\r\nReceived: two\r\n", // all header, no body
        "",
    };
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        HeaderFieldCounter whole("Received");
        whole.feed(message);
        HeaderFieldCounter byLine("Received");
        for (std::size_t at = 0; at < message.size();) {
            // Relies on each non-empty sample ending in CR LF. Without it find would give npos,
            // npos + 2 would wrap to 1, and at would jump back so that the loop never ended.
            const std::size_t end = message.find("\r\n", at) + 2;
            byLine.feed(std::string_view(message).substr(at, end - at));
            at = end;
        }
        // No number is written down here: headerValues is the reference for the counter fed whole,
        // and that count is in turn the reference for the one fed line by line.
        EXPECT_EQ(whole.count(), headerValues(message, "Received").size());
        EXPECT_EQ(byLine.count(), whole.count());
    }
}

TEST(AddressList, TakesEachAddressWhole) {
    // The rows turn on which commas and brackets separate addresses. Those inside quotes or
    // comments do not, so "a <fake@y>, b" is only a display name and real@x the one address. The
    // ';' that closes a group separates like a comma: carl@x after "team: ...;" is still found.
    // Empty entries between commas give nothing.
    struct Case {
        const char* value;
        Addresses expected;
    } cases[] = {
        {"bob@x", {"bob@x"}},
        {"Bob <Bob@X>", {"bob@x"}},
        {"bob@x (Bob Smith)", {"bob@x"}},
        {"\"Smith, Bob\" <bob@x>, ann@x", {"bob@x", "ann@x"}},
        {"\"a <fake@y>, b\" <real@x>", {"real@x"}},
        {"(comment, with comma) bob@x, (c) <ann@x>", {"bob@x", "ann@x"}},
        {"undisclosed-recipients:;", {}},
        {"team: ann@x, Bob <bob@x>; carl@x", {"ann@x", "bob@x", "carl@x"}},
        {"a@x,,  , b@x", {"a@x", "b@x"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parseAddressList(c.value), c.expected);
    }
}

TEST(AddressList, MatchesWholeAddressesOfToAndCcOnly) {
    // Only jimbob@x, jane@x and carl@x are recipients here. The Subject value begins with "to:"
    // and the body has a "to:" line, to show that neither is taken for a To field.
    const std::string message = "From: boss@x\r\n"
                                "Reply-To: replyonly@x\r\n"
                                "To: JimBob@X,\r\n"
                                " \"Doe, Jane\" <jane@x>\r\n"
                                "Cc: carl@x\r\n"
                                "Subject: to: subject@x\r\n"
                                "\r\n"
                                "to: body@x\r\n";
    const auto recipients = messageRecipients(message);
    // bob@x is the end of jimbob@x, so a substring search would wrongly find it. JIMBOB@x checks
    // that the searched address is compared ignoring case too.
    struct Case {
        const char* address;
        bool found;
    } cases[] = {
        {"jimbob@x", true}, {"JIMBOB@x", true}, {"bob@x", false},     {"jane@x", true},    {"carl@x", true},
        {"body@x", false},  {"subject@x", false}, {"replyonly@x", false}, {"boss@x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(containsAddress(recipients, c.address), c.found);
    }
}

TEST(StringToAddressTest, FindsTheBareLowerCaseAddress) {
    // A stray '>' after a bare address is tolerated, but a '<' that is never closed gives the
    // empty text. In a source route, what stands before the ':' is dropped, so
    // "<@relay.x,@other.y:Ann@B>" gives ann@b. The last row holds a second command after a line
    // break, which must not affect the result.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<Bob@X.Example>", "bob@x.example"},
        {"  \"Bob Smith\" <bob@x>  ", "bob@x"},
        {"Bob Smith <bob@x>", "bob@x"},
        {"bob@x", "bob@x"},
        {"bob@x>", "bob@x"},
        {"bob@x (Bob)", "bob@x"},
        {"1234@x", "1234@x"},
        {"FROM:<A@B> SIZE=10", "a@b"},
        {"from: <a@b>", "a@b"},
        {"TO:<@relay.x,@other.y:Ann@B>", "ann@b"},
        {"TO:c@d", "c@d"},
        {"<a@b", ""},
        {"<>", ""},
        {"", ""},
        {"<a@b>\r\nRCPT TO:<evil@x>", "a@b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringToAddress(c.text), c.expected);
    }
}

TEST(AddressSyntax, AcceptsMailboxesAndRefusesTheRest) {
    // One octet more than MAX_LOCAL_PART_LENGTH (64).
    const std::string longLocal(65, 'a');
    // The length is 2 + 240 + 8 = 250 octets, still within MAX_ADDRESS_LENGTH (254). What exceeds
    // a limit is the label of 240 letters, as DNS allows 63 octets in a label.
    const std::string longAddress = "a@" + std::string(240, 'b') + ".example";
    struct Case {
        // A std::string rather than a const char*, because one row carries a NUL at its end, which
        // a C string would lose, leaving the valid "bob@x".
        std::string address;
        bool valid;
    } cases[] = {
        {"bob@example.com", true},
        {"first.last+tag@sub.example-host.org", true},
        {"\"odd name\"@example.com", true},
        {"bob@[192.0.2.1]", true},
        {"x@y", true},
        {"", false},
        {"bob", false},
        {"@example.com", false},
        {"bob@", false},
        {"bob@@x", false},
        {".bob@x", false},
        {"bo..b@x", false},
        {"bob@-x.com", false},
        {"bob@x..com", false},
        {"bob smith@x", false},
        {"bob@x\r\nRCPT TO:<y@z>", false},
        {std::string("bob@x") + '\0', false},
        {"b\x7f@x", false},
        {"b\xc3\xa9@x", false},
        {longLocal + "@x", false},
        {longAddress, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isValidAddress(c.address), c.valid);
    }
}

TEST(DotStuffing, StuffsForTheWireAndRoundTrips) {
    struct Case {
        const char* name;
        std::string message;
        std::string wire;
    } cases[] = {
        {"plain", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
        {"leading dot", ".hidden\r\n", "..hidden\r\n.\r\n"},
        {"two dots", "..\r\n", "...\r\n.\r\n"},
        {"lone dot", "x\r\n.\r\ny\r\n", "x\r\n..\r\ny\r\n.\r\n"},
        {"dot not at line start", "a.b\r\n", "a.b\r\n.\r\n"},
        {"no final line end", "last", "last\r\n.\r\n"},
        {"empty", "", ".\r\n"},
        {"empty lines", "\r\n\r\n", "\r\n\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dotStuff(c.message), c.wire);
        // The round trip is exact except for a missing last line end, which stuffing adds for
        // good: "last" comes back as "last\r\n". The empty message gains no line and comes back
        // empty.
        std::string expectedBack = c.message;
        if (!expectedBack.empty() && expectedBack.back() != '\n') {
            expectedBack += "\r\n";
        }
        EXPECT_EQ(dotUnstuff(c.wire), expectedBack);
    }
}

TEST(DotStuffing, NormalisesLineEndsAcrossPieces) {
    // Bare LF and bare CR become CR LF; a CR LF split between two pieces stays one line end.
    DotStuffer stuffer;
    std::string out;
    // The piece ends in a CR whose line end may still be completed by an LF, so the stuffer has to
    // remember it between calls.
    stuffer.feed("a\n.b\r", out);
    // The leading LF completes that CR and adds no empty line. The dot after it is therefore at a
    // line start and is doubled, and the final CR leaves a line end open again.
    stuffer.feed("\n.c\rd\r", out);
    // The line of "d" is already ended by its CR, so finish adds only the terminating line and no
    // second line end.
    stuffer.finish(out);
    EXPECT_EQ(out, "a\r\n..b\r\n..c\r\nd\r\n.\r\n");
}

TEST(DotStuffing, AnySplitGivesTheSameWireText) {
    // Octet by octet the rules are plain; the stuffer copies runs in one piece, so texts of line
    // ends, dots and runs of every kind are compared with that octet-wise form, fed whole and
    // in pieces cut at varying places.
    const auto reference = [](std::string_view text) {
        std::string out;
        bool atLineStart = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                out += "\r\n";
                atLineStart = true;
                // A CR LF pair is one line end, so its LF is skipped. In "\r\r\n" the first CR
                // stands alone, which gives two line ends.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                    ++i;
                }
                continue;
            }
            if (atLineStart && c == '.') {
                out += '.';
            }
            atLineStart = false;
            out += c;
        }
        // Also false for the empty text, whose wire form is then just ".\r\n".
        if (!atLineStart) {
            out += "\r\n";
        }
        return out + ".\r\n";
    };
    // The NUL needs the explicit length: built from the pointer alone, the view would be empty.
    const std::string_view atoms[] = {"\r\n", "\r", "\n", ".", "..", "abc", "\r\r\n", "\n.\n", std::string_view("\0", 1)};
    // A fixed seed gives the same texts and cuts on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto random = [&seed](std::uint32_t below) {
        seed = seed * 1103515245U + 12345U;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken.
        return (seed >> 8) % below;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Between 0 and 39 atoms, so the empty text can come up as well.
        for (std::uint32_t n = random(40); n > 0; --n) {
            text += atoms[random(std::size(atoms))];
        }
        // Printed with escapes, since raw CR, LF and NUL would be unreadable in a failure report.
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(dotStuff(text), reference(text));
        DotStuffer stuffer;
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            // Pieces of 1 to 7 octets can cut between CR and LF or between a line end and a dot.
            // The last may reach past the end: substr shortens it, and the loop then stops because
            // at is no longer below the size.
            const std::size_t piece = 1 + random(7);
            stuffer.feed(std::string_view(text).substr(at, piece), out);
            at += piece;
        }
        stuffer.finish(out);
        EXPECT_EQ(out, reference(text));
    }
}

TEST(LineEnds, ReceivedLinesAreStoredAsTheyAreServed) {
    // CRs at the end of the line belong to its line end and vanish, while a CR or LF further in
    // starts a new line. So "\n" is stored as two line ends, one for the LF and one for the end of
    // the line itself.
    struct Case {
        const char* line;
        const char* stored;
    } cases[] = {
        {"plain", "plain\r\n"},
        {"", "\r\n"},
        {"Subject: x\r", "Subject: x\r\n"},         // CR CR LF: still one header line
        {"Subject: x\r\r", "Subject: x\r\n"},
        {"one\ntwo", "one\r\ntwo\r\n"},             // bare LF
        {"one\rtwo", "one\r\ntwo\r\n"},             // bare CR
        {"\n", "\r\n\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.line)));
        // Text already in the buffer shows that the function appends and leaves earlier lines
        // alone.
        std::string stored = "before\r\n";
        appendNormalizedLine(c.line, stored);
        EXPECT_EQ(stored, std::string("before\r\n") + c.stored);
        // Served text is the stored text, stuffed: nothing changes size but the dots.
        const std::string wire = dotStuff(stored);
        EXPECT_EQ(dotUnstuff(wire), stored);
    }
}

TEST(DotStuffing, UnstuffStopsAtTheEndLine) {
    // The first dot of "..a" comes off, and the line holding a lone dot ends the message, so
    // "after" is not part of it.
    EXPECT_EQ(dotUnstuff("..a\r\n.\r\nafter\r\n"), ".a\r\n");
    EXPECT_EQ(dotUnstuffLine(".."), ".");
    EXPECT_EQ(dotUnstuffLine("x."), "x.");
}

TEST(MessageTop, HeaderBlockAndSomeBodyLines) {
    const std::string message = "Subject: s\r\nTo: a@b\r\n\r\none\r\ntwo\r\nthree\r\n";
    // With no body lines asked for, the empty line that ends the header is still included.
    EXPECT_EQ(messageTop(message, 0), "Subject: s\r\nTo: a@b\r\n\r\n");
    EXPECT_EQ(messageTop(message, 2), "Subject: s\r\nTo: a@b\r\n\r\none\r\ntwo\r\n");
    // Asking for more lines than there are gives the whole message.
    EXPECT_EQ(messageTop(message, 99), message);
    EXPECT_EQ(messageTop("Subject: only\r\n", 3), "Subject: only\r\n");
}

// The top found piece by piece is the top of the whole text, wherever the pieces are cut: line
// ends split between pieces, bare CR and LF, no blank line, fewer body lines than asked.
TEST(MessageTop, FoundPieceByPieceWhereverThePiecesAreCut) {
    // Several samples end in an awkward state: a body line without a line end, a header without an
    // empty line, and a lone CR where the LF of the empty line would follow.
    const std::string messages[] = {
        "Subject: s\r\nTo: a@b\r\n\r\none\r\ntwo\r\nthree\r\n",
        "Subject: s\r\n\r\nbody without an end",
        "\r\nbody right after an empty header\r\nsecond\r\n",
        "Subject: bare\nends\r\rone\rtwo\nthree\r\n",
        "Subject: only a header\r\nno blank line\r\n",
        "Subject: cr\r\n\r",
        "",
    };
    for (const std::string& message : messages) {
        // 9 is more body lines than any sample has, so there the top runs to the end of the text.
        for (std::size_t lines : {0U, 1U, 2U, 9U}) {
            // messageTop on the uncut text is the reference. The view points into message, which
            // outlives the loops below.
            const std::string_view expected = messageTop(message, lines);
            for (std::size_t first = 0; first <= message.size(); ++first) {
                // With first <= second this covers each way to cut the text into three pieces,
                // empty ones included. A text of n octets has (n + 1)(n + 2) / 2 cuts: 120 for the
                // 14 octets of "Subject: cr\r\n\r".
                for (std::size_t second = first; second <= message.size(); ++second) {
                    TopCutter cutter(lines);
                    std::string top;
                    for (const auto& [from, to] : {std::pair{std::size_t{0}, first}, std::pair{first, second},
                                                   std::pair{second, message.size()}}) {
                        const std::string_view piece = std::string_view(message).substr(from, to - from);
                        const std::size_t taken = cutter.take(piece);
                        ASSERT_LE(taken, piece.size());
                        top += piece.substr(0, taken);
                        // Once the top is complete the later pieces belong to it no more, so a
                        // caller stops feeding here.
                        if (cutter.done()) {
                            break;
                        }
                    }
                    ASSERT_EQ(top, expected) << ::testing::PrintToString(message) << " lines " << lines << " cut at "
                                             << first << ", " << second;
                }
            }
        }
    }
}

TEST(AutoReplyRules, FollowRfc3834) {
    // The sender decides on its own, whatever the From field says: the empty and null senders are
    // refused although the message has From: ann@x. In Auto-Submitted, case, a comment and
    // parameters after ';' must not hide the keyword: "No (a person)" is still "no".
    struct Case {
        const char* name;
        const char* header;
        const char* sender;
        AutoReplyVerdict expected;
    } cases[] = {
        {"ordinary", "Subject: hi\r\n", "ann@x", AutoReplyVerdict::Allowed},
        {"auto-submitted no", "Auto-Submitted: No (a person)\r\n", "ann@x", AutoReplyVerdict::Allowed},
        {"empty sender", "", "", AutoReplyVerdict::EmptySender},
        {"null path", "", "<>", AutoReplyVerdict::EmptySender},
        {"mailer-daemon", "", "<MAILER-DAEMON@x>", AutoReplyVerdict::MailerDaemon},
        {"bare mailer-daemon", "", "Mailer-Daemon", AutoReplyVerdict::MailerDaemon},
        {"auto-replied", "Auto-Submitted: auto-replied\r\n", "ann@x", AutoReplyVerdict::AutoSubmitted},
        {"auto-generated", "auto-submitted: auto-generated; owner-email=x@y\r\n", "ann@x",
         AutoReplyVerdict::AutoSubmitted},
        {"bulk", "Precedence: BULK\r\n", "ann@x", AutoReplyVerdict::BulkPrecedence},
        {"list", "Precedence: list\r\n", "ann@x", AutoReplyVerdict::BulkPrecedence},
        {"junk", "Precedence: junk\r\n", "ann@x", AutoReplyVerdict::BulkPrecedence},
        {"first-class", "Precedence: first-class\r\n", "ann@x", AutoReplyVerdict::Allowed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's header stands before the empty line, while the last Auto-Submitted line falls
        // in the body. If the body were read too, the rows that expect Allowed would fail.
        const std::string message = std::string("From: ann@x\r\n") + c.header + "\r\nAuto-Submitted: yes\r\n";
        EXPECT_EQ(autoReplyVerdict(message, c.sender), c.expected);
    }
}

// Shared by the tests below, whose expected texts contain its values: the time as 20241217021705,
// then the sequence 42, then the host name.
MessageStamp stamp() {
    // 2024-12-17 02:17:05 UTC, a Tuesday.
    return {std::chrono::system_clock::time_point(std::chrono::seconds(1734401825)), "mail.home", 42};
}

TEST(Stamps, DateAndMessageIdAreWellFormed) {
    EXPECT_EQ(formatDate(stamp().time), "Tue, 17 Dec 2024 02:17:05 +0000");
    // A default time_point is the epoch. The day of the month is written without a leading zero.
    EXPECT_EQ(formatDate(std::chrono::system_clock::time_point{}), "Thu, 1 Jan 1970 00:00:00 +0000");
    EXPECT_EQ(makeMessageId(stamp()), "<20241217021705.42@mail.home>");
}

TEST(DerivedMessages, AutoReplyIsMarkedAndThreaded) {
    // The setting has its own From and To, which must not reach the reply, and LF line ends in its
    // body, which must become CR LF.
    const std::string setting = "From: bob@home\r\nTo: autoresponder@home\r\nSubject: Away\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n\r\nBack on Monday.\n.\n";
    const std::string original = "From: Ann <ann@out>\r\nSubject: Lunch?\r\nMessage-ID: <m1@out>\r\n\r\nhi\r\n";
    const auto reply = buildAutoReply(setting, "bob@home", original, "Ann <Ann@Out>", stamp());
    EXPECT_EQ(reply.envelopeSender, "");
    EXPECT_EQ(reply.recipient, "ann@out");
    // Compared whole, so the order of the fields is fixed too. The line with a lone dot stands
    // undoubled, because dot-stuffing belongs to sending and not to the text.
    EXPECT_EQ(reply.text, "Date: Tue, 17 Dec 2024 02:17:05 +0000\r\n"
                          "From: <bob@home>\r\n"
                          "To: <ann@out>\r\n"
                          "Subject: Away\r\n"
                          "Message-ID: <20241217021705.42@mail.home>\r\n"
                          "In-Reply-To: <m1@out>\r\n"
                          "References: <m1@out>\r\n"
                          "Auto-Submitted: auto-replied\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "\r\n"
                          "Back on Monday.\r\n.\r\n");
    // The reply is itself never answered.
    EXPECT_EQ(autoReplyVerdict(reply.text, "bob@home"), AutoReplyVerdict::AutoSubmitted);
}

TEST(DerivedMessages, AutoReplyWithoutOwnSubjectOrHeader) {
    const std::string original = "Subject: Lunch?\r\n\r\nhi\r\n";
    // The setting has no header and no empty line, so all of it is the body, and the Subject is
    // made from the original one.
    const auto reply = buildAutoReply("I am away.", "bob@home", original, "ann@out", stamp());
    EXPECT_EQ(headerValue(reply.text, "Subject"), "Auto: Lunch?");
    // The original has no Message-ID to refer to.
    EXPECT_FALSE(headerValue(reply.text, "In-Reply-To"));
    EXPECT_NE(reply.text.find("\r\n\r\nI am away.\r\n"), std::string::npos);
}

TEST(DerivedMessages, OutsideTextCannotAddHeaderLines) {
    const std::string original = "Subject: x\r\n\r\n";
    // The CR stands alone inside the Subject value. Copied as it is, it would become a line break
    // as soon as line ends are rewritten to CR LF, and Bcc would then be a field of its own.
    const auto reply = buildAutoReply("Subject: a\rBcc: victim@x\r\n\r\nbody", "bob@home", original,
                                      "ann@out", stamp());
    EXPECT_FALSE(headerValue(reply.text, "Bcc"));
    // Here the line breaks come in through the recipient and the reason.
    const auto notice = buildNonDeliveryNotice(original, "ann@out", "x@y\r\nBcc: v@x", "no\r\nBcc: w@x", stamp());
    EXPECT_FALSE(headerValue(notice.text, "Bcc"));
    // headerValue looks only at the header block. The search covers the whole notice, so no line
    // of its body may begin with Bcc either.
    EXPECT_EQ(notice.text.find("\r\nBcc"), std::string::npos);
}

TEST(DerivedMessages, ForwardedCopyKeepsTheMessage) {
    // Both Date and Message-ID are present, so nothing may be added and the text must come out
    // identical.
    const std::string message = "Date: Mon, 16 Dec 2024 10:00:00 +0000\r\nMessage-ID: <a@b>\r\n\r\nbody\r\n";
    const auto copy = buildForwardedCopy(message, "Bob@Home", "bob@elsewhere", stamp());
    EXPECT_EQ(copy.text, message);
    EXPECT_EQ(copy.envelopeSender, "bob@home");
    EXPECT_EQ(copy.recipient, "bob@elsewhere");

    // With both fields missing they are put on top, and the original follows unchanged from its
    // first octet.
    const auto bare = buildForwardedCopy("Subject: s\r\n\r\nbody\r\n", "bob@home", "bob@elsewhere", stamp());
    EXPECT_EQ(bare.text, "Date: Tue, 17 Dec 2024 02:17:05 +0000\r\n"
                         "Message-ID: <20241217021705.42@mail.home>\r\n"
                         "Subject: s\r\n\r\nbody\r\n");
}

TEST(DerivedMessages, NonDeliveryNoticeGoesToTheSenderAndIsNeverAnswered) {
    const std::string original = "From: ann@home\r\nMessage-ID: <q@home>\r\nSubject: s\r\n\r\nsecret body\r\n";
    const auto notice = buildNonDeliveryNotice(original, "<ann@home>", "nobody@out", "550 no such user", stamp());
    EXPECT_EQ(notice.envelopeSender, "");
    EXPECT_EQ(notice.recipient, "ann@home");
    EXPECT_EQ(headerValue(notice.text, "From"), "Mail Delivery System <MAILER-DAEMON@mail.home>");
    EXPECT_EQ(headerValue(notice.text, "Auto-Submitted"), "auto-replied");
    EXPECT_NE(notice.text.find("nobody@out"), std::string::npos);
    EXPECT_NE(notice.text.find("550 no such user"), std::string::npos);
    // The original header is quoted with its lines in their order, while its body, checked next,
    // stays out of the notice.
    EXPECT_NE(notice.text.find("Message-ID: <q@home>\r\nSubject: s\r\n"), std::string::npos);
    EXPECT_EQ(notice.text.find("secret body"), std::string::npos);
    // Both the MAILER-DAEMON sender and the Auto-Submitted field forbid an answer. Only the
    // refusal is checked, so the test does not depend on which reason is found first.
    EXPECT_NE(autoReplyVerdict(notice.text, "MAILER-DAEMON@mail.home"), AutoReplyVerdict::Allowed);
}

} // namespace
} // namespace mail
