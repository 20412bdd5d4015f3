/*
 * Runs the copy and wallpaper commands on small pictures and checks what reaches the outside:
 * clipboard data, registry values, the desktop's background settings and the written bitmap. Most
 * checks compare single pixels with the pattern picture, which is 6 wide and 4 high, so a shifted
 * crop or flipped rows would show. The failure tests first put known contents in place and then
 * check that they survive. Message boxes are answered by a scripted responder that also records
 * them.
 */
#include "news-scanner/windows/picture_commands.h"

#include "news-scanner/stdmodule/fixtures/fixture_writer.h"
#include "news-scanner/windows/preview_test_support.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/shell/wallpaper.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_placement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace pixhaul {
namespace {

namespace ui = platform::ui;
namespace reg = platform::registry;
namespace fs = std::filesystem;
using test::BmpFile;
using test::PreviewTest;
using test::ReadBmp;

// The initializer registers the environment before main starts the tests, which is when GoogleTest
// needs it. GoogleTest owns the object, so nothing here deletes it.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new test::PreviewEnvironment);

// The marker "<missing>" keeps a value that was never written apart from an empty one.
std::string DesktopValue(const char* name) {
    return reg::readString(reg::HKEY_CURRENT_USER, DESKTOP_KEY, name).valueOr("<missing>");
}

// Blue, green, red of pixel (x, y) counted from the top of a bottom-up 24-bit packed DIB at `at`.
std::array<int, 3> PackedPixel(const std::vector<std::uint8_t>& block, std::size_t at, int x, int y) {
    platform::gfx::BITMAPINFOHEADER header;
    std::memcpy(&header, block.data() + at, sizeof(header));
    // Rows are padded to 4 bytes: a width of 6 gives (144 + 31) / 32 * 4 = 20 bytes for 18 bytes
    // of pixels.
    const std::size_t stride = static_cast<std::size_t>((header.biWidth * 24 + 31) / 32 * 4);
    // Pixels start right behind the header, as these blocks have no colour table. The bottom row
    // comes first, so with a height of 4 the top row, y = 0, is row 3 in memory.
    const std::uint8_t* p = block.data() + at + header.biSize +
                            static_cast<std::size_t>(header.biHeight - 1 - y) * stride + static_cast<std::size_t>(x) * 3;
    return {p[0], p[1], p[2]};
}

// The pattern is stored from the top, unpadded, as red, green, blue. The order is reversed here to
// match PackedPixel.
std::array<int, 3> PatternPixel(const fixtures::Picture& picture, int x, int y) {
    const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 3];
    return {p[2], p[1], p[0]};
}

class PictureCommandsTest : public PreviewTest {};

TEST_F(PictureCommandsTest, CopyPutsThePictureOrTheSelectionAndTheFileOnTheClipboard) {
    const std::string path = Save("some picture.png", fixtures::WritePng(m_pattern, {}));
    imaging::ImageDocument document(path);

    // `rect` is what the command gets, the other numbers are the part expected back. From (1, 1)
    // to (3, 2) inclusive that is 3 - 1 + 1 = 3 columns and 2 - 1 + 1 = 2 rows.
    struct Case {
        const char* name;
        imaging::Rect rect; // inclusive
        int left, top, width, height;
    };
    const Case cases[] = {
        {"no selection: the whole page", {}, 0, 0, 6, 4},
        {"a selection", {1, 1, 3, 2}, 1, 1, 3, 2},
        {"a selection up to the last column and row", {4, 2, 5, 3}, 4, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CopyPictureToClipboard(&document, 0, c.rect, &m_owner), 1);
        const std::vector<std::uint8_t> dib = ui::GetClipboardData(ui::CF_DIB);
        ASSERT_FALSE(dib.empty());
        platform::gfx::BITMAPINFOHEADER header;
        std::memcpy(&header, dib.data(), sizeof(header));
        ASSERT_EQ(header.biWidth, c.width);
        ASSERT_EQ(header.biHeight, c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(PackedPixel(dib, 0, x, y), PatternPixel(m_pattern, c.left + x, c.top + y)) << x << "," << y;
            }
        }
        // The blank in the file name checks the escaping to %20. The same file is expected in all
        // three cases, because a selection does not change the file list.
        const std::string uri = "file://" + (m_root / "some%20picture.png").string();
        EXPECT_EQ(ui::clipboardMimeData("text/uri-list"), uri + "\r\n");
        EXPECT_EQ(ui::clipboardMimeData("x-special/gnome-copied-files"), "copy\n" + uri);
    }
}

TEST_F(PictureCommandsTest, SelectionsOutsideThePageAreRefusedAndTheClipboardKept) {
    const std::string path = Save("p.png", fixtures::WritePng(m_pattern, {}));
    imaging::ImageDocument document(path);
    const imaging::Rect refused[] = {
        {0, 0, 6, 3},  // right edge at the width: the last column is 5
        {0, 0, 5, 4},  // bottom at the height
        {-1, 0, 2, 2}, // left of the picture
        {0, -1, 2, 2}, // above it
    };
    for (const imaging::Rect& rect : refused) {
        SCOPED_TRACE(rect.right * 100 + rect.bottom);
        // The text stands for the user's own contents. It would be lost if a refused copy got as
        // far as emptying the clipboard.
        ASSERT_TRUE(ui::OpenClipboard(nullptr));
        ui::SetClipboardData(ui::CF_TEXT, {'k', 'e', 'p', 't', 0});
        ui::CloseClipboard();
        EXPECT_EQ(CopyPictureToClipboard(&document, 0, rect, &m_owner), 0);
        EXPECT_EQ(ui::GetClipboardData(ui::CF_TEXT), (std::vector<std::uint8_t>{'k', 'e', 'p', 't', 0}));
    }
    EXPECT_EQ(CopyPictureToClipboard(nullptr, 0, {}, &m_owner), 0);
    EXPECT_EQ(CopyPictureToClipboard(&document, 0, {}, nullptr), 0);
}

TEST_F(PictureCommandsTest, APictureWithoutAFilePutsOnlyTheBitmap) {
    const std::vector<std::uint8_t> bytes = fixtures::WritePng(m_pattern, {});
    // Built from bytes in memory, the document has no file name, so the copy decodes it directly
    // and has no file to list.
    imaging::ImageDocument document(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(CopyPictureToClipboard(&document, 0, {}, &m_owner), 1);
    // The last column of the bottom row depends on both the row padding and the row order.
    EXPECT_EQ(PackedPixel(ui::GetClipboardData(ui::CF_DIB), 0, 5, 3), PatternPixel(m_pattern, 5, 3));
    EXPECT_FALSE(ui::IsClipboardFormatAvailable(ui::CF_HDROP));
    EXPECT_EQ(ui::clipboardMimeData("x-special/gnome-copied-files"), "");
}

TEST_F(PictureCommandsTest, CorruptPicturesGiveAnErrorAndNoClipboardChange) {
    // Answers and records the error boxes, which would otherwise wait for a user.
    ui::ScriptedResponder responder;
    ui::ScopedResponder scoped(responder);
    for (const char* name : {"jpeg_truncated.jpg", "png_65535x65535_header.png", "empty.bmp"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(ui::OpenClipboard(nullptr));
        ui::SetClipboardData(ui::CF_TEXT, {'k', 0});
        ui::CloseClipboard();
        imaging::ImageDocument document(std::string(SUITE_SOURCE_DIR) + "/news-scanner/stdmodule/testdata/" + name);
        EXPECT_EQ(CopyPictureToClipboard(&document, 0, {}, &m_owner), 0);
        EXPECT_EQ(ui::GetClipboardData(ui::CF_TEXT), (std::vector<std::uint8_t>{'k', 0}));
    }
    // The truncated picture opens and fails in its decode, which is reported under the copy's caption.
    ASSERT_FALSE(responder.boxes().empty());
    // The truncated picture is first in the list, so the first box recorded is the one for its
    // failed decode.
    EXPECT_EQ(responder.boxes().front().caption, "Copy Image");
    EXPECT_NE(responder.boxes().front().text.find("could not be decoded"), std::string::npos);
}

// The desktop's background settings live in a private key file, read back with gsettings itself.
class WallpaperCommandTest : public PreviewTest {
protected:
    // The base class comes first, since Save, the pattern and the root folder used below are its
    // own. The expected bitmap path lies in the folder "backgrounds" under the test's data folder.
    void SetUp() override {
        PreviewTest::SetUp();
        UseGsettingsKeyFile();
        m_path = Save("picture.png", fixtures::WritePng(m_pattern, {}));
        m_wallpaper = (m_root / "data" / "backgrounds" / "Orvik Wallpaper.bmp").string();
    }

    // Puts a recorded wallpaper in place, so that PlanWallpaper takes the current values from the
    // registry and not from the desktop. A failed ASSERT leaves only this helper; the test that
    // called it goes on.
    void Seed(const char* wallpaper, const char* tile, const char* style) {
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, DESKTOP_KEY, "Wallpaper", wallpaper).ok());
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, DESKTOP_KEY, "TileWallpaper", tile).ok());
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, DESKTOP_KEY, "WallpaperStyle", style).ok());
    }

    // Returns path, tile and style in that order, either the current record or the saved former
    // one.
    std::vector<std::string> Values(bool previous) {
        const char* names[2][3] = {{"Wallpaper", "TileWallpaper", "WallpaperStyle"},
                                   {"PrevWallpaper", "PrevTileWallpaper", "PrevWallpaperStyle"}};
        std::vector<std::string> values;
        for (const char* name : names[previous ? 1 : 0]) {
            values.push_back(DesktopValue(name));
        }
        return values;
    }

    std::string m_path;
    std::string m_wallpaper;
};

TEST_F(WallpaperCommandTest, TiledAndCentredWallpapersAreRecordedAndHandedToTheDesktop) {
    // Tile "0" with style "2" means stretched, which neither case below sets, so the restore at
    // the end can be told apart from both.
    Seed("/old/sea.jpg", "0", "2");
    struct Case {
        int tiled;
        const char* tile;
        const char* options;
    };
    // The second round finds the command's own bitmap recorded as current, the case in which the
    // former values must not be saved again.
    for (const Case& c : {Case{1, "1", "'wallpaper'\n"}, Case{0, "0", "'centered'\n"}}) {
        SCOPED_TRACE(c.tile);
        ASSERT_EQ(SetPictureAsWallpaper(&m_owner, m_path.c_str(), c.tiled, 1.0, {}), 1);
        EXPECT_EQ(Values(false), (std::vector<std::string>{m_wallpaper, c.tile, "0"}));
        EXPECT_EQ(BackgroundKey("picture-options"), c.options);
        EXPECT_EQ(BackgroundKey("picture-uri"), "'" + platform::shell::fileUri(m_wallpaper) + "'\n");
        // Setting the same file again keeps the first saved values.
        EXPECT_EQ(Values(true), (std::vector<std::string>{"/old/sea.jpg", "0", "2"}));
    }
    // The bitmap holds the picture, decoded no larger than it is.
    const BmpFile bmp = ReadBmp(m_wallpaper);
    ASSERT_EQ(bmp.width, 6);
    ASSERT_EQ(bmp.height, 4);
    EXPECT_EQ(bmp.Pixel(5, 3), PatternPixel(m_pattern, 5, 3));

    // No file asks for the restore. The saved pair "0" and "2" comes back as the current record
    // and reaches the desktop as 'stretched'.
    ASSERT_EQ(SetPictureAsWallpaper(&m_owner, nullptr, 0, 1.0, {}), 1);
    EXPECT_EQ(Values(false), (std::vector<std::string>{"/old/sea.jpg", "0", "2"}));
    EXPECT_EQ(BackgroundKey("picture-options"), "'stretched'\n");
    EXPECT_EQ(BackgroundKey("picture-uri"), "'file:///old/sea.jpg'\n");
}

TEST_F(WallpaperCommandTest, RestoringWithNothingSavedRemovesThePicture) {
    // The tiled argument is 1, yet "0" is expected: a restore ignores it and takes the defaults
    // when nothing was saved. The default path "(none)" then removes the picture.
    ASSERT_EQ(SetPictureAsWallpaper(&m_owner, nullptr, 1, 1.0, {}), 1);
    EXPECT_EQ(Values(false), (std::vector<std::string>{"(none)", "0", "0"}));
    EXPECT_EQ(BackgroundKey("picture-options"), "'none'\n");
}

TEST_F(WallpaperCommandTest, TheFirstWallpaperRemembersTheDesktopsOwn) {
    // There is no Seed here, so the registry has no wallpaper and the plan has to ask the desktop.
    // Its 'wallpaper' option is recorded as tile "1" and style "0", and its address as a plain
    // path with the blank unescaped.
    RunGsettings({"set", "org.gnome.desktop.background", "picture-uri", "'file:///usr/share/backgrounds/my%20hill.png'"});
    RunGsettings({"set", "org.gnome.desktop.background", "picture-options", "'wallpaper'"});
    ASSERT_EQ(SetPictureAsWallpaper(&m_owner, m_path.c_str(), 0, 1.0, {}), 1);
    EXPECT_EQ(Values(true), (std::vector<std::string>{"/usr/share/backgrounds/my hill.png", "1", "0"}));
    ASSERT_EQ(SetPictureAsWallpaper(&m_owner, nullptr, 0, 1.0, {}), 1);
    EXPECT_EQ(BackgroundKey("picture-uri"), "'file:///usr/share/backgrounds/my%20hill.png'\n");
    EXPECT_EQ(BackgroundKey("picture-options"), "'wallpaper'\n");
}

TEST_F(WallpaperCommandTest, ASelectionFillsTheScreenAndIsCutOut) {
    // A screen of 3 × 2: the 2 × 2 selection asks for the picture at 9 × 4, never more than its own.
    ui::SystemMetricsForTesting metrics;
    metrics.screenWidth = 3;
    metrics.screenHeight = 2;
    metrics.workArea = {0, 0, 3, 2};
    ui::setSystemMetricsForTesting(&metrics);
    // The picture keeps its 6 by 4 pixels, so the selection is cut from (2, 1) up to, but not
    // including, (4, 3), which leaves 2 by 2.
    const int done = SetPictureAsWallpaper(&m_owner, m_path.c_str(), 1, 1.0, {2, 1, 3, 2});
    // Reset before the first ASSERT: a failing one returns at once and would leave the pointer on
    // a local that no longer exists.
    ui::setSystemMetricsForTesting(nullptr);
    ASSERT_EQ(done, 1);
    const BmpFile bmp = ReadBmp(m_wallpaper);
    ASSERT_EQ(bmp.width, 2);
    ASSERT_EQ(bmp.height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(bmp.Pixel(x, y), PatternPixel(m_pattern, 2 + x, 1 + y)) << x << "," << y;
        }
    }
}

TEST_F(WallpaperCommandTest, FailuresAreReportedAndChangeNothing) {
    // The three failures below come at successive stages: decoding, writing the bitmap and handing
    // it to the desktop. The box count rises by one each time, so each failure is reported exactly
    // once.
    Seed("/old/sea.jpg", "1", "0");
    const std::string corrupt = std::string(SUITE_SOURCE_DIR) + "/news-scanner/stdmodule/testdata/jpeg_truncated.jpg";
    ui::ScriptedResponder responder;
    ui::ScopedResponder scoped(responder);

    EXPECT_EQ(SetPictureAsWallpaper(&m_owner, corrupt.c_str(), 1, 1.0, {}), 0);
    ASSERT_EQ(responder.boxes().size(), 1u);
    EXPECT_EQ(responder.boxes().back().caption, "Wallpaper");

    {
        // No folder can be made for the bitmap.
        std::ofstream(m_root / "not-a-folder") << "x";
        // The wallpaper folder is looked for under this variable, and no folder can be made below
        // a plain file.
        test::ScopedEnv data("XDG_DATA_HOME", (m_root / "not-a-folder").string());
        EXPECT_EQ(SetPictureAsWallpaper(&m_owner, m_path.c_str(), 1, 1.0, {}), 0);
        ASSERT_EQ(responder.boxes().size(), 2u);
        EXPECT_NE(responder.boxes().back().text.find("could not be written"), std::string::npos);
    }
    {
        // A desktop without gsettings.
        fs::create_directories(m_root / "empty");
        // With PATH pointing at an empty folder the bitmap is still written, but the desktop
        // cannot be told. This is the case that shows the registry is stored only after the
        // desktop has accepted the picture.
        test::ScopedEnv path("PATH", (m_root / "empty").string());
        EXPECT_EQ(SetPictureAsWallpaper(&m_owner, m_path.c_str(), 1, 1.0, {}), 0);
        ASSERT_EQ(responder.boxes().size(), 3u);
        EXPECT_NE(responder.boxes().back().text.find("gsettings was not found"), std::string::npos);
    }
    EXPECT_EQ(Values(false), (std::vector<std::string>{"/old/sea.jpg", "1", "0"}));
    // No former wallpaper was saved either, so none of the three attempts got as far as
    // StoreWallpaper.
    EXPECT_EQ(DesktopValue("PrevWallpaper"), "<missing>");
}

} // namespace
} // namespace pixhaul
