// The watcher's windows driven offscreen as a person would: the frame's host commands, the sort
// cycle, column toggles, the message pane, saving on close, and the status figures.

#include "service-watcher/windows/main_frame.h"
#include "service-watcher/windows/pictures.h"
#include "service-watcher/windows/system_stats.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "service-watcher/windows/windows_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace watcher::windows {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;

// Adds the application environment before any test starts, since the frames and lists below need a
// running UI application. Googletest takes ownership of it.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

// Gives each test a profile and a history file in its own folder. Tests call open() to build the
// application and its frame, and end with Unload(), which saves the host table.
class FrameTest : public support::ProfileFolderTest {
protected:
    void SetUp() override {
        // The base class goes first: the history path below is built from its folder.
        ProfileFolderTest::SetUp();
        WatcherProfile profile;
        ASSERT_TRUE(profile.WriteProfileString("ConfigDatabase", "DATABASE_FILE", (m_folder / "history.mdb").string()));
    }
    // A frame over rows with the given hosts (item data 0, 1, ...).
    void open(const std::vector<std::string>& hosts) {
        app = std::make_unique<WatcherApp>(m_folder.string());
        frame = std::make_unique<CMainFrame>(*app);
        app->start();
        // New hosts go in at the top of the table, so the list is walked backwards: for a, b, c
        // the last insert is a, which ends up in row 0.
        for (auto host = hosts.rbegin(); host != hosts.rend(); ++host) {
            HostSettings settings;
            settings.host = *host;
            InsertHost(app->hosts(), settings);
        }
        frame->Load();
        frame->Show();
    }
    // Reads the list control and not the table behind it, so a comparison also proves that the
    // view followed the model.
    std::vector<std::string> shownHosts() {
        std::vector<std::string> hosts;
        for (int row = 0; row < frame->hostView().list().GetItemCount(); ++row) {
            hosts.push_back(frame->hostView().list().GetItemText(row, COL_HOST));
        }
        return hosts;
    }
    std::unique_ptr<WatcherApp> app;
    // Declared after app so that it is destroyed first; the frame holds a reference to the
    // application.
    std::unique_ptr<CMainFrame> frame;
};

// Runs each command on rows 1 and 2 and keeps row 0 as the control, which must come through
// unchanged. Every case starts from a newly built application and frame.
TEST_F(FrameTest, HostCommandsChangeTheSelectedRows) {
    struct Case {
        int command;
        int enabledBefore;
        int polls, failures, enabled; // expected texts of rows 1 and 2; row 0 untouched
        int rowsLeft;
    } cases[] = {
        {ID_HOST_CLEARSTATS, 1, 0, 0, 1, 3},
        {ID_HOST_DISABLE, 1, 5, 2, 0, 3},
        {ID_HOST_ENABLE, 0, 5, 2, 1, 3},
        {ID_HOST_DELETE, 1, -1, -1, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        open({"a.example", "b.example", "c.example"});
        HostTable& hosts = app->hosts();
        for (int row = 0; row < 3; ++row) {
            // The starting values differ from what the commands set, so an effect can be told from
            // a default: clearing turns 5 polls and 2 failures into 0, while enabling and
            // disabling keep them and only reset the image.
            hosts.SetItemText(row, COL_POLLS, "5");
            hosts.SetItemText(row, COL_FAILURES, "2");
            // The enable case starts from 0, as otherwise the command would have nothing to
            // change.
            hosts.SetItemText(row, COL_ENABLED, std::to_string(c.enabledBefore));
            hosts.SetImage(row, 3);
        }
        ui::testing::selectListRows(frame->hostView().list(), {1, 2});
        ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, c.command));
        ASSERT_EQ(hosts.GetItemCount(), c.rowsLeft);
        // The model was checked just before; this checks that the list dropped the same number of
        // rows.
        EXPECT_EQ(frame->hostView().list().GetItemCount(), c.rowsLeft);
        EXPECT_EQ(hosts.GetItemText(0, COL_HOST), "a.example");
        EXPECT_EQ(hosts.GetImage(0), 3);
        EXPECT_EQ(hosts.GetItemText(0, COL_POLLS), "5");
        EXPECT_EQ(hosts.GetItemText(0, COL_ENABLED), std::to_string(c.enabledBefore));
        // After the deletion one row is left and the loop does not run, so the -1 values of that
        // case are never compared.
        for (int row = 1; row < c.rowsLeft; ++row) {
            EXPECT_EQ(hosts.GetItemText(row, COL_POLLS), std::to_string(c.polls));
            EXPECT_EQ(hosts.GetItemText(row, COL_FAILURES), std::to_string(c.failures));
            EXPECT_EQ(hosts.GetItemText(row, COL_ENABLED), std::to_string(c.enabled));
            EXPECT_EQ(hosts.GetImage(row), IMAGE_IDLE);
            EXPECT_EQ(frame->hostView().list().GetItemImage(row), IMAGE_IDLE);
        }
        frame->Unload();
        // The frame goes before the application it refers to.
        frame.reset();
        app.reset();
        // Unloading saved this case's hosts. Left in place, they would be loaded by the next case
        // and spoil its row numbers and counts.
        fs::remove_all(m_folder / "registry");
    }
}

TEST_F(FrameTest, InsertAndPropertiesGoThroughTheHostEditor) {
    open({"old.example"});
    int runs = 0;
    // Takes the place of the wizard, so no dialog opens. The flag tells an insertion from an edit,
    // and the return value says whether the edited settings are to be used.
    frame->editHost = [&](HostSettings& settings, bool newHost) {
        ++runs;
        if (newHost) {
            // A new host reaches the editor with a frequency of 120 seconds already filled in.
            EXPECT_EQ(settings.frequency, 120);
            settings.host = "new.example";
            settings.protocol = "SMTP";
            settings.port = 25;
            settings.password = "secret";
        } else {
            // The editor must be given the row's current values, with the password in plain form
            // although the table holds it encoded.
            EXPECT_EQ(settings.host, "new.example");
            EXPECT_EQ(settings.password, "secret");
            settings.frequency = 30;
        }
        return runs != 3; // the third run is cancelled
    };
    ASSERT_TRUE(ui::testing::pressAccelerator(*frame, "Ins"));
    HostTable& hosts = app->hosts();
    ASSERT_EQ(hosts.GetItemCount(), 2);
    // The inserted host is in row 0, above the one that was there before.
    EXPECT_EQ(hosts.GetItemText(0, COL_HOST), "new.example");
    EXPECT_EQ(hosts.GetItemText(0, COL_PORT), "25");
    EXPECT_EQ(hosts.GetItemText(0, COL_FREQ), "120 sec");
    EXPECT_EQ(hosts.GetItemText(0, COL_PERC_FAILURE), "0%");
    EXPECT_EQ(hosts.GetItemText(0, COL_ENABLED), "1");
    EXPECT_TRUE(hosts.GetCheck(0));
    // Item data identifies a host, so a new row must not share the value of an existing one.
    EXPECT_NE(hosts.GetItemData(0), hosts.GetItemData(1));
    EXPECT_EQ(DecodePassword(hosts.GetItemText(0, COL_PASSWORD)), "secret");

    // Properties without a selection does nothing; with one it edits the first selected row.
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_HOST_PROPERTIES));
    EXPECT_EQ(runs, 1);
    ui::testing::selectListRows(frame->hostView().list(), {0});
    ASSERT_TRUE(ui::testing::pressAccelerator(*frame, "Alt+Return"));
    EXPECT_EQ(hosts.GetItemText(0, COL_FREQ), "30 sec");
    // The third run fills in the settings as the first did but returns false, so the count stays
    // at 2.
    ASSERT_TRUE(ui::testing::pressAccelerator(*frame, "Ins"));
    EXPECT_EQ(hosts.GetItemCount(), 2);
    frame->Unload();
}

// Checks both groups of commands while monitoring runs: those that would add, remove or edit hosts
// are off, while clearing statistics, enabling and disabling stay available.
TEST_F(FrameTest, EditingCommandsAreGreyedWhileMonitoring) {
    open({});
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_MONITORING_START));
    for (int id : {ID_HOST_INSERT, ID_HOST_DELETE, ID_HOST_PROPERTIES, ID_MONITORING_START}) {
        EXPECT_FALSE(frame->commands().isEnabled(id)) << id;
    }
    for (int id : {ID_HOST_CLEARSTATS, ID_HOST_ENABLE, ID_HOST_DISABLE, ID_MONITORING_STOP, ID_LOGS_CLEAR}) {
        EXPECT_TRUE(frame->commands().isEnabled(id)) << id;
    }
    EXPECT_FALSE(frame->commands().isEnabled(ID_VIEW_COL_STATUS));
    // Stopping through the tool bar, not the menu, also shows that the button runs the same
    // command and that editing comes back afterwards.
    ASSERT_TRUE(ui::testing::clickToolButton(frame->toolBar(), ID_MONITORING_STOP));
    EXPECT_TRUE(frame->commands().isEnabled(ID_HOST_INSERT));
    frame->Unload();
}

// Compares each button's tip with its command's name and checks the pictures by size and number of
// colours.
TEST_F(FrameTest, ToolButtonsShowDrawingsAndTheCommandsNames) {
    open({});
    const std::vector<std::pair<int, std::string>> buttons = {
        {ID_HOST_INSERT, "Insert Host"},        {ID_HOST_DELETE, "Delete Host"},
        {ID_MONITORING_START, "Start Monitoring"}, {ID_MONITORING_STOP, "Stop Monitoring"},
        {ID_HOST_CLEARSTATS, "Clear Stats"},    {ID_VIEW_MESSAGE_PANE, "Message Pane"},
        {ID_APP_ABOUT, "About Vantorix"},       {ID_HOST_TRACEROUTE, "Trace Route"},
        {ID_HOST_PROPERTIES, "Host Properties"}, {ID_TEST_FUNCTION, "Test"},
    };
    for (const auto& [id, name] : buttons) {
        SCOPED_TRACE(name);
        EXPECT_EQ(frame->toolBar().buttonTip(id), name);
        const platform::gfx::Picture picture = frame->toolBar().buttonPicture(id);
        EXPECT_EQ(picture.width(), 16);
        EXPECT_EQ(picture.height(), 15);
        EXPECT_GE(ui::testing::colourCount(picture), 4); // a drawing, not a flat square
    }
    // The host rows' status lamps, the sheets' side and header pictures are drawings too.
    for (int image = 0; image < RowImages().count(); ++image) {
        // The fallback for a drawing that cannot be read is a single flat colour, so four or more
        // colours prove that the drawing itself was rendered.
        EXPECT_GE(ui::testing::colourCount(RowImages().image(image)), 4) << image;
    }
    // This point lies inside the lamp's circle and below its white highlight, so it compares the
    // fill colours themselves.
    EXPECT_NE(RowImages().image(IMAGE_HEALTHY).pixel(8, 10), RowImages().image(IMAGE_IDLE).pixel(8, 10));
    const platform::gfx::Picture watermark = SheetWatermark();
    EXPECT_EQ(watermark.width(), 164);
    EXPECT_EQ(watermark.height(), 314);
    EXPECT_GE(ui::testing::colourCount(watermark), 4);
    EXPECT_GE(ui::testing::colourCount(SheetHeaderPicture()), 4);
    frame->Unload();
}

// Four clicks on one header go through the whole cycle: ascending, descending, then both
// directions by the reversed text. The three hosts are chosen so that each step gives a different
// order from the one before.
TEST_F(FrameTest, HeaderClicksRunTheSortCycle) {
    open({"bca", "abc", "cab"});
    ui::ListView& list = frame->hostView().list();
    ui::testing::clickListHeader(list, COL_HOST);
    EXPECT_EQ(shownHosts(), (std::vector<std::string>{"abc", "bca", "cab"}));
    ui::testing::clickListHeader(list, COL_HOST);
    EXPECT_EQ(shownHosts(), (std::vector<std::string>{"cab", "bca", "abc"}));
    // By the reversed texts ("acb", "bac", "cba"): descending, then ascending.
    ui::testing::clickListHeader(list, COL_HOST);
    EXPECT_EQ(shownHosts(), (std::vector<std::string>{"abc", "cab", "bca"}));
    ui::testing::clickListHeader(list, COL_HOST);
    EXPECT_EQ(shownHosts(), (std::vector<std::string>{"bca", "cab", "abc"}));
    ui::testing::clickListHeader(list, COL_NICKNAME); // not sortable
    // A click on a column that cannot be sorted leaves the last order standing.
    EXPECT_EQ(shownHosts(), (std::vector<std::string>{"bca", "cab", "abc"}));
    frame->Unload();
}

TEST_F(FrameTest, ColumnTogglesRememberWidthsAndAreSavedOnClose) {
    open({"a.example"});
    ui::ListView& list = frame->hostView().list();
    EXPECT_TRUE(frame->commands().isChecked(ID_VIEW_COL_PORT));
    // Set without naming the program as the source, this width counts as the person's own and is
    // to be remembered.
    list.setColumnWidth(COL_PORT, 61);
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_VIEW_COL_PORT));
    EXPECT_EQ(list.columnWidth(COL_PORT), 0);
    EXPECT_FALSE(frame->commands().isChecked(ID_VIEW_COL_PORT));
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_VIEW_COL_FREQ));
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_VIEW_COL_FREQ));
    // This column was never sized by hand, so hiding and showing it brings back its usual 50.
    EXPECT_EQ(list.columnWidth(COL_FREQ), 50);
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_VIEW_COL_PORT));
    // The hand-set 61 returns and not the initial width.
    EXPECT_EQ(list.columnWidth(COL_PORT), 61);
    ASSERT_TRUE(ui::testing::chooseMenuCommand(*frame, ID_VIEW_COL_MESSAGE));
    frame->Unload();

    // A separate profile object reads the stored values, so these checks see what closing wrote
    // and not the frame's own state.
    WatcherProfile profile;
    EXPECT_EQ(profile.GetProfileInt("PREFERENCES", "ViewColMessage", -1), 0);
    // Port was toggled twice and ends up shown, whereas Message was toggled once and is stored as
    // hidden.
    EXPECT_EQ(profile.GetProfileInt("PREFERENCES", "ViewColPort", -1), 1);
    EXPECT_EQ(profile.GetProfileInt("HOSTS", "Count", -1), 1);
    EXPECT_EQ(profile.GetProfileString("HOSTS\\0", "HOST"), "a.example");

    // Opened again: the hidden column stays hidden and its toggle unchecked.
    frame.reset();
    app.reset();
    // No hosts are passed in, so the single row found below can only come from the saved table.
    open({});
    EXPECT_EQ(frame->hostView().list().GetItemCount(), 1);
    EXPECT_EQ(frame->hostView().list().columnWidth(COL_MESSAGE), 0);
    EXPECT_FALSE(frame->commands().isChecked(ID_VIEW_COL_MESSAGE));
    frame->Unload();
}

// The pane starts hidden; once shown, it must put the newest line at index 0 and carry over each
// line's image and response time.
TEST_F(FrameTest, MessagePaneShowsLinesNewestFirstAndClears) {
    open({});
    EXPECT_TRUE(frame->messagePaneHidden());
    EXPECT_FALSE(frame->commands().isChecked(ID_VIEW_MESSAGE_PANE));
    ASSERT_TRUE(ui::testing::clickToolButton(frame->toolBar(), ID_VIEW_MESSAGE_PANE));
    EXPECT_FALSE(frame->messagePaneHidden());
    EXPECT_TRUE(frame->commands().isChecked(ID_VIEW_MESSAGE_PANE));
    app->pane().InsertAtTop({0, "HTTP//a:80 ok", "12 ms", "17 Dec 26 07:00:00"});
    app->pane().InsertAtTop({11, "HTTP//b:80 refused", "", "17 Dec 26 07:00:01"});
    ui::ListView& list = frame->messageView().list();
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(0, 0), "HTTP//b:80 refused");
    EXPECT_EQ(list.GetItemImage(0), 11);
    // The first line added has moved down to row 1 with its texts intact.
    EXPECT_EQ(list.GetItemText(1, 1), "12 ms");
    ASSERT_TRUE(ui::saveFormPicture(*frame, ui::testing::picturePath("watcher_frame.png")).ok());
    // The time stamps show whole; the message column gives up what they took, so that the three
    // columns still fit the pane's width.
    ui::DoEvents();
    EXPECT_GE(list.columnWidth(2), ui::testing::listCellNeed(list, 0, 2));
    EXPECT_GT(list.columnWidth(2), 70);
    // The pane is 880 wide. Whatever the time stamps take beyond 70 has to come off the message
    // column, or the sum would be larger.
    EXPECT_EQ(list.columnWidth(0) + list.columnWidth(1) + list.columnWidth(2), 880);
    app->pane().Clear();
    // An emptied pane must empty the list as well, not just stop adding to it.
    EXPECT_EQ(list.GetItemCount(), 0);
    frame->Unload();
}

// Clears the log with Yes twice and with No once. The second Yes meets an empty log and must still
// report its count, 0.
TEST_F(FrameTest, ClearTheLogsSaysHowManyRecordsWent) {
    open({});
    for (const char* message : {"a", "b", "c"}) {
        ASSERT_TRUE(app->history().RecordResults("www", "HTTP", "80", "60", "5", message, "0"));
    }
    ui::ScriptedResponder boxes;
    ui::ScopedResponder answering(boxes);
    for (const char* said : {"3 Records Deleted", "0 Records Deleted"}) {
        SCOPED_TRACE(said);
        // The answer is set before the command runs, because the question is asked and answered
        // inside execute().
        boxes.answer(ui::vbYes);
        // The responder keeps every box since the start, so this pass's boxes are found relative
        // to the count before it: first the question, then the result.
        const std::size_t before = boxes.boxes().size();
        frame->commands().execute(ID_LOGS_CLEAR);
        ASSERT_EQ(boxes.boxes().size(), before + 2);
        EXPECT_THAT(boxes.boxes()[before].text, ::testing::HasSubstr("clear the entire log database"));
        EXPECT_EQ(boxes.boxes()[before + 1].text, said);
    }
    // No: nothing is deleted and nothing counted.
    ASSERT_TRUE(app->history().RecordResults("www", "HTTP", "80", "60", "5", "d", "0"));
    boxes.answer(ui::vbNo);
    frame->commands().execute(ID_LOGS_CLEAR);
    EXPECT_EQ(boxes.boxes().back().text.find("Records Deleted"), std::string::npos);
    // Clearing directly returns the number of records removed; 1 proves that the record survived
    // the No.
    EXPECT_EQ(*app->history().ClearLog(), 1);
    frame->Unload();
}

// On a first start no history path is set yet: the disk pane still names the folder the history
// is made in, never the shell's folder.
TEST_F(FrameTest, TheDiskPaneNamesTheHistorysFolderFromTheFirstStart) {
    WatcherProfile profile;
    // Removes the path that SetUp stored, which leaves the profile as it is on a first start.
    ASSERT_TRUE(profile.DeleteSection("ConfigDatabase"));
    const fs::path data = m_folder / "a rather long data folder name" / "pingrel";
    fs::create_directories(data);
    app = std::make_unique<WatcherApp>(data.string());
    frame = std::make_unique<CMainFrame>(*app);
    // The text must be right as soon as the frame is constructed, before the application starts,
    // and again after loading.
    EXPECT_THAT(frame->diskStatus(), ::testing::EndsWith(" on " + data.string()));
    app->start();
    frame->Load();
    EXPECT_THAT(frame->diskStatus(), ::testing::EndsWith(" on " + data.string()));
    // Pane 2 of the status bar shows the full disk text, long folder name included.
    EXPECT_EQ(frame->statusText(2), frame->diskStatus());
    frame->Unload();
}

// Covers the text formats with fixed byte counts and the gathered figures with one path that fails
// and one that works.
TEST(SystemStats, FiguresAndTheirTexts) {
    EXPECT_EQ(FormatMegabytes(3221225472ull), "3072 MB");
    EXPECT_EQ(FormatMb(1572864ull), "1.50 Mb");
    // 6 << 40 bytes are 6 x 1048576 mebibytes, which a 32-bit byte count could not hold.
    EXPECT_EQ(FormatMegabytes(6ull << 40), "6291456 MB"); // past 32 bits
    CSystemStats stats;
    stats.GatherDisk("/no/such/drive/root");
    // A path that does not exist gives zeros, not leftover or undefined values.
    EXPECT_EQ(stats.diskFree, 0u);
    EXPECT_EQ(stats.diskTotal, 0u);
    stats.GatherDisk("/");
    EXPECT_GT(stats.diskTotal, 0u);
    stats.GatherMemory();
    EXPECT_GT(stats.memoryTotal, 0u);
    // The folder is named even when its figures cannot be read, and the free space then shows as
    // 0.
    EXPECT_EQ(DiskStatusText("/no/such/folder/db.mdb"), "HD FreeSpace 0 MB on /no/such/folder");
}

} // namespace
} // namespace watcher::windows
