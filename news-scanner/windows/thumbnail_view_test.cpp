// The thumbnail view driven offscreen inside the frame: cells made from real pictures through the
// standard picture module, damaged pictures as error cells, trimming past the maximum, delete to
// the trash, move that never replaces, open and explore through the opener, properties, the
// author and subject filters, dragging files out, the preview link, the context menu and the
// About box. Pictures of the view and the About box are saved.

#include "news-scanner/documents/document_picture_reader.h"
#include "news-scanner/documents/image_document.h"
#include "news-scanner/stdmodule/fixtures/fixture_writer.h"
#include "news-scanner/windows/about_box.h"
#include "news-scanner/windows/properties_dialog.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/thumbnail_layout.h"
#include "news-scanner/windows/windows_test_support.h"
#include "platform/gfx/screen.h"
#include "platform/shell/shell.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/drag.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace pixhaul {
namespace {

namespace ui = platform::ui;
namespace gfx = platform::gfx;
namespace fs = std::filesystem;
using test::FrameRun;

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened gives an
// empty string instead of an exception, so the caller's comparison fails and the test goes on.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- decisions without windows ----

TEST(ThumbnailLayout, CellSizesFollowTheOption) {
    // The expected sizes follow one rule: the image is the cell plus a fifth of each side, plus 13
    // in height; the spacing adds 4 to the width and, below the enlarged cell, 26 + 12 to the
    // height. Option 0 gives 50 + 10 = 60 wide and 35 + 7 = 42 high before those additions. Option
    // 7 is out of range and gets the sizes of option 1.
    struct Case {
        int option;
        int w, h;
        gfx::Point image, spacing;
    } cases[] = {
        {0, 50, 35, {60, 42 + 13}, {64, 42 + 26 + 12}},
        {1, 70, 50, {84, 60 + 13}, {88, 60 + 26 + 12}},
        {7, 70, 50, {84, 60 + 13}, {88, 60 + 26 + 12}},
        {2, 125, 100, {150, 120 + 13}, {154, 120 + 26 + 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const scanner::CellSize cell = scanner::ThumbnailCell(c.option);
        const CellMetrics m{cell.width, cell.height, 13};
        EXPECT_EQ(m.w, c.w);
        EXPECT_EQ(m.h, c.h);
        EXPECT_EQ(m.imageSize().x, c.image.x);
        EXPECT_EQ(m.imageSize().y, c.image.y);
        EXPECT_EQ(m.spacing().x, c.spacing.x);
        EXPECT_EQ(m.spacing().y, c.spacing.y);
        // The parts stay inside the item's spacing box and do not overlap the label.
        const CellParts parts = cellParts({100, 200, 100 + m.spacing().x, 200 + m.spacing().y}, m);
        EXPECT_GE(parts.cell.left, 100);
        EXPECT_LE(parts.cell.right, 100 + m.spacing().x);
        EXPECT_EQ(parts.cell.width(), m.w + m.w / 5);
        // The lowest m.t pixels of the cell are kept out of the picture's area, so a thumbnail
        // centred in that area cannot cover them.
        EXPECT_EQ(parts.picture.bottom, parts.cell.bottom - m.t);
        EXPECT_GT(parts.label.top, parts.cell.bottom);
        EXPECT_LE(parts.label.bottom, 200 + m.spacing().y);
    }
}

TEST(ThumbnailLayout, ThumbnailsAreFittedCentredAndNeverEnlargedWhenNarrow) {
    const CellMetrics m{70, 50, 13};
    const gfx::Rect area{0, 0, 84, 60};
    // The area is the 70x50 cell enlarged by a fifth, so a thumbnail that fills the cell still has
    // a margin: 7 pixels at each side. Halves are taken before subtracting: a height of 35 starts
    // at 30 - 17 = 13, not at 12. The 70x100 picture becomes 35x50 and starts at 42 - 17 = 25. A
    // width of 0 must give an empty rectangle, as there is no ratio to scale by.
    struct Case {
        int tw, th;
        gfx::Rect drawn;
    } cases[] = {
        {70, 35, {7, 13, 77, 48}},  // already fitted: as it is
        {140, 70, {7, 13, 77, 48}}, // wider: scaled down
        {20, 10, {32, 25, 52, 35}}, // narrower than the cell: kept small
        {70, 100, {25, 5, 60, 55}}, // taller than the cell: scaled to its height
        {0, 10, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tw) + "x" + std::to_string(c.th));
        EXPECT_EQ(fitThumbnail(area, c.tw, c.th, m), c.drawn);
    }
}

TEST(ThumbnailLayout, LabelColourTipTrimAndMoveTarget) {
    const gfx::Color window = gfx::RGB(255, 255, 255);
    const gfx::Color highlight = gfx::RGB(0, 0, 128);
    // The rows are in order of precedence: selection beats any tint, and 8 bits stay plain even
    // when the format has a colour. A tint is the average of the format's colour and the window's,
    // channel by channel: green over white gives (0 + 255) / 2 = 127 for red and blue. A colour of
    // -1 means a known format without one, which is shown in pale yellow.
    struct Case {
        const char* name;
        bool selected;
        int bits;
        bool known;
        std::int64_t colour;
        gfx::Color expected;
    } cases[] = {
        {"selected", true, 24, true, gfx::RGB(0, 255, 0), highlight},
        {"256 colours", false, 8, true, gfx::RGB(0, 255, 0), window},
        {"16 bits tinted", false, 16, true, gfx::RGB(0, 255, 0), gfx::RGB(127, 255, 127)},
        {"format without colour", false, 24, true, -1, gfx::RGB(255, 255, 127)},
        {"unknown format", false, 24, false, -1, window},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labelBackground(c.selected, c.bits, c.known, c.colour, window, highlight), c.expected);
    }

    scanner::ThumbnailItem item;
    item.title = "a.jpg";
    item.newsgroup = "alt.test";
    item.subject = "Sunset";
    item.author = "Ann <ann@example.org>";
    EXPECT_EQ(infoTip(item), "Filename: a.jpg\nNewsgroup: alt.test\nSubject: Sunset\nAuthor: Ann <ann@example.org>");
    item.subject = std::string(600, 's');
    // With 600 letters of subject the four lines no longer fit, and the tip is cut to exactly the
    // limit.
    EXPECT_EQ(infoTip(item).size(), INFO_TIP_MAX);

    // Going over the maximum removes a fifth of it, not just the surplus: 21 of 20 removes 4, and
    // 501 of 500 removes 100. A maximum below 20 counts as 20, so with 5 configured, 20 pictures
    // stay and the 21st removes 4.
    struct Trim {
        int count, max, removed;
    } trims[] = {{21, 20, 4}, {20, 20, 0}, {501, 500, 100}, {21, 5, 4}, {20, 5, 0}};
    for (const Trim& t : trims) {
        EXPECT_EQ(thumbnailsToTrim(t.count, t.max), t.removed) << t.count << " of " << t.max;
    }

    // The folder may end in a slash or be the root itself; the result has exactly one slash before
    // the name.
    EXPECT_EQ(moveDestination("/pictures/", "a.jpg"), std::optional<std::string>("/pictures/a.jpg"));
    EXPECT_EQ(moveDestination("/", "a.jpg"), std::optional<std::string>("/a.jpg"));
    // A name that is empty, could lead out of the folder or makes the path too long gives no
    // destination at all, so the caller has to handle nullopt before it moves anything.
    for (const std::string& bad : std::vector<std::string>{"", "..", "../a.jpg", std::string(MOVE_PATH_MAX, 'a')}) {
        EXPECT_EQ(moveDestination("/pictures", bad), std::nullopt) << bad.substr(0, 20);
    }
}

// ---- the view in the frame ----

// A preview that records what the view asks of it.
class FakePreview final : public PreviewHost {
public:
    // The log belongs to the test and is held by reference, so it must outlive every call made on
    // the preview.
    FakePreview(ThumbnailRecords& records, int index, std::vector<std::string>& log)
        : m_records(records), m_shown(index), m_log(log) {}
    bool ShowThumbnail(int index) override {
        m_log.push_back("show " + std::to_string(index));
        m_shown = index;
        return true;
    }
    void ShowList(PictureList pictures) override {
        std::string line = "list";
        for (const PictureListNode& node : pictures) {
            // The index is the record's position in the view, not its position in the list. A node
            // without a document is marked, so an expected line without the mark also proves that
            // each picture was handed over with its document.
            line += " " + std::to_string(node.index) + ":" + fs::path(node.path).filename().string() +
                    (node.document ? "" : "(no document)");
        }
        m_log.push_back(line);
        // With a list there is no single shown record. The value -1 is also below every index
        // passed to RecordsRemoved, so later removals leave it alone.
        m_shown = -1;
    }
    // PreviewClosed makes the view give up this preview while this call is still running. The view
    // keeps the object until the call has returned, but nothing here should touch it after that
    // line.
    void Close() override {
        m_log.push_back("close");
        m_records.PreviewClosed();
    }
    // Follows the shown picture as records before it disappear: shown at 5, four calls with first
    // 0 and count 1 leave it at 1. The view calls this before it erases the record, and the
    // trimming mark in the log records the state of the view at that moment.
    void RecordsRemoved(int first, int count) override {
        m_log.push_back("removed " + std::to_string(first) + "+" + std::to_string(count) +
                        (m_records.Trimming() ? " trimming" : ""));
        if (m_shown > first) {
            m_shown -= count;
        }
    }
    int ShownIndex() const override { return m_shown; }

private:
    ThumbnailRecords& m_records;
    // Position of the shown record in the view, or -1 while a list is shown.
    int m_shown;
    std::vector<std::string>& m_log;
};

struct ViewRun : FrameRun {
    explicit ViewRun(const std::function<void(scanner::CScannerSettings&)>& prepare = nullptr) : FrameRun(prepare) {
        pictures = folder / "pictures";
        fs::create_directories(pictures);
        // The trash lives under the data folder named by this variable. Pointing it into the
        // test's own folder keeps deleted pictures out of the user's real trash and lets the tests
        // look inside.
        const std::string data = folder / "data";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        // Both responders are members registered by address, so they must be unregistered before
        // the members are destroyed.
        ui::setFileDialogResponder(&files);
        platform::shell::setOpener(&opener);
    }
    // Runs before the members and the FrameRun base are destroyed, so the frame is torn down with
    // no responder installed and no pointer to a dead one is left behind.
    ~ViewRun() {
        platform::shell::setOpener(nullptr);
        ui::setFileDialogResponder(nullptr);
        ::unsetenv("XDG_DATA_HOME");
    }
    CThumbnailView& view() { return frame->view(); }
    // A picture file in the download folder, made into a cell as a scan would.
    void add(const std::string& name, const std::vector<std::uint8_t>& bytes, const std::string& author = "Ann",
             const std::string& subject = "Sunset") {
        // The file has to be on disk under its final path first, because the maker reads it from
        // there and the record keeps this path for the later move, delete and open commands.
        const std::string path = pictures + "/" + name;
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with one cell fewer.
        ASSERT_TRUE(fixtures::SaveFile(path, bytes));
        imaging::DocumentPictureReader reader(pim.get(), gfx::ScreenBitsPerPixel());
        scanner::ScanProgress progress;
        // The cell size comes from the frame's current option, so the thumbnails fit the cells
        // this view draws.
        const scanner::CellSize cell = scanner::ThumbnailCell(frame->options.nThumbnailSize);
        scanner::CThumbnailMaker maker([this](std::unique_ptr<scanner::ThumbnailItem> item) {
            view().AddThumbnail(std::move(item));
        }, reader, progress, cell);
        maker.MakeThumbnail(path, author, "alt.binaries.pictures", subject);
    }
    void addPng(const std::string& name, int w = 120, int h = 80, const std::string& author = "Ann",
                const std::string& subject = "Sunset") {
        add(name, fixtures::WritePng(fixtures::Pattern(w, h, 3), {}), author, subject);
    }
    // Each call also checks the rule the view rests on, that cell i belongs to record i, so a test
    // that compares titles after a trim, move or delete checks both sides at once.
    std::vector<std::string> titles() {
        std::vector<std::string> names;
        for (int i = 0; i < view().RecordCount(); ++i) {
            names.push_back(view().record(i).title);
            EXPECT_EQ(view().list.GetItemText(i, 0), view().record(i).title) << "cell " << i << " is record " << i;
        }
        return names;
    }
    // Commands are enabled according to the selection, so their states are refreshed here; tests
    // ask isEnabled straight after selecting. Rows are positions at the time of the call and must
    // be chosen anew after cells have been removed.
    void select(const std::vector<int>& rows) {
        ui::DoEvents(); // the list lays its cells out from the event loop
        ui::testing::focus(view().list);
        ui::testing::selectListRows(view().list, rows);
        frame->UpdateCommandStates();
    }
    std::string pictures;
    ui::ScriptedFileResponder files;
    platform::shell::RecordingOpener opener;
};

TEST(ThumbnailView, MakesCellsOfEveryKindAndAnErrorCellForADamagedPicture) {
    ViewRun run;
    const fixtures::Picture rgb = fixtures::Pattern(160, 120, 3);
    fixtures::Picture indexed = fixtures::Pattern(40, 60, 1);
    // All 256 entries are filled, 768 bytes in total, so every possible pixel value of the
    // one-byte pattern has a colour.
    for (int i = 0; i < 256; ++i) {
        indexed.palette.insert(indexed.palette.end(), {static_cast<std::uint8_t>(i), 128, static_cast<std::uint8_t>(255 - i)});
    }
    run.add("harbour.jpg", fixtures::WriteJpeg(rgb, 85, false));
    run.add("logo.png", fixtures::WritePng(rgb, {}));
    run.add("tiles.gif", fixtures::WriteGif(40, 60, indexed.palette, {{0, 0, 40, 60, indexed.pixels, 0, 0, -1}}));
    run.add("sunset.bmp", fixtures::WriteBmp(rgb, 24, false));
    run.add("copy.png", fixtures::WritePng(rgb, {}));
    // Copied straight into the folder instead of going through add, because this picture needs its
    // own progress object for the counts below.
    fs::copy_file(fs::path(SUITE_SOURCE_DIR) / "news-scanner/stdmodule/testdata/png_65535x65535_header.png",
                  run.pictures + "/damaged.png", fs::copy_options::overwrite_existing);
    {
        // A fresh progress starts at zero, so the counts cover only the two files made here and
        // not the five good pictures.
        imaging::DocumentPictureReader reader(run.pim.get());
        scanner::ScanProgress progress;
        scanner::CThumbnailMaker maker([&](std::unique_ptr<scanner::ThumbnailItem> item) {
            run.view().AddThumbnail(std::move(item));
        }, reader, progress, scanner::ThumbnailCell(1));
        // A damaged picture counts as a non-image and still gets a cell that carries its error.
        // The text file below raises the same count but gets no cell.
        maker.MakeThumbnail(run.pictures + "/damaged.png", "Bob", "alt.binaries.pictures", "broken");
        EXPECT_EQ(progress.nNonImages, 1);
        EXPECT_EQ(progress.nImages, 0);
        // Text is no picture: no cell at all, and the file stays.
        std::ofstream(run.pictures + "/notes.txt") << "just words";
        maker.MakeThumbnail(run.pictures + "/notes.txt", "Bob", "alt.binaries.pictures", "notes");
        EXPECT_EQ(progress.nNonImages, 2);
        EXPECT_TRUE(fs::exists(run.pictures + "/notes.txt"));
    }
    CThumbnailView& v = run.view();
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"harbour.jpg", "logo.png", "tiles.gif", "sunset.bmp", "copy.png",
                                                      "damaged.png"}));
    // Thumbnails are scaled into the 70x50 cell by the tighter side and rounded: 160x120 is
    // limited by its height, so 160 * 50 / 120 = 66.7 gives 67x50, and 40x60 gives 40 * 50 / 60 =
    // 33.3, so 33x50.
    struct Expect {
        int width, height, thumbWidth, thumbHeight;
    } expect[] = {{160, 120, 67, 50}, {160, 120, 67, 50}, {40, 60, 33, 50}, {160, 120, 67, 50}, {160, 120, 67, 50}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(v.record(i).title);
        const scanner::ThumbnailItem& r = v.record(i);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.width, expect[i].width);
        EXPECT_EQ(r.height, expect[i].height);
        // Stops here if there is no thumbnail, since the next lines dereference it.
        ASSERT_TRUE(r.thumbnail);
        EXPECT_EQ(r.thumbnail->Width(), expect[i].thumbWidth);
        EXPECT_EQ(r.thumbnail->Height(), expect[i].thumbHeight);
        EXPECT_EQ(r.path, run.pictures + "/" + r.title);
        EXPECT_EQ(r.author, "Ann");
    }
    const scanner::ThumbnailItem& damaged = v.record(5);
    // An error cell has a message in place of a thumbnail. Its tip still has all four lines, since
    // these come from the file name and the posting and not from the picture.
    EXPECT_FALSE(damaged.thumbnail);
    EXPECT_NE(damaged.error, "");
    EXPECT_EQ(ui::testing::listInfoTip(v.list, 5),
              "Filename: damaged.png\nNewsgroup: alt.binaries.pictures\nSubject: broken\nAuthor: Bob");
    // Selects one good cell and the error cell, so the saved picture shows both kinds in both the
    // selected and the plain state where present.
    run.select({0, 5});
    run.picture("pixhaul_thumbnail_view.png");
}

TEST(ThumbnailView, TrimsTheOldestPastTheMaximumAndKeepsThePreviewInStep) {
    ViewRun run([](scanner::CScannerSettings& s) { s.options.nMaxThumbnails = 20; });
    std::vector<std::string> log;
    run.view().setPreviewFactory([&](ThumbnailRecords& records, int index, PictureList) {
        return std::make_unique<FakePreview>(records, index, log);
    });
    // Exactly as many pictures as the maximum, which must not start a trim yet; the next one does.
    for (int i = 0; i < 20; ++i) {
        run.addPng("p" + std::to_string(i) + ".png", 30, 20);
    }
    ASSERT_EQ(run.view().RecordCount(), 20);
    // A preview on the sixth picture outlives the trim and follows it.
    run.select({5});
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*run.frame, ID_PREVIEW));
    ASSERT_NE(run.view().preview(), nullptr);
    run.addPng("p20.png", 30, 20);
    // The 21st picture goes over the limit and a fifth of 20 goes: 21 - 4 = 17, with p0 to p3
    // gone.
    EXPECT_EQ(run.view().RecordCount(), 17);
    EXPECT_EQ(run.titles().front(), "p4.png");
    EXPECT_EQ(run.titles().back(), "p20.png");
    EXPECT_FALSE(run.view().Trimming());
    // The oldest record is at position 0 after each erase, so the trim reports four single
    // removals at 0 instead of one removal of four. Trimming() is true during each report and
    // false again once the add is done.
    EXPECT_EQ(log, (std::vector<std::string>{"removed 0+1 trimming", "removed 0+1 trimming", "removed 0+1 trimming",
                                             "removed 0+1 trimming"}));
    ASSERT_NE(run.view().preview(), nullptr);
    // The preview was opened on position 5 and four earlier records went, so the same picture is
    // now at 1.
    EXPECT_EQ(run.view().preview()->ShownIndex(), 1);
    // A preview on the oldest picture is closed when the trim takes it.
    log.clear();
    // Three more bring the 17 back to 20, again just at the limit, so the trim is left to p24.
    for (int i = 21; i < 24; ++i) {
        run.addPng("p" + std::to_string(i) + ".png", 30, 20);
    }
    run.select({0});
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*run.frame, ID_PREVIEW));
    // The preview from before is still open and is told to show another record; the factory is not
    // asked for a second one.
    EXPECT_EQ(log, (std::vector<std::string>{"show 0"}));
    run.addPng("p24.png", 30, 20);
    EXPECT_EQ(run.view().RecordCount(), 17);
    // The trim takes the record on display, so the close comes directly after the show.
    EXPECT_EQ(log[1], "close");
    EXPECT_EQ(run.view().preview(), nullptr);
    // Every file stays on disk.
    EXPECT_TRUE(fs::exists(run.pictures + "/p0.png"));
}

TEST(ThumbnailView, DeleteMovesFilesToTheTrashAndReportsWhatStays) {
    ViewRun run;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        run.addPng(name);
    }
    EXPECT_FALSE(run.frame->commands().isEnabled(ID_DELETE_IMAGES)) << "nothing selected";
    run.select({0, 2});
    EXPECT_TRUE(run.frame->commands().isEnabled(ID_DELETE_IMAGES));
    EXPECT_TRUE(run.frame->commands().isEnabled(ID_MOVE_TO));
    EXPECT_TRUE(run.frame->commands().isEnabled(ID_PREVIEW));
    ASSERT_TRUE(ui::testing::pressAccelerator(*run.frame, "Del"));
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"b.png", "d.png"}));
    // The trash keeps the file itself under files and a record of the same name, ending in
    // .trashinfo, under info. Its Path line holds the original location, which a restore needs.
    const fs::path trash = fs::path(run.folder / "data") / "Trash";
    for (const char* name : {"a.png", "c.png"}) {
        EXPECT_FALSE(fs::exists(run.pictures + "/" + name));
        EXPECT_TRUE(fs::exists(trash / "files" / name)) << name;
        EXPECT_NE(slurp(trash / "info" / (std::string(name) + ".trashinfo")).find("Path=" + run.pictures + "/" + name),
                  std::string::npos);
    }
    EXPECT_TRUE(run.boxes.boxes().empty());
    // Removing the selected cells must not leave their neighbours selected, or a second Del would
    // delete pictures the user did not choose.
    EXPECT_EQ(run.view().list.GetSelectedCount(), 0);

    // A file that vanished cannot go to the trash: its cell stays and the box says so.
    fs::remove(run.pictures + "/d.png");
    // Only b.png and d.png are left, at 0 and 1. One deletion succeeds and one fails in the same
    // command, which shows that a failure does not hold back the other file.
    run.select({0, 1});
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*run.frame, ID_DELETE_IMAGES));
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"d.png"}));
    ASSERT_EQ(run.boxes.boxes().size(), 1u);
    EXPECT_EQ(run.boxes.boxes()[0].caption, "Error");
    EXPECT_NE(run.boxes.boxes()[0].text.find("d.png"), std::string::npos);
}

TEST(ThumbnailView, MoveNeverReplacesAFileOfTheSameName) {
    ViewRun run;
    run.addPng("a.png");
    run.addPng("b.png");
    run.addPng("c.png");
    const std::string target = run.folder / "kept";
    fs::create_directories(target);
    // Puts a different file in the way of b.png, while a.png can be moved freely.
    std::ofstream(target + "/b.png") << "older b";

    run.select({0, 1});
    run.files.answerCancel();
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*run.frame, ID_MOVE_TO));
    EXPECT_EQ(run.view().RecordCount(), 3) << "cancelled: nothing happens";
    // The single request shows that the folder is asked for once for the whole selection, not once
    // per file.
    ASSERT_EQ(run.files.requests().size(), 1u);
    EXPECT_EQ(run.files.requests()[0].title, "Move file(s) to folder:");

    run.select({0, 1});
    run.files.answer({target});
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*run.frame, ID_MOVE_TO));
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"c.png"}));
    EXPECT_TRUE(fs::exists(target + "/a.png"));
    EXPECT_FALSE(fs::exists(run.pictures + "/a.png"));
    // b.png: the failure is shown, its cell goes, and both files stay as they were.
    ASSERT_EQ(run.boxes.boxes().size(), 1u);
    EXPECT_EQ(run.boxes.boxes()[0].text, "Failed to move file: " + run.pictures + "/b.png");
    EXPECT_EQ(run.boxes.boxes()[0].caption, "Error");
    // A missing file would read as an empty string, so this also proves that the older file is
    // still there.
    EXPECT_EQ(slurp(target + "/b.png"), "older b");
    EXPECT_TRUE(fs::exists(run.pictures + "/b.png"));
}

TEST(ThumbnailView, OpenExplorePropertiesAndTheContextMenu) {
    ViewRun run;
    run.addPng("a.png", 120, 80, "Ann", "Harbour");
    run.addPng("b.png");
    run.select({1});
    ASSERT_TRUE(run.frame->commands().execute(ID_SHELL_OPEN));
    run.select({1});
    ASSERT_TRUE(run.frame->commands().execute(ID_EXPLORE));
    // Without a viewer both commands go to the desktop's opener: open passes the file, explore
    // passes the folder that holds it.
    EXPECT_EQ(run.opener.opened, (std::vector<std::string>{run.pictures + "/b.png", run.pictures}));

    // With the viewer installed, it is started with the file or the folder as its argument.
    const std::string viewer = run.folder / "viewer.sh";
    // Each run writes its arguments to a file of its own: the two runs may end in either order.
    const fs::path seen = run.folder / "viewer-runs";
    fs::create_directories(seen);
    // The script writes to a name ending in .part and renames it when finished, so a reader that
    // skips .part files cannot see half a text. The stream is a temporary and closes at the end of
    // the statement, so the whole script is on disk before it is started.
    std::ofstream(viewer) << "#!/bin/sh\nf=$(mktemp '" << seen.string()
                          << "/run.XXXXXX.part')\nprintf '%s\\n' \"$@\" > \"$f\"\nmv \"$f\" \"${f%.part}\"\n";
    // A newly written file is not executable, and the viewer is started as a program.
    fs::permissions(viewer, fs::perms::owner_all);
    run.frame->bViewerInstalled = true;
    run.frame->szViewerPath = viewer;
    run.select({0});
    ASSERT_TRUE(run.frame->commands().execute(ID_SHELL_OPEN));
    run.select({0});
    ASSERT_TRUE(run.frame->commands().execute(ID_EXPLORE));
    // Reads the folder afresh at each call, as the viewer runs in processes of its own. Sorting
    // removes both the unspecified order of the directory and the order in which the runs end.
    const auto runs = [&] {
        std::vector<std::string> texts;
        for (const auto& entry : fs::directory_iterator(seen)) {
            if (entry.path().extension() != ".part") {
                texts.push_back(slurp(entry.path()));
            }
        }
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    // Hang guard only: the wait ends as soon as both runs have written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (runs().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Each run must have received one argument, printed on a line of its own. The folder sorts
    // first because a line break is less than a slash.
    EXPECT_EQ(runs(), (std::vector<std::string>{run.pictures + "\n", run.pictures + "/a.png\n"}));

    // The context menu over a selected cell, with the viewer's names.
    std::vector<std::string> texts;
    std::map<std::string, std::string> shown;
    {
        // Stands in for the user: it notes the item texts and then picks the properties command.
        // Items with id 0 are passed over, as they are no commands.
        ui::testing::ScopedMenuChoice choice([&](const ui::CommandMenu& menu) {
            for (int id : menu.itemIds()) {
                if (id != 0) {
                    texts.push_back(menu.itemText(id));
                }
            }
            return ID_PROPERTIES;
        });
        // Runs while the dialog is modal, in the middle of the command. The cast to a reference
        // throws if a different dialog was opened.
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
            auto& properties = dynamic_cast<CPropertiesDialog&>(dialog);
            for (const char* heading : {"Name:", "Folder:", "Size:", "Picture:", "Subject:", "Author:"}) {
                shown[heading] = properties.valueShown(heading);
            }
            // A thumbnail arriving while the dialog is open waits for the command to end.
            run.addPng("late.png");
            // The new picture is held back, so the count stays at 2 and the row the dialog is
            // about cannot shift. It appears as the third title once the command has ended.
            EXPECT_EQ(run.view().RecordCount(), 2);
            // Without this the modal dialog would stay open and the test would hang.
            dialog.EndDialog(ui::IDOK);
        });
        run.select({0});
        run.frame->OnContextMenu(0, 10, 10);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"View with Glimmet...", "Explore with Glimmet...", "Add author(s) to filter",
                                               "Add subject(s) to filter", "View Image(s)\tCtrl+P", "Delete Image(s)\tDel",
                                               "Move To...\tCtrl+M", "Properties...", "Clear Image View\tCtrl+D"}));
    EXPECT_EQ(shown["Name:"], "a.png");
    EXPECT_EQ(shown["Folder:"], run.pictures);
    EXPECT_EQ(shown["Size:"], std::to_string(fs::file_size(run.pictures + "/a.png")) + " bytes");
    EXPECT_EQ(shown["Picture:"], "120 x 80 pixels, 24 bits per pixel");
    EXPECT_EQ(shown["Subject:"], "Harbour");
    EXPECT_EQ(shown["Author:"], "Ann");
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"a.png", "b.png", "late.png"}));

    // No menu over empty space.
    int menus = 0;
    ui::testing::ScopedMenuChoice none([&](const ui::CommandMenu&) {
        ++menus;
        return 0;
    });
    // Row -1 means that the click hit no cell.
    run.frame->OnContextMenu(-1, 10, 10);
    EXPECT_EQ(menus, 0);
}

TEST(ThumbnailView, AuthorsAndSubjectsGoToTheFiltersOnce) {
    ViewRun run;
    // One author and one subject are in the filters beforehand, so the selection below has entries
    // that must be recognised as present.
    run.frame->engine().AddAuthorFilter("Bob");
    run.frame->engine().AddSubjectFilter("old news");
    run.addPng("a.png", 20, 20, "Ann", "Harbour at Dusk");
    run.addPng("b.png", 20, 20, "Ann", "");
    run.addPng("c.png", 20, 20, "", "Old News");
    run.addPng("d.png", 20, 20, "Bob", "Cats");
    run.addPng("e.png", 20, 20, "ann", "Dogs");
    run.select({0, 1, 2, 3, 4});
    ASSERT_TRUE(run.frame->commands().execute(ID_FILTER_AUTHORS));
    scanner::CFilterHistory& filters = run.frame->engine().Filters();
    std::vector<std::string> authors;
    for (int i = 0; i < filters.Count(scanner::FilterList::Authors); ++i) {
        authors.push_back(filters.Get(scanner::FilterList::Authors, i));
    }
    std::sort(authors.begin(), authors.end());
    // Five pictures add two authors: the second Ann and the known Bob are duplicates, and the
    // empty author is skipped.
    EXPECT_EQ(authors, (std::vector<std::string>{"Ann", "Bob", "ann"})) << "letter case counts";

    // Each subject is offered for editing; an emptied answer adds nothing.
    run.boxes.answerInput(std::string("harbour"));
    // Differs from the existing subject only in letter case and is not added again; unlike
    // authors, subjects are compared without regard to case.
    run.boxes.answerInput(std::string("Old News"));
    // Cancels the box for the subject Cats, which must add nothing and must not end the run, as
    // the box for Dogs still follows.
    run.boxes.answerInput(std::nullopt);
    run.boxes.answerInput(std::string("dogs"));
    run.select({0, 1, 2, 3, 4});
    ASSERT_TRUE(run.frame->commands().execute(ID_FILTER_SUBJECTS));
    // Five pictures but four boxes, because the one with an empty subject is passed over. This
    // also means that the answers above line up with the first, third, fourth and fifth picture.
    ASSERT_EQ(run.boxes.inputBoxes().size(), 4u);
    EXPECT_EQ(run.boxes.inputBoxes()[0].prompt, "Add string to filter:");
    EXPECT_EQ(run.boxes.inputBoxes()[0].defaultText, "Harbour at Dusk");
    std::vector<std::string> subjects;
    for (int i = 0; i < filters.Count(scanner::FilterList::Subjects); ++i) {
        subjects.push_back(filters.Get(scanner::FilterList::Subjects, i));
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"dogs", "harbour", "old news"}));
}

TEST(ThumbnailView, DraggingOffersFileUrlsAndDropsTheMovedCells) {
    ViewRun run;
    for (const char* name : {"a b.png", "c.png", "d.png", "e.png"}) {
        run.addPng(name);
    }
    ui::ScriptedDragResponder drag;
    // Declared after the responder it refers to, so it is destroyed first and the registration
    // ends while the responder is still alive.
    ui::ScopedDragResponder scoped(drag);
    // Escape: nothing changes but the selection.
    drag.answer = ui::DropEffect::None;
    run.select({0, 1, 2});
    // The drag starts on one row of the selection but offers all three selected files, in a single
    // offer.
    ui::testing::dragListRow(run.view().list, 1);
    ASSERT_EQ(drag.offers.size(), 1u);
    EXPECT_EQ(run.view().RecordCount(), 4);
    EXPECT_EQ(run.view().list.GetSelectedCount(), 0);
    const std::string uris = drag.offers[0].formats.at("text/uri-list");
    EXPECT_EQ(ui::filesOfUriList(uris), (std::vector<std::string>{run.pictures + "/a b.png", run.pictures + "/c.png",
                                                                  run.pictures + "/d.png"}));
    // The list holds URLs, so the space in the name must be escaped; filesOfUriList above turns it
    // back into a plain path.
    EXPECT_NE(uris.find("a%20b.png"), std::string::npos);
    EXPECT_EQ(drag.offers[0].allowedEffects, ui::DROPEFFECT_COPY | ui::DROPEFFECT_MOVE | ui::DROPEFFECT_LINK);

    // A target that moves the files: their cells go, the rest stay unselected.
    const std::string elsewhere = run.folder / "elsewhere";
    fs::create_directories(elsewhere);
    drag.answer = ui::DropEffect::Move;
    // Plays the drop target while the drag is still going on. It takes two of the three offered
    // files and leaves c.png where it was.
    drag.during = [&](const ui::DragOffer& offer) {
        for (const std::string& file : ui::filesOfUriList(offer.formats.at("text/uri-list"))) {
            if (fs::path(file).filename() != "c.png") {
                fs::rename(file, elsewhere + "/" + fs::path(file).filename().string());
            }
        }
    };
    run.select({0, 1, 3});
    ui::testing::dragListRow(run.view().list, 0);
    // The cell of c.png stays although the drag ended as a move, because its file is still there.
    // The picture d.png was not part of the drag.
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"c.png", "d.png"}));
    EXPECT_EQ(run.view().list.GetSelectedCount(), 0);
}

TEST(ThumbnailView, PreviewGoesThroughTheInstalledFactory) {
    ViewRun run;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        run.addPng(name);
    }
    // The frame installs the preview window.
    run.select({1});
    ASSERT_TRUE(run.frame->commands().execute(ID_PREVIEW));
    ASSERT_NE(run.view().preview(), nullptr);
    EXPECT_EQ(run.view().preview()->ShownIndex(), 1);
    // Closing from the preview's side must also clear the view's pointer, or the next command
    // would try to reuse a closed window.
    run.view().preview()->Close();
    EXPECT_EQ(run.view().preview(), nullptr);

    // None installed: the command says so and nothing opens.
    run.view().setPreviewFactory({});
    run.select({1});
    ASSERT_TRUE(run.frame->commands().execute(ID_PREVIEW));
    EXPECT_EQ(run.frame->statusText(0), "No preview is available.");

    std::vector<std::string> log;
    std::vector<int> made;
    // Counts how often a preview is made and for which record. A negative index means a list of
    // pictures, which is then handed to the new preview.
    run.view().setPreviewFactory([&](ThumbnailRecords& records, int index, PictureList pictures) {
        made.push_back(index);
        auto preview = std::make_unique<FakePreview>(records, index, log);
        if (index < 0) {
            preview->ShowList(std::move(pictures));
        }
        return preview;
    });
    run.select({1});
    ui::testing::doubleClickListRow(run.view().list, 1);
    EXPECT_EQ(made, (std::vector<int>{1}));
    run.select({2});
    ASSERT_TRUE(run.frame->commands().execute(ID_PREVIEW));
    run.select({0, 2});
    ASSERT_TRUE(run.frame->commands().execute(ID_PREVIEW));
    EXPECT_EQ(made, (std::vector<int>{1})) << "the open preview is reused";
    // One selected row is shown by its index, several go over as a list. The double click left no
    // entry, since the factory got its index directly.
    EXPECT_EQ(log, (std::vector<std::string>{"show 2", "list 0:a.png 2:c.png"}));

    // The preview deletes the record it shows: to the trash, and it is not called back.
    log.clear();
    EXPECT_TRUE(run.view().DeleteRecord(1));
    EXPECT_EQ(run.titles(), (std::vector<std::string>{"a.png", "c.png"}));
    EXPECT_TRUE(fs::exists(fs::path(run.folder / "data") / "Trash/files/b.png"));
    // The caller already knows which record goes, so the view must neither report the removal back
    // to it nor close it.
    EXPECT_TRUE(log.empty());
    // After the deletion c.png is record 1. Its file is taken away so that the next call fails.
    fs::remove(run.pictures + "/c.png");
    EXPECT_FALSE(run.view().DeleteRecord(1)) << "a file that cannot go to the trash keeps its record";
    EXPECT_EQ(run.view().RecordCount(), 2);
    // An index past the end is refused with false instead of raising an exception.
    EXPECT_FALSE(run.view().DeleteRecord(7));

    // Clearing closes the preview and empties the view; the files stay.
    ASSERT_TRUE(ui::testing::pressAccelerator(*run.frame, "Ctrl+D"));
    // The close is the only entry: the preview goes before the records do, so it hears of no
    // removals.
    EXPECT_EQ(log, (std::vector<std::string>{"close"}));
    EXPECT_EQ(run.view().preview(), nullptr);
    EXPECT_EQ(run.view().RecordCount(), 0);
    EXPECT_TRUE(fs::exists(run.pictures + "/a.png"));
}

TEST(AboutBox, ShowsNameVersionNoticeAndCyclesItsIcon) {
    FrameRun run;
    EXPECT_TRUE(run.frame->trayMenu.hasItem(ID_APP_ABOUT));
    // Set at the end of the driver. If the dialog never opened, the checks inside would be skipped
    // without a failure, and this flag catches that.
    bool driven = false;
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
        auto& box = dynamic_cast<CAboutBox&>(dialog);
        EXPECT_EQ(box.name.Caption(), "Pixhaul");
        EXPECT_EQ(box.version.Caption(), "Version:1");
        EXPECT_NE(box.legal.Caption().find("copyright"), std::string::npos);
        EXPECT_TRUE(box.animation.isPlaying());
        EXPECT_TRUE(box.timers().isActive(1));
        EXPECT_EQ(box.timers().interval(1), 1000);
        EXPECT_EQ(box.iconShown(), 0);
        // The timer is fired by hand, so the test does not wait five seconds. The box has five
        // icons and wraps round: 1, 2, 3, 4, then 0.
        for (int tick = 1; tick <= 5; ++tick) {
            box.timers().fire(1);
            EXPECT_EQ(box.iconShown(), tick % 5);
        }
        const int frame = box.animation.currentFrame();
        box.animation.step();
        EXPECT_NE(box.animation.currentFrame(), frame);
        EXPECT_TRUE(ui::saveFormPicture(box, ui::testing::picturePath("pixhaul_about_box.png")).ok());
        driven = true;
        // Ends the modal dialog, so it must come last; chooseMenuCommand below returns only after
        // it.
        box.ok.press();
    });
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*run.frame, ID_APP_ABOUT));
    EXPECT_TRUE(driven);
}

} // namespace
} // namespace pixhaul
