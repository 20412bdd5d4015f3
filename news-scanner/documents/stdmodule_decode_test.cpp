// The standard module through documents: decoded PNG, BMP and GIF pictures equal the pixels they
// were written from, JPEG equals djpeg's output, malformed files give errors.

#include "documents_test_support.h"

#include "platform/shell/shell.h"

#include <fstream>
#include <sstream>

namespace imaging::test {
namespace {

using fixtures::Picture;

// Blends one channel over a white page, where 127 is half the divisor and so rounds to nearest.
// Alpha 0 gives 255 whatever the colour, and alpha 255 gives v back. Black at alpha 128 gives (0 +
// 32385 + 127) / 255 = 127. The comparisons below allow no difference, so the decoder has to round
// the same way.
int OverWhite(int v, int a) { return (v * a + 255 * (255 - a) + 127) / 255; }

// One picture to write and read back. The name serves both as the trace label and as the file
// name, so it has to be unique and valid in a path.
struct PngCase {
    const char* name;
    int channels;
    fixtures::PngOptions options;
};

TEST_F(DocumentTest, PngPicturesDecodeToTheirPixels) {
    const PngCase cases[] = {
        {"rgb", 3, {8, false, false}},   {"rgb_interlaced", 3, {8, true, false}}, {"rgb16", 3, {16, false, false}},
        {"rgba", 4, {8, false, false}},  {"grey1", 1, {1, false, false}},        {"grey2", 1, {2, false, false}},
        {"grey4", 1, {4, true, false}},  {"grey8", 1, {8, false, false}},        {"grey16", 1, {16, false, false}},
        {"grey_alpha", 2, {8, false, false}},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 19 is no multiple of 8, so rows of 1, 2 and 4 bits end inside a byte: at 1
        // bit a row takes 3 bytes and leaves 5 bits over. A decoder that mishandles the end of a
        // row shows up here.
        const Picture p = fixtures::Pattern(19, 13, c.channels);
        auto doc = open(save(std::string(c.name) + ".png", fixtures::WritePng(p, c.options)));
        ASSERT_TRUE(doc->Decode(DecodeOptions {}));
        const int bits = c.options.bitDepth;
        // Works out the wanted colour from the source pattern instead of a stored picture. Samples
        // lie row by row with the channels interleaved, hence the multiplication by the channel
        // count.
        auto expected = [&](int x, int y) {
            const std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * p.channels];
            if (c.channels == 1) {
                int v = px[0];
                // A depth below 8 keeps just the top bits of the pattern's sample, so the
                // expectation loses the same bits and stretches the rest to 0..255. At 2 bits, 100
                // becomes 1 and then 85, while 200 becomes 3 and then 255. At 16 bits the value is
                // expected back unchanged.
                if (bits < 8) {
                    v = (v >> (8 - bits)) * 255 / ((1 << bits) - 1);
                }
                return std::array<int, 3> {v, v, v};
            }
            if (c.channels == 2) {
                const int v = OverWhite(px[0], px[1]);
                return std::array<int, 3> {v, v, v};
            }
            if (c.channels == 4) {
                return std::array<int, 3> {OverWhite(px[0], px[3]), OverWhite(px[1], px[3]), OverWhite(px[2], px[3])};
            }
            return std::array<int, 3> {px[0], px[1], px[2]};
        };
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), p.width, p.height, expected), 0);
        // Grey with alpha counts as grey too: blending over white leaves the three channels equal.
        EXPECT_EQ(doc->IsGrey(), c.channels <= 2);
    }
}

TEST_F(DocumentTest, PngPalettesKeepTheirColoursAndTransparencyIsWhite) {
    Picture p;
    p.width = 8;
    p.height = 3;
    p.channels = 1;
    for (int i = 0; i < p.width * p.height; ++i) {
        // The indices run 0, 1, 2, 3 and repeat, so every palette entry appears in each row.
        p.pixels.push_back(static_cast<std::uint8_t>(i % 4));
    }
    p.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    for (bool transparency : {false, true}) {
        SCOPED_TRACE(transparency);
        Picture q = p;
        if (transparency) {
            // Three alphas for four entries: the last entry has none and must come out opaque.
            // Entry 0 turns from red to white, entry 1 stays green, and entry 2, blue at 128,
            // becomes (127, 127, 255).
            q.alphas = {0, 255, 128};
        }
        auto doc = open(save("palette.png", fixtures::WritePng(q, {8, false, true})));
        ASSERT_TRUE(doc->Decode(DecodeOptions {}));
        auto expected = [&](int x, int y) {
            const int i = q.pixels[static_cast<std::size_t>(y) * q.width + x];
            // Indices past the end of the alpha list are opaque, which also covers the round
            // without transparency, where the list is empty.
            const int a = i < static_cast<int>(q.alphas.size()) ? q.alphas[i] : 255;
            return std::array<int, 3> {OverWhite(q.palette[3 * i], a), OverWhite(q.palette[3 * i + 1], a),
                                       OverWhite(q.palette[3 * i + 2], a)};
        };
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), q.width, q.height, expected), 0);
    }
}

TEST_F(DocumentTest, BitmapsOfEveryDepthDecodeToTheirPixels) {
    struct BmpCase {
        int bits;
        bool topDown;
    };
    for (const BmpCase c : {BmpCase {24, false}, BmpCase {24, true}, BmpCase {8, false}, BmpCase {4, true},
                            BmpCase {1, false}}) {
        SCOPED_TRACE(c.bits);
        // BMP rows are padded to 4 bytes, and 13 pixels need padding at each depth used here: 39
        // bytes grow to 40 at 24 bits, 13 to 16 at 8 bits, 7 to 8 at 4 bits and 2 to 4 at 1 bit.
        Picture p = fixtures::Pattern(13, 7, c.bits == 24 ? 3 : 1);
        if (c.bits <= 8) {
            const int colors = 1 << c.bits;
            for (auto& v : p.pixels) {
                // Brings the pattern's samples into the range of the colour table; a larger value
                // would index past the palette in the expectation below.
                v = static_cast<std::uint8_t>(v % colors);
            }
            for (int i = 0; i < colors; ++i) {
                // The casts wrap for high indices (37 * 7 = 259 is stored as 3). That does no
                // harm, because the expectation reads the stored bytes and does not repeat the
                // formula.
                p.palette.insert(p.palette.end(), {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                                   static_cast<std::uint8_t>(i * 7)});
            }
        }
        auto doc = open(save("p.bmp", fixtures::WriteBmp(p, c.bits, c.topDown)));
        ASSERT_TRUE(doc->Decode(DecodeOptions {}));
        auto expected = [&](int x, int y) {
            const std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * p.channels];
            if (c.bits == 24) {
                return std::array<int, 3> {px[0], px[1], px[2]};
            }
            return std::array<int, 3> {p.palette[3 * px[0]], p.palette[3 * px[0] + 1], p.palette[3 * px[0] + 2]};
        };
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), p.width, p.height, expected), 0);
    }
}

// Hand-made bitmaps: the old core header, 16-bit 5-5-5, 32-bit bit fields and RLE8 with a delta.
TEST_F(DocumentTest, BitmapVariantsDecode) {
    // Appends the low bytes of x, least significant first, as BMP fields are stored: 40 in 4 bytes
    // becomes 40, 0, 0, 0.
    auto le = [](std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        }
    };
    // Puts the 14-byte file header (2 + 4 + 4 + 4) before the given info header. The rest holds
    // the colour table or the masks, if there are any, followed directly by the pixels.
    auto file = [&](std::vector<std::uint8_t> header, const std::vector<std::uint8_t>& rest) {
        std::vector<std::uint8_t> v = {'B', 'M'};
        le(v, static_cast<std::uint32_t>(14 + header.size() + rest.size()), 4);
        le(v, 0, 4);
        le(v, 0, 4); // no pixel offset: the pixels follow the table
        v.insert(v.end(), header.begin(), header.end());
        v.insert(v.end(), rest.begin(), rest.end());
        return v;
    };
    // Builds the 40-byte info header. The height is written as a positive number, so the rows that
    // follow are stored bottom first.
    auto info = [&](int w, int h, int bits, std::uint32_t compression, std::uint32_t colors) {
        std::vector<std::uint8_t> v;
        le(v, 40, 4);
        le(v, static_cast<std::uint32_t>(w), 4);
        le(v, static_cast<std::uint32_t>(h), 4);
        le(v, 1, 2);
        le(v, static_cast<std::uint32_t>(bits), 2);
        le(v, compression, 4);
        for (int i = 0; i < 3; ++i) {
            le(v, 0, 4);
        }
        le(v, colors, 4);
        le(v, 0, 4);
        return v;
    };
    using Px = std::array<int, 3>;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<Px> pixels; // top row first, 2 x 2
    };
    // The core header is 12 bytes long, with width and height in 2 bytes each, and its colour
    // table has 3-byte entries without a filler byte.
    std::vector<std::uint8_t> core;
    le(core, 12, 4);
    le(core, 2, 2);
    le(core, 2, 2);
    le(core, 1, 2);
    le(core, 1, 2);
    // Entry 0 is red and entry 1 blue, stored as blue, green, red. The bottom row 0x40 has the
    // bits 01, red then blue; the top row 0x80 has 10, blue then red. Each row is filled up to 4
    // bytes.
    const std::vector<std::uint8_t> coreRest = {0, 0, 255, 255, 0, 0, /* rows, bottom first: */ 0x40, 0, 0, 0, 0x80, 0, 0, 0};
    // Little-endian words: 0x7C00 red and 0x03E0 green in the bottom row, 0x001F blue and 0x7FFF
    // white in the top one. A full 5-bit channel, 31, must widen to 255 and not to 248.
    const std::vector<std::uint8_t> rgb555 = {0x00, 0x7C, 0xE0, 0x03, /**/ 0x1F, 0x00, 0xFF, 0x7F};
    // The three masks follow the header as 32-bit words: 0x00FF0000, 0x0000FF00 and 0x000000FF.
    // The top byte belongs to no mask, so its zeros in the pixels below must not make them
    // transparent.
    std::vector<std::uint8_t> fields = {0, 0, 0xFF, 0, /* R */ 0, 0xFF, 0, 0, /* G */ 0xFF, 0, 0, 0};
    const std::vector<std::uint8_t> px32 = {0xFF, 0, 0, 0, 0, 0xFF, 0, 0, /**/ 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0};
    std::vector<std::uint8_t> rle = {0, 0, 0, 0, 255, 255, 255, 0}; // two colours
    // One white pixel at the bottom left, end of line, a delta one pixel to the right, one white
    // pixel at the top right, end of bitmap. The two pixels never written are expected as index 0,
    // black.
    const std::vector<std::uint8_t> runs = {1, 1, 0, 0, /* delta to (1, 1) */ 0, 2, 1, 0, 1, 1, 0, 1};
    std::vector<std::uint8_t> fieldsRest = fields;
    fieldsRest.insert(fieldsRest.end(), px32.begin(), px32.end());
    rle.insert(rle.end(), runs.begin(), runs.end());
    const Case cases[] = {
        {"core", file(core, coreRest), {Px {0, 0, 255}, Px {255, 0, 0}, Px {255, 0, 0}, Px {0, 0, 255}}},
        {"555", file(info(2, 2, 16, 0, 0), rgb555), {Px {0, 0, 255}, Px {255, 255, 255}, Px {255, 0, 0}, Px {0, 255, 0}}},
        {"bitfields32", file(info(2, 2, 32, 3, 0), fieldsRest),
         {Px {255, 0, 0}, Px {255, 255, 255}, Px {0, 0, 255}, Px {0, 255, 0}}},
        {"rle8", file(info(2, 2, 8, 1, 2), rle), {Px {0, 0, 0}, Px {255, 255, 255}, Px {255, 255, 255}, Px {0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(save("v.bmp", c.bytes));
        ASSERT_TRUE(doc->Decode(DecodeOptions {})) << doc->GetLastResult();
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), 2, 2, [&](int x, int y) { return c.pixels[y * 2 + x]; }), 0);
    }
}

TEST_F(DocumentTest, GifFramesArePagesCompositedOnTheScreen) {
    const std::vector<std::uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    fixtures::GifFrameLayout first;
    first.width = 4;
    first.height = 4;
    first.indices.assign(16, 1);
    first.delayCs = 10;
    fixtures::GifFrameLayout second;
    second.left = 1;
    second.top = 1;
    second.width = 2;
    second.height = 2;
    // Covers screen pixels (1, 1) to (2, 2): green and blue above, transparent and green below.
    // Index 0 is black in the palette, so a decoder that ignores transparency would paint (1, 2)
    // black instead of leaving it red.
    second.indices = {2, 3, 0, 2};
    second.transparent = 0;
    second.delayCs = 25;
    auto doc = open(save("anim.gif", fixtures::WriteGif(4, 4, palette, {first, second})));
    EXPECT_TRUE(doc->IsAnimated());
    DecodeOptions options;
    options.allPages = true;
    ASSERT_TRUE(doc->Decode(options));
    EXPECT_EQ(doc->GetPageCount(), 2);
    ASSERT_TRUE(doc->GetBitmap(1));
    // GIF delays are in hundredths of a second, so 25 becomes 250 ms.
    EXPECT_EQ(doc->GetPage(1)->info.delayMs, 250);
    using Px = std::array<int, 3>;
    auto red = [](int, int) { return Px {255, 0, 0}; };
    EXPECT_EQ(CountDifferences(*doc->GetBitmap(0), 4, 4, red), 0);
    auto second_ = [&](int x, int y) {
        if (x == 1 && y == 1) return Px {0, 255, 0};
        if (x == 2 && y == 1) return Px {0, 0, 255};
        if (x == 2 && y == 2) return Px {0, 255, 0};
        return Px {255, 0, 0}; // the transparent pixel shows the first frame
    };
    EXPECT_EQ(CountDifferences(*doc->GetBitmap(1), 4, 4, second_), 0);

    // Stepwise through every frame: the decoder refuses the page after the last, which ends the decode.
    auto stepwise = open(save("anim2.gif", fixtures::WriteGif(4, 4, palette, {first, second})));
    ASSERT_TRUE(stepwise->DecodeStart(options));
    // The limit of 100 steps keeps a decode that never finishes from hanging the test; the check
    // after the loop then reports it. Steps of 3 do not divide the 4 rows of a frame evenly.
    for (int i = 0; i < 100 && stepwise->IsDecoding(); ++i) {
        ASSERT_TRUE(stepwise->DecodeStep(3, nullptr)) << stepwise->GetLastResult();
    }
    EXPECT_FALSE(stepwise->IsDecoding());
    // The refusal that ends the page sequence must not remain as an error, and the current page
    // stays on the last frame decoded, index 1.
    EXPECT_EQ(stepwise->GetLastResult(), 0);
    EXPECT_EQ(stepwise->GetPageCount(), 2);
    EXPECT_EQ(stepwise->GetCurrentPage(), 1);
    EXPECT_EQ(CountDifferences(*stepwise->GetBitmap(1), 4, 4, second_), 0);
}

// Reads a binary PPM (P6) or PGM (P5) as djpeg writes it.
bool ReadPnm(const std::string& path, int& w, int& h, int& channels, std::vector<std::uint8_t>& pixels) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> w >> h >> max;
    // Takes the single whitespace byte that separates the header from the samples. The extraction
    // above leaves it in the stream, and without this call all samples would be shifted by one
    // byte.
    in.get();
    channels = magic == "P6" ? 3 : 1;
    pixels.resize(static_cast<std::size_t>(w) * h * channels);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    // A short file sets the stream's failure bits and so gives false; reading exactly the expected
    // number of bytes leaves it good.
    return in.good() && (magic == "P6" || magic == "P5") && max == 255;
}

TEST_F(DocumentTest, JpegEqualsDjpegAtFullAndEighthScale) {
    struct JpegCase {
        const char* name;
        int channels;
        bool progressive;
        // The 64 x 48 picture put in a box 8 wide and 6 high is exactly one eighth, so the result
        // can be compared with djpeg's own 1/8 scale without any further resampling.
        int boxWidth; // 0: native size
        const char* scale;
    };
    const JpegCase cases[] = {
        {"colour", 3, false, 0, "1/1"},  {"colour_eighth", 3, false, 8, "1/8"}, {"grey", 1, false, 0, "1/1"},
        {"progressive", 3, true, 0, "1/1"}, {"progressive_eighth", 3, true, 8, "1/8"},
    };
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpg = save(std::string(c.name) + ".jpg", fixtures::WriteJpeg(fixtures::Pattern(64, 48, c.channels), 85, c.progressive));
        const std::string pnm = (m_root / (std::string(c.name) + ".pnm")).string();
        platform::shell::RunOptions run;
        run.standardOutputFile = pnm;
        // With -pnm djpeg writes PGM for a grey JPEG and PPM for a coloured one, which is why the
        // reader reports the channel count.
        auto status = platform::shell::runProgramAndWait("djpeg", {"-scale", c.scale, "-pnm", jpg}, run);
        ASSERT_TRUE(status && status.value() == 0) << "djpeg (libjpeg-turbo-progs) must be installed";
        int w = 0, h = 0, channels = 0;
        std::vector<std::uint8_t> pixels;
        ASSERT_TRUE(ReadPnm(pnm, w, h, channels, pixels));

        for (bool stepwise : {false, true}) {
            auto doc = open(jpg);
            DecodeOptions options;
            options.width = c.boxWidth;
            options.height = c.boxWidth == 0 ? 0 : 6;
            if (stepwise) {
                ASSERT_TRUE(doc->DecodeStart(options));
                // Stops at full progress even if the document still counts as decoding; the
                // DecodeFinish call after the loop then closes the decode before the bitmap is
                // read.
                while (doc->IsDecoding() && doc->GetDecodeProgress() < 10000) {
                    ASSERT_TRUE(doc->DecodeStep(7, nullptr));
                }
                doc->DecodeFinish(false);
            } else {
                ASSERT_TRUE(doc->Decode(options));
            }
            auto expected = [&](int x, int y) {
                const std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * w + x) * channels];
                return channels == 3 ? std::array<int, 3> {px[0], px[1], px[2]} : std::array<int, 3> {px[0], px[0], px[0]};
            };
            // Width and height come from djpeg's header, so the comparison runs over the size
            // djpeg produced, not one computed here.
            EXPECT_EQ(CountDifferences(*doc->GetBitmap(), w, h, expected), 0) << "stepwise " << stepwise;
        }
    }
}

TEST_F(DocumentTest, MalformedFilesGiveErrors) {
    const fs::path testdata = fs::path(SUITE_SOURCE_DIR) / "news-scanner/stdmodule/testdata";
    int seen = 0;
    // Each entry of the folder has to fail, in one call and stepwise, so a readable picture put
    // there would break the test.
    for (const auto& entry : fs::directory_iterator(testdata)) {
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        for (bool stepwise : {false, true}) {
            auto doc = open(entry.path().string());
            EXPECT_FALSE(DecodeWhole(*doc, stepwise));
            // Failing is not enough: the document must also hold a negative result code, as the
            // error codes of the decoders are.
            EXPECT_LT(doc->GetLastResult(), 0);
        }
    }
    // Guards against an empty or thinned-out folder, with which the loop would check little or
    // nothing and still pass.
    EXPECT_GE(seen, 6);
}

} // namespace
} // namespace imaging::test
