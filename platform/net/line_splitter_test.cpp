/*
 * Checks that the splitter yields the same lines however its input is cut up, and that over-long
 * lines are reported early and then skipped. A table of inputs is run through split at several
 * piece sizes, with drain emptying the splitter after each feed. Separate tests stop between feeds
 * to look at what is pending when a CR and its LF arrive apart. The last test pushes megabytes
 * through in tiny pieces, so work that grew with the buffer would show as a time-out.
 */
#include "platform/net/line_splitter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform::net {
namespace {

// Lines as "text" or "!text" for an over-long one, so a case reads as one list.
std::vector<std::string> drain(LineSplitter& splitter) {
    // Copies come from next rather than nextView, so the collected lines stay valid after further
    // feeds.
    std::vector<std::string> lines;
    while (std::optional<Line> line = splitter.next()) {
        lines.push_back((line->tooLong ? "!" : "") + line->text);
    }
    return lines;
}

// Drains after each piece, so an over-long line can be reported before its end has been fed. A
// last line without its end is not returned, as the case "a\r\nb" expects. pieceSize must be above
// zero, or the loop would not advance.
std::vector<std::string> split(const std::string& input, std::size_t pieceSize, std::size_t maxLength,
                               LineEnd lineEnd) {
    LineSplitter splitter(maxLength, lineEnd);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < input.size(); at += pieceSize) {
        splitter.feed(std::string_view(input).substr(at, pieceSize));
        for (std::string& line : drain(splitter)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// The next line is there and is exactly text, marked over-long or not.
::testing::AssertionResult nextIs(LineSplitter& splitter, const std::string& text, bool tooLong) {
    const std::optional<Line> line = splitter.next();
    if (!line) {
        return ::testing::AssertionFailure() << "no line";
    }
    if (line->text != text || line->tooLong != tooLong) {
        return ::testing::AssertionFailure() << "line '" << line->text << "' tooLong " << line->tooLong;
    }
    return ::testing::AssertionSuccess();
}

struct Case {
    const char* name;
    std::string input;
    std::size_t maxLength;
    LineEnd lineEnd;
    std::vector<std::string> lines;
};

// With limit 4 and single bytes, "abcdef\ngh" is reported as "!abcd" at the fifth byte, and its
// bare LF does not end the skipping because no CR came before it. Fed whole, the same line is
// found complete with 9 bytes and cut to the same text. The case with NUL passes explicit lengths,
// since a plain literal would stop at its first byte.
const Case CASES[] = {
    {"plain lines", "USER a\r\nPASS b\r\n", 100, LineEnd::CrLf, {"USER a", "PASS b"}},
    {"empty lines", "\r\n\r\nx\r\n\r\n", 100, LineEnd::CrLf, {"", "", "x", ""}},
    {"unfinished last line waits", "a\r\nb", 100, LineEnd::CrLf, {"a"}},
    {"bare LF stays in a CR LF line", "a\nb\r\n", 100, LineEnd::CrLf, {"a\nb"}},
    {"bare CR stays in the line", "a\rb\r\n", 100, LineEnd::CrLf, {"a\rb"}},
    {"bare LF ends a line when allowed", "a\nb\r\nc\n", 100, LineEnd::CrLfOrLf, {"a", "b", "c"}},
    {"CR CR LF keeps one CR", "a\r\r\n", 100, LineEnd::CrLf, {"a\r"}},
    {"bytes pass unchanged",
     std::string("\0\xff\x80 z\r\n", 7),
     100,
     LineEnd::CrLf,
     {std::string("\0\xff\x80 z", 5)}},
    {"line of exactly the limit", "abcd\r\nef\r\n", 4, LineEnd::CrLf, {"abcd", "ef"}},
    {"over-long line reported once, rest skipped", "abcdefghij\r\nok\r\n", 4, LineEnd::CrLf, {"!abcd", "ok"}},
    {"over-long line with bare LF inside", "abcdef\ngh\r\nok\r\n", 4, LineEnd::CrLf, {"!abcd", "ok"}},
    {"over-long line ended by bare LF", "abcdefgh\nok\n", 4, LineEnd::CrLfOrLf, {"!abcd", "ok"}},
    {"over-long empty limit", "a\r\n\r\n", 0, LineEnd::CrLf, {"!", ""}},
};

TEST(LineSplitter, SplitsTheSameWhateverThePieceSize) {
    for (const Case& c : CASES) {
        // Size 1 separates every CR from its LF, 2 and 3 move the cuts about, and 1000 exceeds the
        // longest input, so everything arrives in one feed.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(split(c.input, piece, c.maxLength, c.lineEnd), c.lines);
        }
    }
}

TEST(LineSplitter, CrAndLfInSeparatePiecesMakeOneLineEnd) {
    LineSplitter splitter(100);
    splitter.feed("abc\r");
    // The trailing CR is left out of the scanned part, so the next call looks at it again together
    // with the LF.
    EXPECT_FALSE(splitter.next());
    splitter.feed("\n");
    EXPECT_TRUE(nextIs(splitter, "abc", false));
    EXPECT_EQ(splitter.pending(), 0u);
}

TEST(LineSplitter, OverLongLineIsReportedBeforeItsEndArrives) {
    LineSplitter splitter(8);
    // Nine bytes are one more than the limit and the last is no CR, so the line cannot fit any
    // more and is handed out without waiting for its end.
    splitter.feed("123456789");
    EXPECT_TRUE(nextIs(splitter, "12345678", true));
    // The rest of the long line, its CR and LF split apart, is dropped; the next line is whole.
    splitter.feed(std::string(100000, 'x') + "\r");
    // Skipped bytes do not enter the buffer, which is why 100001 of them leave nothing pending.
    EXPECT_FALSE(splitter.next());
    EXPECT_EQ(splitter.pending(), 0u);
    // The LF is the first byte of its piece, so the splitter has to remember that the previous
    // piece ended in CR. Otherwise it would go on skipping and lose "next".
    splitter.feed("\nnext\r\n");
    EXPECT_TRUE(nextIs(splitter, "next", false));
}

TEST(LineSplitter, LineOfTheLimitMayWaitForItsLfAfterTheCr) {
    LineSplitter splitter(4);
    // Five bytes with a limit of 4, but the last may begin the line end, so nothing is reported
    // yet. Any other fifth byte would make the line over-long.
    splitter.feed("abcd\r");
    EXPECT_FALSE(splitter.next());
    splitter.feed("\n");
    EXPECT_TRUE(nextIs(splitter, "abcd", false));
}

TEST(LineSplitter, CarriesAMessageOfMegabytesInSmallPieces) {
    // 200 000 lines fed 7 bytes at a time and one 2 MB line fed byte by byte: a splitter that
    // rescans or copies its whole buffer per piece would not finish within the test's time-out.
    std::string message;
    for (int i = 0; i < 200000; ++i) {
        message += "line " + std::to_string(i) + "\r\n";
    }
    LineSplitter splitter(1000);
    std::size_t count = 0;
    std::string last;
    // Lines here are 8 to 13 bytes long with their ends, so pieces of 7 cut them at shifting
    // places, including between CR and LF.
    for (std::size_t at = 0; at < message.size(); at += 7) {
        splitter.feed(std::string_view(message).substr(at, 7));
        while (std::optional<Line> line = splitter.next()) {
            ++count;
            last = std::move(line->text);
        }
    }
    EXPECT_EQ(count, 200000u);
    EXPECT_EQ(last, "line 199999");

    // The limit of 3 MiB lies above the 2 MiB line, so it stays in the buffer whole and each call
    // of next must look at the new byte alone.
    LineSplitter big(3u << 20);
    const std::string huge(2u << 20, 'y');
    for (char byte : huge) {
        big.feed(std::string_view(&byte, 1));
        ASSERT_FALSE(big.next());
    }
    big.feed("\r\n");
    EXPECT_TRUE(nextIs(big, huge, false));
}

} // namespace
} // namespace platform::net
