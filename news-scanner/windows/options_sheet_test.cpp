// The "User Preferences" sheet: values round-trip through the engine into the registry store,
// minimums, the download folder checks, the history age, filter lists and Cancel.

#include "news-scanner/dialogs/plugin_settings.h"
#include "news-scanner/scanner/scanner_test_support.h"
#include "news-scanner/windows/options_sheet.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

namespace pixhaul {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using scanner::fieldText;
using scanner::test::TestFolder;

// Gives each test an engine with its own data folder and scripted answers for message boxes. The
// member order matters: members are destroyed in reverse, so the engine, which writes its settings
// when it goes, ends before the folder, and the responder outlives the scope that refers to it.
struct SheetRun {
    SheetRun() {
        scanner::ScanEngineHooks hooks;
        hooks.dataFolder = folder.path();
        engine = std::make_unique<scanner::CScanEngine>(std::move(hooks));
    }
    // Runs the sheet; drive sets pages and presses a button.
    int run(const std::function<void(COptionsSheet&)>& drive) {
        COptionsSheet sheet(*engine);
        // The driver is called with the dialog once it is modal. The reference cast throws if some
        // other dialog turns up, so tests that open a second one need a driver of their own.
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) { drive(dynamic_cast<COptionsSheet&>(d)); });
        return sheet.Run();
    }
    // Ends the engine and reads the options through a new settings object, so the result is what
    // was written and not what was in memory. The engine pointer is null afterwards; anything
    // needed from it must be read first.
    scanner::ScanOptions stored() {
        engine.reset(); // writes the settings
        scanner::CScannerSettings settings(folder.path(), nullptr);
        settings.Load();
        return settings.options;
    }
    TestFolder folder;
    ui::ScriptedResponder boxes;
    ui::ScopedResponder scoped{boxes};
    std::unique_ptr<scanner::CScanEngine> engine;
};

TEST(OptionsSheet, PagesRoundTripThroughTheRegistryStore) {
    SheetRun s;
    const std::string target = s.folder / "pictures";
    fs::create_directories(target);
    const int result = s.run([&](COptionsSheet& sheet) {
        sheet.general.closeToTray.setValue(ui::vbChecked);
        sheet.general.thumbnailSize.setListIndex(2);
        // This and the 3 below lie under the minimums and must come back as 20 and 10.
        sheet.general.maxThumbnails.setText("5");
        sheet.general.minFreeMB.setText("3");
        ASSERT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("pixhaul_options_general.png")).ok());
        ASSERT_TRUE(sheet.SetActivePage(1));
        sheet.message.autoScan.setValue(ui::vbChecked);
        sheet.message.interval.setListIndex(3);
        sheet.message.mostRecent.setValue(ui::vbChecked);
        // Only the leading digits count, so 250 is expected in the store.
        sheet.message.mostRecentCount.setText("250 messages");
        // The folder exists only without the backslash, so the test also shows that the separator
        // is dropped before the directory is looked for.
        sheet.message.folder.setText(target + "\\");
        sheet.message.minLines.setValue(ui::vbChecked);
        sheet.message.minLinesValue.setText("40");
        ASSERT_TRUE(sheet.SetActivePage(2));
        sheet.duplicate.perSession.setValue(false);
        sheet.duplicate.always.setValue(true);
        // The last item, which is saved as -1 and not as 5.
        sheet.duplicate.age.setListIndex(5);
        ASSERT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("pixhaul_options_sheet.png")).ok());
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    EXPECT_EQ(result, ui::IDOK);
    // Read before stored() below, which destroys the engine.
    EXPECT_EQ(s.engine->Filters().nMinLines, 40);
    const scanner::ScanOptions o = s.stored();
    EXPECT_EQ(o.bCloseToTray, 1);
    EXPECT_EQ(o.nThumbnailSize, 2);
    EXPECT_EQ(o.nMaxThumbnails, 20);
    EXPECT_EQ(o.nMinFreeMB, 10);
    EXPECT_EQ(o.bAutoScan, 1);
    EXPECT_EQ(o.nAutoScanInterval, 3);
    EXPECT_EQ(o.bMostRecentOnly, 1);
    EXPECT_EQ(o.nMostRecentCount, 250);
    EXPECT_EQ(fieldText(o.szDownloadFolder), target); // without its final backslash
    EXPECT_EQ(o.bMinLines, 1);
    EXPECT_EQ(o.bDuplicatesPerSession, 0);
    EXPECT_EQ(o.nHistoryAge, -1);

    // Reopened, "Always" is shown for -1.
    SheetRun again;
    scanner::ScanOptions seeded;
    // The current options are fetched first so that only the history age differs when they are set
    // again.
    again.engine->GetOptions(&seeded);
    seeded.nHistoryAge = -1;
    again.engine->SetOptions(&seeded);
    // -2 is neither a row nor the -1 of an empty selection, so the check below also fails if the
    // driver never ran.
    int shown = -2;
    again.run([&](COptionsSheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(2));
        shown = sheet.duplicate.age.ListIndex();
        ui::testing::pressSheetButton(sheet, ui::SheetButton::Cancel);
    });
    EXPECT_EQ(shown, 5);
}

TEST(OptionsSheet, MissingDownloadFolderIsMadeOnYesAndKeptOnNo) {
    SheetRun s;
    scanner::ScanOptions before;
    s.engine->GetOptions(&before);
    // Both levels are absent, so creating the folder needs its parent made as well.
    const std::string missing = s.folder / "new/pictures";
    // Queued before the run, because the question appears while OK is being pressed, inside run().
    s.boxes.answer(ui::vbNo);
    s.run([&](COptionsSheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(1));
        sheet.message.folder.setText(missing);
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    // An assertion that stops the test, since the next line reads the first box.
    ASSERT_EQ(s.boxes.boxes().size(), 1u);
    EXPECT_EQ(s.boxes.boxes()[0].text, "Cannot write to folder: Directory does not exist.  Create one?");
    scanner::ScanOptions after;
    s.engine->GetOptions(&after);
    // After No, the engine must still hold the folder from before, and the disk must be unchanged.
    EXPECT_EQ(fieldText(after.szDownloadFolder), fieldText(before.szDownloadFolder));
    EXPECT_FALSE(fs::exists(missing));

    s.boxes.answer(ui::vbYes);
    s.run([&](COptionsSheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(1));
        sheet.message.folder.setText(missing);
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    s.engine->GetOptions(&after);
    EXPECT_EQ(fieldText(after.szDownloadFolder), missing);
    EXPECT_TRUE(fs::is_directory(missing));

    // An empty folder text is refused with its box.
    s.run([&](COptionsSheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(1));
        sheet.message.folder.setText("");
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    // The responder collects boxes over all runs of this test, so the newest one is at the back.
    EXPECT_EQ(s.boxes.boxes().back().text, "No destination folder was selected.");
    s.engine->GetOptions(&after);
    EXPECT_EQ(fieldText(after.szDownloadFolder), missing);
}

TEST(OptionsSheet, FilterListsChangeAtOnceAndCancelKeepsOptions) {
    SheetRun s;
    scanner::ScanOptions before;
    s.engine->GetOptions(&before);
    // The answers are used in order: two for the author page, where the second is a repeat, and
    // the third for the subject page.
    s.boxes.answerInput("Poster <p@example.test>");
    s.boxes.answerInput("Poster <p@example.test>");
    s.boxes.answerInput("NSFW Words");
    s.run([&](COptionsSheet& sheet) {
        // Typed but never stored: Cancel leaves this number in the control, so the comparison at
        // the end of the first run must find the old maximum.
        sheet.general.maxThumbnails.setText("999");
        ASSERT_TRUE(sheet.SetActivePage(3));
        sheet.authors.add.press();
        sheet.authors.add.press(); // the same text again: added once
        EXPECT_EQ(sheet.authors.texts.ListCount(), 1);
        // Adding a text does not select it, and Remove is enabled only by a selection.
        EXPECT_FALSE(sheet.authors.remove.Enabled());
        ASSERT_TRUE(sheet.SetActivePage(4));
        sheet.subjects.add.press();
        ASSERT_TRUE(sheet.SetActivePage(5));
        // Switched off, the list and its buttons are disabled.
        sheet.keywords.enable.setValue(ui::vbUnchecked);
        EXPECT_FALSE(sheet.keywords.add.Enabled());
        ui::testing::pressSheetButton(sheet, ui::SheetButton::Cancel);
    });
    // The same engine serves the second run too, so this reference stays usable to the end of the
    // test.
    scanner::CFilterHistory& f = s.engine->Filters();
    ASSERT_EQ(f.Count(scanner::FilterList::Authors), 1);
    EXPECT_EQ(f.Get(scanner::FilterList::Authors, 0), "Poster <p@example.test>");
    ASSERT_EQ(f.Count(scanner::FilterList::Subjects), 1);
    // The subject comes back in lower case, while the author above keeps its capitals.
    EXPECT_EQ(f.Get(scanner::FilterList::Subjects, 0), "nsfw words");
    scanner::ScanOptions after;
    s.engine->GetOptions(&after);
    EXPECT_EQ(after.nMaxThumbnails, before.nMaxThumbnails);

    // Removing selects the item at the same place, or the last one.
    s.boxes.answerInput("second");
    s.run([&](COptionsSheet& sheet) {
        ASSERT_TRUE(sheet.SetActivePage(3));
        sheet.authors.add.press();
        // The author of the first run is in row 0 and "second" in row 1. Selecting through code
        // must also run the click handler, since nothing else enables Remove.
        sheet.authors.texts.setListIndex(1);
        EXPECT_TRUE(sheet.authors.remove.Enabled());
        sheet.authors.remove.press();
        // Row 1 was the last of two, so the selection moves to the one that remains.
        EXPECT_EQ(sheet.authors.texts.ListIndex(), 0);
        ui::testing::pressSheetButton(sheet, ui::SheetButton::OK);
    });
    EXPECT_EQ(f.Count(scanner::FilterList::Authors), 1);
}

TEST(OptionsSheet, PlugInSettingsButtonOpensThePlugInSheet) {
    SheetRun s;
    std::vector<std::string> runs;
    // One driver serves both dialogs. Pressing the button opens the plug-in sheet modally, so this
    // function is entered again before press() returns, and the captions are recorded with the
    // outer sheet first.
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) {
        runs.push_back(d.Caption());
        // The pointer cast gives null for the options sheet, which then takes the path below. The
        // inner sheet must be closed here, or the outer press would not return.
        if (auto* plugIns = dynamic_cast<CPlugInSettingsSheet*>(&d)) {
            EXPECT_EQ(plugIns->pageCount(), 6);
            ui::testing::pressSheetButton(*plugIns, ui::SheetButton::Cancel);
            return;
        }
        auto& options = dynamic_cast<COptionsSheet&>(d);
        ASSERT_TRUE(options.general.plugInSettings.Enabled());
        options.general.plugInSettings.press();
        ui::testing::pressSheetButton(options, ui::SheetButton::Cancel);
    });
    // Built directly and not through SheetRun::run, whose driver accepts options sheets only.
    COptionsSheet sheet(*s.engine);
    EXPECT_EQ(sheet.Run(), ui::IDCANCEL);
    EXPECT_EQ(runs, (std::vector<std::string>{"User Preferences", "Plug-in Settings"}));
}

TEST(OptionsSheet, NumbersParseAsTheyStart) {
    EXPECT_EQ(parseDecimal("250 messages"), 250);
    EXPECT_EQ(parseDecimal("abc"), 0);
    EXPECT_EQ(parseDecimal(""), 0);
    // Seventeen nines are far beyond 32 bits and stop at the largest value instead of wrapping
    // round.
    EXPECT_EQ(parseDecimal("99999999999999999"), 2147483647);
}

} // namespace
} // namespace pixhaul
