#include "news-scanner/scanner/decoder_lines.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        const auto end = text.find("\r\n", at);
        out.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            return out;
        }
        at = end + 2;
    }
}

TEST(DecoderLines, LongNamesBecomeShortStandInsThatKeepTheExtension) {
    const std::string name = std::string(300, 'n') + ".jpeg";
    struct Case {
        std::string line;
        std::string prefix; // of the shaped line, before the stand-in
        std::string suffix; // after it
    };
    const Case cases[] = {
        {"=ybegin part=1 total=2 line=128 size=5000 name=" + name, "=ybegin part=1 total=2 line=128 size=5000 name=", ""},
        {"begin 644 " + name, "begin 644 ", ""},
        {"Content-Type: image/jpeg; name=\"" + name + "\"", "Content-Type: image/jpeg; name=\"", "\""},
        {"Content-Disposition: attachment; FileName=" + name + "; size=5000",
         "Content-Disposition: attachment; FileName=", "; size=5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 30));
        DecoderLines lines;
        std::string scratch;
        const std::string shaped(lines.Shape(c.line, scratch));
        EXPECT_LE(shaped.size(), DECODER_MAX_LINE);
        ASSERT_TRUE(shaped.starts_with(c.prefix)) << shaped;
        ASSERT_TRUE(shaped.ends_with(c.suffix)) << shaped;
        const std::string standIn = shaped.substr(c.prefix.size(), shaped.size() - c.prefix.size() - c.suffix.size());
        EXPECT_EQ(standIn, StandInName(name));
        EXPECT_TRUE(standIn.ends_with(".jpeg")) << standIn;
        const auto names = lines.TakeNames();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names.begin()->first, standIn);
        EXPECT_EQ(names.begin()->second, name);
        EXPECT_TRUE(lines.TakeNames().empty());
    }
    // Other names get other stand-ins; the same name always the same.
    EXPECT_NE(StandInName(name), StandInName("x" + name));
    EXPECT_EQ(StandInName("a/b/" + name).substr(StandInName(name).size() - 5), ".jpeg");
}

TEST(DecoderLines, LongYencDataIsWrappedAndOtherLongLinesKeepTheirEnds) {
    DecoderLines lines;
    std::string scratch;
    // Lines up to the limit pass as they are, inside a yEnc block or not.
    const std::string ordinary(DECODER_MAX_LINE, 'a');
    EXPECT_EQ(lines.Shape(ordinary, scratch), ordinary);
    EXPECT_EQ(lines.Shape("=ybegin line=500 size=100000 name=x.jpg", scratch), "=ybegin line=500 size=100000 name=x.jpg");
    // Escapes everywhere, one that reads "=y" among them, and a '.' where a cut might fall.
    std::string data;
    for (int i = 1; i < 1000; ++i) {
        data += i % 7 == 0 ? "=y" : i % 5 == 0 ? "=J" : i % 11 == 0 ? "." : "q";
    }
    const std::string wrapped(lines.Shape(data, scratch));
    std::string joined;
    for (const auto& piece : split(wrapped)) {
        EXPECT_LE(piece.size(), DECODER_MAX_LINE);
        EXPECT_FALSE(piece.starts_with("=y")) << piece;
        joined += piece;
    }
    EXPECT_EQ(joined, data);
    EXPECT_EQ(lines.Shape("=yend size=100000 crc32=01234567", scratch), "=yend size=100000 crc32=01234567");
    // Out of the block a long line keeps its start and its end.
    const std::string subject = "Subject: " + std::string(400, 's') + " (1/2)";
    const std::string shaped(lines.Shape(subject, scratch));
    EXPECT_LE(shaped.size(), DECODER_MAX_LINE);
    EXPECT_TRUE(shaped.starts_with("Subject: sss")) << shaped;
    EXPECT_TRUE(shaped.ends_with("s (1/2)")) << shaped;
    // A new article starts outside any block.
    lines.Shape("=ybegin line=128 size=10 name=y.jpg", scratch);
    lines.Reset();
    EXPECT_EQ(split(std::string(lines.Shape(data, scratch))).size(), 1u);
}

} // namespace
} // namespace scanner
