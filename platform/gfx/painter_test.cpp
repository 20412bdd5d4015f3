/*
 * Checks pictures and painters by drawing into small in-memory pictures and reading single pixels
 * back. One shared application object is set up before the first test runs, because text needs
 * fonts. Most drawing tests put the Painter in an inner block, so that it has ended before the
 * pixels are read. Probed pixels sit just inside and just outside an expected edge, so a shift by
 * one pixel shows. DIB sections come from two helpers, which let the same picture be tested at
 * several depths and row orders.
 */
#include "platform/gfx/dib_section.h"
#include "platform/gfx/painter.h"
#include "platform/resources/resources.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using namespace platform::gfx;

namespace {

// Text needs the font machinery of a GUI application (offscreen in tests).
class GuiEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // A platform already chosen in the environment is kept. The variable must be set before
        // the application object is built, since Qt picks its platform plugin in that constructor.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_app = std::make_unique<QGuiApplication>(m_argc, m_argv);
    }
    // Ends the application while main is still running instead of leaving it to the destruction of
    // static objects.
    void TearDown() override { m_app.reset(); }

private:
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both are
    // members, declared before m_app and therefore destroyed after it. The name is a writable
    // array because argv takes char*, and the list ends with a null pointer.
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QGuiApplication> m_app;
};
// Registered during static initialisation, before the tests start. GoogleTest owns the object and
// deletes it, so it must not be deleted here.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

TEST(Picture, BottomUpRowsPutTheFirstMemoryRowAtTheBottom) {
    // Two rows of 2 pixels, 24 bits, stride padded to 8 bytes: first row blue, second red.
    const unsigned char rows[16] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    auto up = Picture::fromPixels(rows, 2, 2, 8, 24, Picture::RowOrder::BottomUp);
    ASSERT_TRUE(up.ok());
    EXPECT_EQ(up->pixel(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(up->pixel(0, 0), RGB(255, 0, 0));
    auto down = Picture::fromPixels(rows, 2, 2, 8, 24, Picture::RowOrder::TopDown);
    ASSERT_TRUE(down.ok());
    EXPECT_EQ(down->pixel(0, 0), RGB(0, 0, 255));
}

TEST(Picture, RefusesRowsThatCannotHoldThePicture) {
    const unsigned char rows[8] = {};
    // Four pixels of 3 bytes need 12 bytes, but the stride gives 8.
    EXPECT_FALSE(Picture::fromPixels(rows, 4, 1, 8, 24, Picture::RowOrder::TopDown).ok()); // stride too small
    // Here the row would fit (2 bytes of 8), so it is the depth of 16 bits that is refused.
    EXPECT_FALSE(Picture::fromPixels(rows, 1, 1, 8, 16, Picture::RowOrder::TopDown).ok());
    EXPECT_FALSE(Picture::fromPixels(nullptr, 1, 1, 8, 24, Picture::RowOrder::TopDown).ok());
    const unsigned char junk[4] = {1, 2, 3, 4};
    EXPECT_FALSE(Picture::fromBytes(junk, sizeof junk).ok());
    EXPECT_FALSE(Picture::fromResource("no such picture").ok());
}

// A positive height means bottom-up rows and a negative one top-down.
BITMAPINFOHEADER dibHeader(int width, int height, int bits, std::uint32_t compression = BI_RGB) {
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = static_cast<std::uint16_t>(bits);
    header.biCompression = compression;
    return header;
}

// A red disc on a blue square, drawn in a 16 x 16 view box.
constexpr std::string_view DISC_DRAWING = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">
<rect x="0" y="0" width="16" height="16" fill="#0000ff"/><circle cx="8" cy="8" r="4" fill="#ff0000"/></svg>)";

TEST(Picture, DrawingsAreDrawnAtTheAskedSize) {
    // Covers the drawing's own size, an odd size, and two whose proportions differ from the square
    // view box, where Fill has to stretch the axes separately.
    for (const auto& [width, height] : {std::pair{16, 16}, std::pair{15, 15}, std::pair{48, 32}, std::pair{164, 314}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        auto drawn = Picture::fromSvg(DISC_DRAWING, width, height);
        ASSERT_TRUE(drawn.ok());
        EXPECT_EQ(drawn->width(), width);
        EXPECT_EQ(drawn->height(), height);
        // The view box fills the picture: the corners are the square's, the middle the disc's.
        EXPECT_EQ(drawn->pixel(0, 0), RGB(0, 0, 255));
        EXPECT_EQ(drawn->pixel(width - 1, height - 1), RGB(0, 0, 255));
        EXPECT_EQ(drawn->pixel(width / 2, height / 2), RGB(255, 0, 0));
    }
    // Embedded drawings are found by name and drawn at the size; other pictures are scaled to it.
    platform::resources::registerPicture("disc.svg", {DISC_DRAWING.begin(), DISC_DRAWING.end()});
    auto embedded = Picture::fromResource("disc.svg", 32, 32);
    ASSERT_TRUE(embedded.ok());
    EXPECT_EQ(embedded->width(), 32);
    EXPECT_EQ(embedded->pixel(16, 16), RGB(255, 0, 0));
    EXPECT_EQ(embedded->pixel(2, 2), RGB(0, 0, 255));

    // Kept in proportion, the square view box takes the middle of a wide picture; the sides stay
    // transparent (black without their alpha).
    auto fitted = Picture::fromSvg(DISC_DRAWING, 48, 32, Picture::Fit::KeepProportions);
    // The scale is the smaller of 48 / 16 and 32 / 16, so 2: the square is 32 wide and leaves (48
    // - 32) / 2 = 8 columns on each side. Columns 8 to 39 are drawn, with the disc around column
    // 24; 1 and 46 fall in the margins.
    ASSERT_TRUE(fitted.ok());
    EXPECT_EQ(fitted->pixel(1, 16), RGB(0, 0, 0));
    EXPECT_EQ(fitted->pixel(9, 16), RGB(0, 0, 255));
    EXPECT_EQ(fitted->pixel(24, 16), RGB(255, 0, 0));
    EXPECT_EQ(fitted->pixel(46, 16), RGB(0, 0, 0));

    EXPECT_FALSE(Picture::fromSvg("<svg", 16, 16).ok());
    EXPECT_FALSE(Picture::fromSvg("not a drawing", 16, 16).ok());
    EXPECT_FALSE(Picture::fromSvg(DISC_DRAWING, 0, 16).ok());
    // The name was registered above, so the negative height is what makes this fail.
    EXPECT_FALSE(Picture::fromResource("disc.svg", 16, -1).ok());
    EXPECT_FALSE(Picture::fromResource("no such drawing.svg", 16, 16).ok());
}

TEST(Picture, DibSectionsShowAsTheyWouldOnScreen) {
    // 8 bits, bottom-up: the first row in memory is the picture's last.
    const RGBQUAD colours[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}}; // red, blue
    auto palette = DibSection::create(dibHeader(2, 2, 8), colours, 2);
    ASSERT_TRUE(palette.ok());
    // scanLine counts from the picture's top even though the rows are stored bottom-up. The pixels
    // not written must still be index 0, red, for the check at (1, 1) to hold.
    palette->scanLine(0)[0] = 1; // top-left blue
    auto shown = Picture::fromDib(*palette);
    ASSERT_TRUE(shown.ok());
    EXPECT_EQ(shown->pixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(shown->pixel(1, 1), RGB(255, 0, 0));

    // 1 bit: the highest bit is the leftmost pixel.
    auto mono = DibSection::create(dibHeader(8, 1, 1), colours, 2);
    ASSERT_TRUE(mono.ok());
    // 0x80 is 1000 0000 in binary: pixel 0 takes colour 1, blue, and the other seven take colour
    // 0, red.
    mono->scanLine(0)[0] = 0x80;
    EXPECT_EQ(Picture::fromDib(*mono)->pixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(Picture::fromDib(*mono)->pixel(1, 0), RGB(255, 0, 0));

    // 16 bits 5-5-5, and 32 bits by bit-field masks.
    auto high = DibSection::create(dibHeader(1, 1, 16));
    ASSERT_TRUE(high.ok());
    // The low byte comes first, so the two bytes make 0x7C00: the five red bits all set, green and
    // blue zero. 31 of 31 has to widen to 255, not to 248.
    high->scanLine(0)[0] = 0x00;
    high->scanLine(0)[1] = 0x7C; // red at full
    EXPECT_EQ(Picture::fromDib(*high)->pixel(0, 0), RGB(255, 0, 0));
    const std::uint32_t masks[3] = {0x000000FF, 0x0000FF00, 0x00FF0000}; // red in the low byte
    // Without the masks the low byte of a 32-bit pixel would be blue, so 200 arriving as red
    // proves that they are used.
    auto fields = DibSection::create(dibHeader(1, 1, 32, BI_BITFIELDS), nullptr, 0, masks);
    ASSERT_TRUE(fields.ok());
    fields->scanLine(0)[0] = 200;
    EXPECT_EQ(Picture::fromDib(*fields)->pixel(0, 0), RGB(200, 0, 0));

    EXPECT_FALSE(Picture::fromDib(DibSection()).ok());
}

// A 2 x 2 section, top row red, green; bottom row blue, white; at 8 or 24 bits, either row order.
DibSection quadSection(int bits, bool bottomUp) {
    const RGBQUAD colours[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};
    BITMAPINFOHEADER header = dibHeader(2, bottomUp ? 2 : -2, bits);
    // The colour table goes with 8 bits alone; at 24 bits the pixels carry their own colours.
    auto made = DibSection::create(header, bits == 8 ? colours : nullptr, bits == 8 ? 4 : 0);
    DibSection dib = std::move(made.value());
    for (int i = 0; i < 4; ++i) {
        // i runs along the top row and then the bottom one: i = 3 is row 1, column 1, which is 3
        // bytes in at 24 bits and 1 byte in at 8. Because scanLine counts from the top, the same
        // loop serves both row orders.
        std::uint8_t* p = dib.scanLine(i / 2) + (i % 2) * (bits / 8);
        if (bits == 8) {
            *p = static_cast<std::uint8_t>(i);
        } else {
            p[0] = colours[i].rgbBlue, p[1] = colours[i].rgbGreen, p[2] = colours[i].rgbRed;
        }
    }
    return dib;
}

TEST(Painter, DibsAreDrawnFromTheirRowsStretchedByNearestNeighbour) {
    struct Case {
        int bits;
        bool bottomUp;
    } const cases[] = {{24, true}, {24, false}, {8, true}, {8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << (c.bottomUp ? "bottom-up" : "top-down"));
        const DibSection dib = quadSection(c.bits, c.bottomUp);
        Picture canvas(8, 8, RGB(9, 9, 9));
        {
            Painter painter(canvas);
            // Enlarged four times: every pixel becomes a plain 4 x 4 block, no blend at the seams.
            ASSERT_TRUE(painter.drawDib({0, 0, 8, 8}, dib, {0, 0, 2, 2}));
        }
        // Each source pixel covers 8 / 2 = 4 target pixels, so columns 3 and 4 lie on either side
        // of the seam. Smooth scaling would mix the colours there.
        EXPECT_EQ(canvas.pixel(3, 3), RGB(255, 0, 0));
        EXPECT_EQ(canvas.pixel(4, 3), RGB(0, 255, 0));
        EXPECT_EQ(canvas.pixel(3, 4), RGB(0, 0, 255));
        EXPECT_EQ(canvas.pixel(7, 7), RGB(255, 255, 255));

        // A part of the picture: its bottom row only, at the target's place.
        Picture part(4, 4, RGB(9, 9, 9));
        {
            Painter painter(part);
            ASSERT_TRUE(painter.drawDib({1, 1, 3, 2}, dib, {0, 1, 2, 2}));
        }
        EXPECT_EQ(part.pixel(1, 1), RGB(0, 0, 255));
        EXPECT_EQ(part.pixel(2, 1), RGB(255, 255, 255));
        // Row 2 is the target's exclusive bottom, so the background must remain.
        EXPECT_EQ(part.pixel(1, 2), RGB(9, 9, 9));
    }
    Picture canvas(4, 4);
    Painter painter(canvas);
    const DibSection dib = quadSection(24, true);
    EXPECT_FALSE(painter.drawDib({0, 0, 4, 4}, dib, {0, 0, 3, 2})) << "a source part beyond the picture";
    EXPECT_FALSE(painter.drawPixels({0, 0, 4, 4}, dib.bits(), 2, 2, 2, 24, Picture::RowOrder::TopDown, {0, 0, 2, 2}))
        << "a stride shorter than a row";
}

TEST(Painter, DottedOutlinesAlternateTheirTwoColours) {
    Picture canvas(10, 10, RGB(255, 0, 0));
    {
        Painter painter(canvas);
        painter.drawDottedRect({1, 1, 9, 9}, RGB(255, 255, 255), RGB(0, 0, 0));
    }
    for (int x = 1; x < 9; ++x) {
        const Color c = canvas.pixel(x, 1);
        EXPECT_TRUE(c == RGB(255, 255, 255) || c == RGB(0, 0, 0)) << x;
        // At x = 8 the neighbour is column 9, outside the outline and still red, so the last step
        // holds with either colour.
        EXPECT_NE(canvas.pixel(x, 1), canvas.pixel(x + 1, 1) ) << "dots and gaps alternate at " << x;
    }
    EXPECT_EQ(canvas.pixel(5, 5), RGB(255, 0, 0)) << "no fill";
    EXPECT_EQ(canvas.pixel(0, 0), RGB(255, 0, 0));
}

TEST(Painter, RectanglesLeaveTheirRightAndBottomEdgesOut) {
    Picture picture(10, 10, RGB(255, 255, 255));
    {
        Painter painter(picture);
        painter.fillRect({2, 2, 5, 5}, RGB(0, 0, 0));
        painter.setPen(RGB(255, 0, 0));
        // A one-pixel outline must end at column and row 8. QPainter's own drawRect reaches one
        // pixel further for the same width and height, which the check at (9, 9) would catch.
        painter.drawRect({6, 6, 9, 9});
    }
    EXPECT_EQ(picture.pixel(4, 4), RGB(0, 0, 0));
    EXPECT_EQ(picture.pixel(5, 5), RGB(255, 255, 255));
    EXPECT_EQ(picture.pixel(8, 8), RGB(255, 0, 0));
    EXPECT_EQ(picture.pixel(9, 9), RGB(255, 255, 255));
}

TEST(Painter, EdgesShrinkTheRectangleAndBlendPictures) {
    Picture picture(20, 20, RGB(255, 255, 255));
    Rect inside;
    {
        Painter painter(picture);
        inside = painter.drawEdge({0, 0, 20, 20}, EDGE_SUNKEN);
        // Set after the edge is drawn, so the border keeps its full colours and only the fill is
        // blended.
        painter.setOpacity(0.5);
        painter.fillRect(inside, RGB(0, 0, 0));
    }
    // The sunken edge has an outer and an inner border of one pixel each, so every side moves in
    // by 2.
    EXPECT_EQ(inside, (Rect{2, 2, 18, 18}));
    EXPECT_EQ(picture.pixel(0, 0), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(picture.pixel(19, 19), GetSysColor(COLOR_BTNHIGHLIGHT));
    const Color blended = picture.pixel(10, 10);
    // Black at half opacity over white gives about 127; the wide range allows for rounding.
    EXPECT_GT(GetRValue(blended), 100);
    EXPECT_LT(GetRValue(blended), 155);
    EXPECT_EQ(GetSysColor(9999), RGB(0, 0, 0));
}

TEST(Painter, DrawsTextPicturesAndSavesPng) {
    Picture picture(120, 40, RGB(255, 255, 255));
    Picture dot(2, 2, RGB(0, 255, 0));
    {
        Painter painter(picture);
        painter.setTextColor(RGB(0, 0, 0));
        EXPECT_GT(painter.textWidth("Thumbnail"), 0);
        // Where the cut falls depends on the font, so just the first letter is compared.
        EXPECT_EQ(painter.elidedText("a rather long title for this cell", 40).substr(0, 1), "a");
        painter.drawText({0, 0, 120, 20}, "Thumbnail", DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        painter.drawPicture({100, 30, 110, 40}, dot);
    }
    bool inked = false;
    for (int x = 0; x < 120 && !inked; ++x) {
        // Stops at row 20, above the green picture at rows 30 to 39, so that only text can count
        // as ink.
        for (int y = 0; y < 20 && !inked; ++y) {
            inked = picture.pixel(x, y) != RGB(255, 255, 255);
        }
    }
    EXPECT_TRUE(inked);
    EXPECT_EQ(picture.pixel(105, 35), RGB(0, 255, 0));
    const std::string path = (std::filesystem::temp_directory_path() / "painter_test.png").string();
    ASSERT_TRUE(picture.savePng(path).ok());
    auto read = Picture::fromFile(path);
    ASSERT_TRUE(read.ok());
    // PNG is lossless, so the colour must come back exactly.
    EXPECT_EQ(read->pixel(105, 35), RGB(0, 255, 0));
    std::filesystem::remove(path);
}

} // namespace
