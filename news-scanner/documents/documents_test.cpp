// Documents, sources, the page decoder and encoding.

#include "documents_test_support.h"

#include "news-scanner/documents/document_picture_reader.h"
#include "news-scanner/documents/image_encoding.h"

#include "platform/shell/shell.h"

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace imaging::test {
namespace {

// ComputeFitSize scales by the smaller of the two box-to-picture ratios, caps that at 1 and keeps
// the proportions. The table below holds one row for each rule: no box, shrinking, a box larger
// than the picture, a side that would vanish, and a picture without an extent.
TEST(FitSize, FitsIntoTheBoxWithoutEnlarging) {
    struct Case {
        int tw, th, nw, nh, w, h;
    };
    // 640 x 480 in a 100 x 100 box scales by 100/640, so 480 becomes 75. A 0 x 0 box means no
    // limit and gives the native size. 640 x 10 in a 1 x 1 box would leave a height of about 0.02,
    // which is raised to 1 so that a picture keeps at least one row. A native side of 0 gives 0 x
    // 0, not a 1-pixel result.
    const Case cases[] = {
        {0, 0, 640, 480, 640, 480}, {100, 100, 640, 480, 100, 75}, {1000, 1000, 640, 480, 640, 480},
        {1, 1, 640, 10, 1, 1},      {100, 100, 0, 480, 0, 0},     {100, 100, 640, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const FitSize fit = ComputeFitSize(c.tw, c.th, c.nw, c.nh);
        EXPECT_EQ(fit.width, c.w) << c.tw << "x" << c.th << " of " << c.nw << "x" << c.nh;
        EXPECT_EQ(fit.height, c.h) << c.tw << "x" << c.th << " of " << c.nw << "x" << c.nh;
    }
}

// A memory source has its whole content from the start, so Require comes down to comparing the
// request with the total size. Asking for nothing succeeds as well.
TEST(Sources, RequireMakesEverythingAvailable) {
    const std::uint8_t bytes[10] = {};
    MemorySource source(bytes, sizeof bytes);
    EXPECT_TRUE(source.Require(0));
    EXPECT_TRUE(source.Require(10));
    // One byte past the end fails, and the failure leaves the ten bytes that are there available,
    // as the next check shows.
    EXPECT_FALSE(source.Require(11));
    EXPECT_EQ(source.AvailableSize(), 10u);
    // The flag starts at a value of its own so that a write through the pointer would show: a
    // source without a file returns no name and leaves the argument alone.
    int flag = 7;
    EXPECT_EQ(source.GetFileName(&flag), nullptr);
    EXPECT_EQ(flag, 7);
    std::uint32_t available = 0;
    // The callback is the function form of Require, with the source as its user pointer. Asked for
    // 4 bytes it reports 10, so a caller learns how much is there, not how much it asked for.
    EXPECT_EQ(ImageSourceRequireCallback(&source, 4, &available), 1);
    EXPECT_EQ(available, 10u);
}

// A slice is an offset and a length into the file. Offset 2 and length 3 of the bytes 1 to 6
// select 3, 4 and 5, so Data()[0] is 3 and not 1.
TEST_F(DocumentTest, FileSourcesReadSlicesAndCloseToNothing) {
    const std::string path = save("bytes.bin", {1, 2, 3, 4, 5, 6});
    FileSource slice(path, 2, 3);
    // Fatal checks come first because the next lines read through Data(), which is null while the
    // source is closed.
    ASSERT_EQ(slice.Open(), 1);
    ASSERT_EQ(slice.TotalSize(), 3u);
    EXPECT_EQ(slice.Data()[0], 3);
    slice.Close();
    EXPECT_EQ(slice.Data(), nullptr);
    EXPECT_EQ(slice.AvailableSize(), 0u);
    ASSERT_EQ(slice.Open(), 1); // a slice keeps its length across a close
    EXPECT_EQ(slice.TotalSize(), 3u);

    // An empty file counts as a failed open, with the same result 0 as a missing one, so callers
    // need no separate case for a source without bytes.
    FileSource empty(save("empty.bin", {}));
    EXPECT_EQ(empty.Open(), 0);
    FileSource missing((m_root / "missing").string());
    EXPECT_EQ(missing.Open(), 0);
}

// Two kinds of shortcut lead to the same bitmap: a symbolic link and a desktop entry with a file
// URL. An ordinary document follows both; one made by ForDownloadedFile refuses the link and
// reports it as having no source.
TEST_F(DocumentTest, ShortcutsAreFollowedExceptForDownloadedFiles) {
    const fixtures::Picture p = fixtures::Pattern(5, 4, 3);
    const std::string picture = save("target.bmp", fixtures::WriteBmp(p, 24, false));
    const fs::path link = m_root / "link.bmp";
    fs::create_symlink(picture, link);
    std::ofstream(m_root / "entry.desktop") << "[Desktop Entry]\nType=Link\nURL=file://" << picture << "\n";
    std::ofstream(m_root / "plain.desktop") << "[Desktop Entry]\nType=Application\nExec=true\n";

    EXPECT_TRUE(open(link.string())->Probe());
    EXPECT_TRUE(open((m_root / "entry.desktop").string())->Probe());
    // The link is the one that just opened as an ordinary document, and its target is a valid
    // bitmap, so this failure can come only from the link not being followed.
    auto downloaded = ImageDocument::ForDownloadedFile(link.string());
    downloaded->SetPlugInManager(m_pim.get());
    EXPECT_FALSE(downloaded->Probe());
    EXPECT_EQ(downloaded->GetLastResult(), IMG_NO_SOURCE);

    // The target starts as "x" to show that a failed resolve empties it; a caller cannot mistake
    // an old path for a result.
    std::string target = "x";
    EXPECT_LT(ResolveShortcut((m_root / "plain.desktop").string(), target), 0);
    EXPECT_EQ(target, "");
    // A file that is no shortcut at all gives -1, not 0 with its own path, so a caller must keep
    // the original path when resolving fails.
    EXPECT_EQ(ResolveShortcut(picture, target), -1);
    EXPECT_EQ(ResolveShortcut(link.string(), target), 0);
    EXPECT_EQ(target, picture);
}

// After the failed Probe the queries answer with neutral values: format 0, width 0 and a zoom of
// 1.0, which a caller can multiply by without a special case.
TEST_F(DocumentTest, AMissingFileIsTriedOnce) {
    auto doc = open((m_root / "missing.png").string());
    EXPECT_FALSE(doc->Probe());
    EXPECT_EQ(doc->GetLastResult(), IMG_NO_SOURCE);
    EXPECT_EQ(doc->GetFormatId(), 0u);
    EXPECT_EQ(doc->GetWidth(), 0);
    EXPECT_EQ(doc->GetZoomToFit(), 1.0);
    // A step needs a successful DecodeStart before it. The result changes from IMG_NO_SOURCE to
    // IMG_WRONG_STATE, so GetLastResult tells of the latest failing call, not of the first one.
    EXPECT_FALSE(doc->DecodeStep(10, nullptr));
    EXPECT_EQ(doc->GetLastResult(), IMG_WRONG_STATE);
    EXPECT_EQ(doc->DecodeFinish(false), IMG_WRONG_STATE);
}

// There is no Probe here: the first size query opens the file and finds its decoder. The later
// checks rely on the page being selected by that.
TEST_F(DocumentTest, QueriesOpenLazilyAndPagesAreSelected) {
    const fixtures::Picture p = fixtures::Pattern(40, 30, 1);
    auto doc = open(save("grey.png", fixtures::WritePng(p, {})));
    EXPECT_EQ(doc->GetNativeWidth(), 40);
    EXPECT_EQ(doc->GetNativeHeight(), 30);
    EXPECT_EQ(doc->GetFormatName(), "PNG");
    EXPECT_EQ(doc->GetDepthName(), "256 grayscale");
    // Pages count from 0, so index 1 is already past the end of a one-page file. The failed
    // selection must leave page 0 current, or later queries would describe a page that does not
    // exist.
    EXPECT_EQ(doc->SelectPage(1), IMG_NO_PAGE);
    EXPECT_EQ(doc->GetCurrentPage(), 0);
    // The page count is final once CountPages has run; AllPagesCounted tells a caller whether that
    // is so.
    doc->CountPages();
    EXPECT_TRUE(doc->AllPagesCounted());
    EXPECT_EQ(doc->GetPageCount(), 1);
    // The folder is dropped and the name put in lower case. "3@" is the page count, and the depth
    // appears as a number of colours: 8 bits give 256.
    EXPECT_EQ(FormatImageDescription(*m_pim, "/x/Grey.PNG", doc->GetFormatId(), 40, 30, 8, 3, true, false),
              "grey.png (3@40x30x256 png)");
    // With a width of 0 the bracketed part is left out, but the blank after the name stays.
    EXPECT_EQ(FormatImageDescription(*m_pim, "/x/Grey.PNG", doc->GetFormatId(), 0, 30, 8, 1, true, false), "grey.png ");
    // The extension is compared without regard to case; a name without one is no image name,
    // whatever the file may hold.
    EXPECT_TRUE(IsImageFileName(*m_pim, "a/b.JPG"));
    EXPECT_FALSE(IsImageFileName(*m_pim, "a/b"));
}

// One Decode call shrinks, reduces to a palette and leaves a complete bitmap. 120 x 80 in a 60 x
// 60 box has the ratios 0.5 and 0.75; the smaller wins and gives 60 x 40, with a zoom of 0.5.
TEST_F(DocumentTest, DecodingShrinksReducesAndRotates) {
    const fixtures::Picture p = fixtures::Pattern(120, 80, 3);
    auto doc = open(save("p.bmp", fixtures::WriteBmp(p, 24, false)));
    DecodeOptions options;
    options.width = 60;
    options.height = 60;
    options.bitsPerPixel = 8;
    ASSERT_TRUE(doc->Decode(options));
    EXPECT_EQ(doc->GetWidth(), 60);
    EXPECT_EQ(doc->GetHeight(), 40);
    EXPECT_EQ(doc->GetBitsPerPixel(), 8);
    EXPECT_TRUE(doc->GetPalette());
    EXPECT_NEAR(doc->GetZoomToFit(), 0.5, 1e-9);
    // Progress counts in ten-thousandths, so 10000 is the end. The stepping loops in the tests
    // below stop on this value.
    EXPECT_EQ(doc->GetDecodeProgress(), 10000);
    EXPECT_TRUE(doc->IsDecodeComplete());
    EXPECT_EQ(doc->GetDecodedRect(), (Rect {0, 0, 60, 40}));
    // Rotation works on the decoded bitmap and adds up: 60 x 40 turned by 90 degrees is 40 wide,
    // and turning back by 90 gives rotation 0 and the width 60 again.
    ASSERT_TRUE(doc->RotatePage(90));
    EXPECT_EQ(doc->GetWidth(), 40);
    ASSERT_TRUE(doc->RotatePage(-90));
    EXPECT_EQ(doc->GetRotation(), 0);
    EXPECT_EQ(doc->GetWidth(), 60);
    // Detaching hands the bitmap to the caller and leaves the document without one, so a second
    // call returns nothing.
    BitmapPtr bitmap = doc->DetachBitmap();
    EXPECT_TRUE(bitmap);
    EXPECT_FALSE(doc->DetachBitmap());
}

// The order of calls is DecodeStart, DecodeStep until the progress is 10000, then DecodeFinish.
// The result must equal the source pixel for pixel in both row orders, which shows that the
// storage order changes how the rows lie in memory and not what the picture looks like.
TEST_F(DocumentTest, StepwiseDecodingReportsBandsAndMatchesOneCall) {
    const fixtures::Picture p = fixtures::Pattern(50, 37, 3);
    const std::string path = save("p.png", fixtures::WritePng(p, {}));
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        DecodeOptions options;
        options.topDown = topDown;
        auto doc = open(path);
        ASSERT_TRUE(doc->DecodeStart(options));
        EXPECT_EQ(doc->GetDecodeTime(), 0);
        std::vector<Rect> rects;
        // The first step covers 10 of the 37 rows, so the document has a decoded rectangle but is
        // not yet complete.
        ASSERT_TRUE(doc->DecodeStep(10, &rects));
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0], (Rect {0, 0, 50, 10})); // the module gives rows from the top
        EXPECT_EQ(doc->GetDecodedRect(), (Rect {0, 0, 50, 10}));
        EXPECT_FALSE(doc->IsDecodeComplete());
        while (doc->GetDecodeProgress() < 10000) {
            ASSERT_TRUE(doc->DecodeStep(10, &rects));
        }
        EXPECT_EQ(doc->DecodeFinish(false), 1);
        EXPECT_TRUE(doc->IsDecodeComplete());
        // The bitmap is stored bottom-up unless topDown is asked for. The rectangles above stay in
        // top-down picture coordinates either way.
        EXPECT_EQ(doc->GetBitmap()->bottomUp(), !topDown);
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), p.width, p.height, RgbOf(p)), 0);
    }

    // Reduced while streaming: the size of the fit, 8 bits through the fixed colour cube.
    DecodeOptions small;
    // 50 x 37 in a 25 x 25 box halves to 25 x 18.5, and the height is rounded to 19.
    small.width = 25;
    small.height = 25;
    small.bitsPerPixel = 8;
    auto doc = open(path);
    ASSERT_TRUE(doc->DecodeStart(small));
    // The loop also asks IsDecoding, so it ends when the decode has ended by itself as well as on
    // full progress.
    while (doc->IsDecoding() && doc->GetDecodeProgress() < 10000) {
        ASSERT_TRUE(doc->DecodeStep(100, nullptr));
    }
    doc->DecodeFinish(false);
    ASSERT_TRUE(doc->GetBitmap());
    EXPECT_EQ(doc->GetBitmap()->width(), 25);
    EXPECT_EQ(doc->GetBitmap()->height(), 19);
    EXPECT_EQ(doc->GetBitmap()->bitCount(), 8);
    EXPECT_EQ(doc->GetBitmap()->colorTable().size(), 240u);

    // Shrunk by a ratio the scaler's steps cannot hold exactly (1000 rows to 400): the last row
    // is made too, not left black.
    fixtures::Picture blue {10, 1000, 3, {}, {}, {}};
    for (int i = 0; i < 10 * 1000; ++i) {
        blue.pixels.insert(blue.pixels.end(), {0, 0, 255});
    }
    // The box of 10 x 400 has the ratios 1 and 0.4, so the picture becomes 4 x 400. That is why
    // the comparison below runs over 4 columns and not 10.
    DecodeOptions shrink;
    shrink.width = 10;
    shrink.height = 400;
    auto tall = open(save("tall.bmp", fixtures::WriteBmp(blue, 24, false)));
    ASSERT_TRUE(tall->DecodeStart(shrink));
    while (tall->IsDecoding() && tall->GetDecodeProgress() < 10000) {
        ASSERT_TRUE(tall->DecodeStep(100, nullptr));
    }
    tall->DecodeFinish(false);
    ASSERT_TRUE(tall->GetBitmap());
    EXPECT_EQ(CountDifferences(*tall->GetBitmap(), 4, 400, [](int, int) { return std::array<int, 3> {0, 0, 255}; }), 0);

    // Palette mode 2 does not go with 16 bits a pixel. DecodeStart refuses the pair before any
    // decoding begins, so the document is not left in the decoding state and needs no
    // DecodeFinish.
    DecodeOptions wrongMode;
    wrongMode.bitsPerPixel = 16;
    wrongMode.paletteMode = 2;
    auto other = open(path);
    EXPECT_FALSE(other->DecodeStart(wrongMode));
    EXPECT_EQ(other->GetLastResult(), IMG_PALETTE_MODE);
    EXPECT_FALSE(other->IsDecoding());
}

// The adaptive palette can be chosen only after the whole picture has been seen. The first pass
// therefore reads it all and ends at half progress; the second maps the rows to the palette, one
// row for each DecodeStep.
TEST_F(DocumentTest, MedianCutTakesASecondPassOneRowAStep) {
    const fixtures::Picture p = fixtures::Pattern(30, 20, 3);
    const std::string path = save("p.png", fixtures::WritePng(p, {}));
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed);
        DecodeOptions options;
        options.bitsPerPixel = 8;
        options.paletteMode = 3;
        options.fixedPalette = fixed;
        auto doc = open(path);
        ASSERT_TRUE(doc->DecodeStart(options));
        ASSERT_TRUE(doc->DecodeStep(100, nullptr));
        if (fixed) { // the fixed palette decodes in one pass with the one-pass quantiser
            EXPECT_EQ(doc->GetDecodeProgress(), 10000);
            EXPECT_EQ(doc->GetBitmap()->colorTable().size(), 240u);
            continue;
        }
        // The 100 rows asked for cover the picture's 20, yet progress stops at 5000: the first
        // pass is done and no row is final yet.
        EXPECT_EQ(doc->GetDecodeProgress(), 5000);
        int steps = 0;
        std::vector<Rect> rects;
        // The row count passed to DecodeStep has no effect in the second pass. 20 rows take 20
        // steps, and the decoded rectangle grows by one row with each.
        while (doc->GetDecodeProgress() < 10000) {
            ASSERT_TRUE(doc->DecodeStep(100, &rects));
            ++steps;
            EXPECT_EQ(doc->GetDecodedRect(), (Rect {0, 0, 30, steps}));
        }
        EXPECT_EQ(steps, 20);
        // The steps share one vector, and touching rectangles are merged: 20 single rows end up as
        // one rectangle over the whole picture, so a caller repaints once.
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0], (Rect {0, 0, 30, 20}));
        doc->DecodeFinish(false);
        ASSERT_TRUE(doc->GetBitmap());
        EXPECT_LE(doc->GetPalette()->entries.size(), 236u);
        // The 600 pixels share at most 236 colours, so an exact match cannot be asked for; the
        // last argument allows for the difference.
        EXPECT_EQ(CountDifferences(*doc->GetBitmap(), p.width, p.height, RgbOf(p), 48), 0);
    }
}

// This decoder hands over its picture whole instead of in bands, and the document feeds it through
// the same stepping calls. One step gives one rectangle and full progress, so a caller need not
// know which kind of plug-in it has.
TEST_F(DocumentTest, APlugInWithoutBandsIsFedBackBottomUp) {
    fs::create_directories(m_root / "plugins");
    fs::permissions(m_root / "plugins", fs::perms::owner_all);
    fs::copy_file(fs::path(PIXHAUL_TEST_MODULES) / "dec_alpha.qvx", m_root / "plugins" / "dec_alpha.qvx");
    pixhaul::PIM pim;
    pim.SetModuleProbe({});
    pim.SetHost(pixhaul::PlugInHostParams {});
    pim.ScanFolder(QVX_KIND_ALL, (m_root / "plugins").string());
    // Without this check a module that failed to load would show up later as a puzzling decode
    // error.
    ASSERT_FALSE(pim.List(QVX_KIND_IDP)->empty());
    ImageDocument doc(save("alpha.jpg", {'A', 0, 0, 0}));
    doc.SetPlugInManager(&pim);
    ASSERT_TRUE(doc.DecodeStart(DecodeOptions {})) << doc.GetLastResult();
    std::vector<Rect> rects;
    ASSERT_TRUE(doc.DecodeStep(100, &rects));
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], (Rect {0, 0, 1, 1}));
    EXPECT_EQ(doc.GetDecodeProgress(), 10000);
    doc.DecodeFinish(false);
    EXPECT_EQ(PixelAt(*doc.GetBitmap(), 0, 0), (std::array<int, 3> {0, 0, 255}));
}

// Bands the standard module never delivers, and faulty plug-in results, from the test decoders.
TEST_F(DocumentTest, BandOrdersAndFaultyResultsOfOtherDecoders) {
    // A row holds the module, the result expected from it and, for a module that works, the first
    // rectangle reported. The test picture is 3 x 2 pixels.
    struct Case {
        const char* module;
        int firstRc;                 // of DecodeStart, then of the steps
        Rect firstRect;              // the first step's rectangle (one band a step)
    };
    // Rectangles are left, top, right, bottom. Columns from the left start with {0, 0, 1, 2},
    // columns from the right with {2, 0, 3, 2}; rows in any order start here with row 1, {0, 1, 3,
    // 2}. The last three modules return results that must end in an error code instead of a
    // bitmap.
    const Case cases[] = {
        {"band_columns_lr", 0, {0, 0, 1, 2}},   {"band_columns_rl", 0, {2, 0, 3, 2}},
        {"band_any_row", 0, {0, 1, 3, 2}},      {"band_top_down_dib", 0, {0, 0, 3, 1}},
        {"band_zero_rows", IMG_WRONG_STATE, {}}, {"band_bad_layout", IMG_WRONG_STATE, {}},
        {"band_short_dib", IMG_BITMAP_FAILED, {}},
    };
    // The picture the working modules share: pixel (2, 1) is {200, 100, 50}. Red depends on the
    // column and green on the row, so swapped or mirrored bands change the colours.
    auto expected = [](int x, int y) { return std::array<int, 3> {x * 100, y * 100, 50}; };
    for (const Case& c : cases) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::string(c.module) + (topDown ? " top-down" : ""));
            const fs::path folder = m_root / c.module;
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
            // A loaded module stays mapped: it is copied once, never overwritten.
            fs::copy_file(fs::path(PIXHAUL_BAND_MODULES) / (std::string(c.module) + ".qvx"), folder / "m.qvx",
                          fs::copy_options::skip_existing);
            // A fresh manager for each round sees a folder with a single module, so no other
            // decoder can take the file.
            pixhaul::PIM pim;
            pim.SetModuleProbe({});
            pim.SetHost(pixhaul::PlugInHostParams {});
            pim.ScanFolder(QVX_KIND_ALL, folder.string());
            ImageDocument doc(save("x.tst", {'T'}));
            doc.SetPlugInManager(&pim);
            DecodeOptions options;
            options.topDown = topDown;
            bool ok = doc.DecodeStart(options);
            std::vector<Rect> rects;
            // At most 10 steps are made, enough for a picture of 3 x 2, so a decoder that makes no
            // progress fails the test instead of holding it.
            for (int i = 0; ok && i < 10 && doc.GetDecodeProgress() < 10000; ++i) {
                ok = doc.DecodeStep(1, &rects);
            }
            // The error may come from DecodeStart or from a step; ok is false in either case and
            // the last result tells which fault was found.
            if (c.firstRc != 0) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(doc.GetLastResult(), c.firstRc);
                EXPECT_FALSE(ImageDocument(save("y.tst", {'T'}), 0, 0).IsDecoding());
                continue;
            }
            ASSERT_TRUE(ok) << doc.GetLastResult();
            ASSERT_FALSE(rects.empty());
            EXPECT_EQ(rects[0], c.firstRect);
            doc.DecodeFinish(false);
            ASSERT_TRUE(doc.GetBitmap());
            EXPECT_EQ(doc.GetBitmap()->bottomUp(), !topDown);
            EXPECT_EQ(CountDifferences(*doc.GetBitmap(), 3, 2, expected), 0);
        }
    }
}

// The picture goes from PNG to bitmap to BMP file and back, once in full colour and once through a
// palette. The file read back must match what was encoded.
TEST_F(DocumentTest, EncodingWritesBitmapsThroughTheModule) {
    const fixtures::Picture p = fixtures::Pattern(21, 9, 3);
    auto doc = open(save("p.png", fixtures::WritePng(p, {})));
    for (int bits : {24, 8}) {
        SCOPED_TRACE(bits);
        DecodeOptions options;
        options.bitsPerPixel = bits;
        ASSERT_TRUE(doc->Decode(options));
        const std::string out = (m_root / ("out" + std::to_string(bits) + ".bmp")).string();
        int calls = 0;
        // The callback gets the counter through its user pointer, since a plain function pointer
        // cannot carry captures. It returns 1 each time, and the encoding runs to its end.
        auto progress = [](void* user, std::int32_t, std::int32_t) -> std::int32_t {
            ++*static_cast<int*>(user);
            return 1;
        };
        ASSERT_EQ(EncodeBitmap(*m_pim, *doc->GetBitmap(), FORMAT_ID_BMP, nullptr, out, progress, &calls), 0);
        EXPECT_GT(calls, 0);
        // No partial file may remain beside the finished one after a success.
        EXPECT_FALSE(fs::exists(out + ".part"));
        auto back = open(out);
        ASSERT_TRUE(back->Decode(DecodeOptions {}));
        // The comparison is with the decoded bitmap and not with the source pattern, because the
        // 8-bit round has already lost colours before it is encoded.
        const BitmapPtr original = doc->GetBitmap();
        EXPECT_EQ(CountDifferences(*back->GetBitmap(), p.width, p.height,
                                   [&](int x, int y) { return PixelAt(*original, x, y); }),
                  0);
    }
    const std::string nowhere = (m_root / "unknown.xyz").string();
    // A format that no encoder offers gives -1 and leaves no empty file behind.
    EXPECT_EQ(EncodeBitmap(*m_pim, *doc->GetBitmap(), 0x5A5958, nullptr, nowhere, nullptr, nullptr), -1);
    EXPECT_FALSE(fs::exists(nowhere));
}

// Four formats go through one reader for each screen depth. The facts describe the file and stay
// the same for both depths; only the thumbnail follows the screen.
TEST_F(DocumentTest, ThePictureReaderMakesThumbnailsOfEveryKind) {
    const fixtures::Picture rgb = fixtures::Pattern(200, 100, 3);
    fixtures::Picture indexed = fixtures::Pattern(60, 80, 1);
    // Entry i is {i, 0, 255 - i}, a run from blue to red, so all 256 entries differ.
    for (int i = 0; i < 256; ++i) {
        indexed.palette.insert(indexed.palette.end(), {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)});
    }
    fixtures::GifFrameLayout frame{0, 0, 60, 80, indexed.pixels, 0, 0, -1};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int width, height, bits;
        // The cell is 70 x 50. 200 x 100 scales by 0.35 to 70 x 35; 60 x 80 scales by 0.625 to
        // 37.5 x 50, rounded to 38 x 50.
        int thumbWidth, thumbHeight;
    } cases[] = {
        {"download.png", fixtures::WritePng(rgb, {}), 200, 100, 24, 70, 35},
        {"download.jpg", fixtures::WriteJpeg(rgb, 85, false), 200, 100, 24, 70, 35},
        {"download.gif", fixtures::WriteGif(60, 80, indexed.palette, {frame}), 60, 80, 8, 38, 50},
        {"download.bmp", fixtures::WriteBmp(rgb, 24, false), 200, 100, 24, 70, 35},
    };
    for (int screen : {24, 8}) {
        DocumentPictureReader reader(m_pim.get(), screen);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " for a screen of " + std::to_string(screen) + " bits");
            auto facts = reader.Read(save(c.name, c.bytes), 70, 50);
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->error, "");
            EXPECT_EQ(facts->width, c.width);
            EXPECT_EQ(facts->height, c.height);
            EXPECT_EQ(facts->bitsPerPixel, c.bits);
            EXPECT_EQ(facts->pages, 1);
            ASSERT_TRUE(facts->thumbnail);
            EXPECT_EQ(facts->thumbnail->Width(), c.thumbWidth);
            EXPECT_EQ(facts->thumbnail->Height(), c.thumbHeight);
            // The depth comes from the screen and not from the file: the 8-bit GIF gets a 24-bit
            // thumbnail on a 24-bit screen.
            EXPECT_EQ(facts->thumbnail->BitCount(), screen == 8 ? 8 : 24);
        }
    }
}

// No decoder takes noise: no picture. A file a decoder takes but cannot decode (cut short, or a
// header claiming more pixels than the limits allow) gives its facts and the error, no bitmap.
TEST_F(DocumentTest, ThePictureReaderReportsDamagedPicturesWithoutABitmap) {
    DocumentPictureReader reader(m_pim.get());
    EXPECT_FALSE(reader.Read(save("noise.png", {1, 2, 3}), 70, 50));
    const fs::path testdata = fs::path(SUITE_SOURCE_DIR) / "news-scanner/stdmodule/testdata";
    // A damaged file may end either way, as no picture or as facts with an error. What must not
    // happen is a thumbnail, or facts without an error.
    for (const auto& entry : fs::directory_iterator(testdata)) {
        SCOPED_TRACE(entry.path().filename().string());
        auto facts = reader.Read(entry.path().string(), 70, 50);
        if (facts) {
            EXPECT_FALSE(facts->thumbnail);
            EXPECT_NE(facts->error, "");
        }
    }
    // The loop above would also accept "no picture" for these two, so they are read again with the
    // stricter demand that facts come back.
    for (const char* shown : {"png_65535x65535_header.png", "jpeg_truncated.jpg"}) {
        SCOPED_TRACE(shown);
        auto facts = reader.Read((testdata / shown).string(), 70, 50);
        ASSERT_TRUE(facts) << "a decoder takes the file, so it gets a cell";
        EXPECT_NE(facts->error, "");
        EXPECT_FALSE(facts->thumbnail);
    }
}

TEST_F(DocumentTest, ThePictureReaderRefusesAPictureThatWouldNotFitTheFreeMemory) {
    DocumentPictureReader reader(m_pim.get());
    const std::string path = save("wide.png", fixtures::WritePng(fixtures::Pattern(200, 100, 3), {}));
    // 200 x 100 x 4 bytes need 80000: refused with 100000 free, made with a megabyte.
    reader.setFreeMemory([] { return std::int64_t{100'000}; });
    // 100000 bytes would hold the 80000 of the bitmap, and the picture is still refused: the check
    // wants room to spare beyond the bitmap itself. The error names the size and the width is
    // still filled in.
    auto refused = reader.Read(path, 70, 50);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->error.find("200 x 100"), std::string::npos) << refused->error;
    EXPECT_FALSE(refused->thumbnail);
    EXPECT_EQ(refused->width, 200);
    // The free memory is asked for again at each read, so the same reader accepts the same file
    // once there is enough.
    reader.setFreeMemory([] { return std::int64_t{1} << 20; });
    auto made = reader.Read(path, 70, 50);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->error, "");
    EXPECT_TRUE(made->thumbnail);
    EXPECT_GT(AvailableMemory(), 0);
}

// Test modules copied to a private folder under a manager of their own, with no call watch of its
// own (a reader's bound must do), whose fault reports ("file: what") are collected under `lock`.
void StartTestModules(pixhaul::PIM& pim, const fs::path& folder, std::initializer_list<const char*> modules,
                      std::mutex& lock, std::vector<std::string>& reports) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    for (const char* module : modules) {
        fs::copy_file(fs::path(PIXHAUL_TEST_MODULES) / (std::string(module) + ".qvx"), folder / (std::string(module) + ".qvx"));
    }
    pim.SetModuleProbe({});
    pim.SetHost(pixhaul::PlugInHostParams {});
    // A limit of 0 turns the manager's own watch off, so a call that hangs can be ended only by
    // the reader's timeout.
    pim.SetCallTimeout(std::chrono::milliseconds(0));
    pim.ScanFolder(QVX_KIND_ALL, folder.string());
    // The reporter keeps references to the caller's lock and list. Both callers declare these
    // after the manager, so they are destroyed before it; the reporter must be cleared before the
    // test function ends. The lock is needed because a report may come from a thread other than
    // the one that reads the list.
    pim.SetExceptionReporter([&](pixhaul::PlugIn& plugIn, const std::string& what) {
        std::lock_guard guard(lock);
        reports.push_back(plugIn.FileName() + ": " + what);
    });
}

// A decoder that never returns holds only the read's own thread: the reader gives the picture up
// after its bound (with no call watch of the manager's to help), the decoder is switched off and
// reported, and the next file is read at once by the others. A scan that ends gives the read up
// at once.
TEST_F(DocumentTest, ThePictureReaderGivesUpAReadThatDoesNotReturn) {
    pixhaul::PIM pim;
    std::mutex lock;
    std::vector<std::string> reports;
    StartTestModules(pim, m_root / "plugins", {"open_hangs", "dec_alpha"}, lock, reports);
    // Holding the plug-in here lets the test ask for its state after the reads, whatever the
    // manager does with its list.
    std::shared_ptr<pixhaul::PlugIn> hanging;
    for (const auto& plugIn : *pim.List(QVX_KIND_IDP)) {
        if (plugIn->FileName() == "open_hangs.qvx") {
            hanging = plugIn;
        }
    }
    ASSERT_NE(hanging, nullptr);

    // A scan that ends does not wait for the read: it returns nothing at once, and so does every
    // later read; the plug-in is left as it is.
    {
        DocumentPictureReader ending(&pim);
        // The result starts out filled, so that finding it empty after the join proves that Read
        // returned nothing.
        std::optional<scanner::PictureFacts> result {scanner::PictureFacts {}};
        // This reader keeps the default limit of 60 seconds, so a prompt return can come only from
        // Cancel.
        std::thread worker([&] { result = ending.Read(save("held.xyz", {'H', 0, 0, 0}), 70, 50); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Cancel must arrive while the read is under way; sent earlier it would test the refusal
        // of later reads instead of waking a waiting one. The 30 seconds keep a failure from
        // hanging the test.
        while (!ending.IsReading() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(ending.IsReading());
        ending.Cancel();
        worker.join();
        EXPECT_FALSE(result);
        // The other decoder would take this file, so the empty result comes from the cancelled
        // reader and not from the content.
        EXPECT_FALSE(ending.Read(save("later.jpg", {'A', 0, 0, 0}), 70, 50));
        EXPECT_TRUE(hanging->IsEnabled());
    }

    DocumentPictureReader reader(&pim);
    // A new reader is needed, since a cancelled one stays cancelled. The short limit is the time
    // the hanging call is given before its plug-in is blamed.
    reader.setTimeout(std::chrono::seconds(1));
    auto given = reader.Read(save("held.xyz", {'H', 0, 0, 0}), 70, 50);
    ASSERT_TRUE(given) << "a file a decoder took keeps its cell";
    EXPECT_EQ(given->error, "the picture was not decoded within 1 s; its plug-in is switched off");
    EXPECT_FALSE(given->thumbnail);
    EXPECT_FALSE(hanging->IsEnabled());
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(reports, (std::vector<std::string> {"open_hangs.qvx: the plug-in did not return within 1 s"}));
    }

    // The next files: one the other decoder takes, and another the hung one claims, which it is no
    // longer asked about. An ordinary read gets the usual time, however busy the machine.
    reader.setTimeout(std::chrono::seconds(60));
    auto next = reader.Read(save("next.jpg", {'A', 0, 0, 0}), 70, 50);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->error, "");
    EXPECT_TRUE(next->thumbnail);
    // With its decoder switched off, nothing claims this file any more. It now counts as no
    // picture, where the same bytes earlier gave facts with an error.
    EXPECT_FALSE(reader.Read(save("again.xyz", {'H', 0, 0, 0}), 70, 50));
    // Cleared before the lock and the list it refers to go out of scope.
    pim.SetExceptionReporter({});
}

// A read that runs long over many short calls (each of the slow decoder's takes 0.4 s) is given up
// at its bound, but no plug-in is switched off: none of them was stuck. Reads given up while they
// run are bounded: past MAX_READS_LEFT_BEHIND, pictures get an error instead of another thread,
// until the earlier reads end.
TEST_F(DocumentTest, ThePictureReaderSwitchesOffOnlyAStuckPlugInAndBoundsItsThreads) {
    pixhaul::PIM pim;
    std::mutex lock;
    std::vector<std::string> reports;
    StartTestModules(pim, m_root / "plugins", {"slow_calls"}, lock, reports);
    ASSERT_EQ(pim.List(QVX_KIND_IDP)->size(), 1u);
    const std::shared_ptr<pixhaul::PlugIn> slow = pim.List(QVX_KIND_IDP)->front();
    // The condition is asked once more after the loop, so one that comes true just at the deadline
    // still counts.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };
    const std::string path = save("slow.slw", {'S', 0, 0, 0});
    // The counter covers all readers of the process, so the test measures against this starting
    // value and not against 0.
    const int stuck = DocumentPictureReader::ReadsLeftBehind(); // reads of other tests that never end

    DocumentPictureReader reader(&pim);
    reader.setTimeout(std::chrono::seconds(1));
    auto given = reader.Read(path, 70, 50);
    ASSERT_TRUE(given);
    // The message lacks the part about the plug-in being switched off: the limit was passed by the
    // sum of short calls, and no single one lasted that long.
    EXPECT_EQ(given->error, "the picture was not decoded within 1 s");
    EXPECT_TRUE(slow->IsEnabled());
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(reports.empty());
    }
    // The slow read given up above still counts until it ends. Waiting for it gives the filling
    // below a known start.
    ASSERT_TRUE(waitFor([&] { return DocumentPictureReader::ReadsLeftBehind() == stuck; }));

    // Reads cancelled while they run stay counted until they end.
    std::vector<std::thread> workers;
    // Each round leaves one more slow read running. With 2 stuck reads from before, two rounds
    // reach the limit of 4.
    while (DocumentPictureReader::ReadsLeftBehind() < MAX_READS_LEFT_BEHIND) {
        // The worker's lambda shares ownership, so the reader outlives the Read call that runs on
        // that thread.
        auto ending = std::make_shared<DocumentPictureReader>(&pim);
        workers.emplace_back([ending, path] { (void)ending->Read(path, 70, 50); });
        ASSERT_TRUE(waitFor([&] { return ending->IsReading(); }));
        ending->Cancel();
        // The join returns soon after Cancel, as the worker merely waited for the read; the read's
        // own thread goes on and stays counted.
        workers.back().join();
    }
    EXPECT_EQ(DocumentPictureReader::ReadsLeftBehind(), MAX_READS_LEFT_BEHIND);
    auto refused = reader.Read(path, 70, 50);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->error.find("earlier reads have not ended"), std::string::npos) << refused->error;
    // The wait also matters for the end of the test: the reads left behind use this manager, which
    // is destroyed when the function returns.
    EXPECT_TRUE(waitFor([&] { return DocumentPictureReader::ReadsLeftBehind() == stuck; }));
    pim.SetExceptionReporter({});
}

// A document can start from a bitmap in memory, with no file and no decoder. It reports the
// special format FORMAT_FROM_DIB and one page that is ready at once; 4 bits a pixel give 16
// palette entries, and the depth name is that number.
TEST_F(DocumentTest, SetDibMakesAOnePageDocument) {
    const DibPtr dib = Dib::Create(5, 3, 4, 0);
    ASSERT_TRUE(dib);
    ImageDocument doc;
    doc.SetPlugInManager(m_pim.get());
    EXPECT_EQ(doc.SetDib(*dib), 1);
    EXPECT_EQ(doc.GetFormatId(), FORMAT_FROM_DIB);
    EXPECT_EQ(doc.GetPageCount(), 1);
    EXPECT_TRUE(doc.IsPageReady());
    ASSERT_TRUE(doc.GetPalette());
    EXPECT_EQ(doc.GetPalette()->entries.size(), 16u);
    EXPECT_EQ(doc.GetDepthName(), "16");
}

// The program is run as a process of its own, so its exit code and the files it writes are what
// can be checked. The outer result tells whether it could be run, the value inside is the exit
// code.
TEST_F(DocumentTest, TheToolThumbnailsAFolder) {
    const fs::path in = m_root / "in";
    const fs::path out = m_root / "out";
    fs::create_directories(in);
    fixtures::SaveFile((in / "a.jpg").string(), fixtures::WriteJpeg(fixtures::Pattern(300, 200, 3), 80, false));
    fixtures::SaveFile((in / "b.png").string(), fixtures::WritePng(fixtures::Pattern(50, 90, 1), {}));
    fixtures::SaveFile((in / "notes.txt").string(), {'h', 'i'});
    const std::string tool = std::string(PIXHAUL_BIN_DIR) + "/pixhaul-imaging";
    auto rc = platform::shell::runProgramAndWait(tool, {"thumbs", in.string(), "--size", "64", "--out", out.string()});
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc.value(), 0);
    auto a = open((out / "a.bmp").string());
    // 300 x 200 in a box of 64 becomes 64 x 42.7, rounded to 43; 50 x 90 becomes 35.6 x 64,
    // rounded to 36. The text file gives no output and does not turn the exit code into a failure.
    EXPECT_EQ(a->GetNativeWidth(), 64);
    EXPECT_EQ(a->GetNativeHeight(), 43);
    auto b = open((out / "b.bmp").string());
    EXPECT_EQ(b->GetNativeWidth(), 36);
    EXPECT_EQ(b->GetNativeHeight(), 64);
    EXPECT_FALSE(fs::exists(out / "notes.bmp"));

    // A damaged picture makes the run fail; the others are still made.
    fixtures::SaveFile((in / "c.bmp").string(), {'B', 'M', 0});
    rc = platform::shell::runProgramAndWait(tool, {"thumbs", in.string(), "--size", "64", "--out", out.string()});
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc.value(), 1);
    const std::string single = (m_root / "single.bmp").string();
    rc = platform::shell::runProgramAndWait(
        tool, {"decode", (in / "a.jpg").string(), "--out", single, "--size", "100x100", "--stepwise"});
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc.value(), 0);
    // 300 x 200 in 100 x 100 is limited by its width, so the stepwise path must give a bitmap 100
    // wide.
    EXPECT_EQ(open(single)->GetNativeWidth(), 100);
}

} // namespace
} // namespace imaging::test
