// The Configure sheet driven offscreen: every page round-trips through the registry store, only
// shown pages are written, and the page rules.

#include "service-watcher/windows/config_sheet.h"
#include "service-watcher/windows/main_frame.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "service-watcher/windows/windows_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace watcher::windows {
namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using ui::SheetButton;

// Initialized at namespace scope so that the environment is registered before any test runs.
// GoogleTest takes ownership of the pointer.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

// Each call of run() builds a new sheet over the same profile. Whatever a second run shows must
// therefore have come through the store and not from controls left over from the first.
class ConfigTest : public support::ProfileFolderTest {
protected:
    // Runs the sheet with the driver and returns its result.
    int run(const std::function<void(CPingrelPshConfiguration&)>& drive) {
        Notifications notifications;
        // Records the file instead of playing it. Returning true keeps the page's error box from
        // appearing.
        notifications.playSound = [this](const std::string& file) {
            played.push_back(file);
            return true;
        };
        // The notifications are declared before the sheet and so outlive it, which matters because
        // its test buttons use them.
        CPingrelPshConfiguration sheet(profile, notifications);
        // The driver has to be in place before DoModal, which blocks until the sheet is closed.
        // Each drive function therefore ends by pressing OK or Cancel.
        ui::testing::ScopedModalDriver driver([&](ui::Dialog&) { drive(sheet); });
        return sheet.DoModal();
    }
    WatcherProfile profile;
    std::vector<std::string> played;
};

TEST_F(ConfigTest, EveryPageRoundTripsThroughTheStore) {
    run([](CPingrelPshConfiguration& sheet) {
        sheet.authentication.text("USID").setText("watch");
        sheet.authentication.text("PSWD").setText("s3cret");
        sheet.authentication.text("DOMA").setText("example.net");
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_config_0_authentication.png")).ok());
        EXPECT_EQ(ui::testing::layoutFaults(sheet), std::vector<std::string>{});
        // Activating a page is what loads it, so its controls are set only after this call; values
        // set earlier would be overwritten by OnInitDialog.
        sheet.SetActivePage(1);
        sheet.database.text("DATABASE_FILE").setText("/var/lib/wardlex/history.mdb");
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_config_1_database.png")).ok());
        EXPECT_EQ(ui::testing::layoutFaults(sheet), std::vector<std::string>{});
        sheet.SetActivePage(2);
        EXPECT_EQ(sheet.floatDefaults.slider("SENSITIVITY").GetPos(), 1); // absent: the slider's low end
        sheet.floatDefaults.check("FLOAT_ENABLE").setValue(ui::vbChecked);
        sheet.floatDefaults.slider("SENSITIVITY").SetPos(7);
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_config_2_float.png")).ok());
        EXPECT_EQ(ui::testing::layoutFaults(sheet), std::vector<std::string>{});
        sheet.SetActivePage(3);
        for (const char* check : {"NOTIFICATION_ENABLE", "EMAIL_ENABLE", "SOUND_ENABLE", "PAGER_ENABLE"}) {
            sheet.notification.check(check).setValue(ui::vbChecked);
        }
        sheet.notification.text("EMAIL_FROM_ADDRESS").setText("watcher@example.net");
        sheet.notification.text("EMAIL_ADDRESS").setText("ops@example.net");
        sheet.notification.text("EMAIL_SMTP").setText("mail.example.net");
        sheet.notification.text("SOUND_FILE").setText("/usr/share/sounds/alert.wav");
        sheet.notification.text("PAGER_SEQUENCE").setText("5551234,,99#");
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_config_3_notification.png")).ok());
        EXPECT_EQ(ui::testing::layoutFaults(sheet), std::vector<std::string>{});
        sheet.SetActivePage(4);
        // Nothing is stored yet, so this is the table's default; 90 then replaces it, to tell a
        // saved value from the default.
        EXPECT_EQ(sheet.frequency.number("FREQUENCY").Text(), "120");
        sheet.frequency.number("FREQUENCY").setText("90");
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_config_4_frequency.png")).ok());
        EXPECT_EQ(ui::testing::layoutFaults(sheet), std::vector<std::string>{});
        sheet.SetActivePage(5);
        EXPECT_EQ(sheet.xml.number("FREQUENCY").Text(), "60");
        sheet.xml.check("ENABLE").setValue(ui::vbChecked);
        // Selecting the radio also runs enablingRule, so the picture below shows the FTP group
        // enabled.
        sheet.xml.radio("FTP_RADIO").setValue(true);
        sheet.xml.text("FTP_URL").setText("ftp://files.example.net/pub");
        sheet.xml.text("FTP_USERID").setText("up");
        sheet.xml.text("FTP_PASSWORD").setText("ftp-pw");
        EXPECT_TRUE(ui::saveFormPicture(sheet, ui::testing::picturePath("watcher_config_5_xml.png")).ok());
        EXPECT_EQ(ui::testing::layoutFaults(sheet), std::vector<std::string>{});
        ui::testing::pressSheetButton(sheet, SheetButton::OK);
    });
    EXPECT_EQ(profile.GetProfileString("ConfigAuthenticationDefaults", "USID"), "watch");
    EXPECT_EQ(profile.GetSecret("ConfigAuthenticationDefaults", "PSWD"), "s3cret");
    EXPECT_NE(profile.GetProfileString("ConfigAuthenticationDefaults", "PSWD"), "s3cret"); // stored protected
    EXPECT_NE(profile.GetProfileString("ConfigXML", "FTP_PASSWORD"), "ftp-pw");
    EXPECT_EQ(profile.GetProfileInt("ConfigFloatDefaults", "SENSITIVITY", 0), 7);
    EXPECT_EQ(profile.GetProfileInt("ConfigNotificationDefaults", "PAGER_ENABLE", 0), 1);
    EXPECT_EQ(profile.GetProfileInt("ConfigXML", "FTP_RADIO", 0), 1);
    // The fallback is 1 so that a missing entry would fail: only a written 0 passes. The checks
    // above use 0 as fallback for the same reason, as they expect other values.
    EXPECT_EQ(profile.GetProfileInt("ConfigXML", "LOCAL_RADIO", 1), 0);

    // A second run shows every stored value; the wizard's defaults come from them.
    run([](CPingrelPshConfiguration& sheet) {
        EXPECT_EQ(sheet.authentication.text("PSWD").Text(), "s3cret");
        // The first page is shown on opening; the other five load only when activated, so each is
        // visited before its values are compared.
        for (int page = 1; page < 6; ++page) {
            sheet.SetActivePage(page);
        }
        EXPECT_EQ(sheet.database.text("DATABASE_FILE").Text(), "/var/lib/wardlex/history.mdb");
        EXPECT_EQ(sheet.floatDefaults.slider("SENSITIVITY").GetPos(), 7);
        EXPECT_EQ(sheet.notification.text("PAGER_SEQUENCE").Text(), "5551234,,99#");
        EXPECT_EQ(sheet.frequency.number("FREQUENCY").Text(), "90");
        EXPECT_TRUE(sheet.xml.radio("FTP_RADIO").Value());
        EXPECT_EQ(sheet.xml.text("FTP_PASSWORD").Text(), "ftp-pw");
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
    // Reads the same sections through the host wizard's function, so a key renamed only in the
    // field tables would show up here.
    const HostSettings defaults = SettingsFromDefaults(profile);
    EXPECT_EQ(defaults.password, "s3cret");
    EXPECT_EQ(defaults.frequency, 90);
    EXPECT_EQ(defaults.sensitivity, 7);
    EXPECT_TRUE(defaults.notify && defaults.email && defaults.sound && defaults.pager);
    EXPECT_EQ(defaults.pagerSequence, "5551234,,99#");
}

// Covers both sides of saving: an edited page that is cancelled, and an unedited sheet that is
// accepted.
TEST_F(ConfigTest, OnlyShownPagesAreWrittenAndCancelWritesNothing) {
    run([](CPingrelPshConfiguration& sheet) {
        sheet.authentication.text("USID").setText("first");
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
    EXPECT_FALSE(profile.HasValue("ConfigAuthenticationDefaults", "USID"));
    // Only the first page has been shown here, and nothing was typed. OK still writes its whole
    // section, so USID exists afterwards, while the pages never shown leave no entries and keep
    // following their defaults.
    run([](CPingrelPshConfiguration& sheet) { ui::testing::pressSheetButton(sheet, SheetButton::OK); });
    EXPECT_TRUE(profile.HasValue("ConfigAuthenticationDefaults", "USID"));
    EXPECT_FALSE(profile.HasValue("ConfigFrequency", "FREQUENCY"));
    EXPECT_FALSE(profile.HasValue("ConfigXML", "ENABLE"));
}

TEST_F(ConfigTest, AFrequencyBelowOneSecondIsNotSaved) {
    // Answers the message boxes in place of a user and records them, so the refusal can be checked
    // without blocking the test.
    ui::ScriptedResponder boxes;
    ui::ScopedResponder scopedBoxes(boxes);
    run([&](CPingrelPshConfiguration& sheet) {
        sheet.SetActivePage(4);
        sheet.frequency.number("FREQUENCY").setText("0");
        ui::testing::pressSheetButton(sheet, SheetButton::OK);
        // An assertion and not an expectation, because the next line indexes the first box.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "Please enter a number of seconds of at least 1.");
        // Checked while the sheet is still open, before the second OK stores a valid value.
        EXPECT_FALSE(profile.HasValue("ConfigFrequency", "FREQUENCY"));
        sheet.frequency.number("FREQUENCY").setText("45");
        // This press works only because the refused OK left the sheet open with the page still
        // editable.
        ui::testing::pressSheetButton(sheet, SheetButton::OK);
    });
    EXPECT_EQ(profile.GetProfileInt("ConfigFrequency", "FREQUENCY", 0), 45);
}

TEST_F(ConfigTest, XmlEnablingRuleAndNotificationButtons) {
    ui::ScriptedResponder boxes;
    ui::ScopedResponder scopedBoxes(boxes);
    ui::ScriptedFileResponder files;
    // Registers a plain pointer to a local object, so it has to be reset before the test ends.
    ui::setFileDialogResponder(&files);
    run([&](CPingrelPshConfiguration& sheet) {
        sheet.SetActivePage(5);
        CPingrelPpgConfigXML& xml = sheet.xml;
        const std::vector<std::string> fields{"LOCAL_FOLDER", "FTP_URL", "FTP_USERID", "FTP_PASSWORD"};
        EXPECT_TRUE(xml.check("ENABLE").Enabled());
        // The negated "or" demands that all three are disabled: ENABLE is not stored, so loaded()
        // has already applied the rule on opening the page.
        EXPECT_FALSE(xml.number("FREQUENCY").Enabled() || xml.radio("LOCAL_RADIO").Enabled() || xml.browse.Enabled());
        // The test never calls enablingRule itself; it relies on setValue firing onClick, for the
        // radio below as well.
        xml.check("ENABLE").setValue(ui::vbChecked);
        EXPECT_TRUE(xml.number("FREQUENCY").Enabled() && xml.radio("FTP_RADIO").Enabled());
        // With ENABLE checked but neither radio selected, both destination groups stay grey.
        for (const std::string& field : fields) {
            EXPECT_FALSE(xml.text(field).Enabled()) << field;
        }
        xml.radio("LOCAL_RADIO").setValue(true);
        EXPECT_TRUE(xml.text("LOCAL_FOLDER").Enabled() && xml.browse.Enabled());
        EXPECT_FALSE(xml.text("FTP_URL").Enabled());

        sheet.SetActivePage(3);
        CPingrelPpgConfigNotificationDefaults& page = sheet.notification;
        // The sound file is still empty, so the handler shows its message and returns before
        // reaching the player.
        page.play.onClick();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text, "Please select a sound file to play.");
        page.text("SOUND_FILE").setText("/sounds/old.wav");
        // The same button is tried with both answers: cancelling must keep the old path, and
        // choosing a file must replace it.
        files.answerCancel();
        page.browse.onClick();
        EXPECT_EQ(page.text("SOUND_FILE").Text(), "/sounds/old.wav");
        files.answer({"/sounds/new.wav"});
        page.browse.onClick();
        EXPECT_EQ(page.text("SOUND_FILE").Text(), "/sounds/new.wav");
        page.play.onClick();
        ui::testing::pressSheetButton(sheet, SheetButton::Cancel);
    });
    ui::setFileDialogResponder(nullptr);
    // Exactly one entry shows that the first press, with an empty box, never reached the player,
    // and that the second used the newly chosen file although the sheet was cancelled and nothing
    // saved.
    EXPECT_EQ(played, (std::vector<std::string>{"/sounds/new.wav"}));
}

} // namespace
} // namespace watcher::windows
