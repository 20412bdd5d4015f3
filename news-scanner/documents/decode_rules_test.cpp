// The standard module's rules for real and hostile files: bitmap headers read as other readers do,
// memory that follows the size asked for, one background for transparency, long animations, and
// the texts of the host's own refusals.

#include "documents_test_support.h"

#include "platform/resources/resources.h"
#include "platform/shell/shell.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace imaging::test {
namespace {

using Px = std::array<int, 3>;

void Le(std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
}

// A bitmap file: the 14-byte file header (pixels straight after the table), an info header of
// `headerSize` bytes (40, or 56 with masks and alpha), the table and the pixel bytes.
std::vector<std::uint8_t> Bitmap(int w, int h, int bits, std::uint32_t compression, std::uint32_t used,
                                 const std::vector<std::uint8_t>& tableAndPixels, std::uint32_t headerSize = 40,
                                 std::array<std::uint32_t, 4> masks = {}) {
    std::vector<std::uint8_t> v = {'B', 'M'};
    Le(v, static_cast<std::uint32_t>(14 + headerSize + tableAndPixels.size()), 4);
    Le(v, 0, 4);
    Le(v, 0, 4);
    Le(v, headerSize, 4);
    Le(v, static_cast<std::uint32_t>(w), 4);
    Le(v, static_cast<std::uint32_t>(h), 4);
    Le(v, 1, 2);
    Le(v, static_cast<std::uint32_t>(bits), 2);
    Le(v, compression, 4);
    Le(v, 0, 4);
    Le(v, 2835, 4);
    Le(v, 2835, 4);
    Le(v, used, 4);
    Le(v, 0, 4);
    for (std::uint32_t i = 40; i < headerSize; i += 4) {
        const std::size_t mask = (i - 40) / 4;
        Le(v, mask < masks.size() ? masks[mask] : 0, 4);
    }
    v.insert(v.end(), tableAndPixels.begin(), tableAndPixels.end());
    return v;
}

std::vector<std::uint8_t> Table(const std::vector<Px>& colours) {
    std::vector<std::uint8_t> v;
    for (const Px& c : colours) {
        v.insert(v.end(), {static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[1]),
                           static_cast<std::uint8_t>(c[0]), 0});
    }
    return v;
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::uint64_t PeakResidentBytes() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

constexpr Px BLACK {0, 0, 0}, WHITE {255, 255, 255}, RED {255, 0, 0}, GREEN {0, 255, 0}, BLUE {0, 0, 255};

struct PixelCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int width, height;
    std::vector<Px> pixels; // top row first
};

void ExpectPixels(DocumentTest& test, const PixelCase& c, std::unique_ptr<ImageDocument> doc) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(doc->Decode(DecodeOptions {})) << doc->GetLastResult() << " " << doc->GetErrorText();
    EXPECT_EQ(CountDifferences(*doc->GetBitmap(), c.width, c.height,
                               [&](int x, int y) { return c.pixels[static_cast<std::size_t>(y * c.width + x)]; }, 1),
              0);
    (void)test;
}

TEST_F(DocumentTest, BitmapHeadersAndRunsAreReadAsOtherReadersDo) {
    // 300 colours used count as 256: a table of 256 entries, the pixels behind it.
    std::vector<Px> many(256, BLUE);
    many[0] = RED;
    many[1] = GREEN;
    const std::vector<std::uint8_t> row300 = {0, 1, 0, 0};
    // RLE8 2 x 2 (rows bottom first): a run of 5 on a row of 2 keeps 2 pixels and drops the rest;
    // an absolute run of 3 likewise; then the end mark.
    const std::vector<std::uint8_t> runs = {5, 1, 0, 0, /* absolute */ 0, 3, 2, 0, 1, 0, 0, 1};
    const std::vector<std::uint8_t> early = {2, 1, 0, 1}; // the end mark before the top row
    const PixelCase cases[] = {
        {"300 colours", Bitmap(2, 2, 8, 0, 300, Concat(Table(many), Concat(row300, row300))), 2, 2,
         {RED, GREEN, RED, GREEN}},
        {"rle8 run past the row", Bitmap(2, 2, 8, 1, 3, Concat(Table({BLACK, WHITE, RED}), runs)), 2, 2,
         {RED, BLACK, WHITE, WHITE}},
        {"rle8 end mark leaves colour 0", Bitmap(2, 2, 8, 1, 2, Concat(Table({GREEN, WHITE}), early)), 2, 2,
         {GREEN, GREEN, WHITE, WHITE}},
    };
    for (const PixelCase& c : cases) {
        ExpectPixels(*this, c, open(save("rules.bmp", c.bytes)));
    }
}

// Transparent pixels of every format are put on white: PNG alpha, a GIF's transparent index and
// the screen it starts from or disposal 2 clears, and 32-bit bitmaps whose pixels carry alpha.
// Bitmaps whose fourth byte is 0 everywhere are opaque.
TEST_F(DocumentTest, TransparencyIsPutOnWhiteInEveryFormat) {
    auto bgra = [](std::initializer_list<std::array<int, 4>> pixels) { // red, green, blue, alpha
        std::vector<std::uint8_t> v;
        for (const auto& p : pixels) {
            v.insert(v.end(), {static_cast<std::uint8_t>(p[2]), static_cast<std::uint8_t>(p[1]),
                               static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[3])});
        }
        return v;
    };
    const std::array<std::uint32_t, 4> masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    fixtures::Picture rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.channels = 4;
    rgba.pixels = {255, 0, 0, 0, 0, 0, 255, 255};
    // A 3 x 1 GIF screen with a 2 x 1 frame at the left: index 0 transparent.
    fixtures::GifFrameLayout frame;
    frame.width = 2;
    frame.height = 1;
    frame.indices = {0, 1};
    frame.transparent = 0;
    const std::vector<std::uint8_t> gifPalette = {0, 0, 0, 0, 255, 0};
    fixtures::GifFrameLayout cleared = frame;
    cleared.disposal = 2;
    fixtures::GifFrameLayout small;
    small.left = 2;
    small.width = 1;
    small.height = 1;
    small.indices = {1};
    const PixelCase cases[] = {
        {"png alpha", fixtures::WritePng(rgba, fixtures::PngOptions {}), 2, 1, {WHITE, BLUE}},
        {"gif transparent index and empty screen", fixtures::WriteGif(3, 1, gifPalette, {frame}), 3, 1,
         {WHITE, GREEN, WHITE}},
        {"bmp 32 with alpha mask", Bitmap(2, 1, 32, 3, 0, bgra({{255, 0, 0, 0}, {0, 0, 255, 255}}), 56, masks), 2, 1,
         {WHITE, BLUE}},
        {"bmp 32 plain with alpha", Bitmap(2, 1, 32, 0, 0, bgra({{0, 0, 0, 0}, {255, 0, 0, 128}})), 2, 1,
         {WHITE, {255, 127, 127}}},
        {"bmp 32 plain, fourth byte 0", Bitmap(2, 1, 32, 0, 0, bgra({{0, 0, 0, 0}, {255, 0, 0, 0}})), 2, 1,
         {BLACK, RED}},
    };
    for (const PixelCase& c : cases) {
        ExpectPixels(*this, c, open(save(std::string("t.") + (c.name[0] == 'p' ? "png" : c.name[0] == 'g' ? "gif" : "bmp"), c.bytes)));
    }
    // The second frame of an animation after disposal 2: the first frame's area is white again.
    auto doc = open(save("cleared.gif", fixtures::WriteGif(3, 1, gifPalette, {cleared, small})));
    DecodeOptions all;
    all.allPages = true;
    ASSERT_TRUE(doc->Decode(all));
    EXPECT_EQ(CountDifferences(*doc->GetBitmap(1), 3, 1, [](int x, int) { return x == 2 ? GREEN : WHITE; }), 0);
}

// Reduced decoding: a thumbnail-sized request gets each block of source pixels averaged; the host
// shrinks what is left. Asked for a quarter, every format gives the 4 x 4 block averages.
TEST_F(DocumentTest, PicturesDecodeAtTheReducedSizeAskedFor) {
    const fixtures::Picture colour = fixtures::Pattern(32, 16, 3);
    const fixtures::Picture grey = fixtures::Pattern(32, 16, 1);
    fixtures::Picture indexed = grey;
    for (auto& v : indexed.pixels) {
        v = static_cast<std::uint8_t>(v % 4);
    }
    indexed.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 250};
    fixtures::GifFrameLayout frame;
    frame.width = 32;
    frame.height = 16;
    frame.indices = indexed.pixels;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const fixtures::Picture* picture;
    };
    const Case cases[] = {
        {"bmp24", fixtures::WriteBmp(colour, 24, false), &colour},
        {"bmp24_top_down", fixtures::WriteBmp(colour, 24, true), &colour},
        {"bmp8", fixtures::WriteBmp(indexed, 8, false), &indexed},
        {"png", fixtures::WritePng(colour, fixtures::PngOptions {}), &colour},
        {"png_interlaced", fixtures::WritePng(colour, fixtures::PngOptions {8, true, false}), &colour},
        {"png_grey", fixtures::WritePng(grey, fixtures::PngOptions {}), &grey},
        {"gif", fixtures::WriteGif(32, 16, indexed.palette, {frame}), &indexed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::Picture& p = *c.picture;
        auto colourAt = [&](int x, int y) {
            const std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * p.channels];
            if (!p.palette.empty()) {
                return Px {p.palette[3 * px[0]], p.palette[3 * px[0] + 1], p.palette[3 * px[0] + 2]};
            }
            return p.channels == 1 ? Px {px[0], px[0], px[0]} : Px {px[0], px[1], px[2]};
        };
        auto average = [&](int ox, int oy) {
            Px sum {0, 0, 0};
            for (int y = oy * 4; y < oy * 4 + 4; ++y) {
                for (int x = ox * 4; x < ox * 4 + 4; ++x) {
                    for (int i = 0; i < 3; ++i) {
                        sum[i] += colourAt(x, y)[i];
                    }
                }
            }
            return Px {(sum[0] + 8) / 16, (sum[1] + 8) / 16, (sum[2] + 8) / 16};
        };
        auto doc = open(save(std::string("reduced.") + std::string(c.name).substr(0, 3), c.bytes));
        DecodeOptions options;
        options.width = 8;
        options.height = 4;
        ASSERT_TRUE(doc->Decode(options)) << doc->GetErrorText();
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), 8, 4, average, 1), 0);
    }
}

// Headers that claim huge pictures: a short bitmap is refused before anything is allocated, and a
// tiny GIF whose screen is 11000 x 11000 gives its thumbnail without holding the whole screen.
TEST_F(DocumentTest, HugeClaimsCostMemoryOnlyForWhatIsAsked) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int box;          // 0: native size
        bool decodes;
        std::int32_t result;
    };
    fixtures::GifFrameLayout dot;
    dot.left = 5000;
    dot.top = 5000;
    dot.width = dot.height = 1;
    dot.indices = {1};
    const std::vector<std::uint8_t> empty = {0, 1}; // RLE: the end mark straight away
    const Case cases[] = {
        // The decoder refuses it at the open: no decoder takes the file.
        {"huge.bmp", Bitmap(32767, 4096, 24, 0, 0, std::vector<std::uint8_t>(1000, 7)), 0, false, -6},
        {"huge.gif", fixtures::WriteGif(11000, 11000, {0, 0, 0, 255, 0, 0}, {dot}), 160, true, 0},
        {"huge_rle.bmp", Bitmap(32767, 4096, 8, 1, 2, Concat(Table({GREEN, WHITE}), empty)), 160, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(save(c.name, c.bytes));
        DecodeOptions options;
        options.width = options.height = c.box;
        const std::uint64_t before = PeakResidentBytes();
        EXPECT_EQ(doc->Decode(options), c.decodes);
        EXPECT_EQ(doc->GetLastResult(), c.result) << doc->GetErrorText();
        EXPECT_LT(PeakResidentBytes(), before + (48u << 20));
    }
}

TEST_F(DocumentTest, LongAnimationsOfferTheirFirstFramesAndSaySo) {
    fixtures::GifFrameLayout frame;
    frame.width = frame.height = 1;
    frame.indices = {1};
    for (int frames : {4096, 4100}) {
        SCOPED_TRACE(frames);
        auto doc = open(save("long.gif", fixtures::WriteGif(1, 1, {0, 0, 0, 255, 255, 255},
                                                           std::vector<fixtures::GifFrameLayout>(frames, frame))));
        ASSERT_TRUE(doc->Probe()) << doc->GetErrorText();
        EXPECT_EQ(doc->GetPageCount(), 4096);
        EXPECT_EQ((doc->GetImageFlags() & QVX_IMAGE_MORE_PAGES) != 0, frames > 4096);
        doc->SelectPage(4095);
        EXPECT_TRUE(doc->Decode(DecodeOptions {})) << doc->GetErrorText();
    }
}

// A file no decoder opens is explained by the decoder meant for it, in its own words; a file
// that no decoder is meant for is a format that is not supported.
TEST_F(DocumentTest, RefusedFilesSayWhyInTheDecodersWords) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const std::vector<std::uint8_t> noise(64, 0x5A);
    const Case cases[] = {
        {"huge.bmp", Bitmap(32767, 4096, 24, 0, 0, std::vector<std::uint8_t>(1000, 7)),
         "The picture is damaged or cut short."},
        {"noise.bmp", noise, "The file is not a picture this module reads."},
        {"noise.unknownformat", noise, "The file format is not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(save(c.name, c.bytes));
        EXPECT_FALSE(doc->Probe());
        EXPECT_EQ(doc->GetLastResult(), -6);
        EXPECT_EQ(doc->GetErrorText(), c.text);
    }
    // A picture that opens afterwards leaves no stale reason behind.
    auto doc = open(save("good.bmp", fixtures::WriteBmp(fixtures::Pattern(4, 4, 3), 24, false)));
    ASSERT_TRUE(doc->Probe()) << doc->GetErrorText();
}

// The host's own refusals are explained as such, not as the plug-in's.
TEST_F(DocumentTest, RefusalsOfTheHostSayWhatIsWrong) {
    const std::string picture = save("p.bmp", fixtures::WriteBmp(fixtures::Pattern(8, 8, 3), 24, false));
    struct Case {
        const char* name;
        std::string file;
        int bits, paletteMode;
        bool stepwise;
        std::int32_t result;
        const char* text;
    };
    const Case cases[] = {
        {"missing file", (m_root / "missing.jpg").string(), 24, 1, false, -200, "The file does not exist."},
        {"16 bits, palette mode 2", picture, 16, 2, true, -3,
         "The colour reduction asked for is not available at this colour depth."},
        {"16 bits, palette mode 3", picture, 16, 3, true, -3,
         "The colour reduction asked for is not available at this colour depth."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(c.file);
        DecodeOptions options;
        options.bitsPerPixel = c.bits;
        options.paletteMode = c.paletteMode;
        EXPECT_FALSE(c.stepwise ? doc->DecodeStart(options) : doc->Decode(options));
        EXPECT_EQ(doc->GetLastResult(), c.result);
        EXPECT_EQ(doc->GetErrorText(), c.text);
    }
}

// The tool as a user runs it: a missing file is named missing; a picture whose full decode would
// not fit the memory the process may use is refused with a message, while its thumbnail decodes.
TEST_F(DocumentTest, ImagingToolExplainsMissingFilesAndMemory) {
    fixtures::GifFrameLayout dot;
    dot.width = dot.height = 1;
    dot.indices = {1};
    const std::string huge = save("huge.gif", fixtures::WriteGif(11000, 11000, {0, 0, 0, 255, 0, 0}, {dot}));
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* message;
    };
    const std::string tool = std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging";
    const std::string out = (m_root / "out.bmp").string();
    const Case cases[] = {
        {"missing", "decode " + (m_root / "none.png").string() + " --out " + out, 1, "The file does not exist."},
        {"whole huge picture", "decode " + huge + " --out " + out, 1, "Not enough memory to decode the picture."},
        {"thumbnail of it", "decode " + huge + " --size 160 --out " + out, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path errors = m_root / "errors.txt";
        // An address-space limit of 1 GB: the whole picture and its copies need more.
        const std::string command = "ulimit -v 1000000; exec '" + tool + "' --plugins '" + PIXHAUL_BIN_DIR + "' " +
                                    c.arguments + " 2>'" + errors.string() + "'";
        auto status = platform::shell::runProgramAndWait("/bin/sh", {"-c", command});
        ASSERT_TRUE(status);
        EXPECT_EQ(status.value(), c.status) << ReadText(errors);
        EXPECT_NE(ReadText(errors).find(c.message), std::string::npos) << ReadText(errors);
    }
}

} // namespace
} // namespace imaging::test

namespace imaging::test {
namespace {

// A plug-in folder named relative to the current folder is taken from there; a name that is no
// folder is an error, not an empty list of plug-ins.
TEST_F(DocumentTest, ImagingToolTakesRelativePlugInFolders) {
    fs::create_directory_symlink(PIXHAUL_BIN_DIR, m_root / "bin");
    const std::string tool = std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging";
    struct Case {
        const char* folder;
        int status;
        const char* output; // in standard output, or in the error output on failure
    };
    // A folder with the standard module beside modules that crash or exit while they start.
    const fs::path mixed = m_root / "mixed";
    fs::create_directory(mixed);
    fs::permissions(mixed, fs::perms::owner_all);
    fs::copy_file(fs::path(PIXHAUL_BIN_DIR) / "IDE_OrvikStd.qvx", mixed / "IDE_OrvikStd.qvx");
    for (const char* bad : {"load_crashes.qvx", "init_exits.qvx"}) {
        fs::copy_file(fs::path(PIXHAUL_TEST_MODULES) / bad, mixed / bad);
    }
    const Case cases[] = {
        {"mixed", 0, "load_crashes.qvx: not loaded"},
        {"mixed", 0, "decoder IDE_OrvikStd.qvx"},
        {"bin", 0, "IDE_OrvikStd.qvx"},
        {"./bin/../bin", 0, "IDE_OrvikStd.qvx"},
        {"nowhere", 1, "nowhere: not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path output = m_root / "output.txt";
        const std::string command = "cd '" + m_root.string() + "' && exec '" + tool + "' --plugins '" + c.folder +
                                    "' plugins >'" + output.string() + "' 2>&1";
        auto status = platform::shell::runProgramAndWait("/bin/sh", {"-c", command});
        ASSERT_TRUE(status);
        EXPECT_EQ(status.value(), c.status);
        EXPECT_NE(ReadText(output).find(c.output), std::string::npos) << ReadText(output);
    }
}

} // namespace
} // namespace imaging::test

namespace imaging::test {
namespace {

// A picture among the program's resources decodes like a file; an unknown name cannot be opened.
TEST_F(DocumentTest, ResourcePicturesDecode) {
    const fixtures::Picture p = fixtures::Pattern(6, 4, 3);
    const std::vector<std::uint8_t> bytes = fixtures::WriteBmp(p, 24, false);
    platform::resources::registerPicture("test-resource-picture", {bytes.begin(), bytes.end()});
    // Without a file name only loaded decoders are asked: the program loads the standard one at start.
    ASSERT_EQ(m_pim->LoadNamedPlugIn("IDE_OrvikStd.qvx"), 0);
    ImageDocument doc(new ResourceSource(nullptr, "test-resource-picture"), true);
    doc.SetPlugInManager(m_pim.get());
    ASSERT_TRUE(doc.Decode(DecodeOptions {})) << doc.GetErrorText();
    EXPECT_EQ(CountDifferences(*doc.GetBitmap(), 6, 4, RgbOf(p)), 0);

    ImageDocument missing(new ResourceSource(nullptr, "no-such-resource"), true);
    missing.SetPlugInManager(m_pim.get());
    EXPECT_FALSE(missing.Probe());
    EXPECT_EQ(missing.GetLastResult(), -200);
    EXPECT_EQ(missing.GetErrorText(), "The picture could not be read.");
}

} // namespace
} // namespace imaging::test
