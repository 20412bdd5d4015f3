/*
 * Drives the preview window end to end against a fake thumbnail list: keys, wheel, mouse and menu
 * choices go in, and the shown record, zoom, caption, settings, clipboard and message boxes are
 * checked. The fixture pins the screen metrics, clears the stored settings and saves three small
 * pictures, so that expected zooms can be worked out by hand. Tests open a window through the
 * production factory, and the fixture owns it. The window keeps references to the fake records and
 * the settings, so it has to go before them. Tests that need the pixels first pump events until
 * decoding ends.
 */
#include "news-scanner/windows/preview_window.h"

#include "news-scanner/scanner/scanner_settings.h"
#include "news-scanner/windows/preview_test_support.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "platform/ui/window_placement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace pixhaul {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using test::PreviewTest;

// The test environment is registered by picture_commands_test.cpp.

// The thumbnail view as the preview sees it: records by position, deletions, closing.
class FakeRecords final : public ThumbnailRecords {
public:
    int RecordCount() const override { return static_cast<int>(paths.size()); }
    // Uses at(), so a position outside the list throws std::out_of_range instead of reading past
    // the end.
    std::string RecordPath(int index) const override { return paths.at(static_cast<std::size_t>(index)); }
    bool Trimming() const override { return trimming; }
    // A refusal changes nothing and logs nothing. A success erases the path, so every later record
    // moves down by one; the tests rely on this when they look up the shown path after a deletion.
    bool DeleteRecord(int index) override {
        if (refuseDelete) {
            return false;
        }
        deleted.push_back(index);
        paths.erase(paths.begin() + index);
        return true;
    }
    // Counted rather than flagged, so a test can tell one closing notice from two.
    void PreviewClosed() override { ++closed; }

    std::vector<std::string> paths;
    bool trimming = false;
    bool refuseDelete = false;
    std::vector<int> deleted;
    int closed = 0;
};

class PreviewWindowTest : public PreviewTest {
protected:
    // The pictures are 40, 60 and 80 pixels wide and all 30 high. Record 0, at 40 x 30, is the one
    // behind most of the zoom figures below.
    void SetUp() override {
        PreviewTest::SetUp();
        // Room for 1000 × 800 pixels: the work area less four frames each way and the caption.
        m_metrics.screenWidth = 1016;
        m_metrics.screenHeight = 836;
        // The same size as the screen, from the origin. Beyond the 1000 x 800 for the picture, 16
        // pixels go in width and 36 in height.
        m_metrics.workArea = {0, 0, 1016, 836};
        ui::setSystemMetricsForTesting(&m_metrics);
        (void)platform::registry::deleteTree(platform::registry::HKEY_CURRENT_USER, scanner::PRODUCT_KEY);
        // Made only after the registry key is deleted, so that flags stored by an earlier test
        // cannot reach this one.
        m_settings = std::make_unique<scanner::CScannerSettings>(m_root.string(), [](const std::string&, const std::string&) {});
        // Tests expect a picture to open at 100%, which fitting to the window could change.
        m_settings->bFitToWindow = 0;
        for (int i = 0; i < 3; ++i) {
            m_records.paths.push_back(Save("picture " + std::to_string(i) + ".png",
                                           fixtures::WritePng(fixtures::Pattern(40 + 20 * i, 30, 3), {})));
        }
    }
    void TearDown() override {
        // The preview goes first, while the metrics, the records and the settings it refers to
        // still exist. The metrics pointer is withdrawn next because it points into this fixture.
        m_preview.reset();
        ui::setSystemMetricsForTesting(nullptr);
        PreviewTest::TearDown();
    }

    // Leaving out `pictures` gives one-thumbnail mode; list mode takes index -1 and a list. The
    // returned reference is good only until m_preview is reset or Open() is called again.
    CPreviewWindow& Open(int index, PictureList pictures = {}) {
        m_preview = MakePreviewFactory(*m_settings)(m_records, index, std::move(pictures));
        EXPECT_NE(m_preview, nullptr);
        auto* window = dynamic_cast<CPreviewWindow*>(m_preview.get());
        EXPECT_NE(window, nullptr);
        return *window;
    }

    // Lets the view's decode thread finish the picture.
    void WaitForDecode(CPreviewWindow& preview) {
        // Gives up after 2000 rounds of 5 ms, at least 10 seconds, without failing by itself.
        // Events are pumped in each round so that messages to the window are handled while the
        // thread works.
        for (int i = 0; i < 2000 && preview.View().DecodeThreadRunning(); ++i) {
            ui::DoEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Handles what was posted between the last round and the end of the thread.
        ui::DoEvents();
    }

    // Builds the list in the order given, each node carrying both the opened document and its
    // path. A path may be in any position, whatever its place in the thumbnail list.
    PictureList List(const std::vector<std::string>& paths) {
        PictureList list;
        for (const std::string& path : paths) {
            PictureListNode node;
            node.document = imaging::ImageDocument::ForDownloadedFile(path);
            node.path = path;
            list.push_back(std::move(node));
        }
        return list;
    }

    // Must live as long as the fixture, since SetUp() hands out its address.
    ui::SystemMetricsForTesting m_metrics;
    std::unique_ptr<scanner::CScannerSettings> m_settings;
    FakeRecords m_records;
    // Declared last, so it would be destroyed before the records and settings even without the
    // reset in TearDown().
    std::unique_ptr<PreviewHost> m_preview;
};

TEST_F(PreviewWindowTest, NextAndPreviousWalkTheThumbnailsWithoutWrappingAround) {
    CPreviewWindow& preview = Open(0);
    // rfind() with position 0 can match only at the start, so this is a prefix test. The caption's
    // middle part is left unchecked.
    EXPECT_EQ(preview.Caption().rfind("picture 0.png (40x30x24b ", 0), 0u) << preview.Caption();
    // The expected ending is exactly 8 characters long.
    EXPECT_EQ(preview.Caption().substr(preview.Caption().size() - 8), ") - 100%");
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "PgUp"));
    EXPECT_EQ(preview.ShownIndex(), 0) << "previous on the first does nothing";
    preview.Next();
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Space"));
    EXPECT_EQ(preview.ShownIndex(), 2);
    EXPECT_EQ(preview.ShownPath(), m_records.paths[2]);
    preview.Next();
    EXPECT_EQ(preview.ShownIndex(), 2) << "next on the last does nothing";
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Backspace"));
    EXPECT_EQ(preview.ShownIndex(), 1);

    // Tried from the middle record, where both directions would otherwise have somewhere to go.
    m_records.trimming = true;
    preview.Next();
    preview.Previous();
    EXPECT_EQ(preview.ShownIndex(), 1) << "nothing moves while the view drops thumbnails";
    m_records.trimming = false;

    // A record that cannot be opened is not shown; the former picture stays.
    m_records.paths[2] = Save("broken.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    preview.Next();
    EXPECT_EQ(preview.ShownIndex(), 1);
    EXPECT_FALSE(preview.ShowThumbnail(2));
    EXPECT_TRUE(preview.ShowThumbnail(0));
    EXPECT_EQ(preview.ShownPath(), m_records.paths[0]);

    // Records removed before the shown one move its position.
    preview.ShowThumbnail(1);
    // Only the notice is sent; the fake list keeps its three paths. Position 1 less the one record
    // removed before it gives 0, with no picture reopened by the test.
    preview.RecordsRemoved(0, 1);
    EXPECT_EQ(preview.ShownIndex(), 0);
    EXPECT_EQ(m_records.closed, 0);
    WaitForDecode(preview);
    EXPECT_TRUE(ui::saveFormPicture(preview, ui::testing::picturePath("pixhaul_preview.png")).ok());
}

TEST_F(PreviewWindowTest, APictureThatCannotBeOpenedMakesNoWindow) {
    m_records.paths[0] = Save("broken.png", {'x'});
    EXPECT_EQ(MakePreviewFactory(*m_settings)(m_records, 0, {}), nullptr);
    // Three records exist, so position 7 must be turned down with a null result just as an
    // unreadable picture is.
    EXPECT_EQ(MakePreviewFactory(*m_settings)(m_records, 7, {}), nullptr);
}

TEST_F(PreviewWindowTest, ListModeWalksTheListAndOffersNoDelete) {
    // Record 2 comes before record 0, so walking the thumbnails by mistake would show a different
    // path.
    CPreviewWindow& preview = Open(-1, List({m_records.paths[2], m_records.paths[0]}));
    EXPECT_EQ(preview.ShownIndex(), -1);
    EXPECT_EQ(preview.ShownPath(), m_records.paths[2]);
    EXPECT_FALSE(preview.ContextMenu().hasItem(ID_DELETE_IMAGE));
    preview.Previous();
    EXPECT_EQ(preview.ShownPath(), m_records.paths[2]);
    preview.Next();
    EXPECT_EQ(preview.ShownPath(), m_records.paths[0]);
    preview.Next();
    EXPECT_EQ(preview.ShownPath(), m_records.paths[0]);
    // Called directly because the menu no longer offers it: the command itself must also leave the
    // records alone in list mode.
    preview.DeleteImage();
    EXPECT_TRUE(m_records.deleted.empty());

    // Back to one thumbnail: Delete comes back; an empty list closes the preview.
    ASSERT_TRUE(preview.ShowThumbnail(1));
    EXPECT_TRUE(preview.ContextMenu().hasItem(ID_DELETE_IMAGE));
    preview.ShowList(List({m_records.paths[1]}));
    EXPECT_EQ(preview.ShownPath(), m_records.paths[1]);
    preview.ShowList({});
    // The window is closed but its object is still owned by m_preview, so it can be asked whether
    // it is visible.
    EXPECT_EQ(m_records.closed, 1);
    EXPECT_FALSE(preview.Visible());
}

TEST_F(PreviewWindowTest, DeleteImageShowsTheNextRecordAndClosesOnTheLast) {
    CPreviewWindow& preview = Open(2);
    // Answers the context menu in place of a user, so track() runs the delete command as a real
    // choice would.
    ui::testing::ScopedMenuChoice choose([](const ui::CommandMenu&) { return ID_DELETE_IMAGE; });
    preview.ContextMenu().track(0, 0);
    EXPECT_EQ(m_records.deleted, (std::vector<int>{2}));
    // Deleting position 2 of three leaves positions 0 and 1, so the preview has to step back to 1.
    EXPECT_EQ(preview.ShownIndex(), 1) << "the position moves to the new last record";
    EXPECT_EQ(preview.ShownPath(), m_records.paths[1]);

    preview.ShowThumbnail(0);
    preview.DeleteImage();
    // Here the position stays and the picture changes: of two records the first goes, and the
    // former second moves into position 0.
    EXPECT_EQ(preview.ShownIndex(), 0);
    EXPECT_EQ(preview.ShownPath(), m_records.paths[0]);

    ui::ScriptedResponder responder;
    ui::ScopedResponder scoped(responder);
    m_records.refuseDelete = true;
    preview.DeleteImage();
    // A refused deletion reports itself in one box and keeps the remaining record.
    EXPECT_EQ(responder.boxes().size(), 1u);
    EXPECT_EQ(m_records.paths.size(), 1u);
    m_records.refuseDelete = false;

    preview.DeleteImage();
    EXPECT_TRUE(m_records.paths.empty());
    EXPECT_EQ(m_records.closed, 1) << "deleting the only thumbnail closes the preview";
}

TEST_F(PreviewWindowTest, ZoomKeysStepThroughTheTable) {
    CPreviewWindow& preview = Open(0);
    struct Step {
        const char* key;
        int percent;
    };
    // The rows run in order on one window, each starting from the zoom the row before left.
    // Fitting 40 x 30 into 1000 x 800 allows 25 times in width and 26.67 in height; the smaller
    // gives 2500%. Enlarging from there goes to the next step, 3000%.
    const Step steps[] = {
        {"Num+-", 70}, {"-", 50},     {"\\", 100},  {"Num++", 150}, {"=", 200},
        {"Num+/", 100}, {"Num+*", 2500}, {"8", 2500}, {"+", 3000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        ASSERT_TRUE(ui::testing::pressAccelerator(preview, step.key));
        EXPECT_EQ(preview.ZoomPercent(), step.percent);
        EXPECT_NE(preview.Caption().find(" - " + std::to_string(step.percent) + "%"), std::string::npos);
    }
    for (int i = 0; i < 10; ++i) {
        preview.Enlarge();
    }
    EXPECT_EQ(preview.ZoomPercent(), 10000) << "enlarging stops at the last step";
    preview.SetZoomPercent(15);
    preview.Reduce();
    // 10 is the next step below 15; two more reductions end at 5.
    EXPECT_EQ(preview.ZoomPercent(), 10);
    preview.Reduce();
    preview.Reduce();
    EXPECT_EQ(preview.ZoomPercent(), 5);

    // The window follows the zoom, within the work area.
    preview.SetZoomPercent(200);
    preview.LayoutWindow();
    const platform::gfx::Point client = ui::clientSize(preview);
    // 200% of 40 x 30 is 80 x 60, the least the client area may measure.
    EXPECT_GE(client.x, 80);
    EXPECT_GE(client.y, 60);
    const platform::gfx::Rect frame = ui::windowRect(preview);
    EXPECT_GE(frame.left, 0);
    EXPECT_LE(frame.right, 1016);
}

TEST_F(PreviewWindowTest, FitToScreenOfATinyPictureStopsAtTheLargestZoom) {
    m_records.paths[0] = Save("tiny.png", fixtures::WritePng(fixtures::Pattern(10, 10, 3), {}));
    CPreviewWindow& preview = Open(0);
    preview.FitToScreen();
    // Width would allow 1000 / 10 = 100 times, height only 800 / 10 = 80 times, and the smaller
    // factor wins.
    EXPECT_EQ(preview.ZoomPercent(), 8000) << "room for 1000 x 800";
    // Room for 1000 × 1000 pixels or more: the largest zoom.
    m_metrics.workArea = {0, 0, 1016, 1036};
    ui::setSystemMetricsForTesting(&m_metrics);
    // The window stays open, so this also shows that fitting reads the work area anew: the height
    // is now 1036 - 36 = 1000, and both directions allow 10000%.
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Num+*"));
    EXPECT_EQ(preview.ZoomPercent(), 10000);
}

TEST_F(PreviewWindowTest, WheelPagesAndZooms) {
    // Starts on the middle record so that the wheel can page either way. Each row below continues
    // from the state the former one left.
    CPreviewWindow& preview = Open(1);
    struct Turn {
        int delta, keys;
        int index, percent;
    };
    const Turn turns[] = {
        {-120, 0, 2, 100},                 // down: next
        {120, 0, 1, 100},                  // up: previous
        {120, ui::MK_SHIFT, 1, 100},       // Shift alone: nothing
        {120, ui::MK_CONTROL, 1, 150},     // Ctrl up: enlarge
        {-120, ui::MK_CONTROL | ui::MK_SHIFT, 1, 100}, // Ctrl down, with Shift too: reduce
    };
    for (const Turn& turn : turns) {
        // Packs both inputs into one number that differs for every row, for example 12000 for an
        // upward notch without keys.
        SCOPED_TRACE(turn.delta * 100 + turn.keys);
        preview.OnWheel(turn.delta, turn.keys);
        EXPECT_EQ(preview.ShownIndex(), turn.index);
        EXPECT_EQ(preview.ZoomPercent(), turn.percent);
    }
    // Sent to the picture view rather than the window, to cover the view's handing on of wheel
    // input.
    ui::testing::sendWheel(preview.View(), -120, 5, 5);
    EXPECT_EQ(preview.ShownIndex(), 2);
}

TEST_F(PreviewWindowTest, FullScreenAndFitToWindowAreRememberedAtOnce) {
    CPreviewWindow& preview = Open(0);
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "F"));
    EXPECT_TRUE(preview.IsFullScreen());
    // The check mark is brought up to date before it is read.
    preview.commands().updateStates();
    EXPECT_TRUE(preview.commands().isChecked(ID_FULL_SCREEN));
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Ctrl+F"));
    EXPECT_FALSE(preview.IsFullScreen());

    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Z"));
    EXPECT_TRUE(preview.FitToWindowOn());
    // Full screen was switched off again above; it is turned on here so that both flags have
    // something to show when read back.
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "F"));

    // Another run reads both flags.
    scanner::CScannerSettings again(m_root.string(), [](const std::string&, const std::string&) {});
    // Read while the first preview is still open, which proves that the flags are stored on the
    // change itself and not on closing.
    again.LoadPreviewFlags();
    EXPECT_EQ(again.bViewFullScreen, 1);
    EXPECT_EQ(again.bFitToWindow, 1);
    // Without this, Open() would create the second window before the assignment destroys the
    // first.
    m_preview.reset();
    CPreviewWindow& reopened = Open(0);
    EXPECT_TRUE(reopened.IsFullScreen());
    EXPECT_TRUE(reopened.FitToWindowOn());
}

TEST_F(PreviewWindowTest, FitToWindowFollowsTheWindowsSize) {
    m_records.paths[0] = Save("wide.png", fixtures::WritePng(fixtures::Pattern(800, 600, 3), {}));
    CPreviewWindow& preview = Open(0);
    preview.ToggleFitToWindow();
    const platform::gfx::Rect frame = ui::windowRect(preview);
    ui::setWindowRect(preview, {frame.left, frame.top, frame.left + 399, frame.top + 299});
    // Lets the window handle its new size before the zoom is read.
    ui::DoEvents();
    const platform::gfx::Point client = ui::clientSize(preview);
    // The tighter direction decides, in whole percent rounded down, with one pixel added to each
    // client size. A client area of 383 x 263 would give min(384 * 100 / 800, 264 * 100 / 600) =
    // min(48, 44) = 44.
    EXPECT_EQ(preview.ZoomPercent(), std::min((client.x + 1) * 100 / 800, (client.y + 1) * 100 / 600));
    EXPECT_LT(preview.ZoomPercent(), 100);
}

TEST_F(PreviewWindowTest, WallpaperKeys) {
    UseGsettingsKeyFile();
    // Read before any wallpaper command runs, as the value that the restore has to bring back.
    const std::string desktopsOwn = BackgroundKey("picture-uri");
    CPreviewWindow& preview = Open(0);
    EXPECT_FALSE(ui::testing::pressAccelerator(preview, "W")) << "W without Ctrl does nothing";
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Ctrl+Shift+W"));
    EXPECT_EQ(platform::registry::readString(platform::registry::HKEY_CURRENT_USER, DESKTOP_KEY, "TileWallpaper").valueOr(""), "1");
    // The text is compared as stored, with its quotes and line end.
    EXPECT_EQ(BackgroundKey("picture-options"), "'wallpaper'\n");
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Ctrl+W"));
    EXPECT_EQ(platform::registry::readString(platform::registry::HKEY_CURRENT_USER, DESKTOP_KEY, "TileWallpaper").valueOr(""), "0");
    EXPECT_EQ(BackgroundKey("picture-options"), "'centered'\n");
    // The desktop's own wallpaper (the schema's, here) comes back.
    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Ctrl+R"));
    // Two wallpapers were set in a row, yet the restore goes back to the state before the first,
    // not to the tiled one in between.
    EXPECT_EQ(BackgroundKey("picture-options"), "'zoom'\n");
    EXPECT_EQ(BackgroundKey("picture-uri"), desktopsOwn);
}

TEST_F(PreviewWindowTest, ASelectionIsCopiedOrZoomedTo) {
    CPreviewWindow& preview = Open(0); // 40 × 30
    WaitForDecode(preview);
    CPreviewImageView& view = preview.View();
    const platform::gfx::Rect area = view.GetSelectionRect(imaging::SELECTION_WINDOW);
    (void)area;
    // A rubber band over the right half, up to the last column.
    ui::testing::sendMouse(view, ui::testing::MouseAction::Press, 20, 10);
    // At 100% the 20-pixel move across and 10 down select as many picture pixels. The band ends at
    // 40, one past the last column, so the right edge counts as exclusive.
    ui::testing::sendMouse(view, ui::testing::MouseAction::Move, 40, 20, ui::MouseButton::Left, ui::MK_LBUTTON);
    ui::testing::sendMouse(view, ui::testing::MouseAction::Release, 40, 20);
    const platform::gfx::Rect selection = view.GetSelectionRect(imaging::SELECTION_PICTURE);
    ASSERT_EQ(selection.right, 40);
    ASSERT_EQ(selection.width(), 20);
    ASSERT_EQ(selection.height(), 10);
    EXPECT_TRUE(ui::saveFormPicture(preview, ui::testing::picturePath("pixhaul_preview_selection.png")).ok());

    ASSERT_TRUE(ui::testing::pressAccelerator(preview, "Ctrl+C"));
    const std::vector<std::uint8_t> dib = ui::GetClipboardData(ui::CF_DIB);
    ASSERT_FALSE(dib.empty()) << "a selection that reaches the last column is copied";
    platform::gfx::BITMAPINFOHEADER header;
    // Copied out because a byte buffer need not be aligned for the header struct, which stands at
    // the front of CF_DIB data.
    std::memcpy(&header, dib.data(), sizeof(header));
    EXPECT_EQ(header.biWidth, 20);
    EXPECT_EQ(header.biHeight, 10);

    // A click inside the selection zooms to it: 20 × 10 pixels on room for 1000 × 800.
    ui::testing::sendMouse(view, ui::testing::MouseAction::Press, 30, 15);
    ui::testing::sendMouse(view, ui::testing::MouseAction::Release, 30, 15);
    // Width allows 1000 / 20 = 50 times and height 800 / 10 = 80 times, so the width decides:
    // 5000%.
    EXPECT_EQ(preview.ZoomPercent(), 5000);
    EXPECT_TRUE(view.GetSelectionRect(imaging::SELECTION_PICTURE).empty());

    // Copy without a selection takes the whole picture.
    preview.SetZoomPercent(100);
    // The zoom to the selection has also cleared it, so the full 40 x 30 is expected now.
    preview.CopyImage();
    std::memcpy(&header, ui::GetClipboardData(ui::CF_DIB).data(), sizeof(header));
    EXPECT_EQ(header.biWidth, 40);
    EXPECT_EQ(header.biHeight, 30);
}

TEST_F(PreviewWindowTest, ACorruptPictureIsShownAsFarAsItGoesWithoutHarm) {
    m_records.paths[0] =
        std::string(SUITE_SOURCE_DIR) + "/news-scanner/stdmodule/testdata/jpeg_truncated.jpg";
    // Its header is sound, so it opens; its rows end early.
    CPreviewWindow& window = Open(0);
    WaitForDecode(window);
    window.FitToScreen();
    window.Enlarge();
    // Installed only now, so the boxes counted below are those raised from the copy onwards.
    ui::ScriptedResponder responder;
    ui::ScopedResponder scoped(responder);
    window.CopyImage();
    // The order matters: first the decoding failure with its reason, then the failure of the copy
    // that needed those pixels.
    ASSERT_EQ(responder.boxes().size(), 2u);
    EXPECT_NE(responder.boxes()[0].text.find("could not be decoded"), std::string::npos);
    EXPECT_EQ(responder.boxes()[1].caption, "Cannot copy image.");
}

} // namespace
} // namespace pixhaul
