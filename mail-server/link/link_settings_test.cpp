// The provider link's settings windows, driven offscreen with scripted message boxes: each
// round-trips its fields through the database and refuses bad input with nothing written; an
// account password typed in the account window is stored protected and then used by a real fetch
// from Dovecot.

#include "mail-server/administration/window_test_fixture.h"
#include "mail-server/link/frm_app_timer.h"
#include "mail-server/link/frm_dial_opt.h"
#include "mail-server/link/frm_dun_connection.h"
#include "mail-server/link/frm_isp_client.h"
#include "mail-server/link/frm_pop3.h"
#include "mail-server/link/frm_ras_dial.h"
#include "mail-server/link/frm_schedule.h"
#include "mail-server/link/frm_smtp.h"
#include "mail-server/link/link_settings.h"
#include "mail-server/link/provider_peers_test_support.h"
#include "platform/core/test_folder.h"
#include "platform/secrets/data_protection.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace mail {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using platform::data::RecordsetType;
using platform::data::Variant;

// Runs during static initialisation, because GoogleTest must know its environments before the
// tests start; it then owns the object. The leading colons reach GoogleTest's namespace, as plain
// testing here means mail::testing. The variable exists only to make the call happen.
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

bool isProtected(const Variant& value) { return platform::secrets::isProtected(value.toText()); }

class LinkSettingsTest : public testing::WindowTest {
protected:
    // One POP3 row as stored, so password holds the protected text and not the clear one.
    struct Pop3Row {
        long id;
        std::string address;
        std::string user;
        std::string password;
    };
    // Sorted by id, so the account added first is at index 0. If the query fails, the expectation
    // records it and the loop is skipped, giving an empty list.
    std::vector<Pop3Row> pop3Rows() {
        std::vector<Pop3Row> rows;
        auto rs = db().openRecordset("SELECT * FROM POP3 ORDER BY Server_ID", RecordsetType::Snapshot);
        EXPECT_TRUE(rs);
        for (; rs && !rs->eof(); (void)rs->moveNext()) {
            rows.push_back({rs->field("Server_ID")->toLong(), rs->field("Server_Address")->toText(),
                            rs->field("Username")->toText(), rs->field("Password")->toText()});
        }
        return rows;
    }
    // The account window as the list shows it modal: fill, Save, answer the confirmation.
    void saveAccount(ui::CommandButton& opener, const std::string& server, const std::string& login,
                     const std::string& password, int answer = ui::vbYes) {
        // Handed over before the opener is pressed, because that press returns only once the modal
        // window has closed.
        duringModal([&, answer] {
            frmAddPOP3& window = *forms.addPop3;
            window.txtServername.setText(server);
            window.txtLoginName.setText(login);
            uit::typeText(window.txtPassword, password);
            // The answer is set before Save, since the confirmation box comes up while the press
            // is still running.
            boxes.answer(answer);
            window.cmdSave.press();
            // A refused entry or the answer No leaves the window open. Cancel then closes it, as
            // the opener's press would otherwise not return.
            if (window.Loaded()) {
                window.cmdCancel.press();
            }
        });
        opener.press();
    }
};

TEST_F(LinkSettingsTest, SmtpServerIsKeptAsTypedAndABlankOneIsRefused) {
    // Stored before Show, because the window reads the field when it loads.
    setOption("SMTP_Server", Variant("smtp.provider.example"));
    frmSMTP& window = *forms.smtp;
    window.Show();
    EXPECT_EQ(window.txtSMTP.Text(), "smtp.provider.example");
    EXPECT_FALSE(window.cmdApply.Enabled());
    for (const char* blank : {"", "   "}) {
        window.txtSMTP.setText(blank);
        EXPECT_TRUE(window.cmdApply.Enabled()) << "a deletion enables Apply";
        window.cmdSave.press();
        // boxTexts returns the messages since its last call and forgets them, which is why the
        // second round again expects exactly one.
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please enter a valid SMTP server name or address"});
        EXPECT_TRUE(window.Visible());
        EXPECT_EQ(option("SMTP_Server").toText(), "smtp.provider.example");
    }
    // The leading blank shows that the text is stored untrimmed, though the check for a blank name
    // trims its copy.
    window.txtSMTP.setText(" relay.example:2525");
    window.cmdApply.press();
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_FALSE(window.cmdApply.Enabled());
    EXPECT_EQ(option("SMTP_Server").toText(), " relay.example:2525");
    savePicture(window, "mail_smtp_window");
    // With nothing left to store after Apply, Save just closes the window.
    window.cmdSave.press();
    EXPECT_FALSE(window.Loaded());
}

TEST_F(LinkSettingsTest, ConnectionChoiceListsThePhonebookAndTakesOnlyEntryNamesOrProxy) {
    const fs::path peers = platform::test::runtimeFolder() / "connection-peers";
    // Clears what an earlier run may have left, since an extra file would add an entry and break
    // the count below.
    fs::remove_all(peers);
    fs::create_directories(peers);
    for (const char* entry : {"provider", "cable", "backup"}) {
        std::ofstream(peers / entry) << "noauth\n";
    }
    // The folder and the stored name are set before Show, so that the window opens with both.
    forms.rasDial->RasDial1.Settings.phonebookFolder = peers.string();
    setOption("DUN_Name", Variant("gone"));

    frmDUNConnection& window = *forms.dunConnection;
    window.Show();
    // Each file name is an entry and the list is sorted: backup, cable, provider.
    ASSERT_EQ(window.cboDUNName.ListCount(), 3);
    EXPECT_EQ(window.cboDUNName.List(0), "backup");
    EXPECT_EQ(window.cboDUNName.List(2), "provider");
    EXPECT_EQ(window.cboDUNName.Text(), "gone") << "a stored name no longer in the phonebook still shows";
    EXPECT_FALSE(window.cmdApply.Enabled());

    // Covers an empty and a blank name, one that looks like an option, two that look like paths
    // and a hidden file. After a refusal Apply stays enabled, so the user can correct the name and
    // try again.
    for (const char* refused : {"", "  ", "-x", "../a", "a/b", ".hidden"}) {
        SCOPED_TRACE(refused);
        window.cboDUNName.setText(refused);
        window.cmdApply.press();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{DUN_NAME_REFUSED_TEXT});
        EXPECT_TRUE(window.cmdApply.Enabled());
        EXPECT_EQ(option("DUN_Name").toText(), "gone");
    }
    // "Proxy" shows that the special name is accepted in other letter cases and stored with the
    // case typed.
    for (const char* accepted : {"Proxy", "cable"}) {
        window.cboDUNName.setText(accepted);
        window.cmdApply.press();
        EXPECT_TRUE(boxTexts().empty());
        EXPECT_EQ(option("DUN_Name").toText(), accepted);
    }
    savePicture(window, "mail_connection_window");
    window.cmdCancel.press();
    EXPECT_FALSE(window.Loaded());
}

TEST_F(LinkSettingsTest, DialOptionsRoundTripWithTheProviderPasswordProtected) {
    // The starting values are chosen for the checks below. The empty password makes an empty box a
    // fault, mode 4 lies outside 1 to 3, and Dial_On_Startup is true because a successful save
    // sets it to false, which makes it a sign of any write.
    setOption("DUN_Password", Variant(""));
    setOption("Send_Receive", Variant::integer(4));
    setOption("Dial_On_Startup", Variant(true));
    frmDialOpt& window = *forms.dialOpt;
    window.Show();
    EXPECT_TRUE(window.optSR[0].Value()) << "a stored mode out of range shows as send and receive";
    EXPECT_FALSE(window.cmdApply.Enabled());
    EXPECT_EQ(window.txtPassword.Text(), "");

    // The member pointer names the one input to spoil, so a case needs just the bad text and the
    // message it must cause.
    struct Refused {
        const char* what;
        std::string DialOptionsInput::*box;
        const char* text;
        const char* message;
    } refused[] = {
        {"blank user", &DialOptionsInput::userName, " ", "Please enter a valid username"},
        {"no password stored or typed", &DialOptionsInput::password, "", "Please enter a valid password"},
        {"zero retries", &DialOptionsInput::retries, "0", "Invalid entry for maximum retries"},
        {"negative retries", &DialOptionsInput::retries, "-2", "Invalid entry for maximum retries"},
        {"letters for retries", &DialOptionsInput::retries, "many", "Invalid entry for maximum retries"},
        {"retries with text after them", &DialOptionsInput::retries, "3 apples", "Invalid entry for maximum retries"},
        {"retries past the field", &DialOptionsInput::retries, "32768", "Invalid entry for maximum retries"},
        {"size with its unit", &DialOptionsInput::maxSize, "800 000 bytes",
         "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"},
        {"size of letters", &DialOptionsInput::maxSize, "big",
         "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"},
        {"size with an exponent past the field", &DialOptionsInput::maxSize, "1e10",
         "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"},
        {"size with an exponent without digits", &DialOptionsInput::maxSize, "8e",
         "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"},
        {"batch with a comma", &DialOptionsInput::batchSize, "1,5",
         "Invalid entry for the batch size: enter 0 to 32767 messages"},
        {"size past the field", &DialOptionsInput::maxSize, "2147483648",
         "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"},
        {"negative size", &DialOptionsInput::maxSize, "-1",
         "Invalid entry for the maximum mail size: enter 0 to 2147483647 bytes"},
        {"batch past the field", &DialOptionsInput::batchSize, "40000",
         "Invalid entry for the batch size: enter 0 to 32767 messages"},
    };
    // Valid, but at the edges: retries with blanks around the digit, the largest size allowed, and
    // an empty batch size that counts as 0. The last number is the mode, which the loop does not
    // put into the window.
    const DialOptionsInput good{"dialer", "Dun-Pw 9", " 3 ", "2147483647", "", 2};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        // Starts again from the good values in each round, so the message can come only from the
        // spoiled box and not from an earlier case.
        DialOptionsInput input = good;
        input.*r.box = r.text;
        window.txtUserName.setText(input.userName);
        window.txtPassword.setText(input.password);
        window.txtRetries.setText(input.retries);
        window.txtMaxSize.setText(input.maxSize);
        window.txtBatchSize.setText(input.batchSize);
        window.cmdSave.press();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{r.message});
        EXPECT_TRUE(window.Visible());
        EXPECT_EQ(option("DUN_Password").toText(), "") << "nothing was written";
        // Still true, so not even the other fields of the statement were written.
        EXPECT_TRUE(option("Dial_On_Startup").toBool());
    }

    window.txtUserName.setText(good.userName);
    window.txtPassword.setText(good.password);
    window.txtRetries.setText(good.retries);
    window.txtMaxSize.setText(good.maxSize);
    window.txtBatchSize.setText(good.batchSize);
    // The option index is the mode minus one, so option 1 is stored as 2, send only.
    window.optSR[1].setValue(true);
    window.cmdApply.press();
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_FALSE(window.cmdApply.Enabled());
    EXPECT_EQ(option("DUN_UserName").toText(), "dialer");
    EXPECT_EQ(option("DUN_Max_Retries").toLong(), 3);
    EXPECT_EQ(option("Max_Size").toLong(), 2147483647L);
    EXPECT_EQ(option("Batch_Size").toLong(), 0);
    EXPECT_EQ(option("Send_Receive").toLong(), 2);
    EXPECT_FALSE(option("Dial_On_Startup").toBool());
    // Kept for the comparison near the end of the test, where the stored text must be the same
    // after a save with an empty password box.
    const Variant stored = option("DUN_Password");
    EXPECT_TRUE(isProtected(stored)) << stored.toText();
    EXPECT_EQ(providerSecret(stored.toText()).valueOr(""), "Dun-Pw 9");
    EXPECT_EQ(window.txtPassword.Text(), "") << "the password typed does not stay in the box";

    // The connection choice refills the window with what is stored, edits gone.
    window.txtBatchSize.setText("12");
    // Scripts the connection window before Change opens it modally. The 12 typed above was not
    // applied, so the refilled batch box must show the stored 0.
    duringModal([&] {
        forms.dunConnection->cboDUNName.setText("proxy");
        forms.dunConnection->cmdSave.press();
    });
    window.cmdChange.press();
    EXPECT_EQ(window.txtDunName.Text(), "proxy");
    EXPECT_EQ(window.txtBatchSize.Text(), "0");
    EXPECT_FALSE(window.cmdApply.Enabled());
    EXPECT_TRUE(window.optSR[1].Value());

    // Typing in one box only, then OK: an empty password box keeps the stored password.
    window.txtBatchSize.setText("");
    uit::typeText(window.txtBatchSize, "25");
    window.cmdSave.press();
    EXPECT_FALSE(window.Loaded());
    EXPECT_EQ(option("Batch_Size").toLong(), 25);
    // Compares the protected text itself, which shows that the column was left alone and not
    // merely protected anew.
    EXPECT_EQ(option("DUN_Password").toText(), stored.toText());
    window.Show();
    savePicture(window, "mail_dial_options_window");
}

// A box stores the number typed, read with its blanks skipped and its exponent, never a number
// that only begins the text.
TEST_F(LinkSettingsTest, DialOptionsStoreTheNumberTyped) {
    frmDialOpt& window = *forms.dialOpt;
    window.Show();
    window.txtUserName.setText("dialer");
    // Typed once: an accepted Apply stores it and empties the box, and the later rounds keep the
    // stored password.
    window.txtPassword.setText("Dun-Pw 9");
    window.txtRetries.setText("3");
    // The same text goes into both the size and the batch box. Halves are rounded to the even
    // neighbour, so 12.5 gives 12 and 13.5 gives 14, and an empty box gives 0.
    const struct Case {
        const char* typed;
        long stored;
    } cases[] = {
        {"1e9", 1000000000},  {"800 000", 800000}, {" 2.5E3 ", 2500}, {"+7", 7},
        {"12.5", 12},         {"13.5", 14},        {"", 0},           {"2 147 483 647", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        window.txtMaxSize.setText(c.typed);
        window.txtBatchSize.setText(c.typed);
        window.cmdApply.press();
        // The size may reach 2147483647 but the batch only 32767, so 800 000 fits one box and not
        // the other. The first Apply is then refused as a whole; with 0 in the batch box the
        // second one stores the size.
        if (c.stored > BATCH_SIZE_LIMIT) {
            EXPECT_EQ(boxTexts(), std::vector<std::string>{"Invalid entry for the batch size: enter 0 to 32767 messages"});
            window.txtBatchSize.setText("0");
            window.cmdApply.press();
        }
        EXPECT_TRUE(boxTexts().empty());
        EXPECT_EQ(option("Max_Size").toLong(), c.stored);
        EXPECT_EQ(option("Batch_Size").toLong(), c.stored > BATCH_SIZE_LIMIT ? 0 : c.stored);
    }
    window.Unload();
}

TEST_F(LinkSettingsTest, ScheduleTypeAndIntervalAreCheckedBeforeTheyAreWritten) {
    // Type and interval are stored first, so that the window opens on the repeating option with
    // its box filled and the schedule button disabled.
    setOption("DUN_Schedule_Type", Variant("R"));
    setOption("Dial_Interval", Variant(30L));
    frmSchedule& window = *forms.schedule;
    window.Show();
    EXPECT_TRUE(window.optDialType[1].Value());
    EXPECT_TRUE(window.txtMins.Enabled());
    EXPECT_EQ(window.txtMins.Text(), "30");
    EXPECT_FALSE(window.cmdSetSch.Enabled());
    EXPECT_FALSE(window.cmdApply.Enabled());

    // With the repeating type an empty box counts as 0, and 0 is below the minimum of 1. 40000 is
    // above 32767, and "30 minutes" is refused whole instead of being read as 30.
    for (const char* minutes : {"", "0", "40000", "soon", "30 minutes"}) {
        SCOPED_TRACE(minutes);
        window.txtMins.setText(minutes);
        window.cmdSave.press();
        EXPECT_EQ(boxTexts(), std::vector<std::string>{DIAL_FREQUENCY_TEXT});
        EXPECT_TRUE(window.Visible());
        EXPECT_EQ(option("Dial_Interval").toLong(), 30);
    }
    window.txtMins.setText("45");
    // Selecting the option in code runs its click handler, so the enabled states follow at once.
    window.optDialType[2].setValue(true);
    EXPECT_FALSE(window.txtMins.Enabled());
    EXPECT_FALSE(window.cmdSetSch.Enabled());
    window.cmdApply.press();
    EXPECT_EQ(option("DUN_Schedule_Type").toText(), "M");
    // The minutes are saved with the manual type too, even though their box is disabled.
    EXPECT_EQ(option("Dial_Interval").toLong(), 45);
    window.optDialType[0].setValue(true);
    EXPECT_TRUE(window.cmdSetSch.Enabled());
    // Type "A" has a minimum of 0, so the 45 still in the box does not stand in its way.
    window.cmdSave.press();
    EXPECT_FALSE(window.Loaded());
    EXPECT_EQ(option("DUN_Schedule_Type").toText(), "A");
    window.Show();
    savePicture(window, "mail_schedule_window");
}

TEST_F(LinkSettingsTest, WeekdayGridGivesNewRowsTheSelectedDayAndEditedRowsKeepTheirOwn) {
    ASSERT_TRUE(db().execute("INSERT INTO DialSchedule (WeekDay, [Time]) VALUES (?, ?)",
                             {Variant::integer(1), Variant(platform::data::OleDate{0.375})}));
    frmAbsoluteSch& window = *forms.absoluteSch;
    window.Show();
    EXPECT_EQ(window.cboWeekday.Text(), "SUN");
    // The window first asks for weekday 0, which no row has, so the stored Sunday row is not shown
    // yet.
    EXPECT_EQ(uit::gridRowCount(window.dbgSchedule), 1) << "only the new-row line until Get Schedule";
    window.cmdGet.press();
    ASSERT_EQ(uit::gridRowCount(window.dbgSchedule), 2);
    // The stored 0.375 is 9 of 24 hours.
    EXPECT_EQ(uit::cellText(window.dbgSchedule, 0, 0), "09:00:00");

    // The combo box now says Tuesday while the grid still shows the Sunday row, which separates
    // the day selected from the day of the row. Index 2 stands for weekday 3.
    window.cboWeekday.setListIndex(2); // TUE, without Get Schedule
    ASSERT_TRUE(uit::editCell(window.dbgSchedule, 0, 0, "10:30:00"));
    ASSERT_TRUE(uit::editCell(window.dbgSchedule, 1, 0, "19:00:00"));
    EXPECT_TRUE(uit::commitRow(window.dbgSchedule));
    // A date is no time of day: the row stays pending with a message.
    uit::selectCell(window.dbgSchedule, 0, 0);
    // The cell takes a date, as it is a valid date value; the refusal comes from the handler that
    // runs before the row is written.
    EXPECT_TRUE(uit::editCell(window.dbgSchedule, 0, 0, "2024-01-05"));
    EXPECT_FALSE(uit::commitRow(window.dbgSchedule));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{DIAL_TIME_TEXT});
    // Here the cell itself refuses the text, so the row never gets as far as the handler.
    EXPECT_FALSE(uit::editCell(window.dbgSchedule, 0, 0, "25:00")) << "not a time on the 24-hour clock";
    // Drops any message from the refused cell before the next steps.
    boxTexts();
    ASSERT_TRUE(uit::editCell(window.dbgSchedule, 0, 0, "10:30"));
    EXPECT_TRUE(uit::commitRow(window.dbgSchedule));
    savePicture(window, "mail_weekday_schedule_window");
    window.cmdClose.press();

    std::vector<std::pair<long, std::string>> rows;
    // Sorted by weekday, so the Sunday row comes first and the new Tuesday row second.
    auto rs = db().openRecordset("SELECT WeekDay, [Time] FROM DialSchedule ORDER BY WeekDay", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    for (; !rs->eof(); (void)rs->moveNext()) {
        rows.emplace_back(rs->field(0)->toLong(), platform::data::formatOleDate(rs->field(1)->toDate()));
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].first, 1) << "the edited Sunday row stays a Sunday";
    EXPECT_EQ(rows[1].first, 3) << "the new row takes the selected Tuesday";
}

TEST_F(LinkSettingsTest, AccountsAreAddedEditedAndDeletedWithTheirPasswordsProtected) {
    frmPOP3& list = *forms.pop3;
    list.Show();
    EXPECT_EQ(list.lstPOP3.ListCount(), 0);
    // The list is empty, so nothing is selected and both buttons must answer with a message
    // instead of opening or deleting an account.
    list.cmdEditServer.press();
    list.cmdDeleServer.press();
    // The captions are checked before boxTexts takes the messages, since it returns the texts
    // alone.
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].caption, "Cannot Edit");
    EXPECT_EQ(boxes.boxes()[1].caption, "Cannot Delete");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{SELECT_SERVER_TEXT, SELECT_SERVER_TEXT}));

    // The missing password is refused before the confirmation is shown, so the message list holds
    // the refusal and no question.
    saveAccount(list.cmdAddServer, "pop.a.example", "ann", "", ui::vbYes);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please enter a valid password"});
    saveAccount(list.cmdAddServer, "pop.a.example", "ann", "Pw-a", ui::vbNo);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Save server settings?"});
    EXPECT_TRUE(pop3Rows().empty()) << "No writes nothing";
    // The blanks before the address and after the login are there to show that both are stored as
    // typed.
    saveAccount(list.cmdAddServer, " pop.a.example", "ann ", "Pw-a");
    saveAccount(list.cmdAddServer, "pop.b.example", "bob", "Pw-b");
    // Drops the confirmations of the two saves, so that they do not count in a later check.
    boxTexts();
    auto rows = pop3Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The ids start at 1 although two attempts came before: neither the refused one nor the one
    // answered No took a number from the counter.
    EXPECT_EQ(rows[0].id, 1) << "ids come from the POP3 counter";
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_EQ(rows[0].address, " pop.a.example") << "blanks are kept";
    EXPECT_EQ(rows[0].user, "ann ");
    EXPECT_TRUE(platform::secrets::isProtected(rows[0].password)) << rows[0].password;
    EXPECT_EQ(providerSecret(rows[1].password).valueOr(""), "Pw-b");
    ASSERT_EQ(list.lstPOP3.ListCount(), 2);
    EXPECT_EQ(list.lstPOP3.List(1), "pop.b.example");

    // Editing shows no password and keeps the stored one when the box stays empty.
    uit::selectItem(list.lstPOP3, 1);
    // The edit is scripted before the button is pressed. The address changes while the password
    // box stays empty, so the update must leave the password column out.
    duringModal([&] {
        frmAddPOP3& window = *forms.addPop3;
        EXPECT_EQ(window.txtServername.Text(), "pop.b.example");
        EXPECT_EQ(window.txtPassword.Text(), "");
        window.txtServername.setText("pop.c.example");
        savePicture(window, "mail_pop3_account_window");
        window.cmdSave.press();
    });
    list.cmdEditServer.press();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Save server settings?"});
    rows = pop3Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_EQ(rows[1].address, "pop.c.example");
    // Decoding the stored text proves that the password survived the change of address.
    EXPECT_EQ(providerSecret(rows[1].password).valueOr(""), "Pw-b");
    savePicture(list, "mail_pop3_accounts_window");

    uit::selectItem(list.lstPOP3, 0);
    boxes.answer(ui::vbNo);
    list.cmdDeleServer.press();
    // One of the two blanks belongs to the stored address, which begins with a blank.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Delete server:  pop.a.example"});
    EXPECT_EQ(pop3Rows().size(), 2u);
    // Selects the row again, so that the second attempt does not depend on what the first one did
    // to the selection.
    uit::selectItem(list.lstPOP3, 0);
    boxes.answer(ui::vbYes);
    list.cmdDeleServer.press();
    rows = pop3Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The remaining account keeps its id of 2; deleting the first one does not renumber it.
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(list.lstPOP3.ListCount(), 1);
}

TEST_F(LinkSettingsTest, AProtectedAccountPasswordLogsInAtTheProvider) {
    // This test talks to a real Dovecot process, so it asks for that program first.
    SUITE_REQUIRE(test::havePop3Peer(), "dovecot-pop3d");
    test::DovecotPeer dovecot;
    ASSERT_TRUE(dovecot.start({{"ann", "Provider Pw-1"}}));
    // The recipient, alice, differs from the provider login, ann, so the check of User_Name can
    // tell the two apart.
    const std::string text = "From: far@far.example\r\nTo: alice@home.example\r\nSubject: hi\r\n\r\nhello\r\n";
    ASSERT_TRUE(dovecot.save("ann", text));

    frmPOP3& list = *forms.pop3;
    list.Show();
    // The port Dovecot listens on is part of the address, since the account window has no separate
    // box for it.
    saveAccount(list.cmdAddServer, "127.0.0.1:" + std::to_string(dovecot.port), "ann", "Provider Pw-1");
    list.cmdExit.press();
    ASSERT_TRUE(platform::secrets::isProtected(pop3Rows().at(0).password));

    // Mode 3 is receive only, so the run needs no SMTP peer.
    ctx.settings.SendReceive = 3;
    std::vector<std::string> log;
    // Collects the event lines so that they can be searched for the password afterwards.
    ctx.eventSink = [&](const std::string& line) { log.push_back(line); };
    forms.ispClient->Load();
    // The fetch is driven by events, so the loop has to keep handling them until the window
    // unloads itself. The limit of 60 seconds turns a hang into a failure, the steady clock is not
    // moved by changes of the system time, and the short sleep keeps the loop from taking a whole
    // processor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (forms.ispClient->Loaded() && std::chrono::steady_clock::now() < deadline) {
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Tells the two ways out of the loop apart: if the window is still loaded, the time ran out.
    ASSERT_FALSE(forms.ispClient->Loaded());
    forms.appTimer->EndScheduler();
    for (const auto& line : log) {
        EXPECT_EQ(line.find("Provider Pw-1"), std::string::npos) << "the secret reached the event log: " << line;
    }
    EXPECT_TRUE(dovecot.mailbox("ann").empty()) << "fetched and deleted at the provider";
    auto rs = db().openRecordset("SELECT User_Name, Data FROM InMail", RecordsetType::Snapshot);
    ASSERT_TRUE(rs);
    // Stops the test when no mail arrived, because the field reads below need a current row.
    ASSERT_FALSE(rs->eof());
    // The mail is filed under the recipient in its header, not under the login used at the
    // provider.
    EXPECT_EQ(rs->field(0)->toText(), "alice");
    EXPECT_NE(rs->field(1)->toText().find("hello"), std::string::npos);
}

} // namespace
} // namespace mail
