/*
 * Runs the fetcher's real windows against a local camera server and checks what they show, what
 * they write to the data folder and how they are laid out. The fixture gives a test its own data
 * folder with two cameras and scripted answers for message boxes; the test then opens the main
 * window, clicks or types, and lets waitFor pump events until the fetch has moved on. Modal
 * windows are handled by a driver callback that must be in place before the click that opens them.
 * The last two tests check layout arithmetic alone and need neither window nor server.
 */
#include "platform/shell/shell_test_support.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "webcam-fetcher/core/camera_server_test_support.h"
#include "webcam-fetcher/windows/frm_about.h"
#include "webcam-fetcher/windows/frm_cam.h"
#include "webcam-fetcher/windows/frm_dir.h"
#include "webcam-fetcher/windows/frm_set.h"
#include "webcam-fetcher/windows/pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace snapwell {
namespace {

namespace ui = platform::ui;
namespace peer = platform::net::test;
namespace fs = std::filesystem;
using snapwell::test::CameraServer;
using snapwell::test::NGINX;

// Registered during static initialisation, so it is known before the tests start; GoogleTest owns
// the environment and deletes it.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

// Pictures of the windows for people to look at.
std::string picturePath(const std::string& name) {
    return ui::testing::picturePath("snapwell_" + name + ".png");
}

// Lets the event loop run until the condition holds (a guard against hangs, not a speed check).
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    // The steady clock keeps the limit right even if the system time is changed during a wait.
    const auto limit = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < limit) {
        // The windows handle their events on this thread, so sleeping without pumping would hold
        // up the very change being waited for.
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the loop, so a condition met just as the time ran out still counts.
    // The condition therefore has to bear being called repeatedly.
    return condition();
}

// Every test in this suite starts from the same book: "Harbour Cam" with an address and a file
// prefix, and "Bridge" by name only, so that it shows the default settings. The windows read this
// book from disk, which is why it is written before any of them opens.
class SnapwellWindowsTest : public snapwell::test::CameraServerSuite {
protected:
    void SetUp() override {
        CameraServerSuite::SetUp();
        // The base class may have skipped or failed, and a return there does not end this method.
        // Going on could use a server that never started.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_data = peer::freshFolder("snapwell-windows");
        const CameraBook book(m_data.string());
        ASSERT_TRUE(book.addName("Harbour Cam"));
        ASSERT_TRUE(book.addName("Bridge"));
        CameraSettings harbour;
        harbour.url = s_server->url("/cam.jpg");
        harbour.prefix = "Harbour";
        ASSERT_TRUE(book.writeCamera("Harbour Cam", harbour));
    }
    void TearDown() override {
        // The overload with an error code does not throw when the folder cannot be removed.
        // GoogleTest calls TearDown even after SetUp has returned early, when m_data is still
        // empty.
        std::error_code ignored;
        fs::remove_all(m_data, ignored);
    }

    // Opens the main window on the test's folder; the caller owns it and calls Unload when done,
    // which also writes the window's placement. /bin/true does nothing and exits with success,
    // should it be run.
    std::unique_ptr<TFrmCam> openMain(const std::string& camera = "") {
        auto main = std::make_unique<TFrmCam>(m_data.string(), camera, "/bin/true");
        main->Show();
        return main;
    }

    fs::path m_data;
    ui::ScriptedResponder m_boxes;
    // Declared after m_boxes because it is built from it; members are destroyed in reverse order,
    // so the scope ends before the responder does.
    ui::ScopedResponder m_scope{m_boxes};
};

TEST_F(SnapwellWindowsTest, TheCameraNamedOnTheCommandLineIsFetchedAndShown) {
    auto main = openMain("harbour cam"); // letter case ignored
    // The text streamed after the assertion shows on failure which status the window was left
    // with.
    ASSERT_TRUE(waitFor([&] { return main->InfoStatus.panelText(PANEL_STATUS) == "Download Complete."; }))
        << main->InfoStatus.panelText(PANEL_STATUS);
    EXPECT_EQ(main->cameraText(), "Harbour Cam");
    EXPECT_EQ(main->pImage.picture().width(), 32);
    EXPECT_EQ(main->InfoStatus.panelText(PANEL_IMAGES), "Images: 1");
    EXPECT_EQ(main->RxTrayIcon1.tip(), "Harbour Cam");
    EXPECT_TRUE(main->idle());
    EXPECT_FALSE(main->InfoStatus.progressShown());
    EXPECT_NE(main->pImage.headerText().find("Last-Modified"), std::string::npos);
    EXPECT_FALSE(m_boxes.boxes().size());
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(m_data)) {
        // rfind with position 0 only tries the start of the name, so this counts the files whose
        // names begin with the camera's prefix and an underscore. One fetch must leave exactly
        // one.
        kept += entry.path().filename().string().rfind("Harbour_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(kept, 1u);
    EXPECT_TRUE(main->Caption() == MAIN_CAPTION);
    EXPECT_TRUE(ui::saveFormPicture(*main, picturePath("main-window")));

    // The header view, then closing writes the window's placement.
    ASSERT_TRUE(main->commands().execute(ID_VIEW_HEADER));
    EXPECT_TRUE(main->pImage.headerShown());
    EXPECT_TRUE(ui::saveFormPicture(*main, picturePath("main-window-header")));
    main->Unload();
    // Read only after Unload, because the placement is written on closing.
    EXPECT_NE(peer::readFile(m_data / "Snapwell.ini").find("[Window]"), std::string::npos);
}

TEST_F(SnapwellWindowsTest, ToolButtonsDriveTheCycle) {
    auto main = openMain();
    EXPECT_EQ(main->cameraText(), "<none>");
    EXPECT_FALSE(main->commands().isEnabled(ID_ABORT));
    EXPECT_TRUE(main->saveImagesDown()) << "Save Images is down at start";
    // The button is a toggle: the first click starts the timer and the second stops it, which also
    // keeps automatic fetches out of the rest of the test.
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_AUTO_UPDATE));
    EXPECT_TRUE(main->Timer1.Enabled());
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_AUTO_UPDATE));
    EXPECT_FALSE(main->Timer1.Enabled());
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_STRETCH));
    EXPECT_TRUE(main->pImage.stretch());

    // A typed address is fetched as it stands.
    main->Panel1.cbURL.setText(s_server->url("/cam.jpg"));
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_GET_IMAGE));
    // Idle alone would not do, as the window is idle before the fetch begins too. Waiting for any
    // final status, not just the good one, lets a failed fetch end the wait at once and show its
    // text in the check below.
    ASSERT_TRUE(waitFor([&] {
        return main->idle() && !main->InfoStatus.panelText(PANEL_STATUS).empty() &&
               main->InfoStatus.panelText(PANEL_STATUS) != "Connecting..";
    }));
    EXPECT_EQ(main->InfoStatus.panelText(PANEL_STATUS), "Download Complete.");
    EXPECT_EQ(main->pImage.picture().width(), 32);
    main->Unload();
}

TEST_F(SnapwellWindowsTest, ToolButtonsShowPicturesAndTheirHints) {
    auto main = openMain();
    const std::vector<std::pair<int, std::string>> buttons = {
        {ID_GET_IMAGE, "Get Image"},
        {ID_ABORT, "Abort"},
        {ID_SETUP, "Setup"},
        {ID_AUTO_UPDATE, "Auto Update"},
        {ID_STRETCH, "Stretch Image"},
        {ID_SOUND_NOTIFY, "Sound Notify"},
        {ID_SAVE_IMAGES, "Save Images"},
        {ID_SPAWN, "Launch another copy of Snap Well"},
        {ID_LINK, "Create Desktop Shortcut"},
        {ID_ABOUT, "About"},
        {ID_EXIT, "Exit"},
    };
    for (const auto& [id, hint] : buttons) {
        SCOPED_TRACE(hint);
        EXPECT_EQ(main->ToolBar1.buttonTip(id), hint);
        const platform::gfx::Picture picture = main->ToolBar1.buttonPicture(id);
        EXPECT_EQ(picture.width(), 16);
        EXPECT_EQ(picture.height(), 16);
        // toolbarImages falls back to a plain grey square when a drawing cannot be loaded; that
        // has a single colour and would fail here.
        EXPECT_GE(ui::testing::colourCount(picture), 4); // a drawing, not a flat square
    }
    // Auto Update and Save Images show by their picture whether they are down.
    const auto differing = [](const platform::gfx::Picture& a, const platform::gfx::Picture& b) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                count += a.pixel(x, y) != b.pixel(x, y);
            }
        }
        return count;
    };
    // Auto Update starts up and Save Images starts down, so the two cover both directions of the
    // change. The second click must bring back the first picture exactly, pixel for pixel.
    for (int id : {ID_AUTO_UPDATE, ID_SAVE_IMAGES}) {
        const platform::gfx::Picture before = main->ToolBar1.buttonPicture(id);
        ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, id));
        EXPECT_GT(differing(before, main->ToolBar1.buttonPicture(id)), 20) << id;
        ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, id));
        EXPECT_EQ(differing(before, main->ToolBar1.buttonPicture(id)), 0) << id;
    }
    // Every image of the strip is a drawing, and the tray's frames differ from the program's mark.
    for (const platform::gfx::Picture& image : toolbarImages()) {
        EXPECT_GE(ui::testing::colourCount(image), 4);
    }
    const std::vector<platform::gfx::Picture> frames = trayAnimationFrames();
    // Three lens colours and, as the last frame, the program's own icon. That is why the
    // comparison below takes frame 0: frame 3 is drawn just like the mark.
    ASSERT_EQ(frames.size(), 4u);
    const platform::gfx::Picture mark = appIcon();
    EXPECT_GE(ui::testing::colourCount(mark), 4);
    EXPECT_NE(frames[0].pixel(19, 13), mark.pixel(19, 13)); // the lens takes the frame's colour
    main->Unload();
}

TEST_F(SnapwellWindowsTest, EnterInTheCameraBoxFetchesWhatIsTyped) {
    auto main = openMain();
    ui::testing::focus(main->Panel1.cbURL);
    main->Panel1.cbURL.setText("");
    ui::testing::typeText(main->Panel1.cbURL, s_server->url("/cam.jpg"));
    EXPECT_EQ(main->cameraText(), s_server->url("/cam.jpg")) << "the typed characters reach the box";
    // No button is clicked in this test, so the fetch can only come from the Return key.
    ui::testing::pressKey(main->Panel1.cbURL, ui::testing::Key::Return);
    ASSERT_TRUE(waitFor([&] { return main->InfoStatus.panelText(PANEL_STATUS) == "Download Complete."; }))
        << main->InfoStatus.panelText(PANEL_STATUS);
    EXPECT_EQ(main->pImage.picture().width(), 32);
    main->Unload();
}

TEST_F(SnapwellWindowsTest, TheWindowComesBackWhereAndAsLargeAsItWasLeft) {
    // Written before the window opens, because the placement is read from this file at start.
    peer::writeFile(m_data / "Snapwell.ini", "[Window]\nTop=120\nLeft=140\nWidth=420\nHeight=390\n");
    // Several rounds bring out a drift: if closing saved a size or position off by the window's
    // frame, the error would be carried into the next start and grow.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        auto main = openMain();
        // The condition never holds, so this simply pumps events for 100 ms and lets late moves or
        // resizes arrive before the size is read. The result is false by design and is ignored.
        waitFor([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(main->Width() / ui::TWIPS_PER_PIXEL, 420);
        EXPECT_EQ(main->Height() / ui::TWIPS_PER_PIXEL, 390);
        main->Unload();
        const CameraBook book(m_data.string());
        // Read back through a new book, so the values come from what the closed window saved.
        const WindowPlacement saved = book.readWindow({});
        EXPECT_EQ(saved.top, 120);
        EXPECT_EQ(saved.left, 140);
        EXPECT_EQ(saved.width, 420);
        EXPECT_EQ(saved.height, 390);
    }
}

TEST_F(SnapwellWindowsTest, ClosingTheWindowDuringADownloadLeavesNoHalfPicture) {
    const CameraBook book(m_data.string());
    ASSERT_TRUE(book.addName("Slow"));
    CameraSettings slow;
    slow.url = s_server->url("/slow/big.jpg?closing");
    // A folder of its own, so that whatever lies in it comes from this download.
    slow.path = (m_data / "Slow Pictures").string();
    ASSERT_TRUE(book.writeCamera("Slow", slow));
    auto main = openMain("Slow");
    // Progress is shown once the download is under way, and the slow address keeps it there long
    // enough to close the window in the middle.
    ASSERT_TRUE(waitFor([&] { return main->InfoStatus.progressShown(); }));
    // A default directory_iterator is the end, so the distance is the number of entries. The
    // unfinished file must be there now, or finding none after closing would prove nothing.
    ASSERT_EQ(std::distance(fs::directory_iterator(m_data / "Slow Pictures"), fs::directory_iterator()), 1);
    main->Unload();
    // The folder itself has to remain, since iterating over a missing one throws.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_data / "Slow Pictures"), fs::directory_iterator()), 0);
}

TEST_F(SnapwellWindowsTest, TheStatusBarAndItsPanelsFitTheWindow) {
    auto main = openMain();
    const int bar = main->InfoStatus.Width() / ui::TWIPS_PER_PIXEL;
    ASSERT_GT(bar, 0);
    EXPECT_LE(main->InfoStatus.panelRect(PANEL_IMAGES).right, bar);
    EXPECT_EQ(main->InfoStatus.panelRect(PANEL_IMAGES).width(), 75);
    EXPECT_EQ(main->InfoStatus.panelRect(PANEL_LAST).width(), 145);
    main->InfoStatus.setPanelText(PANEL_LAST, "Last: 12/17/26 6:42:00 PM");
    main->InfoStatus.setPanelText(PANEL_IMAGES, "Images: 12");
    main->InfoStatus.setPanelText(PANEL_STATUS, "Download Complete.");
    EXPECT_TRUE(ui::saveFormPicture(*main, picturePath("status-bar")));
    main->Unload();

    // The right edges of the status bar's panels for a bar of the given width, starting with the
    // left edge 0.
    struct Case {
        int bar;
        std::vector<int> edges;
    };
    // The wanted widths 30, 180, 145 and 75 add up to 430. At 381 there are 49 too few, so the
    // status panel shrinks from 180 to 131 and ends at 161, and the others keep their widths. At
    // 200 it stops at 40, and the panels run past the bar to 290.
    const Case cases[] = {
        {430, {0, 30, 210, 355, 430}},
        {600, {0, 30, 210, 355, 600}},  // the last panel takes the rest
        {381, {0, 30, 161, 306, 381}},  // the status panel gives up what is missing
        {200, {0, 30, 70, 215, 290}},   // never narrower than its least
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusPanelEdges({30, 180, 145, 75}, c.bar), c.edges) << c.bar;
    }
}

TEST_F(SnapwellWindowsTest, AboutIsCentredOverTheMainWindow) {
    auto main = openMain();
    // A known place and size, with the events pumped afterwards so that the window has really
    // moved before the dialog is centred on it.
    main->Move(200 * ui::TWIPS_PER_PIXEL, 150 * ui::TWIPS_PER_PIXEL, 500 * ui::TWIPS_PER_PIXEL,
               420 * ui::TWIPS_PER_PIXEL);
    ui::DoEvents();
    // Clicking About does not return until the modal dialog has closed, so the checks run inside
    // this callback, which must also close the dialog.
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
        const platform::gfx::Rect owner = ui::windowRect(*main);
        const platform::gfx::Rect about = ui::windowRect(dialog);
        // Left plus right is twice the centre, so a difference of 2 allows the centres to be one
        // pixel apart.
        EXPECT_LE(std::abs((about.left + about.right) - (owner.left + owner.right)), 2);
        EXPECT_LE(std::abs((about.top + about.bottom) - (owner.top + owner.bottom)), 2);
        EXPECT_TRUE(ui::saveFormPicture(dialog, picturePath("about-over-main")));
        dialog.pressOK();
    });
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_ABOUT));
    main->Unload();
}

TEST_F(SnapwellWindowsTest, TheSettingsWindowIsNotKeptAboveItsOwnChildren) {
    auto main = openMain();
    bool pickerShown = false;
    // One callback serves both windows: it is called for the settings window first, and for the
    // folder picker that the settings window opens in turn. The cast tells them apart.
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
        if (auto* settings = dynamic_cast<TFrmSet*>(&dialog)) {
            EXPECT_FALSE(ui::isAlwaysOnTop(*settings)) << "a window kept above all hides its folder picker";
            // An existing folder, because TFrmDir is not ready when its folder is missing.
            settings->book.tPath.setText(m_data.string());
            // The folder button pressed from the keyboard, as a person may.
            ui::testing::focus(settings->book.bFolder);
            // A space presses the focused button, which opens the picker and brings this callback
            // in again for it.
            ui::testing::typeText(settings->book.bFolder, " ");
            settings->OKClick();
            dialog.EndDialog(ui::IDOK);
            return;
        }
        pickerShown = dynamic_cast<TFrmDir*>(&dialog) != nullptr;
        dialog.EndDialog(ui::IDCANCEL);
    });
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_SETUP));
    EXPECT_TRUE(pickerShown);
    main->Unload();
}

TEST_F(SnapwellWindowsTest, TheDesktopShortcutNamesTheDataFolderAbsolutely) {
    const fs::path desktop = m_data / "Desktop";
    fs::create_directories(desktop);
    // Sends the shortcut to a folder inside the test's data, so the desktop of whoever runs the
    // test is left alone.
    const platform::shell::testing::ScopedEnv desktopFolder("XDG_DESKTOP_DIR", desktop.string());
    const std::string relative = fs::relative(m_data, fs::current_path()).string();
    // Guards the premise: with an absolute path here the checks below would pass without showing
    // that the path had been converted.
    ASSERT_NE(relative.front(), '/');
    {
        // Built directly because openMain would pass the absolute folder.
        TFrmCam main(relative, "", "/bin/true");
        main.Show();
        main.selectCamera("Harbour Cam");
        ASSERT_TRUE(ui::testing::clickToolButton(main.ToolBar1, ID_LINK));
        main.Unload();
    }
    // The shortcut's file name is not assumed; the contents of all files on the test desktop are
    // joined and searched.
    std::string entry;
    for (const auto& file : fs::directory_iterator(desktop)) {
        entry += peer::readFile(file.path());
    }
    // The canonical form is compared because the temporary folder may be reached through a
    // symbolic link.
    EXPECT_NE(entry.find(fs::weakly_canonical(m_data).string()), std::string::npos) << entry;
    EXPECT_EQ(entry.find("--folder " + relative), std::string::npos) << entry;
}

TEST_F(SnapwellWindowsTest, TheIniFileIsTheUsersAlone) {
    // An earlier file others could read is made private at start; a new one is made so.
    peer::writeFile(m_data / "Snapwell.ini", "[_Sites_]\ns0=Harbour Cam\ns1=Bridge\n");
    ::chmod((m_data / "Snapwell.ini").c_str(), 0644);
    auto main = openMain();
    main->Unload();
    struct stat st {};
    ASSERT_EQ(::stat((m_data / "Snapwell.ini").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With the file gone, the next start has to create it, which is the second way it comes into
    // being.
    fs::remove(m_data / "Snapwell.ini");
    auto again = openMain();
    again->Unload();
    ASSERT_EQ(::stat((m_data / "Snapwell.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SnapwellWindowsTest, TheSettingsWindowKeepsTheBook) {
    auto main = openMain();
    const CameraBook book(m_data.string());
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
        auto& settings = static_cast<TFrmSet&>(dialog);
        EXPECT_EQ(settings.book.LBCam.ListCount(), 2) << "no <none> in the settings list";
        // The list is sorted, so "Bridge" comes before "Harbour Cam" and is the one selected. It
        // was added without settings, so the values below are the defaults.
        EXPECT_EQ(settings.selectedName(), "Bridge");
        EXPECT_EQ(settings.book.cDupe.Value(), ui::vbChecked);
        EXPECT_EQ(settings.book.sInterval.GetPos(), 30);
        EXPECT_FALSE(settings.book.bSave.Enabled());

        // A name that cannot be a camera is refused with a message.
        m_boxes.answerInput(std::string("Data"));
        settings.bAddClick();
        ASSERT_EQ(m_boxes.boxes().size(), 1u);
        EXPECT_NE(m_boxes.boxes()[0].text.find("reserved"), std::string::npos);
        EXPECT_EQ(settings.book.LBCam.ListCount(), 2);

        m_boxes.answerInput(std::string("Airport"));
        settings.bAddClick();
        EXPECT_EQ(settings.selectedName(), "Airport");
        EXPECT_EQ(settings.book.LBCam.List(0), "Airport");
        // The main window's list follows while the settings window is still open.
        EXPECT_EQ(main->cameraNames().size(), 3u);
        settings.book.tURL.setText(s_server->url("/cam.jpg"));
        EXPECT_TRUE(settings.book.bSave.Enabled());
        settings.book.tPath.setText((m_data / "Airport Pictures").string());
        settings.book.sInterval.SetPos(45);
        settings.bSaveClick();
        EXPECT_FALSE(settings.book.bSave.Enabled());
        // Read through the test's own book, which shows that Save wrote the values to disk and did
        // not just keep them in the window.
        EXPECT_EQ(book.readCamera("Airport").interval, 45);
        EXPECT_EQ(book.readCamera("Airport").path, (m_data / "Airport Pictures").string());

        settings.selectName("Bridge");
        // Deleting asks for confirmation, so the Yes has to be queued first.
        m_boxes.answer(ui::vbYes);
        settings.bDeleteClick();
        EXPECT_EQ(book.readNames(), (std::vector<std::string>{"Airport", "Harbour Cam"}));
        EXPECT_EQ(main->cameraNames(), (std::vector<std::string>{"Airport", "Harbour Cam"}));

        settings.preferences.cProxy.setValue(ui::vbChecked);
        settings.preferences.tHost.setText("127.0.0.1");
        settings.preferences.sPort.SetPos(3128);
        settings.OKClick();
    });
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_SETUP));
    const Preferences p = book.readPreferences();
    EXPECT_TRUE(p.useProxy);
    EXPECT_EQ(p.proxyPort, 3128);
    // The fetch below relies on this too: with the new proxy already in use it would go to port
    // 3128 instead of the camera server.
    EXPECT_FALSE(main->cycle().state().UseProxy) << "preferences take effect at the next start";

    // A double click on a camera fetches it in the main window and closes the settings.
    ui::testing::ScopedModalDriver grab([&](ui::Dialog& dialog) {
        auto& settings = static_cast<TFrmSet&>(dialog);
        settings.selectName("Airport");
        settings.LBCamDblClick();
    });
    ASSERT_TRUE(ui::testing::clickToolButton(main->ToolBar1, ID_SETUP));
    EXPECT_EQ(main->cameraText(), "Airport");
    ASSERT_TRUE(waitFor([&] { return main->InfoStatus.panelText(PANEL_STATUS) == "Download Complete."; }))
        << main->InfoStatus.panelText(PANEL_STATUS);
    // Nothing in the test creates this folder; it was only saved as the camera's path, so the
    // fetch must have made it.
    EXPECT_TRUE(fs::is_directory(m_data / "Airport Pictures"));
    main->Unload();
}

TEST_F(SnapwellWindowsTest, PicturesOfTheSettingsWindow) {
    auto main = openMain();
    TFrmSet settings(*main);
    // Created without a modal loop, so the test stays in control and can take a picture of both
    // pages in turn.
    settings.Create();
    ASSERT_TRUE(waitFor([&] { return settings.shown(); }));
    EXPECT_TRUE(ui::saveFormPicture(settings, picturePath("settings")));
    EXPECT_EQ(ui::testing::layoutFaults(settings), std::vector<std::string>{});
    settings.pages.setCurrentIndex(1);
    ui::DoEvents();
    EXPECT_TRUE(ui::saveFormPicture(settings, picturePath("settings-preferences")));
    settings.EndDialog(ui::IDCANCEL);
    main->Unload();
}

TEST_F(SnapwellWindowsTest, TheFolderPickerMakesAndChoosesFolders) {
    auto main = openMain();
    fs::create_directories(m_data / "Pictures" / "Old");
    TFrmDir picker(*main, (m_data / "Pictures").string());
    ASSERT_TRUE(picker.ready());
    EXPECT_EQ(picker.Directory95ListBox1.ListCount(), 2); // ".." and "Old"
    // A plain name is made inside the current folder, and the picker then moves into it. The next
    // step starts from there.
    picker.tDir.setText("New Cam");
    picker.bSaveClick();
    EXPECT_TRUE(fs::is_directory(m_data / "Pictures" / "New Cam"));
    EXPECT_EQ(picker.currentFolder(), (m_data / "Pictures" / "New Cam").string());
    // From "New Cam" this would resolve to "Pictures/escape", the path checked below.
    picker.tDir.setText("../escape");
    picker.bSaveClick();
    EXPECT_FALSE(fs::exists(m_data / "Pictures" / "escape"));
    EXPECT_TRUE(ui::saveFormPicture(picker, picturePath("folder-picker")));
    // The long folder is cut in its middle, not let out of the window.
    EXPECT_EQ(ui::testing::layoutFaults(picker), std::vector<std::string>{});
    // Only the drawing is shortened; the caption still holds the whole path.
    EXPECT_EQ(picker.lFolder.Caption(), (m_data / "Pictures" / "New Cam").string());

    // A missing folder does not throw: the picker reports that it is not ready and the reason goes
    // to errorlog.txt in the data folder.
    TFrmDir missing(*main, (m_data / "nowhere").string());
    EXPECT_FALSE(missing.ready());
    const std::string log = peer::readFile(m_data / "errorlog.txt");
    EXPECT_NE(log.find("Object Name: TFrmDir"), std::string::npos);
    EXPECT_NE(log.find("No such folder"), std::string::npos);
    main->Unload();
}

TEST_F(SnapwellWindowsTest, TheAboutWindow) {
    TFrmAbout about;
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
        EXPECT_EQ(static_cast<TFrmAbout&>(dialog).ScrollText2.Items().front(), "Version v0.14");
        EXPECT_TRUE(ui::saveFormPicture(dialog, picturePath("about")));
        dialog.pressOK();
    });
    // Returns only once the driver above has pressed OK, so the driver has to be declared first.
    about.DoModal();
}

TEST(ScrollText, TheBlockIsCentredAndEachLineWithinIt) {
    // Two lines of 100 and 60 pixels, 20 high, in a control of 300 x 100.
    struct Case {
        TTextStyle style;
        TAlignment alignment;
        int lineHeight;
        int blockLeft;
        int shortLineX;
    };
    // For raised text the widest line is 100 + 4 = 104, so the block starts at (300 - 104) / 2 =
    // 98, and the short line at 98 + 52 - 30 = 120. The short line stays at 120 in all the centred
    // cases, since the effect widens the block evenly about the middle.
    const Case cases[] = {
        {tsNormal, taCenter, 20, 100, 120},
        {tsNormal, taLeftJustify, 20, 100, 100},
        {tsNormal, taRightJustify, 20, 100, 140},
        {tsRaised, taCenter, 24, 98, 120},  // 2 x depth 2 around each line
        {tsShaddow, taCenter, 22, 99, 120}, // depth 2 once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lineHeight);
        const ScrollTextMetrics m = scrollTextMetrics({100, 60}, 20, c.style, 2, 300, 100);
        EXPECT_EQ(m.lineHeight, c.lineHeight);
        EXPECT_EQ(m.blockHeight, 2 * c.lineHeight);
        EXPECT_EQ(m.blockLeft, c.blockLeft);
        // 30 for plain lines, 26 for raised ones and 28 for shadowed ones.
        EXPECT_EQ(m.blockTop, (100 - 2 * c.lineHeight) / 2);
        EXPECT_EQ(scrollTextLineX(m, 60, c.alignment), c.shortLineX);
    }
    // A block larger than the control starts at its corner.
    const ScrollTextMetrics big = scrollTextMetrics({500}, 20, tsNormal, 1, 300, 10);
    EXPECT_EQ(big.blockLeft, 0);
    EXPECT_EQ(big.blockTop, 0);
}

TEST(PictureLayout, CentredAtNaturalSizeOrStretched) {
    struct Case {
        int panelW, panelH, pictureW, pictureH;
        bool stretch;
        platform::gfx::Rect expected;
    };
    // Expected rectangles are left, top, right, bottom. In the second case 201 / 2 gives 100 and
    // 151 / 2 gives 75. In the third the picture keeps its size and runs past the panel on the
    // right and below. Stretching fills the panel without keeping the proportions: 100 x 50
    // becomes 300 x 200.
    const Case cases[] = {
        {300, 200, 100, 50, false, {100, 75, 200, 125}},
        {301, 201, 100, 50, false, {100, 75, 200, 125}}, // halves toward zero
        {100, 50, 300, 200, false, {0, 0, 300, 200}},    // never above or left of the corner
        {300, 200, 100, 50, true, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pictureLayout(c.panelW, c.panelH, c.pictureW, c.pictureH, c.stretch), c.expected);
    }
}

} // namespace
} // namespace snapwell
