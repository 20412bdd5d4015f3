// The login window, the control panel, the administrator options, the menu lock, the splash and
// the about box, driven offscreen with scripted message boxes.

#include "mail-server/administration/admin_account.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/frm_backup.h"
#include "mail-server/administration/frm_inbox.h"
#include "mail-server/administration/frm_user_maint.h"
#include "mail-server/administration/frm_log.h"
#include "mail-server/administration/frm_restore.h"
#include "mail-server/administration/frm_status.h"
#include "mail-server/administration/frm_usage.h"
#include "mail-server/administration/frm_users.h"
#include "mail-server/administration/frm_about.h"
#include "mail-server/administration/frm_admin.h"
#include "mail-server/administration/frm_login.h"
#include "mail-server/administration/frm_options.h"
#include "mail-server/administration/frm_security.h"
#include "mail-server/administration/window_test_fixture.h"
#include "mail-server/link/frm_dial_opt.h"
#include "mail-server/link/frm_dun_connection.h"
#include "mail-server/link/frm_pop3.h"
#include "mail-server/link/frm_schedule.h"
#include "mail-server/link/frm_smtp.h"
#include "platform/core/test_folder.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/secrets/password_hash.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace mail {
namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using platform::data::Variant;
using testing::ADMIN_PASSWORD;
using testing::ALICE_PASSWORD;

// Registered during static initialization, so the application is set up before the first test
// runs. GoogleTest takes ownership of the environment; the variable exists just to make the call
// happen and is not read.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

// The tests lean on two records of the base fixture. boxTexts() returns the texts of the boxes
// shown since its last call and forgets them, while endCodes keeps the exit codes until a test
// clears it.
class AdministrationTest : public testing::WindowTest {
protected:
    // One login attempt as a person makes it: both boxes typed, then Login.
    void login(const std::string& name, const std::string& password) {
        frmLogin& window = *forms.login;
        window.Show();
        // Emptied first, so that text left by an earlier attempt cannot mix with what is typed
        // now.
        window.txtUserName.setText("");
        window.txtPassword.setText("");
        uit::typeText(window.txtUserName, name);
        uit::typeText(window.txtPassword, password);
        window.cmdLogin.press();
    }
};

// Each row starts with a zeroed failure count and an unloaded login window, so the rows do not
// depend on one another. The name may be typed in either case because its box turns it into
// capitals; the password has to match in case and in blanks.
TEST_F(AdministrationTest, LoginAcceptsOnlyTheAdministratorAndCountsFailures) {
    struct Case {
        const char* what;
        const char* name;
        const char* password;
        bool opens;
        const char* box; // shown box, "" for none
    } cases[] = {
        {"right, name typed in lower case", "admin", ADMIN_PASSWORD, true, ""},
        {"wrong password", "admin", "Admin-Pw 2", false, LOGIN_FAILED_TEXT},
        {"password in other case", "admin", "admin-pw 1", false, LOGIN_FAILED_TEXT},
        {"name with a trailing blank", "admin ", ADMIN_PASSWORD, false, LOGIN_FAILED_TEXT},
        {"password with a leading blank", "admin", " Admin-Pw 1", false, LOGIN_FAILED_TEXT},
        {"another user's right password", "alice", ALICE_PASSWORD, false, LOGIN_FAILED_TEXT},
        {"empty name", "", ADMIN_PASSWORD, false, " Please enter a valid username"},
        {"empty password", "admin", "", false, "Please enter a valid password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Five rows end in a rejected login. Without this reset the third of them would end the
        // program and show a second box.
        forms.loginFailures.count = 0;
        login(c.name, c.password);
        EXPECT_EQ(forms.login->txtUserName.Text(), platform::toUpperAscii(c.name)) << "the name shows in capitals";
        const auto texts = boxTexts();
        if (c.opens) {
            EXPECT_TRUE(texts.empty());
            EXPECT_FALSE(forms.login->Loaded());
            ASSERT_TRUE(forms.admin);
            EXPECT_TRUE(forms.admin->Visible());
            EXPECT_EQ(forms.admin->CallMode, 0) << "no server runs: closing the panel ends the program";
            // With CallMode 1 the panel closes quietly. Left at 0, closing it would end the
            // program and close the databases that the next rows need.
            forms.admin->CallMode = 1;
            forms.admin->Unload();
        } else {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.box);
            EXPECT_TRUE(forms.login->Visible());
            // The count reads as the number of the try to come: from 0, an empty box leaves it at
            // 1 and a rejected login raises it to 2.
            const int counted = std::string(c.box) == LOGIN_FAILED_TEXT ? 2 : 1;
            EXPECT_EQ(forms.loginFailures.count, counted);
            EXPECT_FALSE(forms.admin && forms.admin->Visible());
        }
        EXPECT_TRUE(endCodes.empty());
        forms.login->Unload();
    }
}

// Of the six attempts the first, fourth and sixth are rejected logins. The second and third stop
// at an empty box and do not count, and the fifth succeeds without clearing the two failures
// before it, so the sixth is the third failure.
TEST_F(AdministrationTest, ThirdFailureOfTheRunEndsTheProgramWhateverCameBetween) {
    login("admin", "wrong");
    login("admin", "");
    login("", "");
    login("admin", "wrong again");
    EXPECT_TRUE(endCodes.empty()) << "two failures and empty boxes do not end the program";
    // Runs the pending events, so that a focus change still in the queue has taken effect before
    // it is checked.
    ui::DoEvents();
    EXPECT_EQ(uit::focusedControl(*forms.login), &forms.login->txtPassword);
    EXPECT_EQ(forms.login->txtPassword.SelLength(), static_cast<int>(std::string("wrong again").size()))
        << "the password typed is selected for the next try";
    login("ADMIN", ADMIN_PASSWORD);
    ASSERT_TRUE(forms.admin->Visible()) << "a success in between does not reset the count";
    forms.admin->CallMode = 1;
    forms.admin->Unload();
    // Called to throw away the boxes of the earlier attempts; the comparison below must see those
    // of the last one alone.
    boxTexts();
    login("admin", "third");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{LOGIN_FAILED_TEXT, RETRIES_EXCEEDED_TEXT}));
    // Too many failures end the program with code 1, whereas the Quit button ends it with 0.
    EXPECT_EQ(endCodes, std::vector<int>{1});
}

TEST_F(AdministrationTest, QuitEndsTheProgramAndAnOlderPlainPasswordIsReplacedByItsHash) {
    // The password is held twice, in the settings in memory and in the stored option. Both are set
    // to plain text here, and both are checked for the hash after the successful login.
    ctx.settings.AdminPassword = "plain-Pw";
    setOption("System_Password", Variant("plain-Pw"));
    // Differs from the stored password in one letter's case, so a plain password too must be
    // compared with regard to case.
    login("admin", "plain-pw");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{LOGIN_FAILED_TEXT});
    EXPECT_EQ(option("System_Password").toText(), "plain-Pw") << "a failed check changes nothing";
    login("admin", "plain-Pw");
    EXPECT_TRUE(forms.admin->Visible());
    EXPECT_TRUE(platform::secrets::isPasswordHash(option("System_Password").toText()));
    // The hash in memory is tested with verifyPassword(), which shows that it still accepts the
    // same password and not merely that the text has changed.
    EXPECT_TRUE(platform::secrets::verifyPassword(ctx.settings.AdminPassword, "plain-Pw"));
    forms.admin->CallMode = 1;
    forms.admin->Unload();

    forms.login->Show();
    forms.login->cmdQuit.press();
    EXPECT_EQ(endCodes, std::vector<int>{0});
    savePicture(*forms.login, "mail_login_window");
}

TEST_F(AdministrationTest, WithoutADisplayAnUnconfiguredStartEndsWithAnError) {
    // Set before the window is shown, because Show() itself has to notice that nobody can answer
    // and end the program.
    ctx.headless = true;
    forms.login->Show();
    EXPECT_EQ(endCodes, std::vector<int>{1});
    EXPECT_FALSE(db().isOpen());
    // Cleared by hand, so that the single code expected below can come only from the control
    // panel.
    endCodes.clear();
    // CallMode 0 is the start-up case, in which no server is running behind the panel.
    forms.admin->CallMode = 0;
    forms.admin->Show();
    EXPECT_EQ(endCodes, std::vector<int>{1});
    EXPECT_TRUE(boxTexts().empty()) << "nobody could answer a box";
}

TEST_F(AdministrationTest, ControlPanelReachesUsersMailboxesReportsAndBackup) {
    frmAdmin& panel = *forms.admin;
    panel.CallMode = 1;
    panel.Show();
    AdminWindows& windows = panel.adminWindows();
    struct Case {
        // Filling the table calls the accessors, so the six windows exist, unshown, before the
        // first button is pressed. The press must then show these very objects and not others.
        ui::CommandButton& button;
        ui::Form& window;
    } cases[] = {
        {panel.cmdUsers, windows.users()},   {panel.cmdServerStats, windows.status()},
        {panel.cmdUsage, windows.usage()},   {panel.cmdLog, windows.log()},
        {panel.cmdBackup, windows.backup()}, {panel.cmdRestore, windows.restore()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.button.Caption());
        c.button.press();
        EXPECT_TRUE(c.window.Visible());
        c.button.press();
        EXPECT_TRUE(c.window.Visible()) << "a second click shows the same window";
    }
    EXPECT_TRUE(boxTexts().empty());
    savePicture(panel, "mail_control_panel_full");
    // The references in the table stay usable after this, since unloading keeps the window
    // objects; that is why Loaded() can still be asked of them.
    panel.unloadAdminWindows();
    for (auto& c : cases) {
        EXPECT_FALSE(c.window.Loaded()) << c.button.Caption();
    }
}

// Escape is sent to the list, grid or text box that holds the keyboard and not to the form. The
// test therefore proves that the window gets the key even though a child control receives it
// first.
TEST_F(AdministrationTest, EscapeClosesTheWindowsOpenedFromTheControlPanel) {
    frmAdmin& panel = *forms.admin;
    panel.CallMode = 1;
    panel.Show();
    AdminWindows& windows = panel.adminWindows();
    // Each window as a person opens it over the panel, and the control that has the keyboard.
    struct Case {
        const char* name;
        // Functions and not references, so that a window is opened when its row is reached and not
        // while the table is being filled.
        std::function<ui::Form&()> open;
        std::function<ui::Control&()> focused;
    } cases[] = {
        {"POP3 servers", [&]() -> ui::Form& { panel.Command2.press(); return *forms.pop3; },
         [&]() -> ui::Control& { return forms.pop3->lstPOP3; }},
        {"users", [&]() -> ui::Form& { panel.cmdUsers.press(); return windows.users(); },
         [&]() -> ui::Control& { return windows.users().lstUsers; }},
        {"user maintenance", [&]() -> ui::Form& { windows.userMaint().Show(); return windows.userMaint(); },
         [&]() -> ui::Control& { return windows.userMaint().txtLoginName; }},
        {"server status", [&]() -> ui::Form& { panel.cmdServerStats.press(); return windows.status(); },
         [&]() -> ui::Control& { return windows.status().dbgIn; }},
        {"usage reports", [&]() -> ui::Form& { panel.cmdUsage.press(); return windows.usage(); },
         [&]() -> ui::Control& { return windows.usage().txtDateFrom; }},
        {"system log", [&]() -> ui::Form& { panel.cmdLog.press(); return windows.log(); },
         [&]() -> ui::Control& { return windows.log().dbgLog; }},
        {"inbox", [&]() -> ui::Form& { windows.inbox().Show(); return windows.inbox(); },
         [&]() -> ui::Control& { return windows.inbox().dbgInbox; }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Form& window = c.open();
        ASSERT_TRUE(window.Visible());
        ui::testing::pressKey(c.focused(), ui::testing::Key::Escape);
        // Checks Loaded() and not Visible(): a window that was merely hidden would not pass.
        EXPECT_FALSE(window.Loaded());
        EXPECT_TRUE(panel.Visible()) << "the panel under it stays";
    }
    EXPECT_TRUE(boxTexts().empty());
    // The program's first window is not closed by a stray Escape.
    ui::testing::pressKey(panel.cmdUsers, ui::testing::Key::Escape);
    EXPECT_TRUE(panel.Loaded());
}

TEST_F(AdministrationTest, ControlPanelButtonsOpenTheirWindowsOnce) {
    frmAdmin& panel = *forms.admin;
    panel.CallMode = 1;
    panel.Show();
    struct Case {
        ui::CommandButton& button;
        // Asked after the press, so a button that opened nothing is caught by the null check.
        // Comparing the pointers after a second press then shows that the window was reused.
        std::function<ui::Form*()> window;
    } cases[] = {
        {panel.cmdDialOpt, [&] { return forms.dialOpt.existing(); }},
        {panel.cmdSchedule, [&] { return forms.schedule.existing(); }},
        {panel.Command1, [&] { return forms.smtp.existing(); }},
        {panel.Command2, [&] { return forms.pop3.existing(); }},
        {panel.cmdMisc, [&] { return forms.options.existing(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.button.Caption());
        c.button.press();
        ui::Form* window = c.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Visible());
        c.button.press();
        EXPECT_EQ(c.window(), window) << "a second click makes no second window";
    }
    // The connection choice is modal: the panel waits until it closes.
    bool seen = false;
    // Must be set up before the button is pressed, because press() does not return until the modal
    // window closes. The callback runs while that window is open and has to close it, or the test
    // would hang here.
    duringModal([&] {
        seen = forms.dunConnection && forms.dunConnection->Visible();
        forms.dunConnection->cmdCancel.press();
    });
    panel.cmdSeleConn.press();
    // Guards against a callback that never ran, in which case its checks would have been skipped
    // without notice.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(forms.dunConnection->Loaded());
    EXPECT_TRUE(boxTexts().empty());
    savePicture(panel, "mail_control_panel");

    // The windows opened above are still loaded at this point, so the compaction has to close and
    // reopen the database underneath them.
    panel.cmdCompact.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{DATABASE_COMPACTED_TEXT});
    EXPECT_TRUE(db().isOpen()) << "the database was reopened under the windows";
    EXPECT_EQ(forms.pop3->lstPOP3.ListCount(), 0);

    panel.cmdShutDown.press();
    EXPECT_FALSE(panel.Loaded());
    EXPECT_TRUE(endCodes.empty()) << "opened from the running server, closing it ends nothing";
    EXPECT_TRUE(db().isOpen());

    // The same button again with CallMode 0. This part has to come last, because it closes the
    // databases that the steps before it use.
    panel.CallMode = 0;
    panel.Show();
    panel.cmdShutDown.press();
    EXPECT_EQ(endCodes, std::vector<int>{0});
    EXPECT_FALSE(db().isOpen()) << "opened at start-up, closing it closes the databases and ends the program";
}

// The new administrator must be an existing user, and the password typed is checked against that
// user's own. Refusals come first and must leave the stored administrator alone; then one Apply
// succeeds and the login window is used to prove its effect.
TEST_F(AdministrationTest, OptionsMakeAnExistingUserTheAdministratorWithThatUsersPassword) {
    frmOptions& window = *forms.options;
    window.Show();
    EXPECT_EQ(window.txtAdminName.Text(), "admin");
    EXPECT_EQ(window.txtPassword.Text(), "") << "no stored password is ever shown";
    EXPECT_FALSE(window.cmdApply.Enabled());
    // Written after the window has loaded, so the window knows nothing of it. The false expected
    // after Apply then shows that the option is written from the window and is not just a value
    // left alone.
    setOption("Start_at_booting_time", Variant(true));

    struct Refused {
        const char* name;
        const char* password;
        const char* box;
        // The box that must have the keyboard after the refusal, so that the user can correct the
        // entry at fault.
        ui::Control& focus;
    } refused[] = {
        {"", "x", "Please enter a valid username", window.txtAdminName},
        {"alice", "", "Please enter a valid password", window.txtPassword},
        {"   ", "x", "Please enter a valid username as admin", window.txtAdminName},
        {"nobody", ALICE_PASSWORD, "Please enter a valid username as admin", window.txtAdminName},
        {"alice", "Alice-pw", "That password does not match with this users password", window.txtPassword},
        {"alice", ADMIN_PASSWORD, "That password does not match with this users password", window.txtPassword},
    };
    // Three blanks are not an empty name: they pass the first check and fail as an unknown user,
    // with a different text. The last two rows use alice's password in another case and the right
    // password of a different account.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.box);
        window.txtAdminName.setText(r.name);
        window.txtPassword.setText(r.password);
        window.cmdSave.press();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{r.box});
        EXPECT_TRUE(window.Visible()) << "OK after a refusal keeps the window open";
        // Apply stays enabled, which marks the entries as not yet saved.
        EXPECT_TRUE(window.cmdApply.Enabled());
        ui::DoEvents();
        EXPECT_EQ(uit::focusedControl(window), &r.focus);
        EXPECT_EQ(option("System_Admin").toText(), "admin") << "nothing was written";
    }

    // A paste is no key press, yet it enables Apply.
    window.txtAdminName.setText("ALICE");
    // The blanks around the password are trimmed here, unlike in the login window, where a leading
    // blank makes the password wrong.
    window.txtPassword.setText(std::string("  ") + ALICE_PASSWORD + " ");
    window.cmdApply.press();
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_FALSE(window.cmdApply.Enabled());
    EXPECT_EQ(option("System_Admin").toText(), "ALICE") << "the name as typed";
    EXPECT_FALSE(option("Start_at_booting_time").toBool());
    EXPECT_EQ(ctx.settings.AdminName, "ALICE");
    // Accepting alice's password is the proof, since the window compares what is typed with her
    // account before it stores anything.
    EXPECT_TRUE(platform::secrets::verifyPassword(option("System_Password").toText(), ALICE_PASSWORD))
        << "the administrator's password is alice's hash";
    savePicture(window, "mail_options_window");
    // The same button that was refused above now has nothing left to write, because Apply has just
    // saved the entries.
    window.cmdSave.press();
    EXPECT_FALSE(window.Loaded()) << "OK with Apply disabled only closes";

    // The login takes the new account at once, the old one no more.
    login("admin", ADMIN_PASSWORD);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{LOGIN_FAILED_TEXT});
    login("alice", ALICE_PASSWORD);
    EXPECT_TRUE(forms.admin->Visible());
}

// The failures are spread over two windows: two wrong passwords in the menu lock and one in the
// login window make three, which ends the program. The empty box at the start does not count, and
// the right password in between does not reset the count.
TEST_F(AdministrationTest, MenuLockSharesTheFailureCountAndSplashClosesItself) {
    frmSecurity& window = *forms.security;
    window.Show();
    window.cmdOk.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Enter the password "});
    uit::typeText(window.txtPassword, "wrong");
    window.cmdOk.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Invalid Password!"});
    EXPECT_TRUE(window.Visible());
    // The five letters of "wrong" are selected, so the next typing replaces them.
    EXPECT_EQ(window.txtPassword.SelLength(), 5);
    // Pressing OK again with the same text is a second try and counts as the second failure.
    window.cmdOk.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Invalid Password!"});
    EXPECT_TRUE(endCodes.empty());
    window.txtPassword.setText(std::string(" ") + ADMIN_PASSWORD + " ");
    window.cmdOk.press();
    EXPECT_FALSE(window.Loaded()) << "the trimmed password is the administrator's";
    savePicture(window, "mail_menu_lock_window");

    login("admin", "wrong");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{LOGIN_FAILED_TEXT, RETRIES_EXCEEDED_TEXT}))
        << "a wrong menu password counts as a failed login";
    EXPECT_EQ(endCodes, std::vector<int>{1});

    frmSplash& splash = *forms.splash;
    splash.Show();
    savePicture(splash, "mail_splash_window");
    // Thirty seconds is the limit for a slow machine and not the expected time; the loop ends as
    // soon as the splash has unloaded itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (splash.Loaded() && std::chrono::steady_clock::now() < deadline) {
        // Nothing else runs the event loop here, so without this call the splash could not close
        // itself. The short sleep keeps the wait from using a whole processor.
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(splash.Loaded());
}

TEST_F(AdministrationTest, AboutStartsOnlyAProgramTheRegistryNamesAndThatExists) {
    namespace reg = platform::registry;
    // GetKeyValue() takes the root key as an integer, so the predefined handle is converted once
    // for the calls below.
    const auto hklm = reinterpret_cast<std::uintptr_t>(reg::HKEY_LOCAL_MACHINE);
    const std::filesystem::path folder = platform::test::runtimeFolder() / "sysinfo";
    std::filesystem::create_directories(folder);
    const std::filesystem::path tool = folder / "MSINFO32.EXE";
    {
        // The stream is a temporary and closes at the end of the statement, so the script is
        // complete on disk before the window starts it. It does nothing but report success.
        std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
    }
    // A newly written file has no execute permission, and the script needs it to be started as a
    // program.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    (void)reg::deleteTree(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft");

    frmAbout& about = *forms.about;
    about.Show();
    // The registry branch has just been deleted, so neither key can supply a path.
    about.cmdSysInfo.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{SYSINFO_UNAVAILABLE_TEXT}) << "no registry value";

    // The two keys hold different things: MSINFO names a folder, to which the program's file name
    // is added, while PATH names the program file itself.
    ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, SYSINFO_LOCATION_KEY, "MSINFO", folder.string()));
    EXPECT_EQ(frmAbout::sysInfoPath(), tool.string()) << "the folder of the second key holds the tool";
    // The folder under the second key is still valid, so the empty result shows that a bad first
    // key is not made good by falling back to the second.
    ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, SYSINFO_KEY, "PATH", (folder / "missing").string()));
    EXPECT_EQ(frmAbout::sysInfoPath(), "") << "the first key wins, and its program must exist";
    about.cmdSysInfo.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{SYSINFO_UNAVAILABLE_TEXT});
    // No box may follow this time: the first key now names a file that exists and can be run.
    ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, SYSINFO_KEY, "PATH", tool.string()));
    about.cmdSysInfo.press();
    EXPECT_TRUE(boxTexts().empty());

    std::string text;
    EXPECT_TRUE(frmAbout::GetKeyValue(hklm, SYSINFO_KEY, "PATH", text));
    EXPECT_EQ(text, tool.string());
    // 1100 characters lie above the limit of 1024, so the value is refused as a whole and not cut
    // short.
    ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, SYSINFO_KEY, "LONG", std::string(1100, 'x')));
    EXPECT_FALSE(frmAbout::GetKeyValue(hklm, SYSINFO_KEY, "LONG", text)) << "over 1024 bytes counts as missing";
    // The variable held the tool's path from the call before, so this shows that a failed read
    // empties it.
    EXPECT_EQ(text, "");
    savePicture(about, "mail_about_window");
    // The box at the top left shows the server's mark (a light letter on blue), not a blue square.
    auto shot = platform::gfx::Picture::fromFile(platform::ui::testing::picturePath("mail_about_window.png"));
    ASSERT_TRUE(shot.ok());
    const platform::gfx::Picture mark = shot->copy({16, 16, 80, 80});
    int light = 0;
    for (int y = 0; y < mark.height(); ++y) {
        for (int x = 0; x < mark.width(); ++x) {
            const platform::gfx::Color c = mark.pixel(x, y);
            // Adds one for each pixel that is bright in its three channels, with a slightly lower
            // limit for blue so that a warm white counts as well.
            light += platform::gfx::GetRValue(c) > 200 && platform::gfx::GetGValue(c) > 200 && platform::gfx::GetBValue(c) > 180;
        }
    }
    // A plain blue square would have no light pixels and just one colour. More than 200 light
    // pixels and at least 8 colours therefore mean that the mark was really drawn.
    EXPECT_GT(light, 200);
    EXPECT_GE(platform::ui::testing::colourCount(mark), 8);
    about.cmdOK.press();
    EXPECT_FALSE(about.Loaded());
}

} // namespace
} // namespace mail
