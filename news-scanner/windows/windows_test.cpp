// The scanner's windows driven offscreen: the frame's command states and checks, the countdown,
// the progress and newsgroup panes, the server and logon dialogs, the tool bar's customise dialog,
// and a server added in the dialog, listed and scanned against a private INN. Each window's test
// saves a picture of it.

#include "news-scanner/scanner/scanner_test_support.h"
#include "news-scanner/windows/main_frame.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
#include "news-scanner/windows/windows_test_support.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/core/test_requirement.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pixhaul {
namespace {

// Initialised before main runs the tests, so googletest sets the environment up ahead of the first
// one. Googletest owns the object and deletes it; nothing here may.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

namespace ui = platform::ui;
namespace fs = std::filesystem;
using scanner::fieldText;
using scanner::test::readFile;
using scanner::test::TestFolder;

// Waits for a condition while still running the event loop, so that results handed to this thread
// can arrive; a plain sleep would hold them back. The condition is tested before the deadline, so
// one that already holds gives true even with a limit of zero. A time-out gives false and raises
// no failure itself, which is why callers wrap the call in ASSERT_TRUE or EXPECT_TRUE. The steady
// clock keeps the limit free of changes to the system time.
bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ui::DoEvents();
        // The short pause leaves the processor to other threads and processes, such as the news
        // server, while no event is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using test::FrameRun;

// Appends a server and makes it the chosen one, since the index becomes the new size less one:
// after two calls index 1, the second server, is chosen. Tests that want another server chosen
// have to change it afterwards.
void addServer(scanner::CScannerSettings& settings, const std::string& name, int port) {
    scanner::ServerInfo server;
    scanner::setField(server.szName, name);
    server.nPort = port;
    settings.servers.push_back(server);
    settings.options.nServerIndex = static_cast<std::int32_t>(settings.servers.size()) - 1;
}

TEST(MainFrame, StartStopUpdateFollowTheScanState) {
    FrameRun run;
    CMainFrame& f = *run.frame;
    struct Row {
        // The last three columns are the expected states of Start, Stop and Update. A scan alone
        // leaves Stop enabled; with the update flag set as well, Stop is greyed too.
        bool scanning, updating;
        bool start, stop, update;
    } rows[] = {{false, false, true, false, true}, {true, false, false, true, false}, {true, true, false, false, false}};
    for (const Row& r : rows) {
        f.bScanning = r.scanning;
        f.bUpdating = r.updating;
        // The flags are plain fields, and setting them does not touch the commands. The states are
        // worked out here, so this call has to come before the checks.
        f.UpdateCommandStates();
        // The streamed flags name the row that failed; googletest prints the second row's as
        // truefalse.
        EXPECT_EQ(f.commands().isEnabled(ID_START_SCAN), r.start) << r.scanning << r.updating;
        EXPECT_EQ(f.commands().isEnabled(ID_STOP_SCAN), r.stop) << r.scanning << r.updating;
        EXPECT_EQ(f.commands().isEnabled(ID_UPDATE_LIST), r.update) << r.scanning << r.updating;
    }
    f.bScanning = f.bUpdating = false;
    f.UpdateCommandStates();
    // Back in the idle state Stop is greyed, and choosing a greyed command reports false instead
    // of running it.
    EXPECT_FALSE(ui::testing::chooseMenuCommand(f, ID_STOP_SCAN));
    EXPECT_EQ(f.Caption(), "Pixhaul - " + idleInvitation());
    EXPECT_TRUE(f.tray.isAdded());
    run.picture("pixhaul_main_frame.png");
}

// Goes through the checks in the order the frame makes them: subscription, download folder,
// server. A failed check ends the attempt, so each has to be satisfied before the next one can be
// reached.
TEST(MainFrame, ChecksBeforeAScanChangeNothing) {
    FrameRun run;
    CMainFrame& f = *run.frame;
    // No subscription.
    ASSERT_TRUE(ui::testing::chooseMenuCommand(f, ID_START_SCAN));
    // The menu command itself is enabled and runs; the refusal comes from the check inside it, as
    // a message box. The caption is compared letter by letter, so its spelling here has to match
    // the text the program shows.
    ASSERT_EQ(run.boxes.boxes().size(), 1u);
    EXPECT_EQ(run.boxes.boxes()[0].caption, "No Subscribtion");
    EXPECT_FALSE(f.bScanning);
    // A missing download folder is made, and the command stops; then no server is chosen.
    const std::string download = fieldText(f.options.szDownloadFolder);
    EXPECT_FALSE(fs::exists(download));
    // Setting the count by hand gets past the first check without a group list. Of the two calls
    // below, the first makes the folder without a word and the second shows the box about the
    // server, so the total goes from one box to two.
    f.nSubscribed = 1;
    EXPECT_FALSE(f.CheckReady());
    EXPECT_TRUE(fs::is_directory(download));
    EXPECT_FALSE(f.CheckReady());
    ASSERT_EQ(run.boxes.boxes().size(), 2u);
    EXPECT_EQ(run.boxes.boxes()[1].caption, "Invalid Server Information");
    EXPECT_FALSE(f.bScanning);
}

TEST(MainFrame, CountdownTitleIntervalChangeAndOff) {
    FrameRun run([](scanner::CScannerSettings& s) {
        s.options.bAutoScan = 1;
        // The interval is a choice number and not a count of minutes: 0 gives 30 minutes here, and
        // 1 gives an hour further down.
        s.options.nAutoScanInterval = 0;
    });
    CMainFrame& f = *run.frame;
    ASSERT_TRUE(f.countdown().active());
    // Firing timer 0 by hand is one second of the countdown, so no real time passes. The first
    // turn shows the full 00:30:00 and the second 00:29:59: the time is shown before it is counted
    // down.
    f.timers().fire(0);
    EXPECT_EQ(f.Caption(), "Pixhaul - Auto-scan in: 00:30:00");
    EXPECT_EQ(f.tray.tip(), f.Caption());
    f.timers().fire(0);
    EXPECT_EQ(f.Caption(), "Pixhaul - Auto-scan in: 00:29:59");
    // The options change the interval: a fresh countdown of the new length.
    scanner::ScanOptions o;
    // The options are read and written back as a whole, so the one field can change while the
    // others keep their values. ResetAutoScan then has to be called for the countdown to start
    // again with the new interval.
    f.engine().GetOptions(&o);
    o.nAutoScanInterval = 1;
    f.engine().SetOptions(&o);
    f.ResetAutoScan(true);
    f.timers().fire(0);
    EXPECT_EQ(f.Caption(), "Pixhaul - Auto-scan in: 01:00:00");
    // Auto-scan off: the idle title, and ticks change nothing.
    o.bAutoScan = 0;
    f.engine().SetOptions(&o);
    f.ResetAutoScan(true);
    // The title goes back at once, without waiting for a turn of the timer. The extra turn below
    // makes sure that a late one cannot write a countdown over it.
    EXPECT_EQ(f.Caption(), "Pixhaul - " + idleInvitation());
    f.timers().fire(0);
    EXPECT_EQ(f.Caption(), "Pixhaul - " + idleInvitation());
}

TEST(ProgressPane, LabelsCountersAndClock) {
    FrameRun run;
    CProgressPane& pane = run.frame->progressPane;
    scanner::ScanProgress p;
    // One name just over what the label takes: 81 letters are shown as the first 78 and three
    // dots, followed by the percentage.
    scanner::setField(p.szGroup, std::string(81, 'a'));
    p.nGroupPercent = 40;
    scanner::setField(p.szArticle, "4711");
    p.nArticlePercent = 75;
    p.nImages = 3;
    p.nBytes = 123456;
    p.nDuplicates = 1;
    pane.ShowProgress(p);
    EXPECT_EQ(pane.groupBar.label(), std::string(78, 'a') + "... : 40%");
    EXPECT_EQ(pane.articleBar.label(), "4711 : 75%");
    // The argument is the number of the counter: 1 shows nImages, 5 nBytes and 6 nDuplicates. The
    // next test reads 4 for nMessages.
    EXPECT_EQ(pane.valueShown(1), "3");
    EXPECT_EQ(pane.valueShown(5), "123456");
    EXPECT_EQ(pane.valueShown(6), "1");
    pane.StartClock(true);
    // Three ticks read as two seconds, because the first one shows the starting zero, in the same
    // way as the countdown's first turn shows its full length.
    for (int i = 0; i < 3; ++i) {
        pane.OnClockTick();
    }
    EXPECT_EQ(pane.clockShown(), "00:00:02");
    pane.StartClock(false);
    // A tick that comes after the clock was stopped must not move it.
    pane.OnClockTick();
    EXPECT_EQ(pane.clockShown(), "00:00:02"); // the time shown stays
    run.picture("pixhaul_progress_pane.png"); // the frame, with the pane docked at its bottom
}

TEST(MainFrame, ScanFiguresShownByTheWatchTimerAndAtTheEnd) {
    constexpr int WATCH_TIMER = 3; // the frame's watch timer, a few turns a second
    FrameRun run;
    CMainFrame& f = *run.frame;
    // Taken by reference, so the test writes into the connection's own record and hands that same
    // record to OnScanProgress.
    scanner::ScanProgress& p = f.engine().Connection().Progress();
    // Many reports between two turns of the timer: none of them repaints by itself.
    for (int article = 1; article <= 500; ++article) {
        scanner::setField(p.szStatus, "Connected to news.example");
        scanner::setField(p.szGroup, "alt.binaries.pictures");
        scanner::setField(p.szArticle, std::to_string(article));
        // Whole-number division: article 4 still gives 0 percent, and article 500 gives the 100
        // that the title is checked for.
        p.nGroupPercent = article / 5;
        p.nMessages = article;
        f.OnScanProgress(&p);
    }
    // After 500 reports the pane still shows its starting value; the reports were noted but not
    // painted. If each report painted, a fast scan would spend its time on the screen.
    EXPECT_EQ(f.progressPane.valueShown(4), "0");
    f.timers().fire(WATCH_TIMER);
    EXPECT_EQ(f.progressPane.valueShown(4), "500");
    // The article's percentage was not set in the loop, hence the 0 beside the last article's
    // number.
    EXPECT_EQ(f.progressPane.articleBar.label(), "500 : 0%");
    EXPECT_EQ(f.statusText(0), "Connected to news.example");
    EXPECT_EQ(f.Caption(), scanTitle("alt.binaries.pictures", 100));
    // The scan's end shows the last figures at once, whatever the timer.
    p.nMessages = 503;
    p.nImages = 7;
    f.OnScanProgress(&p);
    // A null report marks the end of the scan. The figures were raised to 503 and 7 after the last
    // turn of the timer, so seeing them proves that the end itself painted them.
    f.OnScanProgress(nullptr);
    EXPECT_EQ(f.progressPane.valueShown(4), "503");
    EXPECT_EQ(f.progressPane.valueShown(1), "7");
    EXPECT_EQ(f.statusText(0), "Stopped scanning.");
}

TEST(NewsgroupPane, FindChoicesAndSubscriptions) {
    FrameRun run([](scanner::CScannerSettings& s) { addServer(s, "news.example", 119); });
    CMainFrame& f = *run.frame;
    scanner::CNewsgroupList& list = f.engine().List();
    // Lines in the form of a news server's answer to LIST: name, highest article, lowest article
    // and posting status. Two names contain the word searched for below, one of them with a
    // capital letter, and two do not.
    for (const char* line : {"alt.binaries.pictures 1 1 y", "alt.binaries.Pictures.cats 1 1 y", "comp.lang.c 1 1 y",
                             "rec.photo 1 1 y"}) {
        ASSERT_TRUE(list.AddFromListLine(line));
    }
    list.Sort();
    f.engine().SetSubscribed("rec.photo", true);
    CNewsgroupPane& pane = f.newsgroupPane;
    pane.ChangeServer(0); // refills from the list (saved and loaded again)
    ASSERT_EQ(pane.allGroups.GetItemCount(), 4);
    // The one subscription was made before the list was saved and loaded again, so this count
    // shows that it came through the file.
    EXPECT_EQ(f.nSubscribed, 1);
    EXPECT_EQ(pane.servers.List(0), "news.example");

    // The find box filters after 1.5 s (the timer) without regard to case.
    pane.find.setText("PICTURES");
    // The test makes sure that typing started the timer and then fires it by hand, which saves the
    // wait.
    EXPECT_TRUE(pane.timers.isActive(0));
    pane.timers.fire(0);
    // The matches go into a second list that is shown in place of the first. The full list keeps
    // its four rows meanwhile, and the checks below still read them.
    EXPECT_TRUE(pane.chosenGroups.Visible());
    EXPECT_EQ(pane.chosenGroups.GetItemCount(), 2);
    // Subscribe with nothing selected subscribes every group shown.
    pane.subscribe.press();
    // The two groups found join rec.photo, which makes three. Row 0 of the sorted full list is one
    // of the two, so its icon has to change there as well, though that list is hidden.
    EXPECT_EQ(f.nSubscribed, 3);
    EXPECT_EQ(pane.allGroups.GetItemImage(0), IMAGE_SUBSCRIBED);
    // Emptied with "All" chosen: the whole list again.
    pane.find.setText("");
    // Called directly, as the timer's turn would do, so that the empty text takes effect now.
    pane.RunFind();
    EXPECT_TRUE(pane.allGroups.Visible());

    // In the "Subscribed" view a double click unsubscribes there and in the full list.
    pane.listChoice.setListIndex(1);
    ASSERT_EQ(pane.chosenGroups.GetItemCount(), 3);
    const std::string first = pane.chosenGroups.GetItemText(0, 0);
    ui::testing::doubleClickListRow(pane.chosenGroups, 0);
    EXPECT_EQ(f.nSubscribed, 2);
    // The plain icon at row 0 shows that the row stayed in the view after the double click. Had it
    // been taken out, the next group, still subscribed, would be at this place.
    EXPECT_EQ(pane.chosenGroups.GetItemImage(0), IMAGE_GROUP);
    // The same group stands at different rows in the two lists, so it is looked up by name.
    for (int i = 0; i < pane.allGroups.GetItemCount(); ++i) {
        if (pane.allGroups.GetItemText(i, 0) == first) {
            EXPECT_EQ(pane.allGroups.GetItemImage(i), IMAGE_GROUP);
        }
    }
    EXPECT_FALSE(list.GetEntry(0)->bSubscribed != 0 && fieldText(list.GetEntry(0)->szName) == first);
    ASSERT_TRUE(ui::saveFormPicture(pane, ui::testing::picturePath("pixhaul_newsgroup_pane.png")).ok());
}

TEST(ServerDialog, AddsRefusesDuplicatesAndRemoves) {
    FrameRun run([](scanner::CScannerSettings& s) { addServer(s, "news.example", 119); });
    CMainFrame& f = *run.frame;
    int shown = 0;
    std::string caption;
    {
        // The callback runs while press() below is still inside the dialog's modal loop, so the
        // dialog has to be filled in and closed from here. What it learns leaves through the
        // variables captured by reference.
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
            auto& d = dynamic_cast<CServerDialog&>(dialog);
            ++shown;
            caption = d.Caption();
            // The values a new server starts with: the name "news", the usual NNTP port 119, a
            // time-out of 60 and no login.
            EXPECT_EQ(d.name.Text(), "news");
            EXPECT_EQ(d.port.Text(), "119");
            EXPECT_EQ(d.timeout.GetPos(), 60);
            EXPECT_FALSE(d.user.Enabled());
            // The already chosen "no login" leaves the login off.
            d.noLogin.setValue(true);
            EXPECT_FALSE(d.user.Enabled());
            d.name.setText("NEWS.Example");
            // The dialog stays open after the refusal, so the same callback can go on and correct
            // the name.
            d.pressOK(); // a name differing only in case is refused
            EXPECT_TRUE(d.Visible());
            d.name.setText("second.example");
            d.port.setText("1119");
            d.login.setValue(true);
            EXPECT_TRUE(d.user.Enabled());
            d.user.setText("reader");
            d.password.setText("typed");
            ASSERT_TRUE(ui::saveFormPicture(d, ui::testing::picturePath("pixhaul_server_dialog.png")).ok());
            d.pressOK();
        });
        f.newsgroupPane.newButton.press();
    }
    // One dialog in all: the refused OK did not close it and open another.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(caption, "Add Server");
    ASSERT_EQ(run.boxes.boxes().size(), 1u);
    EXPECT_EQ(run.boxes.boxes()[0].caption, "Server Already Exists");
    scanner::CScannerSettings& s = f.engine().Settings();
    ASSERT_EQ(s.servers.size(), 2u);
    // The server just added becomes the chosen one.
    EXPECT_EQ(s.options.nServerIndex, 1);
    EXPECT_EQ(s.servers[1].nPort, 1119);
    EXPECT_EQ(fieldText(s.servers[1].szPassword), ""); // not remembered
    EXPECT_EQ(f.szLogonPassword, "typed");               // but it serves this run
    // The group list of each server is kept in a file named after it, and adding the server
    // already creates that file.
    EXPECT_TRUE(fs::exists(run.folder / "second.example.ngl"));
    EXPECT_EQ(f.newsgroupPane.servers.ListIndex(), 1);

    // Removing asks first; Yes deletes the list file and leaves the other server's alone.
    s.options.nServerIndex = 0;
    // The first server has no list file of its own yet, so one is written while its index is
    // chosen. Its content is kept for comparison, and the index then goes back to 1, the server to
    // be removed.
    f.engine().List().Save("news.example");
    const std::string other = readFile(run.folder / "news.example.ngl");
    s.options.nServerIndex = 1;
    // The answer is queued before the button is pressed, because the question comes up inside
    // press().
    run.boxes.answer(ui::vbYes);
    f.newsgroupPane.removeButton.press();
    EXPECT_EQ(run.boxes.boxes().back().caption, "Confirm Remove Server");
    EXPECT_FALSE(fs::exists(run.folder / "second.example.ngl"));
    EXPECT_EQ(readFile(run.folder / "news.example.ngl"), other);
    ASSERT_EQ(s.servers.size(), 1u);
    // Index 1 no longer exists after the removal, so the choice moves to the server that is left.
    EXPECT_EQ(s.options.nServerIndex, 0);
    // Removing the only server leaves none and an empty pane.
    run.boxes.answer(ui::vbYes);
    f.newsgroupPane.removeButton.press();
    EXPECT_TRUE(s.servers.empty());
    // An index of -1 means that no server is chosen, which is also what addServer's size less one
    // would give for an empty list.
    EXPECT_EQ(s.options.nServerIndex, -1);
    EXPECT_EQ(f.newsgroupPane.allGroups.GetItemCount(), 0);
    EXPECT_FALSE(fs::exists(run.folder / "news.example.ngl"));
}

TEST(LogonDialog, EmptyPasswordKeepsItOpenAndCancelStops) {
    std::string user, password;
    // The dialog hands its results back through the two strings, so they have to outlive it. The
    // first argument is the name it starts with.
    CLogonDialog dialog("reader", user, password);
    int result = 0;
    {
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) {
            auto& logon = dynamic_cast<CLogonDialog&>(d);
            EXPECT_EQ(logon.user.Text(), "reader");
            EXPECT_EQ(logon.password.Text(), "");
            // OK without a password is not accepted, and the dialog stays open for another try
            // within the same DoModal call.
            logon.pressOK();
            EXPECT_TRUE(logon.Visible());
            logon.password.setText("secret");
            ASSERT_TRUE(ui::saveFormPicture(logon, ui::testing::picturePath("pixhaul_logon_dialog.png")).ok());
            logon.pressOK();
        });
        result = dialog.DoModal();
    }
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(user, "reader");
    EXPECT_EQ(password, "secret");
    std::string u2, p2;
    CLogonDialog cancelled("reader", u2, p2);
    // The first driver ended with its block above, so this one is alone in answering the second
    // dialog.
    ui::testing::ScopedModalDriver driver([](ui::Dialog& d) { d.pressCancel(); });
    EXPECT_EQ(cancelled.DoModal(), ui::IDCANCEL);
    // Cancel leaves the caller's password untouched, so an empty string is still empty.
    EXPECT_TRUE(p2.empty());
}

TEST(LogonDialog, AsksOncePerRunAndAgainAfterAServerChange) {
    FrameRun run(
        [](scanner::CScannerSettings& s) {
            // The order matters: the server added last is the chosen one, so login.example at
            // index 1 is the server that Logon asks about.
            addServer(s, "other.example", 119);
            addServer(s, "login.example", 119);
            s.servers[1].bLogin = 1;
            scanner::setField(s.servers[1].szUser, "reader");
        },
        true);
    CMainFrame& f = *run.frame;
    int asked = 0;
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& d) {
        auto& logon = dynamic_cast<CLogonDialog&>(d);
        ++asked;
        logon.password.setText("secret");
        logon.pressOK();
    });
    EXPECT_TRUE(f.Logon());
    // The second call succeeds with the password kept from the first, and the count below stays at
    // one.
    EXPECT_TRUE(f.Logon());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(f.szLogonUser, "reader");
    EXPECT_EQ(f.szLogonPassword, "secret");
    // Going to another server and back is enough to drop the password, even though the same server
    // is chosen at the end. Otherwise one server's password could be sent to another.
    f.newsgroupPane.ChangeServer(0);
    f.newsgroupPane.ChangeServer(1);
    EXPECT_TRUE(f.szLogonPassword.empty());
    EXPECT_TRUE(f.Logon());
    EXPECT_EQ(asked, 2);
}

TEST(ToolBar, HiddenButtonsAndCustomiseDialog) {
    // The text's parts are set apart by newlines, in the order prompt, tip, flag letters, label.
    // Parts may be left off at the end, as in the last of these buttons, which stops after the
    // tip.
    const ui::ToolButton hidden = parseToolButton(7, 3, "Prompt\nTip text\nHD\n");
    EXPECT_TRUE(hidden.hiddenAtLoad);
    EXPECT_EQ(hidden.style, ui::ToolButton::Style::DropDown);
    EXPECT_EQ(hidden.label, "Tip text"); // no label: the tip
    EXPECT_EQ(parseToolButton(8, 0, "p\nt\nR\nLabel").style, ui::ToolButton::Style::Check);
    // A tip of 60 letters is cut to 39.
    EXPECT_EQ(parseToolButton(9, 0, "p\n" + std::string(60, 'x')).tip.size(), 39u);

    FrameRun run;
    ui::ToolBar& bar = run.frame->toolBar->bar;
    // Kept as a copy, to compare with after the bar was changed and reset.
    const std::vector<int> original = bar.arrangement();
    EXPECT_EQ(original.front(), ID_UPDATE_LIST);
    std::vector<std::string> shown;
    {
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
            auto& c = dynamic_cast<ui::ToolBarCustomizer&>(dialog);
            EXPECT_TRUE(c.remove(0));
            // The texts are read before OK, while the dialog still exists. They show the new order
            // at once; the bar itself is checked after the dialog has closed.
            shown = c.barTexts();
            ASSERT_TRUE(ui::saveFormPicture(c, ui::testing::picturePath("pixhaul_toolbar_customize.png")).ok());
            c.pressOK();
        });
        run.frame->toolBar->Customize();
    }
    EXPECT_EQ(shown.front(), "Start Scan");
    EXPECT_EQ(bar.arrangement().front(), ID_START_SCAN);
    // Below-mode buttons are as wide as the larger of image and label.
    EXPECT_GE(bar.buttonWidth(0), 23);
    // Reset brings back the arrangement from before the customising, including the button taken
    // away.
    bar.reset();
    EXPECT_EQ(bar.arrangement(), original);
    // The frame's tool button runs the command, and a greyed one cannot be pressed.
    EXPECT_FALSE(ui::testing::clickToolButton(bar, ID_STOP_SCAN));
}

TEST(ToolBar, ButtonsShowPicturesAndTheCommandsNames) {
    FrameRun run;
    const ui::ToolBar& bar = run.frame->toolBar->bar;
    // The commands stand in the same order as the drawings in toolBarImages.
    const std::vector<std::pair<int, std::string>> buttons = {
        {ID_UPDATE_LIST, "Update List"}, {ID_START_SCAN, "Start Scanning"}, {ID_STOP_SCAN, "Stop Scanning"},
        {ID_MOVE_TO, "Move to"},         {ID_PREVIEW, "Preview"},           {ID_DELETE_IMAGES, "Delete"},
        {ID_OPTIONS, "Options"},         {ID_HELP_CONTENTS, "Help"},
    };
    for (const auto& [id, tip] : buttons) {
        // Names the button in the message of a failure inside the loop.
        SCOPED_TRACE(tip);
        EXPECT_EQ(bar.buttonTip(id), tip);
        const platform::gfx::Picture picture = bar.buttonPicture(id);
        EXPECT_EQ(picture.width(), 16);
        EXPECT_EQ(picture.height(), 16);
        EXPECT_GE(ui::testing::colourCount(picture), 4); // a drawing, not a flat square
    }
    // The group kinds, the mark and its animation frames are drawings that differ from each other.
    std::set<std::vector<platform::gfx::Color>> seen;
    // Lays a picture out row by row as one vector, which a set can order and compare. Two pictures
    // count as the same when each pixel agrees.
    const auto pixels = [](const platform::gfx::Picture& picture) {
        std::vector<platform::gfx::Color> all;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                all.push_back(picture.pixel(x, y));
            }
        }
        return all;
    };
    for (const platform::gfx::Picture& picture :
         {groupIcon(0), groupIcon(1), groupIcon(2), animationFrame(0, 32), animationFrame(1, 32), animationFrame(2, 32),
          animationFrame(3, 32)}) {
        EXPECT_GE(ui::testing::colourCount(picture), 4);
        // The insertion fails for a picture already seen. The group icons have 256 pixels and the
        // frames 1024, so a clash is possible only within one of the two kinds.
        EXPECT_TRUE(seen.insert(pixels(picture)).second);
    }
    EXPECT_GE(ui::testing::colourCount(programIcon(16)), 4);
}

TEST(Tray, MenuFollowsTheStateAndLeftClickShowsTheWindow) {
    FrameRun run;
    CMainFrame& f = *run.frame;
    std::vector<int> items;
    // Runs when the tray menu opens, notes what it offers and returns 0 in place of an item's id.
    // The list is overwritten at each opening, so has() below speaks of the latest menu.
    ui::testing::ScopedMenuChoice choice([&](const ui::CommandMenu& menu) {
        items = menu.itemIds();
        return 0;
    });
    auto has = [&](int id) { return std::find(items.begin(), items.end(), id) != items.end(); };
    ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Right);
    EXPECT_TRUE(has(ID_START_SCAN) && has(ID_UPDATE_LIST) && !has(ID_STOP_SCAN));
    // The flag is set without calling UpdateCommandStates: the tray menu has to follow the flags
    // by itself when it opens.
    f.bScanning = true;
    ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Right);
    EXPECT_TRUE(!has(ID_START_SCAN) && !has(ID_UPDATE_LIST) && has(ID_STOP_SCAN));
    f.bUpdating = true;
    ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Right);
    // While a list is updated none of the three commands is offered, but the window can still be
    // opened.
    EXPECT_TRUE(!has(ID_START_SCAN) && !has(ID_UPDATE_LIST) && !has(ID_STOP_SCAN) && has(ID_OPEN_WINDOW));
    f.bScanning = f.bUpdating = false;
    ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Left);
    EXPECT_FALSE(f.Visible());
    ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Left);
    EXPECT_TRUE(f.Visible());
}

TEST(MainFrame, ViewerFromTheRegistryAndWebPagesFromSettings) {
    TestFolder seed; // the registry store the frame will read
    const std::string viewer = seed / "glimmet";
    // The file has to exist, since the frame accepts a registered viewer only if its path leads to
    // something, as the check with a missing path below shows.
    scanner::test::writeFile(viewer, "#!/bin/sh\n");
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Glimmet.exe";
    // App Paths is the place where Windows keeps a program's full path under its file name.
    ASSERT_TRUE(platform::registry::writeString(platform::registry::HKEY_LOCAL_MACHINE, key, "", viewer).ok());
    ASSERT_TRUE(platform::registry::writeString(platform::registry::HKEY_CURRENT_USER, scanner::PRODUCT_KEY,
                                                "SupportPage", "https://support.example/pixhaul")
                    .ok());
    FrameSetup setup;
    setup.dataFolder = seed.path();
    setup.interactive = false;
    // Built here and not through FrameRun, after the registry was filled, because the viewer is
    // already expected to be known when the constructor returns.
    CMainFrame f(std::move(setup));
    EXPECT_TRUE(f.bViewerInstalled);
    EXPECT_EQ(f.szViewerPath, viewer);
    // A path to nothing is no viewer.
    ASSERT_TRUE(platform::registry::writeString(platform::registry::HKEY_LOCAL_MACHINE, key, "", seed / "gone").ok());
    // The registry is read again only on request, so the changed path needs this call to take
    // effect. The flag must then be cleared and not keep its earlier value.
    f.FindViewer();
    EXPECT_FALSE(f.bViewerInstalled);

    platform::shell::RecordingOpener opener;
    // From here on pages are noted down and no browser is started. The opener is a local object
    // known to the shell by its address, so it has to be taken back before the test ends.
    platform::shell::setOpener(&opener);
    EXPECT_TRUE(ui::testing::chooseMenuCommand(f, ID_TECH_SUPPORT));
    EXPECT_TRUE(ui::testing::chooseMenuCommand(f, ID_CHECK_UPDATES));
    // Help > Contents opens the help the start-up named; a missing one is said, not ignored.
    const std::string help = seed / "README.md";
    scanner::test::writeFile(help, "# help");
    platform::shell::setHelpFile(help);
    EXPECT_TRUE(ui::testing::chooseMenuCommand(f, ID_HELP_CONTENTS));
    platform::shell::setHelpFile(seed / "gone.html");
    ui::ScriptedResponder boxes;
    {
        // The script answers boxes for this one command; the test needs it, since a box without an
        // answer would wait for a user.
        ui::ScopedResponder scoped{boxes};
        EXPECT_TRUE(ui::testing::chooseMenuCommand(f, ID_HELP_CONTENTS));
    }
    // The help file and the opener are settings of the whole process, so both are cleared for the
    // tests that follow.
    platform::shell::setHelpFile("");
    platform::shell::setOpener(nullptr);
    // Four commands were chosen but three things opened: the missing help file led to a box that
    // names it.
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_EQ(opener.opened[0], "https://support.example/pixhaul");
    EXPECT_EQ(opener.opened[1], updatePage());
    EXPECT_EQ(opener.opened[2], help);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_NE(boxes.boxes()[0].text.find("gone.html"), std::string::npos) << boxes.boxes()[0].text;
    f.OnAppExit();
}

// A server that takes the connection and never says a word.
struct SilentServer {
    // The port is left at zero, so the system picks a free one, and getsockname reads back which.
    // The kernel completes connections waiting in the queue by itself, so a client gets connected
    // though accept is not called, and then waits for a greeting that does not come.
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    int fd = -1;
    int port = 0;
};

TEST(UpdateDialog, CancelEndsTheUpdateAndClosesIt) {
    // Declared before the frame, so the socket stays open until the frame is gone. Its silence
    // holds the update at the start, which gives the checks below time to see the dialog.
    SilentServer silent;
    FrameRun run([&](scanner::CScannerSettings& s) { addServer(s, "127.0.0.1", silent.port); });
    CMainFrame& f = *run.frame;
    // Made in advance, because a check that has to make the folder stops the command.
    f.PrepareDownloadFolder();
    ASSERT_TRUE(ui::testing::chooseMenuCommand(f, ID_UPDATE_LIST));
    ASSERT_NE(f.updateDialog(), nullptr);
    EXPECT_EQ(f.updateDialog()->countShown(), "0");
    EXPECT_TRUE(f.updateDialog()->animation.isPlaying());
    // During an update the server cannot be changed, though its settings can still be opened.
    EXPECT_FALSE(f.newsgroupPane.servers.Enabled());
    EXPECT_TRUE(f.newsgroupPane.editButton.Enabled());
    // Nothing arrives from the silent server, so the progress is set by hand.
    f.updateDialog()->SetProgress("Receiving", 12);
    EXPECT_EQ(f.updateDialog()->countShown(), "12");
    EXPECT_EQ(f.updateDialog()->statusShown(), "Receiving");
    f.updateDialog()->cancelButton.press();
    // Cancel only asks for the end. The flag is cleared later, while events run, so the test pumps
    // them for up to 30 seconds; the dialog is gone by then.
    ASSERT_TRUE(spinUntil([&] { return !f.bUpdating; }, std::chrono::seconds(30)));
    EXPECT_EQ(f.updateDialog(), nullptr);
    EXPECT_FALSE(f.bScanning);
    EXPECT_TRUE(f.commands().isEnabled(ID_UPDATE_LIST));
    EXPECT_TRUE(f.newsgroupPane.servers.Enabled());
}

TEST(MainFrame, CloseToTrayOnlyHidesAndTheSizeHasAMinimum) {
    FrameRun run([](scanner::CScannerSettings& s) { s.options.bCloseToTray = 1; });
    CMainFrame& f = *run.frame;
    // Asks for less than the minimum on purpose; the window has to come out at 600 x 350 or more.
    ui::setWindowRect(f, {0, 0, 300, 200});
    EXPECT_GE(ui::windowRect(f).width(), 600);
    EXPECT_GE(ui::windowRect(f).height(), 350);
    // False means that the close was refused: the frame is still loaded afterwards.
    EXPECT_FALSE(f.Unload()); // the close box
    EXPECT_TRUE(f.Loaded());
    // Hidden into the tray where the desktop has one, else minimised (offscreen has none).
    EXPECT_EQ(f.Visible(), !ui::TrayIcon::isAvailable());
    // The tray's left click hides a shown window and shows a hidden one.
    if (f.Visible()) {
        ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Left);
        EXPECT_FALSE(f.Visible());
    }
    ui::testing::clickTray(f.tray, ui::TrayIcon::Click::Left);
    EXPECT_TRUE(f.Visible());
    // Exit still ends the program, storing the layout.
    ui::setWindowRect(f, {0, 0, 700, 500});
    // OnAppExit has to get past the close-to-tray option, which would otherwise keep the frame
    // loaded.
    f.OnAppExit();
    EXPECT_FALSE(f.Loaded());
    // A second settings object reads the folder anew, so the values compared are those stored on
    // disk and not those in the frame's memory.
    scanner::CScannerSettings settings(run.folder.path(), nullptr);
    settings.Load();
    EXPECT_EQ(settings.options.nFrameWidth, ui::windowRect(f).width());
    EXPECT_EQ(settings.options.bNewsgroupBarDocked, 1);
}

// ---- against a private INN ------------------------------------------------------------------

const std::string INN_HELPER = std::string(SUITE_SCANNER_TESTDATA) + "/private_inn.py";

TEST(FrameWithInn, ServerAddedInTheDialogIsListedAndScanned) {
    SUITE_REQUIRE(scanner::test::innUsable(), "INN (inn2), with the test run as root");
    FrameRun run;
    CMainFrame& f = *run.frame;
    fs::permissions(run.folder.path(), fs::perms(0755)); // INN runs as user news
    const std::string peer = run.folder / "peer";
    fs::create_directories(peer);
    ASSERT_EQ(scanner::test::runProgram({"/usr/bin/python3", INN_HELPER, "start", peer}), 0);
    // Stops the server even when a failed ASSERT leaves the test early. It is made once the start
    // has succeeded, and destroyed before run, so the folder still exists while the server shuts
    // down.
    struct Stop {
        std::string peer;
        ~Stop() { scanner::test::runProgram({"/usr/bin/python3", INN_HELPER, "stop", peer}); }
    } stop{peer};
    ASSERT_EQ(scanner::test::runProgram({"/usr/bin/python3", INN_HELPER, "fixtures", peer}), 0);
    ASSERT_EQ(scanner::test::runProgram({"/usr/bin/python3", INN_HELPER, "post", peer}), 0);
    // The helper leaves the server's port in a file, so the test depends on no set number.
    const std::string port = readFile(peer + "/inn/port");
    {
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
            auto& d = dynamic_cast<CServerDialog&>(dialog);
            d.name.setText("127.0.0.1");
            d.port.setText(port);
            d.timeout.SetPos(30);
            d.pressOK();
        });
        f.newsgroupPane.newButton.press();
    }
    scanner::ScanOptions o;
    f.engine().GetOptions(&o);
    o.nMinFreeMB = 1;
    f.engine().SetOptions(&o);

    // The first update asks for the whole list (LIST); the download folder is made first.
    ASSERT_FALSE(f.CheckReady());
    // The folder was made by the call above, which therefore returned false; this command now gets
    // through.
    ASSERT_TRUE(ui::testing::chooseMenuCommand(f, ID_UPDATE_LIST));
    ASSERT_NE(f.updateDialog(), nullptr);
    EXPECT_TRUE(f.bUpdating);
    EXPECT_FALSE(f.commands().isEnabled(ID_STOP_SCAN));
    ASSERT_TRUE(ui::saveFormPicture(*f.updateDialog(), ui::testing::picturePath("pixhaul_update_dialog.png")).ok());
    ASSERT_TRUE(spinUntil([&] { return !f.bUpdating; }));
    EXPECT_EQ(f.updateDialog(), nullptr);
    // A failure prints the last box's text. The list is tested first, since back() on an empty
    // vector is undefined.
    EXPECT_EQ(f.errorCount(), 0) << (run.boxes.boxes().empty() ? "" : run.boxes.boxes().back().text);
    CNewsgroupPane& pane = f.newsgroupPane;
    ASSERT_EQ(pane.allGroups.GetItemCount(), 4);

    // The next update asks for the groups made since (NEWGROUPS): a group made meanwhile appears
    // at the end of the full list with the new-group icon.
    ASSERT_EQ(scanner::test::runProgram({"/usr/sbin/runuser", "-u", "news", "--", "env",
                                         "INNCONF=" + peer + "/inn/etc/inn.conf", "/usr/lib/news/bin/ctlinnd", "-s",
                                         "newgroup", "alt.pictures.fresh", "y"}),
              0);
    ASSERT_TRUE(ui::testing::chooseMenuCommand(f, ID_UPDATE_LIST));
    ASSERT_TRUE(spinUntil([&] { return !f.bUpdating; }));
    ASSERT_EQ(pane.allGroups.GetItemCount(), 5);
    // Row 4 is the fifth and last: the new group is appended and not sorted in among the four
    // known ones.
    EXPECT_EQ(pane.allGroups.GetItemText(4, 0), "alt.pictures.fresh");
    EXPECT_EQ(pane.allGroups.GetItemImage(4), IMAGE_NEW);

    // Subscribed by a double click, then scanned from the Server menu.
    for (int i = 0; i < pane.allGroups.GetItemCount(); ++i) {
        // The row is found by name, so the test does not depend on the order of the list. The
        // double click subscribes the group.
        if (pane.allGroups.GetItemText(i, 0) == "alt.binaries.pictures.test") {
            ui::testing::doubleClickListRow(pane.allGroups, i);
        }
    }
    ASSERT_EQ(f.nSubscribed, 1);
    ASSERT_TRUE(ui::testing::chooseMenuCommand(f, ID_START_SCAN));
    EXPECT_TRUE(f.bScanning);
    EXPECT_TRUE(f.tray.isAnimating());
    EXPECT_FALSE(pane.servers.Enabled());
    // The scan may be over while the worker still has articles queued, so both are waited for
    // before the folder is read.
    ASSERT_TRUE(spinUntil([&] { return !f.bScanning && f.engine().Worker().Pending() == 0; }));
    EXPECT_EQ(f.errorCount(), 0);
    EXPECT_EQ(f.statusText(0), "Stopped scanning.");
    EXPECT_FALSE(f.tray.isAnimating());
    EXPECT_TRUE(pane.servers.Enabled());
    const std::string group = fieldText(f.options.szDownloadFolder) + "/alt.binaries.pictures.test";
    // A directory is read in no particular order, so the names are gathered in a set before
    // comparing.
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(group)) {
        found.insert(e.path().filename().string());
    }
    EXPECT_EQ(found, (std::set<std::string>{"harbour.png", "logo.gif", "notes.txt", "sunset.bmp", "tiles.bmp"}));
    // Five files but four thumbnails, as notes.txt is no picture. They may arrive after the files,
    // so the test waits for them.
    EXPECT_TRUE(spinUntil([&] { return f.thumbnailsReceived() == 4; }));
    // Decoded through the picture modules: every cell has its thumbnail.
    ASSERT_EQ(f.view().RecordCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(f.view().record(i).thumbnail) << f.view().record(i).title;
        EXPECT_EQ(f.view().record(i).newsgroup, "alt.binaries.pictures.test");
    }
    // The counters go on counting until the last queued picture is done.
    EXPECT_TRUE(spinUntil([&] { return f.progressPane.valueShown(1) == "4"; }));
    run.picture("pixhaul_main_frame_scanned.png");

    // Closing while a scan runs stops it in order: the pictures decoded before stay whole, and
    // no article file or half-written picture is left behind.
    for (const auto& e : fs::directory_iterator(group)) {
        fs::remove(e.path());
    }
    f.engine().SetSubscribed("alt.binaries.pictures.test", false);
    // The call returns the group's entry, whose last article is then set back to 0, so that the
    // next scan takes the articles again and does not find nothing new.
    scanner::NewsgroupEntry* entry = f.engine().SetSubscribed("alt.binaries.pictures.test", true);
    ASSERT_NE(entry, nullptr);
    entry->nLastArticle = 0;
    ASSERT_TRUE(ui::testing::chooseMenuCommand(f, ID_START_SCAN));
    // One round of events lets the scan get under way without waiting for its end; the exit then
    // comes in the middle of it.
    ui::DoEvents();
    EXPECT_TRUE(f.bScanning);
    f.OnAppExit();
    EXPECT_FALSE(f.Loaded());
    for (const auto& e : fs::recursive_directory_iterator(run.folder.path())) {
        const std::string name = e.path().filename().string();
        // The server's own tree lies in the same folder and is passed over, since its files are
        // not the scanner's.
        if (!e.is_regular_file() || e.path().string().find("/peer/") != std::string::npos) {
            continue;
        }
        // Searching with rfind from position 0 looks at the start of the name only, while the
        // middle test finds its mark anywhere in the name.
        EXPECT_TRUE(name.rfind("SVE", 0) != 0 && name.find(".tmp-") == std::string::npos &&
                    name.rfind(".pixhaul-partial-", 0) != 0)
            << e.path();
        if (e.path().parent_path() == fs::path(group)) {
            // How many pictures are there depends on where the exit cut the scan, so no number is
            // asked for. Those present have to match the expected file byte for byte.
            EXPECT_EQ(readFile(e.path()), readFile(peer + "/expected/" + name)) << name;
        }
    }
}

} // namespace
} // namespace pixhaul
