// The host wizard driven offscreen: its page rules, and a row it adds that then polls a real
// nginx and turns healthy.

#include "service-watcher/core/watcher_peers_test_support.h"
#include "service-watcher/windows/host_wizard.h"
#include "service-watcher/windows/logs_dialogs.h"
#include "service-watcher/windows/main_frame.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "service-watcher/windows/windows_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace watcher::windows {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using ui::SheetButton;

// Tests act as the user from inside a modal run. A ScopedModalDriver hands the dialog that opens
// to a callback, which presses sheet buttons, sets field texts, checks the result and closes the
// dialog, since the call that opened it returns only then. The rule tests go through RunDriven and
// look at the sheet or at the caller's HostSettings. The nginx test instead opens the wizard from
// a real frame's menu, waits for a poll to mark the new row healthy, then reads the log dialog.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

using WizardTest = support::ProfileFolderTest;

// Drives the wizard that the function's run opens.
bool RunDriven(HostSettings& settings, const std::function<void(CPingrelPshHost&)>& drive) {
    // Built per run, after SetUp has pointed the registry and secrets folders at this test's own.
    // It is separate from the fixture's profile().
    WatcherProfile profile;
    Notifications notifications;
    // The driver must exist before RunHostWizard, which blocks while the sheet is open. The cast
    // is to a reference, so a dialog of another class throws std::bad_cast instead of being driven
    // wrongly.
    ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) { drive(dynamic_cast<CPingrelPshHost&>(dialog)); });
    return RunHostWizard(settings, profile, notifications);
}

TEST_F(WizardTest, PagesFollowTheProtocolAndNotificationRules) {
    HostSettings settings;
    // With no protocol given, the wizard has to pick one itself, and the empty text lets the last
    // check show that Cancel wrote nothing back.
    settings.protocol.clear();
    const bool finished = RunDriven(settings, [](CPingrelPshHost& sheet) {
        EXPECT_FALSE(sheet.isButtonEnabled(SheetButton::Back));
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_0_start.png")).ok());
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_1_general.png")).ok());
        ui::testing::pressSheetButton(sheet, SheetButton::Next); // host left empty
        // A new wizard starts on the first protocol of the sorted list.
        EXPECT_EQ(sheet.protocol.protocol.Text(), "CHARGEN");
        EXPECT_EQ(sheet.protocol.port.Text(), "19");
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_2_protocol.png")).ok());
        // The order of the rows matters. SMTP between the two HTTP rows shows the flags being
        // cleared and set again, and DNS leaves them as it finds them: true, true after HTTP.
        // Moved behind SMTP, the DNS row would have to expect false, false.
        struct Choice {
            const char* protocol;
            bool userId, password, domain, portEnabled;
        } choices[] = {
            {"HTTP", true, true, false, true},
            {"SMTP", false, false, false, true},
            {"HTTP", true, true, false, true},
            {"DNS", true, true, false, true}, // kept from the previous choice
            {"ECHO", false, false, false, false},
        };
        for (const Choice& choice : choices) {
            SCOPED_TRACE(choice.protocol);
            // Setting the text is enough to run the page's change handling, so the sheet's flags
            // can be read straight after it, without leaving the page.
            sheet.protocol.protocol.setText(choice.protocol);
            EXPECT_EQ(sheet.flags.userId, choice.userId);
            EXPECT_EQ(sheet.flags.password, choice.password);
            EXPECT_EQ(sheet.flags.domain, choice.domain);
            EXPECT_EQ(sheet.protocol.port.Enabled(), choice.portEnabled);
        }
        sheet.protocol.protocol.setText("HTTP");
        // 8080 differs from the HTTP default of 80, so the check after Back can tell a reloaded
        // port from a kept one.
        sheet.protocol.port.setText("8080");
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_TRUE(sheet.authentication.password.Enabled());
        EXPECT_FALSE(sheet.authentication.domain.Enabled());
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_3_authentication.png")).ok());
        ui::testing::pressSheetButton(sheet, SheetButton::Back);
        EXPECT_EQ(sheet.protocol.port.Text(), "80"); // a visit loads the default port again
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_EQ(sheet.activePage(), &sheet.authentication);
        // In page order, starting behind the authentication page, because the loop presses Next
        // once for each row.
        const struct {
            ui::PropertyPage* page;
            const char* name;
        } pictured[] = {{&sheet.frequency, "4_frequency"}, {&sheet.floatErrors, "5_float_errors"}};
        for (const auto& p : pictured) {
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
            EXPECT_EQ(sheet.activePage(), p.page) << p.name;
            EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath(std::string("watcher_wizard_") + p.name + ".png")).ok());
        }
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_EQ(sheet.activePage(), &sheet.notification);
        // Notification: without Enable Notification every field is off, the tests stay usable.
        CPingrelPpgHostNotification& page = sheet.notification;
        for (ui::Control* control : std::initializer_list<ui::Control*>{&page.email, &page.sound, &page.pager, &page.emailAddress,
                                                                          &page.smtpServer, &page.soundFile, &page.browse,
                                                                          &page.pagerSequence}) {
            EXPECT_FALSE(control->Enabled());
        }
        EXPECT_TRUE(page.play.Enabled() && page.sendTest.Enabled() && page.pagerTest.Enabled());
        // Notify comes first, as it unlocks the three kinds of notification. Ticking the sound
        // then opens only the sound's own fields, while those of email and pager stay off.
        page.notify.setValue(ui::vbChecked);
        page.sound.setValue(ui::vbChecked);
        EXPECT_TRUE(page.soundFile.Enabled() && page.browse.Enabled());
        EXPECT_FALSE(page.emailAddress.Enabled() || page.pagerSequence.Enabled());
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_6_notification.png")).ok());
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_7_enable.png")).ok());
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_wizard_8_end.png")).ok());
        // No host: Finish stays disabled.
        EXPECT_FALSE(sheet.isButtonEnabled(SheetButton::Finish));
        // Pressing the disabled button must do nothing. If it closed the sheet as finished,
        // RunDriven would return true and the check after the run would fail.
        ui::testing::pressSheetButton(sheet, SheetButton::Finish);
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(settings.protocol.empty()); // a cancelled run changes nothing
}

// Each page opens with the focus on its first field (not on the button that was pressed).
TEST_F(WizardTest, EachPageOpensWithTheFocusOnItsFirstField) {
    HostSettings settings;
    // HTTP is one of the protocols that use a user ID. Its field on the authentication page has to
    // be enabled to take the focus.
    settings.protocol = "HTTP";
    RunDriven(settings, [](CPingrelPshHost& sheet) {
        // The rows follow the page order from the first page after the start, because each round
        // presses Next once. The start and end pages are left out.
        const struct {
            ui::PropertyPage* page;
            ui::Control* field;
        } pages[] = {{&sheet.general, &sheet.general.host},
                     {&sheet.protocol, &sheet.protocol.protocol},
                     {&sheet.authentication, &sheet.authentication.userId},
                     {&sheet.frequency, &sheet.frequency.frequency},
                     {&sheet.floatErrors, &sheet.floatErrors.floatErrors},
                     {&sheet.notification, &sheet.notification.notify},
                     {&sheet.enable, &sheet.enable.enablePolling}};
        for (const auto& p : pages) {
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
            ASSERT_EQ(sheet.activePage(), p.page);
            // The focus may arrive only with later events, so the loop handles events until it
            // does. The 30 seconds are a limit for a slow machine, and the loop ends as soon as
            // the field has the focus.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!p.field->hasFocus() && std::chrono::steady_clock::now() < deadline) {
                ui::DoEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(p.field->hasFocus()) << "page " << sheet.activeIndex();
        }
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
}

TEST_F(WizardTest, AnUnresolvedHostKeepsFinishDisabled) {
    HostSettings settings;
    // The top-level name "invalid" is reserved and never resolves, so the result does not depend
    // on the network the test runs in.
    settings.host = "no-such-host.invalid";
    RunDriven(settings, [](CPingrelPshHost& sheet) {
        // Eight presses lead from the start page, index 0, over the seven pages with fields to the
        // end page, index 8, where Finish would be offered.
        for (int page = 0; page < 8; ++page) {
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
        }
        EXPECT_TRUE(sheet.settings.address.empty());
        EXPECT_FALSE(sheet.isButtonEnabled(SheetButton::Finish));
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
}

TEST_F(WizardTest, AFrequencyBelowOneSecondIsRefused) {
    HostSettings settings;
    settings.frequency = 30;
    // Answers the message boxes in place of a user, so a refusal cannot stop the test, and keeps
    // their texts for the checks below.
    ui::ScriptedResponder boxes;
    ui::ScopedResponder answering(boxes);
    RunDriven(settings, [&](CPingrelPshHost& sheet) {
        // The frequency page has index 4. Reaching index 5 means it was passed, and the assertion
        // then ends the loop, which would otherwise have no end.
        while (sheet.activePage() != &sheet.frequency) {
            ASSERT_LT(sheet.activeIndex(), 5);
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
        }
        for (const char* text : {"0", ""}) {
            SCOPED_TRACE(text);
            // The boxes add up over both rounds, so each round compares with the count before it:
            // 0 to 1 for "0", then 1 to 2 for the empty text.
            const std::size_t said = boxes.boxes().size();
            sheet.frequency.frequency.setText(text);
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
            EXPECT_EQ(sheet.activePage(), &sheet.frequency);
            ASSERT_EQ(boxes.boxes().size(), said + 1);
            EXPECT_EQ(boxes.boxes().back().text, "The polling frequency must be at least 1 second.");
        }
        // 1 is the lowest value accepted. As the run began with 30, finding 1 in the sheet's
        // settings shows that Next already stores the field, before any Finish.
        sheet.frequency.frequency.setText("1");
        ui::testing::pressSheetButton(sheet, SheetButton::Next);
        EXPECT_NE(sheet.activePage(), &sheet.frequency);
        EXPECT_EQ(sheet.settings.frequency, 1);
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
}

TEST_F(WizardTest, AWizardRowPollsNginxAndTurnsHealthy) {
    SUITE_REQUIRE_PEER(test::NGINX);
    test::NginxPeer nginx;
    ASSERT_TRUE(nginx.start());
    WatcherProfile profile;
    // Written before the app exists, so the app finds the history file's path inside the test's
    // folder whenever it reads the setting.
    ASSERT_TRUE(profile.WriteProfileString("ConfigDatabase", "DATABASE_FILE", (m_folder / "history.mdb").string()));
    WatcherApp app(m_folder.string());
    // The frame works on the app, so it is declared after it and destroyed before it.
    CMainFrame frame(app);
    app.start();
    frame.Load();
    frame.Show();
    {
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
            auto& sheet = dynamic_cast<CPingrelPshHost&>(dialog);
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
            sheet.general.host.setText("127.0.0.1");
            ui::testing::pressSheetButton(sheet, SheetButton::Next);
            sheet.protocol.protocol.setText("HTTP");
            // Set after the protocol, so that a default port loaded with that choice cannot
            // replace the port nginx listens on.
            sheet.protocol.port.setText(std::to_string(nginx.port));
            // Six presses lead from the protocol page, index 2, to the end page, index 8.
            for (int page = 0; page < 6; ++page) {
                ui::testing::pressSheetButton(sheet, SheetButton::Next);
            }
            EXPECT_TRUE(sheet.isButtonEnabled(SheetButton::Finish));
            ui::testing::pressSheetButton(sheet, SheetButton::Finish);
        });
        ASSERT_TRUE(ui::testing::chooseMenuCommand(frame, ID_HOST_INSERT));
    }
    HostTable& hosts = app.hosts();
    // The checks and the polling below all use row 0, so the test stops here if the wizard added
    // no row.
    ASSERT_EQ(hosts.GetItemCount(), 1);
    EXPECT_EQ(hosts.GetItemText(0, COL_ADDRESS), "127.0.0.1");
    EXPECT_EQ(hosts.GetItemText(0, COL_PROTOCOL), "HTTP");
    // Shortened before monitoring starts, so that the wait below does not depend on the interval
    // the wizard set.
    hosts.SetItemText(0, COL_FREQ, "1 sec");
    ASSERT_TRUE(ui::testing::chooseMenuCommand(frame, ID_MONITORING_START));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && hosts.GetImage(0) != IMAGE_HEALTHY) {
        // Events have to be handled here, because the test holds the thread that a running program
        // would leave to its event loop.
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(hosts.GetImage(0), IMAGE_HEALTHY);
    // The table and the list on screen are checked separately: a healthy row in the table does not
    // prove that the view shows it.
    EXPECT_EQ(frame.hostView().list().GetItemImage(0), IMAGE_HEALTHY);
    // rfind with position 0 gives 0 only if the text starts with the status line, so whatever
    // follows it does not matter.
    EXPECT_EQ(frame.hostView().list().GetItemText(0, COL_MESSAGE).rfind("HTTP/1.1 200 OK", 0), 0u);
    ASSERT_TRUE(ui::testing::chooseMenuCommand(frame, ID_MONITORING_STOP));

    // View Logs on the row reads what the polls wrote.
    {
        ui::testing::ScopedModalDriver driver([&](ui::Dialog& dialog) {
            auto& logs = dynamic_cast<CViewLogsDlg&>(dialog);
            EXPECT_EQ(logs.host.Text(), "127.0.0.1");
            EXPECT_EQ(logs.port.Text(), std::to_string(nginx.port));
            const auto read = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The query is still running when the dialog opens, so the list may be read only once
            // Querying() is false.
            while (logs.Querying() && std::chrono::steady_clock::now() < read) {
                ui::DoEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // At least one entry, since the number of polls made before the stop depends on
            // timing.
            EXPECT_GE(logs.list.GetItemCount(), 1);
            EXPECT_EQ(logs.list.GetItemText(0, 0).rfind("HTTP/1.1 200 OK", 0), 0u);
            EXPECT_EQ(logs.list.GetItemText(0, 2), "");
            // ViewLogsForRow returns only after the dialog has ended.
            logs.EndDialog(ui::IDOK);
        });
        frame.ViewLogsForRow(0);
    }
    // Unloaded while the app and nginx still exist. They are destroyed at the end of the test, in
    // reverse order of declaration.
    frame.Unload();
}

} // namespace
} // namespace watcher::windows
