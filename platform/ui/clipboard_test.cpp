/*
 * Checks the clipboard calls by a round trip through Qt's clipboard. Helpers build picture and
 * file blocks byte by byte, publish() runs one full cycle of open, empty, set and close, and the
 * tests read the outcome back as blocks or as raw MIME bytes. The clipboard's content outlasts a
 * single test, so each test first publishes or empties what it relies on.
 */
#include "platform/ui/clipboard.h"

#include "platform/gfx/dib_section.h"
#include "platform/ui/test_application.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

// Registered while static objects are set up, so the environment is in place before the first test
// runs. GoogleTest owns it and deletes it.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);

using gfx::BITMAPINFOHEADER;
using gfx::RGBQUAD;

// Lays the parts out in the order imageOfPackedDib reads them: header, masks, colour table, rows.
// Nothing is checked or padded, so callers give rows with their padding and can build faulty
// blocks as well.
std::vector<std::uint8_t> packedDib(int width, int height, int bits, const std::vector<RGBQUAD>& colors,
                                    const std::vector<std::uint8_t>& rows, std::uint32_t compression = gfx::BI_RGB,
                                    const std::vector<std::uint32_t>& masks = {}) {
    BITMAPINFOHEADER header;
    header.biWidth = width;
    header.biHeight = height;
    header.biBitCount = static_cast<std::uint16_t>(bits);
    header.biCompression = compression;
    // Without colours this is 0, which for a palette depth means the full table, 256 entries at 8
    // bits. The missing-table case below depends on that.
    header.biClrUsed = static_cast<std::uint32_t>(colors.size());
    std::vector<std::uint8_t> block(sizeof(header));
    std::memcpy(block.data(), &header, sizeof(header));
    for (std::uint32_t mask : masks) {
        // The mask goes in with the machine's own byte order, as the reader copies it back out
        // with memcpy.
        const auto* p = reinterpret_cast<const std::uint8_t*>(&mask);
        block.insert(block.end(), p, p + 4);
    }
    for (const RGBQUAD& c : colors) {
        block.insert(block.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
    }
    block.insert(block.end(), rows.begin(), rows.end());
    return block;
}

// Blue, green, red of a pixel of a bottom-up 24-bit packed DIB, counted from the top.
std::vector<int> pixelOf(const std::vector<std::uint8_t>& dib, int x, int y) {
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof(header));
    // Rows are rounded up to whole groups of 4 bytes: a width of 2 gives (48 + 31) / 32 * 4 = 8.
    const std::size_t stride = static_cast<std::size_t>((header.biWidth * 24 + 31) / 32 * 4);
    const std::uint8_t* p = dib.data() + sizeof(header) + static_cast<std::size_t>(header.biHeight - 1 - y) * stride +
                            static_cast<std::size_t>(x) * 3;
    return {p[0], p[1], p[2]};
}

// Returns whether the block was taken. The clipboard is emptied first, so a refused block leaves
// it cleared. The checks are EXPECT because GoogleTest's ASSERT macros cannot be used in a
// function that returns a value.
bool publish(unsigned format, const std::vector<std::uint8_t>& block) {
    EXPECT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(EmptyClipboard());
    const bool accepted = SetClipboardData(format, block);
    EXPECT_TRUE(CloseClipboard());
    return accepted;
}

// The names are written narrow even when wide is true; the flag alone must cause the refusal.
// Without names the block is the header and a single zero.
std::vector<std::uint8_t> dropBlock(const std::vector<std::string>& names, bool wide = false) {
    DROPFILES header;
    header.fWide = wide ? 1 : 0;
    std::vector<std::uint8_t> block(sizeof(header));
    std::memcpy(block.data(), &header, sizeof(header));
    for (const std::string& name : names) {
        block.insert(block.end(), name.begin(), name.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

// Whatever layout goes in, a bottom-up 24-bit block comes back, so one pair of opposite corners is
// enough to reveal flipped rows, swapped colours or a misread palette.
TEST(Clipboard, PicturesOfEveryLayoutReadBackAsTheirPixels) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        std::vector<int> topLeft, bottomRight; // blue, green, red
    };
    // In the 8-bit case the row bytes 1 and 0 pick the second colour for the left pixel and the
    // first for the right one. In the 1-bit case 0x80 sets only the highest bit, which is the
    // leftmost of the eight pixels.
    const std::vector<Case> cases = {
        // Bottom-up 24 bits: the first row in memory is the bottom one.
        {"24-bit", packedDib(2, 2, 24, {}, {1, 2, 3, 4, 5, 6, 0, 0, 10, 20, 30, 40, 50, 60, 0, 0}), {10, 20, 30},
         {4, 5, 6}},
        {"top-down 24-bit", packedDib(2, -2, 24, {}, {10, 20, 30, 40, 50, 60, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}),
         {10, 20, 30}, {4, 5, 6}},
        {"8-bit palette", packedDib(2, 1, 8, {{9, 8, 7, 0}, {200, 100, 50, 0}}, {1, 0, 0, 0}), {200, 100, 50}, {9, 8, 7}},
        {"1-bit, table of the depth", packedDib(8, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, {0x80, 0, 0, 0}),
         {255, 255, 255}, {0, 0, 0}},
        {"32-bit bit fields",
         packedDib(1, 1, 32, {}, {0x30, 0x20, 0x10, 0}, gfx::BI_BITFIELDS, {0xff0000, 0x00ff00, 0x0000ff}), {0x30, 0x20, 0x10},
         {0x30, 0x20, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(publish(CF_DIB, c.block));
        ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIB));
        const std::vector<std::uint8_t> back = GetClipboardData(CF_DIB);
        BITMAPINFOHEADER header;
        std::memcpy(&header, back.data(), sizeof(header));
        const int width = header.biWidth;
        EXPECT_EQ(pixelOf(back, 0, 0), c.topLeft);
        // The size is taken from the block read back and not from the case: the top-down picture
        // goes in with height -2 and returns with 2.
        EXPECT_EQ(pixelOf(back, width - 1, header.biHeight - 1), c.bottomRight);
    }
}

// The loop opens the clipboard without emptying it, so after a refusal there is nothing to publish
// and closing must leave the first picture's pixel in place.
TEST(Clipboard, MalformedPicturesAreRefusedAndLeaveTheClipboardAsItWas) {
    ASSERT_TRUE(publish(CF_DIB, packedDib(1, 1, 24, {}, {1, 2, 3, 0})));
    // Four rows of 4 * 3 = 12 bytes need exactly 48, so taking off one byte is the smallest
    // possible shortfall.
    std::vector<std::uint8_t> cut = packedDib(4, 4, 24, {}, std::vector<std::uint8_t>(48));
    cut.resize(cut.size() - 1);
    std::vector<std::uint8_t> tableMissing = packedDib(2, 1, 8, {}, {0, 0, 0, 0});
    // Leaves 16 bytes behind the header, where a table of 256 colours would need 1024.
    tableMissing.resize(sizeof(BITMAPINFOHEADER) + 16);
    BITMAPINFOHEADER small;
    small.biSize = 12;
    // All 40 bytes are present, so the refusal can only come from the size written in the header,
    // not from the length of the block.
    std::vector<std::uint8_t> smallHeader(sizeof(small));
    std::memcpy(smallHeader.data(), &small, sizeof(small));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"header only half there", std::vector<std::uint8_t>(20)},
        {"header size below 40", smallHeader},
        {"rows one byte short", cut},
        {"colour table past the block", tableMissing},
        {"width past the limit", packedDib(40000, 1, 24, {}, std::vector<std::uint8_t>(16))},
        {"depth 7", packedDib(1, 1, 7, {}, std::vector<std::uint8_t>(4))},
        {"run-length packed", packedDib(2, 1, 8, {}, {0, 0, 0, 0}, gfx::BI_RLE8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_FALSE(SetClipboardData(CF_DIB, c.block));
        EXPECT_TRUE(CloseClipboard());
        EXPECT_EQ(pixelOf(GetClipboardData(CF_DIB), 0, 0), (std::vector<int>{1, 2, 3}));
    }
}

TEST(Clipboard, FileListsBecomeUriListsAndGnomeCopiedFiles) {
    // The names hold a space, a percent sign and a letter outside ASCII. The percent sign must
    // become %25, or "%1" would look like the start of an escape when the address is read back.
    const std::vector<std::string> names = {"/tmp/two words/p%1.jpg", "/tmp/caf\xc3\xa9.png"};
    ASSERT_TRUE(publish(CF_HDROP, dropBlock(names)));
    EXPECT_EQ(clipboardMimeData("text/uri-list"),
              "file:///tmp/two%20words/p%251.jpg\r\nfile:///tmp/caf%C3%A9.png\r\n");
    EXPECT_EQ(clipboardMimeData("x-special/gnome-copied-files"),
              "copy\nfile:///tmp/two%20words/p%251.jpg\nfile:///tmp/caf%C3%A9.png");
    EXPECT_EQ(GetClipboardData(CF_HDROP), dropBlock(names));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));

    std::vector<std::uint8_t> unended = dropBlock({"/tmp/a"});
    // Both zeros go, so the name itself has no end. Removing just one would reach the other check,
    // the one for a list that is not closed.
    unended.pop_back();
    unended.pop_back();
    std::vector<std::uint8_t> listPastBlock = dropBlock({"/tmp/a"});
    // An offset equal to the block's size is the first value out of range.
    reinterpret_cast<DROPFILES*>(listPastBlock.data())->pFiles = static_cast<std::uint32_t>(listPastBlock.size());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
    };
    const std::vector<Case> faults = {
        {"no final zeros", unended},
        {"wide names", dropBlock({"/tmp/a"}, true)},
        {"relative name", dropBlock({"a.jpg"})},
        {"no names", dropBlock({})},
        {"list offset past the block", listPastBlock},
        {"header cut", std::vector<std::uint8_t>(12)},
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_FALSE(SetClipboardData(CF_HDROP, c.block));
        EXPECT_TRUE(CloseClipboard());
    }
    // None of the refused lists was published, so the first one must still be there, byte for
    // byte.
    EXPECT_EQ(GetClipboardData(CF_HDROP), dropBlock(names));
}

// A picture and a file list from the same opening must both be readable afterwards, and the
// refused formats set after them must spoil neither.
TEST(Clipboard, BlocksOfOneOpeningArePublishedTogether) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)) << "a second opening must wait for the close";
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_TRUE(SetClipboardData(CF_DIB, packedDib(1, 1, 24, {}, {7, 8, 9, 0})));
    EXPECT_TRUE(SetClipboardData(CF_HDROP, dropBlock({"/tmp/x.bmp"})));
    EXPECT_FALSE(SetClipboardData(CF_ENHMETAFILE, {1, 2, 3}));
    EXPECT_FALSE(SetClipboardData(12345, {1}));
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(pixelOf(GetClipboardData(CF_DIB), 0, 0), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(clipboardMimeData("text/uri-list"), "file:///tmp/x.bmp\r\n");

    // Without an open clipboard nothing is taken; an emptied one without blocks is cleared.
    EXPECT_FALSE(SetClipboardData(CF_TEXT, {'a', 0}));
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));

    ASSERT_TRUE(publish(CF_TEXT, {'h', 'i', 0}));
    // The final zero is taken off on the way in and added again on the way out.
    EXPECT_EQ(GetClipboardData(CF_TEXT), (std::vector<std::uint8_t>{'h', 'i', 0}));
}

} // namespace
} // namespace platform::ui
