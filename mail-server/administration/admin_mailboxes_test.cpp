// The status window and the mailbox viewers over a real mail database: counts, the two summary
// grids, sorting by every column heading, the message as plain text, and deletions that wait
// while a POP3 session or the provider session works on the rows.

#include "mail-server/administration/admin_test_support.h"
#include "mail-server/administration/frm_inbox.h"
#include "mail-server/administration/frm_outbox.h"
#include "mail-server/administration/frm_status.h"
#include "mail-server/administration/frm_viewer.h"
#include "mail-server/administration/user_accounts.h"
#include "mail-server/core/compaction.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/store_backends.h"
#include "platform/ui/testing.h"

#include <algorithm>

namespace mail::test {
namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;

// Drives the administration windows with simulated clicks and key presses, then compares what
// their grids, text boxes and message boxes show with rows read straight from the mail database.
// Messages enter through the fixture's helpers or the SMTP backend. The viewer's text is checked
// while the double click that opened it is still running, so such a check is handed to a Later
// object first and unloads the viewer itself. Grid columns become string lists, so one comparison
// covers row count, content and order.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class AdminMailboxesTest : public AdminFixture {
protected:
    // Adds one mailbox row and returns its id. A null owner is stored as a null Variant, for mail
    // not yet distributed to a user. The deleted mark is set by a second statement on the new id,
    // so a marked row still exists in the table.
    long mail(const char* owner, const std::string& text, bool deleted = false) {
        InMailRow row;
        row.data = text;
        row.size = static_cast<long>(text.size());
        row.userName = owner ? Variant(owner) : Variant();
        row.inDate = Variant(platform::data::oleNow());
        auto id = addInMail(ctx.dbs.mailDb, row);
        EXPECT_TRUE(id);
        if (deleted) {
            EXPECT_TRUE(ctx.dbs.mailDb.execute("UPDATE InMail SET Deleted = True WHERE InMailID = ?", {Variant(*id)}));
        }
        return *id;
    }
    void outMail(const std::string& from) {
        ASSERT_TRUE(addOutMail(ctx.dbs.mailDb, {"far@away.example", from, "Subject: out\r\n\r\nx\r\n", platform::data::oleNow()}));
    }
    // Reads from the top row down, so the result follows the grid's current sort order and is
    // empty for a grid without rows.
    static std::vector<std::string> column(ui::DBGrid& grid, int col) {
        std::vector<std::string> texts;
        for (int r = 0; r < uit::gridRowCount(grid); ++r) {
            texts.push_back(uit::cellText(grid, r, col));
        }
        return texts;
    }
    // Finds a column by the field it is bound to, so checks do not depend on its position. An
    // unknown field records a failure and yields column 0.
    static int columnOf(ui::DBGrid& grid, const std::string& field) {
        for (int col = 0; col < grid.ColumnCount(); ++col) {
            if (grid.Columns(col).DataField() == field) {
                return col;
            }
        }
        ADD_FAILURE() << field << " is no column";
        return 0;
    }
    // The ids a grid shows and the ids the table holds, both in ascending order.
    static std::vector<std::string> sorted(std::vector<std::string> ids) {
        // Compares as numbers, since as text "10" would come before "9". An empty cell counts as 0
        // because std::stol throws on an empty string.
        std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
            return std::stol(a.empty() ? "0" : a) < std::stol(b.empty() ? "0" : b);
        });
        return ids;
    }
    // Takes the first column of the query, so the id must be selected first.
    std::vector<std::string> storedIds(const std::string& sql) {
        std::vector<std::string> ids;
        for (const auto& row : rows(sql)) {
            ids.push_back(row[0]);
        }
        return sorted(ids);
    }
};

TEST_F(AdminMailboxesTest, StatusCountsUsersAndSummarisesMailboxesAndOutbox) {
    mail("alice", "Subject: a\r\n\r\n1\r\n");
    mail("alice", "Subject: b\r\n\r\n2\r\n");
    mail("bob", "Subject: c\r\n\r\n3\r\n", true);
    outMail("alice@home.test");
    outMail(" alice@home.test");
    frmStatus& form = windows->status();
    form.Show();
    EXPECT_EQ(form.txtUsers.Text(), "2");
    EXPECT_FALSE(form.txtLogTable.Visible());
    EXPECT_FALSE(form.cmdBackup.Visible());
    EXPECT_EQ(column(form.dbgIn, 0), std::vector<std::string>{"alice"}) << "bob's only row is marked deleted";
    EXPECT_EQ(column(form.dbgIn, 1), std::vector<std::string>{"2"});
    EXPECT_EQ(uit::gridRowCount(form.dbgOut), 2) << "senders differing by a blank are two groups";
    savePicture(form, "status");

    // Bob now has one live and one marked row but loses his Users entry. After Refresh the user
    // count falls from 2 to 1 while the mailbox grid grows from 1 row to 2, since it goes by the
    // owners named in InMail.
    mail("bob", "Subject: d\r\n\r\n4\r\n");
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM Users WHERE User_Name = 'bob'"));
    EXPECT_EQ(uit::gridRowCount(form.dbgIn), 1) << "rows show after Refresh";
    form.cmdRefresh.press();
    EXPECT_EQ(form.txtUsers.Text(), "1");
    EXPECT_EQ(uit::gridRowCount(form.dbgIn), 2);

    uit::doubleClickRow(form.dbgIn, 1);
    frmInbox& inbox = windows->inbox();
    ASSERT_TRUE(inbox.Loaded());
    EXPECT_EQ(inbox.UserName, "bob");
    EXPECT_EQ(uit::gridRowCount(inbox.dbgInbox), 2) << "bob's rows, the deleted one included";
    inbox.Unload();

    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
    form.cmdRefresh.press();
    uit::doubleClickRow(form.dbgIn, 0);
    EXPECT_EQ(lastBox(), "No Mails");
}

TEST_F(AdminMailboxesTest, InboxSortsByEachHeadingAndShowsTheMessageAsPlainText) {
    // The three texts are 44, 18 and 41 bytes long and differ right after "Subject: ", so neither
    // length nor text gives ties when sorting.
    const long second = mail("bob", "Subject: <b>bold</b>\r\n\r\n<script>x</script>\r\n");
    mail("alice", "Subject: z\r\n\r\nzz\r\n");
    mail(nullptr, "Subject: fetched\r\n\r\nnot yet distributed\r\n");
    frmInbox& inbox = windows->inbox();
    inbox.UserName = "";
    inbox.Show();
    ASSERT_EQ(uit::gridRowCount(inbox.dbgInbox), 3) << "every user's rows and the undistributed one";
    savePicture(inbox, "inbox");
    // Clicks the headings in turn on the same open grid, so each sort starts from the order the
    // previous one left.
    for (int col = 0; col < inbox.dbgInbox.ColumnCount(); ++col) {
        const std::string field = inbox.dbgInbox.Columns(col).DataField();
        SCOPED_TRACE(field);
        uit::clickHeading(inbox.dbgInbox, col);
        EXPECT_TRUE(answers.boxes().empty()) << lastBox();
        ASSERT_EQ(uit::gridRowCount(inbox.dbgInbox), 3);
        // SQL promises no order among equal values, so the ids could not be compared here.
        if (field == "Deleted") {
            continue; // every row has the same value
        }
        std::vector<std::string> expected;
        for (const auto& row : rows("SELECT InMailID FROM InMail ORDER BY [" + field + "]")) {
            expected.push_back(row[0]);
        }
        EXPECT_EQ(column(inbox.dbgInbox, 0), expected);
    }

    // The grid keeps the order of the last heading clicked, so the row is found by its id. The
    // start value -1 stops the test if no row matches, before it is used as an index.
    int bobRow = -1;
    for (int r = 0; r < 3; ++r) {
        if (uit::cellText(inbox.dbgInbox, r, 0) == std::to_string(second)) {
            bobRow = r;
        }
    }
    ASSERT_GE(bobRow, 0);
    // Must exist before the double click, because the check runs during that call. Unloading the
    // viewer here is what makes the Loaded check afterwards hold.
    Later reading([this] {
        frmViewer& viewer = windows->viewer();
        EXPECT_EQ(viewer.txtInMail.Text(), "Subject: <b>bold</b>\r\n\r\n<script>x</script>\r\n");
        EXPECT_TRUE(viewer.txtInMail.Locked());
        savePicture(viewer, "viewer");
        viewer.Unload();
    });
    uit::doubleClickRow(inbox.dbgInbox, bobRow);
    EXPECT_FALSE(windows->viewer().Loaded());
}

// A large message keeps its row in the grid (its text and key are not columns there) and the
// viewer shows the text from its file; a damaged file shows why the text cannot be shown.
TEST_F(AdminMailboxesTest, ViewerShowsTheTextOfALargeMessageFromItsFile) {
    SmtpStoreBackend smtp(ctx);
    // A body of 200000 characters is large enough to be kept in a file, with a MessageBodies row
    // holding its key and file name.
    const auto large = receivedTransaction("Subject: large\r\n\r\n" + std::string(200000, 'L') + "\r\n");
    ASSERT_TRUE(smtp.storeMessage(large));
    const auto key = rows("SELECT Body_Key FROM MessageBodies").at(0).at(0);
    frmInbox& inbox = windows->inbox();
    inbox.UserName = "";
    inbox.Show();
    ASSERT_EQ(uit::gridRowCount(inbox.dbgInbox), 1);
    for (int col = 0; col < inbox.dbgInbox.ColumnCount(); ++col) {
        EXPECT_EQ(uit::cellText(inbox.dbgInbox, 0, col).find(key), std::string::npos);
    }
    std::string shown;
    // Each call makes a fresh Later that lives until the lambda returns, so the viewer can be
    // opened repeatedly. The text is copied out before the unload, for checks after the double
    // click.
    const auto view = [&] {
        Later reading([&] {
            shown = windows->viewer().txtInMail.Text();
            windows->viewer().Unload();
        });
        uit::doubleClickRow(inbox.dbgInbox, 0);
    };
    view();
    EXPECT_EQ(shown, large.storedMessage());

    const fs::path file = fs::path(bodiesFolder(m_folder.string())) / rows("SELECT File_Name FROM MessageBodies").at(0).at(0);
    // Half the file still holds about 100000 of the L characters, so the search for "LLLL" below
    // tells an explanation apart from a message that is merely cut short.
    fs::resize_file(file, fs::file_size(file) / 2);
    view();
    EXPECT_NE(shown.find("cannot be read"), std::string::npos) << shown.substr(0, 200);
    EXPECT_EQ(shown.find("LLLL"), std::string::npos);
}

// Most texts begin with the same trace fields, so the Data column shows each message's sender
// and subject instead of its first line.
TEST_F(AdminMailboxesTest, InboxDataColumnTellsTheMessagesApart) {
    const std::string trace = "Return-Path: <carol@outside.test>\r\nReceived: from client ([127.0.0.1])\r\n"
                              "\tby mail.home.test with SMTP; now\r\n";
    // The sender comes first whatever the order in the message. A folded header loses its line
    // break but keeps its blanks, so "Invoice", a line break and "  for May" give "Invoice  for
    // May". Without a sender the subject stands alone; without either, the first line after the
    // trace fields is shown.
    const struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {trace + "Subject: Lunch\r\nFrom: Carol <carol@outside.test>\r\n\r\nat noon\r\n",
         "From: Carol <carol@outside.test>  Subject: Lunch"},
        {trace + "From: dave@outside.test\r\nSubject: Invoice\r\n  for May\r\n\r\nx\r\n",
         "From: dave@outside.test  Subject: Invoice  for May"},
        {trace + "Subject: no sender\r\n\r\nx\r\n", "Subject: no sender"},
        {trace + "Message-ID: <1@x>\r\n\r\nx\r\n", "Message-ID: <1@x>"},
        {"just a line\r\nand another\r\n", "just a line"},
    };
    for (const auto& c : cases) {
        mail("alice", c.text);
    }
    // A message kept in a body file (its row's Data is empty) shows the same from its file.
    SmtpStoreBackend smtp(ctx);
    ASSERT_TRUE(smtp.storeMessage(receivedTransaction("From: Erin <erin@outside.test>\r\nSubject: Photos\r\n\r\n" +
                                                      std::string(200000, 'P') + "\r\n")));
    // Proves that the message went to a body file; otherwise the last expected line could come
    // from Data and the file path would stay untested.
    ASSERT_EQ(rows("SELECT File_Name FROM MessageBodies").size(), 1U);
    frmInbox& inbox = windows->inbox();
    inbox.UserName = "alice";
    inbox.Show();
    // Sorting by id restores the order of insertion, which the expected list follows and which
    // puts cases[0] in row 0 for the viewer check at the end.
    uit::clickHeading(inbox.dbgInbox, columnOf(inbox.dbgInbox, "InMailID"));
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(c.shown);
    }
    expected.push_back("From: Erin <erin@outside.test>  Subject: Photos");
    EXPECT_EQ(column(inbox.dbgInbox, columnOf(inbox.dbgInbox, "Data")), expected);
    savePicture(inbox, "inbox_senders");

    // The outbox tells its messages apart the same way.
    ASSERT_TRUE(addOutMail(ctx.dbs.mailDb, {"far@away.example", "alice", trace + "From: Alice <alice@home.test>\r\n"
                                            "Subject: Away\r\n\r\nx\r\n", platform::data::oleNow()}));
    frmOutbox& outbox = windows->outbox();
    outbox.Show();
    EXPECT_EQ(column(outbox.DBGrid1, columnOf(outbox.DBGrid1, "Data")),
              std::vector<std::string>{"From: Alice <alice@home.test>  Subject: Away"});
    outbox.Unload();

    // The viewer still shows the whole text, trace fields first.
    Later reading([this, &cases] {
        EXPECT_EQ(windows->viewer().txtInMail.Text(), cases[0].text);
        windows->viewer().Unload();
    });
    uit::doubleClickRow(inbox.dbgInbox, 0);
}

// Compaction renumbers the mailbox and outbox rows and reopens the database: the open status
// window and viewers read their rows again, so their ids open, delete and count the right rows.
TEST_F(AdminMailboxesTest, OpenViewersShowTheNewIdsAfterACompaction) {
    // Deleting the first of three messages, and the first of two outbox rows below, leaves gaps at
    // the low end of the ids, so renumbering has something to change.
    const long gone = mail("alice", "Subject: gone\r\n\r\n0\r\n");
    mail("alice", "Subject: kept\r\n\r\n1\r\n");
    mail("bob", "Subject: bobs\r\n\r\n2\r\n");
    outMail("alice@home.test");
    outMail("bob@home.test");
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail WHERE InMailID = ?", {Variant(gone)}));
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM OutMail WHERE [From] = 'alice@home.test'"));
    frmStatus& status = windows->status();
    status.Show();
    frmInbox& inbox = windows->inbox();
    inbox.UserName = "";
    inbox.Show();
    frmOutbox& outbox = windows->outbox();
    outbox.Show();
    const std::vector<std::string> idsBefore = sorted(column(inbox.dbgInbox, 0));

    ASSERT_TRUE(CompactMailDatabase(ctx));
    const std::vector<std::string> ids = storedIds("SELECT InMailID FROM InMail");
    // Guards the comparisons that follow: with unchanged ids they would hold even if the windows
    // had never read their rows again.
    ASSERT_NE(ids, idsBefore) << "the compaction renumbered the rows";
    EXPECT_EQ(sorted(column(inbox.dbgInbox, 0)), ids);
    EXPECT_EQ(sorted(column(outbox.DBGrid1, 0)), storedIds("SELECT OutMailID FROM OutMail"));

    // The viewer opens the message of the row, and Delete removes that row.
    int kept = -1;
    // This message has no sender, so Data shows its subject alone, which identifies the row
    // without relying on an id from before the compaction.
    for (int r = 0; r < uit::gridRowCount(inbox.dbgInbox); ++r) {
        if (uit::cellText(inbox.dbgInbox, r, columnOf(inbox.dbgInbox, "Data")) == "Subject: kept") {
            kept = r;
        }
    }
    ASSERT_GE(kept, 0);
    std::string shown;
    Later reading([&] {
        shown = windows->viewer().txtInMail.Text();
        windows->viewer().Unload();
    });
    uit::doubleClickRow(inbox.dbgInbox, kept);
    EXPECT_EQ(shown, "Subject: kept\r\n\r\n1\r\n");
    EXPECT_TRUE(answers.boxes().empty()) << lastBox();
    // Deletes through the grid but asks the table by text, which shows that the grid's new id
    // belongs to this very message.
    uit::selectRows(inbox.dbgInbox, {kept});
    uit::pressKey(inbox.dbgInbox, uit::Key::Delete);
    EXPECT_TRUE(rows("SELECT * FROM InMail WHERE Data LIKE 'Subject: kept%'").empty());
    uit::selectRows(outbox.DBGrid1, {0});
    uit::pressKey(outbox.DBGrid1, uit::Key::Delete);
    EXPECT_TRUE(rows("SELECT * FROM OutMail").empty());

    // The status window's grid still opens the viewer of the user.
    inbox.Unload();
    // The inbox was unloaded just before, so finding it loaded proves that this double click
    // opened it.
    uit::doubleClickRow(status.dbgIn, 0);
    EXPECT_TRUE(answers.boxes().empty()) << lastBox();
    EXPECT_TRUE(inbox.Loaded());
}

// A POP3 client (Python's poplib) deletes messages while the inbox viewer shows them: the viewer
// reads its rows again instead of showing empty lines.
TEST_F(AdminMailboxesTest, RowsAPop3ClientDeletesLeaveTheOpenViewer) {
    for (const char* subject : {"one", "two", "three"}) {
        mail("alice", std::string("Subject: ") + subject + "\r\n\r\nx\r\n");
    }
    mail("bob", "Subject: bobs\r\n\r\nx\r\n");
    frmInbox& inbox = windows->inbox();
    inbox.UserName = "";
    inbox.Show();
    ASSERT_EQ(uit::gridRowCount(inbox.dbgInbox), 4);
    // While nothing changes, the viewer keeps the rows it read (every row is read once here).
    (void)column(inbox.dbgInbox, 0);
    // This count is the baseline. Three times ROWS_CHECK_MS, cut to whole seconds, must pass
    // without another read; an interval of 1500 would give 4500 / 1000 = 4 seconds. False from
    // spinUntil is the wanted result.
    const long read = uit::gridRowsRead(inbox.dbgInbox);
    EXPECT_FALSE(spinUntil([&] { return uit::gridRowsRead(inbox.dbgInbox) != read; },
                           std::chrono::seconds(3 * ROWS_CHECK_MS / 1000)));

    SessionServer server(ctx);
    // POP3 numbers messages from 1 within a mailbox, so this marks two of alice's three. The
    // deletions take effect when the session ends with QUIT, so p.quit() is essential.
    writeFile(m_folder / "client.py", R"PY(
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=60)
p.user("alice"); p.pass_("alice-pw")
p.dele(1); p.dele(2)
p.quit()
)PY");
    const fs::path output = m_folder / "client.out";
    // The output goes to a file so that a Python traceback appears in the failure message.
    EXPECT_EQ(runWhileServing("/usr/bin/python3 " + (m_folder / "client.py").string() + " " +
                              std::to_string(server.pop3Port()) + " >" + output.string() + " 2>&1"),
              0)
        << readFile(output);
    EXPECT_TRUE(server.settle());
    ASSERT_EQ(rows("SELECT * FROM InMail").size(), 2u);
    // Nothing is pressed here: the open viewer has to notice the deletions itself, going from 4
    // rows to 2 within 30 seconds.
    EXPECT_TRUE(spinUntil([&] { return uit::gridRowCount(inbox.dbgInbox) == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(sorted(column(inbox.dbgInbox, 0)), storedIds("SELECT InMailID FROM InMail"));
    for (const auto& text : column(inbox.dbgInbox, columnOf(inbox.dbgInbox, "Data"))) {
        EXPECT_FALSE(text.empty()) << "no empty line";
    }
}

TEST_F(AdminMailboxesTest, DeletionsWaitForHeldMailboxesAndTheProviderSession) {
    mail("alice", "Subject: a\r\n\r\n1\r\n");
    mail("bob", "Subject: b\r\n\r\n2\r\n");
    outMail("alice@home.test");
    frmInbox& inbox = windows->inbox();
    inbox.UserName = "alice";
    inbox.Show();
    ASSERT_EQ(uit::gridRowCount(inbox.dbgInbox), 1);

    // Produces the busy state directly, without running a session. Delete must then keep the row
    // and say why.
    ctx.heldMailboxes.insert("alice");
    uit::selectRows(inbox.dbgInbox, {0});
    uit::pressKey(inbox.dbgInbox, uit::Key::Delete);
    EXPECT_EQ(lastBox(), MAILBOX_BUSY_TEXT);
    EXPECT_EQ(rows("SELECT * FROM InMail WHERE User_Name = 'alice'").size(), 1u);
    ctx.heldMailboxes.clear();

    ctx.providerSession = true;
    frmOutbox& outbox = windows->outbox();
    outbox.Show();
    savePicture(outbox, "outbox");
    uit::selectRows(outbox.DBGrid1, {0});
    uit::pressKey(outbox.DBGrid1, uit::Key::Delete);
    EXPECT_EQ(lastBox(), PROVIDER_BUSY_TEXT);
    EXPECT_EQ(rows("SELECT * FROM OutMail").size(), 1u);
    ctx.providerSession = false;

    // The same key press succeeds once the flag is cleared. The row is selected anew, so the
    // result does not depend on what the refused attempt left selected.
    uit::selectRows(outbox.DBGrid1, {0});
    uit::pressKey(outbox.DBGrid1, uit::Key::Delete);
    EXPECT_TRUE(rows("SELECT * FROM OutMail").empty()) << "a deleted outbox row is never sent";
    uit::selectRows(inbox.dbgInbox, {0});
    uit::pressKey(inbox.dbgInbox, uit::Key::Delete);
    EXPECT_TRUE(rows("SELECT * FROM InMail WHERE User_Name = 'alice'").empty());
    EXPECT_EQ(rows("SELECT * FROM InMail WHERE User_Name = 'bob'").size(), 1u);
    // Alice's view is empty although bob's row remains in the table, so there is no message to
    // open.
    uit::doubleClickRow(inbox.dbgInbox, 0);
    EXPECT_EQ(lastBox(), "No Mail");
}

} // namespace
} // namespace mail::test
