// The user windows: accounts added in the windows log in with a real POP3 client and receive
// mail, passwords are stored as hashes, the shared user rules refuse duplicates, a deleted user
// leaves nothing behind, and the per-user windows write what they show.

#include "mail-server/administration/admin_test_support.h"
#include "mail-server/administration/frm_alias.h"
#include "mail-server/administration/frm_forward.h"
#include "mail-server/administration/frm_password.h"
#include "mail-server/administration/frm_user_details.h"
#include "mail-server/administration/frm_user_maint.h"
#include "mail-server/administration/frm_users.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/delivery.h"
#include "mail-server/core/installation_settings.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/store_backends.h"
#include "mail-server/core/user_rules.h"
#include "platform/secrets/password_hash.h"
#include "platform/ui/testing.h"

namespace mail::test {
namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;

// Registered while the program's statics are set up, before the tests run; GoogleTest takes
// ownership of the object, so it is not deleted here.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Sends one message over SMTP and then fetches message 1 over POP3, in one process, so the mail
// must be in the mailbox by the time the POP3 login reads it. The raw literal leaves \r\n as
// escapes for Python to turn into line breaks. The two printed lines are what the test compares,
// and an exception ends the script with a status other than 0.
constexpr const char* CLIENT_PY = R"PY(
import poplib, smtplib, sys
port_smtp, port_pop3, user, password, address = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
s = smtplib.SMTP("127.0.0.1", port_smtp, local_hostname="client.test", timeout=60)
s.sendmail("alice@home.test", [address], b"Subject: welcome\r\n\r\nHello new user\r\n")
s.quit()
p = poplib.POP3("127.0.0.1", port_pop3, timeout=60)
p.user(user); p.pass_(password)
count, size = p.stat()
resp, lines, octets = p.retr(1)
print("count=%d" % count)
print("body=%s" % lines[-1].decode())
p.quit()
)PY";

// Helpers for driving the user windows as a person would and for reading what they stored. Tests
// of a modal window post a Later first and then press the button that opens it; other tests show
// the window themselves and go on working with it in line.
class AdminUsersTest : public AdminFixture {
protected:
    frmUsers& users() {
        frmUsers& form = windows->users();
        form.Show();
        return form;
    }
    // Selects the list entry whose bound login name is name.
    void select(frmUsers& form, const std::string& name) {
        // BoundText speaks for the selected entry, so each entry has to be selected before its
        // name can be compared. Returning at the match leaves it selected for the button the test
        // presses next.
        for (int i = 0; i < form.lstUsers.ListCount(); ++i) {
            uit::selectItem(form.lstUsers, i);
            if (form.lstUsers.BoundText() == name) {
                return;
            }
        }
        // FAIL returns from this helper only; the calling test is marked as failed but goes on.
        FAIL() << name << " is not in the list";
    }
    // Fills the account window the way a person types.
    static void fill(frmUserMaint& maint, const std::string& login, const std::string& full, const std::string& email,
                     const std::string& password) {
        const std::pair<ui::TextBox*, const std::string*> boxes[] = {{&maint.txtLoginName, &login},
                                                                     {&maint.txtFullName, &full},
                                                                     {&maint.txtEMail, &email},
                                                                     {&maint.txtPassword, &password}};
        for (const auto& [box, text] : boxes) {
            // A disabled box is passed over, as a person could not type in it. The others are
            // emptied first, so that the text of an earlier case does not stay in front of the new
            // one, and are then filled by keystrokes so that the key filters take part.
            if (box->Enabled()) {
                box->setText("");
                uit::typeText(*box, *text);
            }
        }
    }
    std::string storedPassword(const std::string& name) {
        auto found = rows("SELECT User_Password FROM Users WHERE User_Name = ?", {Variant(name)});
        // The marker tells a missing user from one whose stored password is empty.
        return found.empty() ? "<none>" : found[0][0];
    }
    // Opens the account window for adding, modeless, so a refusal can be looked at.
    frmUserMaint& openForAdding() {
        frmUserMaint& maint = windows->userMaint();
        // The mode is set before Show, so that the window already has it when it opens.
        maint.EditMode = "A";
        maint.Show();
        return maint;
    }
};

// Follows one account all the way: typed in the window, stored with a hashed password, then used
// by a real client to receive and fetch mail.
TEST_F(AdminUsersTest, UserAddedInTheWindowsLogsInWithPoplibAndReceivesMail) {
    frmUsers& form = users();
    const int before = form.lstUsers.ListCount();
    // Posted before the button is pressed, because press returns only after the modal window has
    // closed; the action runs in that window's own loop and ends it by saving.
    Later typing([this] {
        frmUserMaint& maint = windows->userMaint();
        savePicture(maint, "user_maint");
        fill(maint, "Carol", "Carol Jones", "Carol@Home.Test", "Secret pw1");
        maint.cmdSave.press();
    });
    // By the time this returns, the typing has run and the window is unloaded, so the checks below
    // see the finished save.
    form.cmdAddUser.press();
    EXPECT_FALSE(windows->userMaint().Loaded());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"Save user details?"});
    ASSERT_EQ(form.lstUsers.ListCount(), before + 1) << "the list shows the new user at once";
    savePicture(form, "users");

    auto stored = rows("SELECT User_Name, User_Email, User_FullName FROM Users WHERE User_Name = 'carol'");
    ASSERT_EQ(stored.size(), 1u) << "login name and address are lower-cased as typed";
    EXPECT_EQ(stored[0], (std::vector<std::string>{"carol", "carol@home.test", "Carol Jones"}));
    const std::string hash = storedPassword("carol");
    EXPECT_TRUE(platform::secrets::isPasswordHash(hash)) << hash;
    // The password keeps its capital S and its space, although the login name and address typed
    // beside it became lower case.
    EXPECT_TRUE(platform::secrets::verifyPassword(hash, "Secret pw1"));
    // The databases are closed before their files are read as plain bytes. The write-ahead log is
    // searched as well, since it can hold pages that the main file does not have yet. The server
    // below needs the database, so it is opened again first.
    CloseDatabases(ctx.dbs);
    const std::string file = readFile(m_folder / MAIL_DB_FILE) + readFile(m_folder / "MailServ.Mdb-wal");
    EXPECT_EQ(file.find("Secret pw1"), std::string::npos);
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));

    SessionServer server(ctx);
    writeFile(m_folder / "client.py", CLIENT_PY);
    const fs::path output = m_folder / "client.out";
    // The password has a space, so the shell needs the quotes to pass it as one argument. Error
    // output goes to the same file, so a failing client shows its traceback in the assertion
    // message.
    const int status = runWhileServing("/usr/bin/python3 " + (m_folder / "client.py").string() + " " +
                                       std::to_string(server.smtpPort()) + " " + std::to_string(server.pop3Port()) +
                                       " carol 'Secret pw1' carol@home.test >" + output.string() + " 2>&1");
    EXPECT_EQ(status, 0) << readFile(output);
    // The count is 1 because the account is new: the only message in its mailbox is the one the
    // client has just sent.
    EXPECT_EQ(readFile(output), "count=1\nbody=Hello new user\n");
    EXPECT_TRUE(server.settle());
}

// Each case breaks one rule and names the text and the box that must answer for it. The refusals
// share one open window, which shows that it stays usable after each of them.
TEST_F(AdminUsersTest, SharedRulesRefuseBadAndTakenNamesAndAddressesAndKeepTheWindowOpen) {
    addAlias("bob", "sales@home.test");
    struct Case {
        const char* login;
        const char* email;
        const char* password;
        const char* says;
        // A pointer to member lets the table name a box without a window; it is joined to the open
        // form only when the focus is checked.
        ui::TextBox frmUserMaint::*focus;
    } cases[] = {
        {"", "x@home.test", "pw", BAD_LOGIN_NAME_TEXT, &frmUserMaint::txtLoginName},
        {"two words", "x@home.test", "pw", BAD_LOGIN_NAME_TEXT, &frmUserMaint::txtLoginName},
        {"alice", "new@home.test", "pw", NAME_TAKEN_TEXT, &frmUserMaint::txtLoginName},
        {"ALICE", "new@home.test", "pw", NAME_TAKEN_TEXT, &frmUserMaint::txtLoginName},
        {"dave", "not an address", "pw", BAD_ADDRESS_TEXT, &frmUserMaint::txtEMail},
        {"dave", "alice@home.test", "pw", ADDRESS_TAKEN_TEXT, &frmUserMaint::txtEMail},
        {"dave", "bob@home.test", "pw", ADDRESS_TAKEN_TEXT, &frmUserMaint::txtEMail},
        {"dave", "sales@home.test", "pw", ADDRESS_TAKEN_TEXT, &frmUserMaint::txtEMail},
        {"dave", "dave@home.test", "", BAD_PASSWORD_TEXT, &frmUserMaint::txtPassword},
    };
    frmUserMaint& maint = openForAdding();
    // All columns of all users are kept, so that a refused save that had still changed some row
    // would show at the end.
    const auto before = rows("SELECT * FROM Users ORDER BY User_Name");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " " + c.email);
        fill(maint, c.login, "Dave", c.email, c.password);
        // The focus is moved to the button first; otherwise a box that still had the focus from
        // the case before could satisfy the check below.
        uit::focus(maint.cmdSave);
        maint.cmdSave.press();
        EXPECT_EQ(lastBox(), c.says);
        EXPECT_TRUE(maint.Loaded()) << "a refusal keeps the window open";
        EXPECT_EQ(uit::focusedControl(maint), &(maint.*c.focus));
    }
    EXPECT_EQ(rows("SELECT * FROM Users ORDER BY User_Name"), before);
    maint.Unload();

    // tarvexmail-setup keeps to the same rules.
    auto parsed = parseUserList("two words\tx@home.test\tpw\n");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find(BAD_LOGIN_NAME_TEXT), std::string::npos);
    // addUsers is given only the folder, so this test lets go of its own connection first and
    // writes the settings file with the password of the database. The connection is opened again
    // at the end for the fixture.
    CloseDatabases(ctx.dbs);
    writeFile(m_folder / INSTALLATION_FILE, "[Database]\nPassword=secret\n");
    // The address is bob's alias and no user's main address, so this refusal shows that the
    // aliases are searched too.
    auto added = addUsers(m_folder.string(), {{"erin", "sales@home.test", "pw"}});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("already in use"), std::string::npos) << added.error().message;
    ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
}

// Edits the same user twice: first with the password box left empty, then with a new password
// typed in it.
TEST_F(AdminUsersTest, EditingShowsNoPasswordAndAnEmptyBoxKeepsTheStoredOne) {
    const std::string oldHash = storedPassword("alice");
    frmUsers& form = users();
    select(form, "alice");
    Later editing([this] {
        frmUserMaint& maint = windows->userMaint();
        EXPECT_FALSE(maint.txtLoginName.Enabled());
        EXPECT_EQ(maint.txtLoginName.Text(), "alice");
        EXPECT_EQ(maint.txtEMail.Text(), "alice@home.test");
        EXPECT_EQ(maint.txtPassword.Text(), "") << "the stored password (a hash) is never shown";
        maint.txtFullName.setText("Alice Smith");
        maint.cmdSave.press();
    });
    form.cmdEdit.press();
    EXPECT_EQ(rows("SELECT User_FullName FROM Users WHERE User_Name = 'alice'")[0][0], "Alice Smith");
    // The stored text itself is compared, so even a new hash of the same password would fail here.
    EXPECT_EQ(storedPassword("alice"), oldHash);

    select(form, "alice");
    Later retyping([this] {
        frmUserMaint& maint = windows->userMaint();
        // Only the password is typed; the other boxes keep what the window loaded for alice.
        uit::typeText(maint.txtPassword, "New pw");
        maint.cmdSave.press();
    });
    form.cmdEdit.press();
    EXPECT_TRUE(platform::secrets::verifyPassword(storedPassword("alice"), "New pw"));
}

// Gives bob something in each place that refers to a user, then tries to delete him three times:
// answered No, with his mailbox held, and at last with success. Adding him again shows that
// nothing old comes back under the same name.
TEST_F(AdminUsersTest, DeletedUserLeavesNothingAndComesBackWithAnEmptyMailbox) {
    addAlias("bob", "builder@home.test");
    ASSERT_TRUE(ctx.dbs.mailDb.execute("INSERT INTO AutoResponder (AutoResp_Id, Data, User_Name) VALUES (7, 'away', 'bob')"));
    // The forward stands in alice's row, so deleting bob's rows alone would leave it pointing at a
    // user who is gone.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("UPDATE Users SET User_Fwd_Address_Int = 'bob' WHERE User_Name = 'alice'"));
    InMailRow mail;
    mail.data = "Subject: old\r\n\r\nfor bob\r\n";
    mail.userName = Variant("bob");
    ASSERT_TRUE(addInMail(ctx.dbs.mailDb, mail));
    // Large messages in files: one for bob alone, one that alice shares.
    SmtpStoreBackend smtp(ctx);
    const std::string large = "Subject: large\r\n\r\n" + std::string(100000, 'L') + "\r\n";
    // Two messages make two files: the first belongs to bob alone, the second is one file for both
    // recipients. With the small mail above, bob now has 3 InMail rows.
    ASSERT_TRUE(smtp.storeMessage(receivedTransaction(large, {{"bob@home.test", "bob"}})));
    ASSERT_TRUE(smtp.storeMessage(receivedTransaction(large, {{"bob@home.test", "bob"}, {"alice@home.test", "alice"}})));
    const auto bodyFiles = [this] {
        std::error_code ec;
        // If the folder cannot be opened, the error code makes the iterator equal to the end, so
        // the count is 0 and nothing is thrown.
        return std::distance(fs::directory_iterator(bodiesFolder(m_folder.string()), ec), fs::directory_iterator());
    };
    ASSERT_EQ(bodyFiles(), 2);

    frmUsers& form = users();
    select(form, "bob");
    // The answer has to be waiting before the button is pressed, because the question is asked
    // during the press.
    answers.answer(ui::vbNo);
    form.cmdDelete.press();
    EXPECT_EQ(rows("SELECT User_Name FROM Users WHERE User_Name = 'bob'").size(), 1u) << "No keeps the user";

    // Stands for a session that has bob's mailbox open. Even after a Yes the deletion must be
    // refused, and all 3 of his messages must still be there.
    ctx.heldMailboxes.insert("bob");
    answers.answer(ui::vbYes);
    form.cmdDelete.press();
    EXPECT_EQ(lastBox(), MAILBOX_BUSY_TEXT);
    EXPECT_EQ(rows("SELECT User_Name FROM InMail WHERE User_Name = 'bob'").size(), 3u);
    // The hold is released, so the next attempt differs from the refused one only in this.
    ctx.heldMailboxes.clear();

    select(form, "bob");
    answers.answer(ui::vbYes);
    form.cmdDelete.press();
    EXPECT_EQ(answers.boxes().back().text, std::string("Delete user: ")) << "bob's full name is empty";
    // The last query looks for alice's forward to bob: it must be cleared, while her own row
    // stays.
    for (const char* sql : {"SELECT * FROM Users WHERE User_Name = 'bob'", "SELECT * FROM InMail WHERE User_Name = 'bob'",
                            "SELECT * FROM AliasEMails WHERE User_Name = 'bob'",
                            "SELECT * FROM AutoResponder WHERE User_Name = 'bob'",
                            "SELECT * FROM Users WHERE User_Fwd_Address_Int = 'bob'"}) {
        EXPECT_TRUE(rows(sql).empty()) << sql;
    }
    // Bob's own file went with his rows and keys; the one alice still needs stays.
    EXPECT_EQ(bodyFiles(), 1);
    // The table of bodies must agree with the folder: one entry for the one file left.
    EXPECT_EQ(rows("SELECT Msg_Uid FROM MessageBodies").size(), 1u);

    AccountField field = AccountField::None;
    // The same name and address are accepted again, which would fail if the old user still held
    // either of them.
    ASSERT_TRUE(addAccount(ctx, {"bob", "Bob Again", "bob@home.test", "pw"}, field));
    EXPECT_TRUE(rows("SELECT * FROM InMail WHERE User_Name = 'bob'").empty());
    EXPECT_TRUE(rows("SELECT * FROM AliasEMails WHERE User_Name = 'bob'").empty());

    // The fixture names "admin" as the administrator. The row is inserted behind the window's
    // back, so the list has to be filled again before the entry can be selected.
    addUser("admin", Variant("x"), "admin@home.test");
    ASSERT_TRUE(form.lstUsers.ReFill());
    select(form, "admin");
    // With Yes as the answer, it cannot be a declined question that keeps the row.
    answers.answer(ui::vbYes);
    form.cmdDelete.press();
    EXPECT_EQ(lastBox(), ADMIN_DELETE_TEXT);
    EXPECT_EQ(rows("SELECT * FROM Users WHERE User_Name = 'admin'").size(), 1u);
}

TEST_F(AdminUsersTest, ButtonsNeedASelection) {
    frmUsers& form = users();
    // Index -1 means that no entry is selected.
    form.lstUsers.setListIndex(-1);
    for (ui::CommandButton* button : {&form.cmdEdit, &form.cmdDelete, &form.cmdDetails, &form.cmdPassword,
                                      &form.cmdForward, &form.cmdAlias}) {
        button->press();
        // An assertion rather than an expectation, because back() on an empty list is undefined.
        ASSERT_FALSE(answers.boxes().empty());
        EXPECT_EQ(answers.boxes().back().text, SELECT_USER_TEXT);
        EXPECT_EQ(answers.boxes().back().caption, button == &form.cmdDelete ? "Cannot Delete" : "Cannot Edit");
    }
    // Six buttons and six boxes: each press gave one message and nothing more.
    EXPECT_EQ(answers.boxes().size(), 6u);
}

// The window is shown modeless here, so the test can look at it between the refusals.
TEST_F(AdminUsersTest, PasswordWindowRefusesMismatchAndEmptyAndSaysChangedAfterTheWrite) {
    frmPassword& form = windows->password();
    form.UserName = "alice";
    form.Show();
    EXPECT_EQ(form.Caption(), "Change Password for User: alice");
    savePicture(form, "password");
    const std::string oldHash = storedPassword("alice");
    struct Case {
        const char* first;
        const char* second;
        // The first pair differs only in case, so the comparison must be exact. The second pair is
        // equal and gets past that comparison, which leaves the rule for empty passwords to refuse
        // it.
        const char* says;
    } refused[] = {{"Abc", "abc", PASSWORD_MISMATCH_TEXT}, {"", "", BAD_PASSWORD_TEXT}};
    for (const auto& c : refused) {
        form.txtPass1.setText(c.first);
        form.txtPass2.setText(c.second);
        uit::focus(form.cmdChange);
        form.cmdChange.press();
        EXPECT_EQ(lastBox(), c.says);
        EXPECT_TRUE(form.Loaded());
        EXPECT_EQ(uit::focusedControl(form), &form.txtPass1);
    }
    // Checked before the valid change, so that a write made by one of the refusals cannot be
    // hidden by it.
    EXPECT_EQ(storedPassword("alice"), oldHash);
    form.txtPass1.setText("fresh one");
    form.txtPass2.setText("fresh one");
    form.cmdChange.press();
    EXPECT_EQ(lastBox(), "Password Changed");
    EXPECT_FALSE(form.Loaded());
    EXPECT_TRUE(platform::secrets::verifyPassword(storedPassword("alice"), "fresh one"));
}

// Fills three of the boxes and leaves the second address line empty, to see what an empty box
// writes.
TEST_F(AdminUsersTest, DetailsAreShownAndSavedAsTyped) {
    frmUserDetails& form = windows->userDetails();
    form.UserName = "alice";
    form.Show();
    EXPECT_EQ(form.Caption(), "Personal Details for User: alice");
    form.txtAdd1.setText("1 High Street");
    form.txtCity.setText("Springfield");
    form.txtPhones.setText("555 0100");
    savePicture(form, "user_details");
    form.cmdSave.press();
    EXPECT_FALSE(form.Loaded());
    EXPECT_EQ(rows("SELECT User_Add1, User_Add2, User_City, User_Phones FROM Users WHERE User_Name = 'alice'")[0],
              (std::vector<std::string>{"1 High Street", "", "Springfield", "555 0100"}));
    // The rows helper hands back strings, which have no Null of their own, so the difference is
    // asked of the database.
    EXPECT_EQ(rows("SELECT * FROM Users WHERE User_Name = 'alice' AND User_Add2 IS NULL").size(), 0u)
        << "an empty box writes empty text, not Null";
    // Showing the window again after it was unloaded makes it load the saved row, which proves the
    // way back from the database as well.
    form.Show();
    EXPECT_EQ(form.txtCity.Text(), "Springfield");
    form.cmdExit.press();
}

// Runs the refusals through Apply, which leaves the window open, and the valid pair through Save,
// which closes it.
TEST_F(AdminUsersTest, ForwardingChecksTargetsAndStoresThemTrimmedInLowerCase) {
    frmForward& form = windows->forward();
    form.UserName = "alice";
    form.Show();
    EXPECT_TRUE(form.cmdApply.Enabled()) << "Apply starts enabled";
    savePicture(form, "forward");
    struct Case {
        const char* external;
        const char* internal;
        const char* says;
        ui::TextBox frmForward::*focus;
    } refused[] = {
        {"", "nobody", BAD_INTERNAL_TEXT, &frmForward::txtInternal},
        {"", "a-very-long-login-name-x", BAD_INTERNAL_TEXT, &frmForward::txtInternal},
        {"not an address", "", BAD_FORWARD_TEXT, &frmForward::txtForward},
        {"x@y\r\nRCPT TO:<z@w>", "", BAD_FORWARD_TEXT, &frmForward::txtForward},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.external + std::string("|") + c.internal);
        // The texts are set directly, not typed, so they reach the check just as they stand in the
        // table, line break included.
        form.txtForward.setText(c.external);
        form.txtInternal.setText(c.internal);
        uit::focus(form.cmdApply);
        form.cmdApply.press();
        EXPECT_EQ(lastBox(), c.says);
        EXPECT_TRUE(form.cmdApply.Enabled());
        EXPECT_EQ(uit::focusedControl(form), &(form.*c.focus));
    }
    // Both columns are still empty after the four refusals, so no valid half of a refused pair was
    // written.
    EXPECT_EQ(rows("SELECT User_Fwd_Address, User_Fwd_Address_Int FROM Users WHERE User_Name = 'alice'")[0],
              (std::vector<std::string>{"", ""}));

    // Spaces and capitals are mixed in on purpose: "  BOB " must be found as the user bob and
    // stored as "bob".
    form.txtForward.setText(" Alice@Elsewhere.Example ");
    form.txtInternal.setText("  BOB ");
    form.cmdSave.press();
    EXPECT_EQ(lastBox(), FORWARD_SOON_TEXT);
    EXPECT_FALSE(form.Loaded());
    EXPECT_EQ(rows("SELECT User_Fwd_Address, User_Fwd_Address_Int FROM Users WHERE User_Name = 'alice'")[0],
              (std::vector<std::string>{"alice@elsewhere.example", "bob"}));
}

TEST_F(AdminUsersTest, AliasGridLowerCasesOwnsAndRefusesTakenAddresses) {
    addAlias("bob", "sales@home.test");
    frmAlias& form = windows->alias();
    form.UserName = "alice";
    form.Show();
    EXPECT_EQ(form.Caption(), "Alias E-Mail Addresses For User: alice");
    EXPECT_EQ(uit::gridRowCount(form.dbgAlias), 1) << "only the new-row line: bob's alias is not alice's";
    // Row 0 is the new-row line, since alice has no alias yet; editing it and committing adds her
    // first one.
    ASSERT_TRUE(uit::editCell(form.dbgAlias, 0, 0, "Info@Home.Test"));
    EXPECT_TRUE(uit::commitRow(form.dbgAlias));
    // Only the address was entered in the grid; the owner's name was filled in by the window from
    // UserName.
    EXPECT_EQ(rows("SELECT User_Name, Alias_Email FROM AliasEMails WHERE User_Name = 'alice'"),
              (std::vector<std::vector<std::string>>{{"alice", "info@home.test"}}));
    savePicture(form, "alias");

    // The first address is bob's alias and the second his main address, so both places where an
    // address can be taken are tried.
    for (const char* taken : {"sales@home.test", "bob@home.test"}) {
        SCOPED_TRACE(taken);
        // After the first commit the grid has 2 lines, so the new-row line is at index 1.
        const int last = uit::gridRowCount(form.dbgAlias) - 1;
        ASSERT_TRUE(uit::editCell(form.dbgAlias, last, 0, taken));
        EXPECT_FALSE(uit::commitRow(form.dbgAlias));
        EXPECT_EQ(lastBox(), ADDRESS_TAKEN_TEXT);
        // Escape drops the refused text; without it the next round would start with that edit
        // still pending.
        uit::pressKey(form.dbgAlias, uit::Key::Escape);
    }
    form.cmdOK.press();
    // The address is still there once, as bob's, and alice has just the one alias that was
    // accepted.
    EXPECT_EQ(rows("SELECT Alias_Email FROM AliasEMails WHERE Alias_Email = 'sales@home.test'").size(), 1u);
    EXPECT_EQ(rows("SELECT * FROM AliasEMails WHERE User_Name = 'alice'").size(), 1u);
}

} // namespace
} // namespace mail::test
