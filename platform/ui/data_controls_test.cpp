#include "platform/dates/dates.h"
#include "platform/ui/application.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_list.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_bridge.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/test_application.h"
#include "platform/ui/testing.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace platform::ui {
namespace {

namespace fs = std::filesystem;
using platform::data::Database;
using platform::data::FieldDef;
using platform::data::FieldKind;
using platform::data::OleDate;
using platform::data::TableDef;
using platform::data::Variant;
using platform::data::Workspace;

auto* const g_environment = ::testing::AddGlobalTestEnvironment(new testing::ApplicationEnvironment);

const char* const CONNECT = ";pwd=secret";

FieldDef field(const char* name, FieldKind kind, int size = 0, bool required = false) {
    return FieldDef{name, kind, size, false, required, {}};
}

// Saves a picture of the form beside the build's other pictures (test-pictures/), so a person can
// look at it.
void savePicture(Form& form, const std::string& name) {
    const fs::path png = testing::picturePath("platform_ui_" + name + ".png");
    ASSERT_TRUE(saveFormPicture(form, png.string()).ok());
    EXPECT_GT(fs::file_size(png), 500u);
}

// An encrypted database shaped like the mail server's, and the provider that lends it to data
// controls by its path and connect string.
class DataControls : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/ui_data_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
        m_path = m_dir + "/MailServ.Mdb";
        auto db = m_ws.createDatabase(m_path, CONNECT);
        ASSERT_TRUE(db.ok()) << db.error().message;
        m_db = std::move(*db);
        const TableDef tables[] = {
            {"Users", {field("User_Name", FieldKind::Text, 50), field("User_FullName", FieldKind::Text, 50)},
             {{"PrimaryKey", {"User_Name"}, true, true}}},
            {"DialSchedule", {field("WeekDay", FieldKind::Integer, 0, true), field("Time", FieldKind::Date)}, {}},
            {"AliasEMails", {field("User_Name", FieldKind::Text, 50), field("Alias_Email", FieldKind::Text, 50)}, {}},
            {"Log", {field("Date", FieldKind::Date), field("Log", FieldKind::Text, 255)}, {}},
            {"OutMail", {field("OutMailID", FieldKind::Long), field("From", FieldKind::Text, 255)}, {}},
            {"InMail",
             {field("InMailID", FieldKind::Long), field("Data", FieldKind::Memo), field("In_Date", FieldKind::Date),
              field("User_Name", FieldKind::Text, 50)},
             {{"PrimaryKey", {"InMailID"}, true, true}}},
        };
        for (const TableDef& t : tables) {
            ASSERT_TRUE(m_db.createTable(t).ok()) << t.name;
        }
        setDatabaseProvider([this](const std::string& path, const std::string& connect) -> Database* {
            ++m_lends;
            return path == m_path && connect == CONNECT ? &m_db : nullptr;
        });
        platform::dates::setDateLocale("en_US");
    }
    void TearDown() override {
        setDatabaseProvider(nullptr);
        platform::dates::setDateLocale("");
        m_ws.close();
        fs::remove_all(m_dir);
    }

    void point(DataControl& data, std::string_view source, std::vector<Variant> parameters = {}) {
        data.setDatabaseName(m_path);
        data.setConnect(CONNECT);
        data.setRecordSource(source, std::move(parameters));
    }
    long count(const std::string& sql, std::vector<Variant> parameters = {}) {
        auto rs = m_db.openRecordset(sql, platform::data::RecordsetType::Snapshot, parameters);
        EXPECT_TRUE(rs.ok()) << rs.error().message;
        return rs ? rs->field(0)->toLong() : -1;
    }

    std::string m_dir;
    std::string m_path;
    Workspace m_ws;
    Database m_db;
    int m_lends = 0;
};

// The weekday schedule window: a grid of dial times, one weekday at a time.
class frmSchedule final : public Form {
public:
    frmSchedule() {
        setCaption("Set Dialing Schedule for Weekdays");
        setSize(5400, 4200);
        datSchedule.setCaption("Data1");
        datSchedule.Move(120, 3600, 3000, 330);
        dbgSchedule.Move(120, 120, 5000, 3300);
        dbgSchedule.setDataSource(datSchedule);
        dbgSchedule.addColumn("Time");
        dbgSchedule.setAllowAddNew(true);
        dbgSchedule.setAllowUpdate(true);
        dbgSchedule.setAllowDelete(true);
        dbgSchedule.onBeforeUpdate = [this](int&) {
            if (weekDay > 0) {
                ASSERT_TRUE(datSchedule.Recordset().setField("WeekDay", Variant::integer(weekDay)).ok());
            }
        };
    }
    int weekDay = 1;
    DataControl datSchedule{*this};
    DBGrid dbgSchedule{*this};
};

TEST_F(DataControls, GridAddsEditsAndDeletesRowsAndSetsFieldsBeforeUpdate) {
    ScriptedResponder answers;
    ScopedResponder scoped(answers);
    frmSchedule form;
    point(form.datSchedule, "SELECT * FROM DialSchedule WHERE WeekDay = ?", {Variant::integer(6)});
    form.Show();
    DBGrid& grid = form.dbgSchedule;
    ASSERT_EQ(grid.ColumnCount(), 1);
    EXPECT_EQ(grid.Columns(0).Caption(), "Time");
    EXPECT_EQ(testing::gridRowCount(grid), 1); // only the new-row line

    // A time typed on the new-row line becomes a row when the row is left; BeforeUpdate gives it
    // the weekday chosen at that moment.
    form.weekDay = 6;
    ASSERT_TRUE(testing::editCell(grid, 0, 0, "19:00:00"));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule"), 0); // not yet: the row is still current
    ASSERT_TRUE(testing::commitRow(grid));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE WeekDay = 6 AND Time = ?", {Variant(OleDate{19.0 / 24})}),
              1);
    EXPECT_EQ(testing::gridRowCount(grid), 2);
    EXPECT_EQ(testing::cellText(grid, 0, 0), "19:00:00");

    // A second row is written by moving to another row, as a person leaves it.
    ASSERT_TRUE(testing::editCell(grid, 1, 0, "7:30"));
    testing::selectCell(grid, 0, 0);
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE WeekDay = 6"), 2);
    EXPECT_EQ(testing::cellText(grid, 1, 0), "07:30:00");

    // An edit of an existing row changes that row only.
    ASSERT_TRUE(testing::editCell(grid, 0, 0, "20:15"));
    EXPECT_EQ(grid.Columns("Time").Value().toDate().value, (20.25 / 24));
    ASSERT_TRUE(testing::commitRow(grid));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE Time = ?", {Variant(OleDate{20.25 / 24})}), 1);
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE Time = ?", {Variant(OleDate{19.0 / 24})}), 0);

    // BeforeUpdate may cancel: the row stays pending and nothing is written.
    form.dbgSchedule.onBeforeUpdate = [](int& Cancel) { Cancel = 1; };
    ASSERT_TRUE(testing::editCell(grid, 1, 0, "8:00"));
    EXPECT_FALSE(testing::commitRow(grid));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE Time = ?", {Variant(OleDate{8.0 / 24})}), 0);
    form.dbgSchedule.onBeforeUpdate = nullptr;
    ASSERT_TRUE(testing::commitRow(grid));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE Time = ?", {Variant(OleDate{8.0 / 24})}), 1);

    savePicture(form, "dbgrid");

    // Delete removes the selected row from the table, without a question.
    testing::selectRows(grid, {0});
    testing::pressKey(grid, testing::Key::Delete);
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule"), 1);
    EXPECT_EQ(testing::gridRowCount(grid), 2);
    EXPECT_EQ(testing::cellText(grid, 0, 0), "08:00:00");
    EXPECT_TRUE(answers.boxes().empty());
}

TEST_F(DataControls, RefusedCellKeepsItsEditorAndStoreFailuresAreShown) {
    ScriptedResponder answers;
    ScopedResponder scoped(answers);
    frmSchedule form;
    point(form.datSchedule, "DialSchedule");
    form.Show();
    DBGrid& grid = form.dbgSchedule;

    // A time the field cannot take: a message, the editor stays open, nothing pending.
    EXPECT_FALSE(testing::editCell(grid, 0, 0, "25:99"));
    EXPECT_TRUE(testing::isEditing(grid));
    ASSERT_EQ(answers.boxes().size(), 1u);
    EXPECT_NE(answers.boxes()[0].text.find("Time"), std::string::npos);
    testing::pressKey(grid, testing::Key::Escape);
    EXPECT_FALSE(testing::isEditing(grid));
    EXPECT_TRUE(testing::commitRow(grid));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule"), 0);

    // A row the database refuses (no WeekDay, which is required) is reported and stays current
    // with its edits; the table is unchanged.
    form.weekDay = 0;
    ASSERT_TRUE(testing::editCell(grid, 0, 0, "10:00"));
    EXPECT_FALSE(testing::commitRow(grid));
    ASSERT_EQ(answers.boxes().size(), 2u);
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule"), 0);
    EXPECT_EQ(testing::cellText(grid, 0, 0), "10:00:00");
    form.weekDay = 2;
    ASSERT_TRUE(testing::commitRow(grid));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE WeekDay = 2"), 1);
}

TEST_F(DataControls, EscapeDropsAPendingRowAndUnloadWritesOne) {
    frmSchedule form;
    point(form.datSchedule, "DialSchedule");
    form.Show();
    ASSERT_TRUE(testing::editCell(form.dbgSchedule, 0, 0, "5:15"));
    testing::pressKey(form.dbgSchedule, testing::Key::Escape);
    EXPECT_TRUE(testing::commitRow(form.dbgSchedule));
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule"), 0);
    EXPECT_EQ(testing::cellText(form.dbgSchedule, 0, 0), "");

    ASSERT_TRUE(testing::editCell(form.dbgSchedule, 0, 0, "6:45"));
    form.weekDay = 4;
    ASSERT_TRUE(form.Unload());
    EXPECT_EQ(count("SELECT Count(*) FROM DialSchedule WHERE WeekDay = 4"), 1);
}

// The inbox viewer: every column of a large mailbox, read as it comes into view.
class frmInbox final : public Form {
public:
    frmInbox() {
        setCaption("Tarvex Mail - Inbox");
        setSize(9000, 4500);
        datInbox.setVisible(false);
        dbgInbox.Move(120, 120, 8600, 3900);
        dbgInbox.setDataSource(datInbox);
        dbgInbox.setAllowDelete(true);
        dbgInbox.onHeadClick = [this](int column) { headClicks.push_back(column); };
        dbgInbox.onDblClick = [this] { ++doubleClicks; };
    }
    DataControl datInbox{*this};
    DBGrid dbgInbox{*this};
    std::vector<int> headClicks;
    int doubleClicks = 0;
};

TEST_F(DataControls, LargeSourceIsReadAsItComesIntoView) {
    ASSERT_TRUE(m_ws.beginTrans().ok());
    for (long id = 1; id <= 10000; ++id) {
        const std::string text = id == 2 ? "Subject: <b>line one</b>\r\nsecond line" : "message " + std::to_string(id);
        ASSERT_TRUE(m_db.execute("INSERT INTO InMail (InMailID, Data, In_Date, User_Name) VALUES (?, ?, ?, ?)",
                                 {Variant(id), Variant(text), Variant(OleDate{45356.5}), Variant("alice")})
                        .ok());
    }
    ASSERT_TRUE(m_ws.commitTrans().ok());

    frmInbox form;
    point(form.datInbox, "SELECT * FROM InMail WHERE User_Name = ?", {Variant("alice")});
    form.Show();
    DBGrid& grid = form.dbgInbox;
    EXPECT_EQ(grid.ColumnCount(), 4);
    EXPECT_EQ(grid.Columns(2).Caption(), "In_Date");
    savePicture(form, "dbgrid_inbox");
    EXPECT_LT(testing::gridRowCount(grid), 10000);
    EXPECT_LT(testing::gridRowsRead(grid), 1000);
    EXPECT_EQ(*form.datInbox.Recordset().recordCount(), 10000);

    // Cells show their field by kind; a memo its first line.
    EXPECT_EQ(testing::cellText(grid, 1, 1), "Subject: <b>line one</b>");
    EXPECT_EQ(testing::cellText(grid, 1, 2), "3/5/2024 12:00:00");
    EXPECT_EQ(testing::cellText(grid, 1, 0), "2");

    // The current row is the data control's current row (what a double-click handler reads).
    testing::doubleClickRow(grid, 4);
    EXPECT_EQ(form.doubleClicks, 1);
    EXPECT_EQ(form.datInbox.Recordset().field("InMailID")->toLong(), 5);
    EXPECT_EQ(grid.Columns("InMailID").Value().toLong(), 5);

    // Far rows are read when they are reached, not before.
    testing::selectCell(grid, 9999, 0);
    EXPECT_EQ(testing::cellText(grid, 9999, 0), "10000");
    EXPECT_EQ(testing::gridRowCount(grid), 10000); // no new-row line: adding is not allowed

    testing::clickHeading(grid, 2);
    EXPECT_EQ(form.headClicks, std::vector<int>{2});

    // Cells of a grid that allows no update do not open an editor.
    EXPECT_FALSE(testing::editCell(grid, 0, 3, "bob"));
    testing::selectRows(grid, {0, 1, 2});
    testing::pressKey(grid, testing::Key::Delete);
    EXPECT_EQ(count("SELECT Count(*) FROM InMail"), 9997);
    EXPECT_EQ(count("SELECT Count(*) FROM InMail WHERE InMailID <= 3"), 0);
    EXPECT_EQ(testing::cellText(grid, 0, 0), "4");

    // BeforeDelete sees each row current and may keep it, and the rows after it.
    std::vector<long> asked;
    grid.onBeforeDelete = [&](int& Cancel) {
        asked.push_back(form.datInbox.Recordset().field("InMailID")->toLong());
        Cancel = asked.back() == 5 ? 1 : 0;
    };
    testing::selectRows(grid, {0, 1, 2});
    testing::pressKey(grid, testing::Key::Delete);
    EXPECT_EQ(asked, (std::vector<long>{6, 5})) << "the rows go from the last selected up";
    EXPECT_EQ(count("SELECT Count(*) FROM InMail WHERE InMailID IN (4, 5, 6)"), 2);
    EXPECT_EQ(count("SELECT Count(*) FROM InMail WHERE InMailID = 6"), 0);
    grid.onBeforeDelete = nullptr;
}

TEST_F(DataControls, GroupedSourceIsReadOnlyAndEmptyGridDoubleClickStillFires) {
    frmInbox form;
    form.dbgInbox.setAllowAddNew(true);
    form.dbgInbox.setAllowUpdate(true);
    point(form.datInbox, "SELECT User_Name, Count(*) As Total_Mails FROM InMail GROUP BY User_Name");
    form.Show();
    EXPECT_FALSE(form.datInbox.Updatable());
    EXPECT_EQ(testing::gridRowCount(form.dbgInbox), 0); // no new-row line on a snapshot
    EXPECT_EQ(*form.datInbox.Recordset().recordCount(), 0);
    testing::doubleClickRow(form.dbgInbox, -1);
    EXPECT_EQ(form.doubleClicks, 1);
}

// The log report: a period given as date values, rows deleted with the Delete key.
TEST_F(DataControls, ReportGridsTakeDateValuesAndGroupedCounts) {
    using platform::dates::CDate;
    const struct {
        const char* when;
        const char* text;
    } rows[] = {{"2024-03-06 09:00", "later"}, {"2024-03-05", "midnight"}, {"2024-03-04 23:59", "before"},
                {"2024-03-05 08:00", "morning"}};
    for (const auto& row : rows) {
        ASSERT_TRUE(m_db.execute("INSERT INTO Log VALUES (?, ?)", {Variant(*CDate(row.when)), Variant(row.text)}).ok());
    }
    ASSERT_TRUE(m_db.execute("INSERT INTO OutMail VALUES (1, '<a@x>'), (2, ' <a@x>'), (3, '<a@x>')").ok());

    frmInbox form;
    point(form.datInbox, "SELECT Date, Log FROM Log WHERE Date >= ? AND Date <= ? ORDER BY Date",
          {Variant(*CDate("3/5/2024")), Variant(*CDate("3/6/2024"))});
    form.Show();
    DBGrid& grid = form.dbgInbox;
    ASSERT_EQ(testing::gridRowCount(grid), 2);
    EXPECT_EQ(testing::cellText(grid, 0, 0), "3/5/2024");
    EXPECT_EQ(testing::cellText(grid, 0, 1), "midnight");
    EXPECT_EQ(testing::cellText(grid, 1, 0), "3/5/2024 08:00:00");
    testing::selectRows(grid, {1});
    testing::pressKey(grid, testing::Key::Delete);
    EXPECT_EQ(count("SELECT Count(*) FROM Log"), 3);
    EXPECT_EQ(count("SELECT Count(*) FROM Log WHERE Log = 'morning'"), 0);

    // The outbox summary groups by the sender text as stored.
    point(form.datInbox, "SELECT OutMail.FROM,Count(*) As Total_Mails FROM OutMail GROUP BY From");
    ASSERT_TRUE(form.datInbox.Refresh().ok());
    EXPECT_EQ(grid.ColumnCount(), 2);
    EXPECT_EQ(grid.Columns(1).Caption(), "Total_Mails");
    EXPECT_EQ(testing::gridRowCount(grid), 2);
    savePicture(form, "dbgrid_report");
}

TEST_F(DataControls, GridColumnsFitTheirContents) {
    const std::string longLine = "Connection to pop.example.org refused after three attempts (retrying at 10:40)";
    const std::vector<std::string> texts = {"ok", longLine, "Mail for bob@example.org delivered"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(m_db.execute("INSERT INTO Log VALUES (?, ?)", {Variant(OleDate{45356.5 + static_cast<double>(i)}),
                                                                 Variant(texts[i])})
                        .ok());
    }
    frmInbox form;
    point(form.datInbox, "SELECT Log, Date FROM Log ORDER BY Date");
    form.Show();
    auto* view = static_cast<QTableView*>(controlWidget(form.dbgInbox));
    const QFontMetrics metrics(view->font());
    // The log text column shows the longer texts whole; the date column its dates and heading.
    EXPECT_GE(view->columnWidth(0), metrics.horizontalAdvance(QString::fromStdString(texts[2])));
    EXPECT_GE(view->columnWidth(0), std::min(metrics.horizontalAdvance(QString::fromStdString(longLine)), 300));
    EXPECT_GE(view->columnWidth(1), metrics.horizontalAdvance(QStringLiteral("3/7/2024 12:00:00")));
    EXPECT_GE(view->columnWidth(1), view->horizontalHeader()->sectionSizeHint(1));
    // The long text is cut at the limit, but the room left at the grid's right goes to it: the
    // columns reach the right edge without passing it.
    DoEvents();
    const int shown = view->viewport()->width();
    ASSERT_GT(metrics.horizontalAdvance(QString::fromStdString(longLine)) + view->columnWidth(1), shown);
    EXPECT_GE(view->columnWidth(0) + view->columnWidth(1), shown - 4);
    EXPECT_LE(view->columnWidth(0) + view->columnWidth(1), shown);
    savePicture(form, "dbgrid_fitted");
}

// The user list: full names shown, login names bound.
class frmUsers final : public Form {
public:
    frmUsers() {
        setCaption("User Maintenance");
        setSize(4800, 3600);
        datUsers.setCaption("Users");
        datUsers.Move(120, 2900, 3000, 330);
        lstUsers.Move(120, 120, 3000, 2600);
        lstUsers.setRowSource(datUsers);
        lstUsers.setListField("User_FullName");
        lstUsers.setBoundColumn("User_Name");
        lstUsers.onClick = [this] { ++clicks; };
    }
    DataControl datUsers{*this};
    DBList lstUsers{*this};
    int clicks = 0;
};

TEST_F(DataControls, ListShowsOneFieldAndBindsAnother) {
    const char* const rows[][2] = {{"alice", "Alice Smith"}, {"bob", "<img src=x> Bob"}, {"carol", "Alice Smith"}};
    for (const auto& row : rows) {
        ASSERT_TRUE(m_db.execute("INSERT INTO Users VALUES (?, ?)", {Variant(row[0]), Variant(row[1])}).ok());
    }
    frmUsers form;
    point(form.datUsers, "Users");
    form.Show();
    DBList& list = form.lstUsers;
    ASSERT_EQ(list.ListCount(), 3);
    EXPECT_EQ(list.ListIndex(), -1);
    EXPECT_EQ(list.BoundText(), ""); // nothing selected
    EXPECT_EQ(list.List(1), "<img src=x> Bob");

    // Two entries with the same text each carry their own login name.
    testing::selectItem(list, 2);
    EXPECT_EQ(form.clicks, 1);
    EXPECT_EQ(list.Text(), "Alice Smith");
    EXPECT_EQ(list.BoundText(), "carol");
    testing::selectItem(list, 0);
    EXPECT_EQ(list.BoundText(), "alice");

    // A row added through another recordset shows after ReFill; a deleted one goes.
    ASSERT_TRUE(m_db.execute("INSERT INTO Users VALUES ('dave', 'Dave')").ok());
    EXPECT_EQ(list.ListCount(), 3);
    ASSERT_TRUE(form.datUsers.Recordset().findFirst("User_Name = ?", {Variant("bob")}).ok());
    ASSERT_TRUE(form.datUsers.Recordset().deleteRecord().ok());
    ASSERT_TRUE(list.ReFill().ok());
    ASSERT_EQ(list.ListCount(), 3);
    EXPECT_EQ(list.List(2), "Dave");
    savePicture(form, "dblist");
}

TEST_F(DataControls, DataControlFollowsItsDatabaseAcrossAReopen) {
    ASSERT_TRUE(m_db.execute("INSERT INTO Users VALUES ('alice', 'Alice')").ok());
    frmUsers form;
    point(form.datUsers, "Users");
    form.Show();
    ASSERT_EQ(form.lstUsers.ListCount(), 1);
    const int lendsAtLoad = m_lends;
    EXPECT_GE(lendsAtLoad, 1);

    // The program closes its database (as its compaction does) and opens the file again.
    m_db.close();
    EXPECT_FALSE(form.datUsers.Recordset().isOpen());
    auto reopened = m_ws.openDatabase(m_path, platform::data::OpenMode::Shared, platform::data::Access::ReadWrite,
                                      CONNECT);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    m_db = std::move(*reopened);
    ASSERT_TRUE(m_db.execute("INSERT INTO Users VALUES ('bob', 'Bob')").ok());

    ASSERT_TRUE(form.datUsers.Refresh().ok());
    EXPECT_GT(m_lends, lendsAtLoad); // asked again, never opened a connection of its own
    EXPECT_EQ(form.lstUsers.ListCount(), 2);

    // Without the database the refresh fails clearly and the list is empty.
    form.datUsers.setDatabaseName(m_dir + "/Other.Mdb");
    auto missing = form.datUsers.Refresh();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, platform::data::jet::FILE_NOT_FOUND);
    EXPECT_EQ(form.lstUsers.ListCount(), 0);
}

TEST_F(DataControls, AliasGridLowerCasesTypedKeysAndOwnsNewRows) {
    class frmAlias final : public Form {
    public:
        frmAlias() {
            dbgAlias.setDataSource(datAlias);
            dbgAlias.addColumn("Alias_Email");
            dbgAlias.setAllowAddNew(true);
            dbgAlias.setAllowUpdate(true);
            dbgAlias.setAllowDelete(true);
            dbgAlias.onKeyPress = [](int& key) {
                if (key >= 'A' && key <= 'Z') {
                    key += 'a' - 'A';
                }
            };
            dbgAlias.onBeforeUpdate = [this](int&) { ASSERT_TRUE(dbgAlias.Columns(0).Value().toText() != ""); ASSERT_TRUE(datAlias.Recordset().setField("User_Name", Variant(UserName)).ok()); };
        }
        std::string UserName = "alice";
        DataControl datAlias{*this};
        DBGrid dbgAlias{*this};
    };
    frmAlias form;
    point(form.datAlias, "SELECT * FROM AliasEMails WHERE User_Name = ?", {Variant("alice")});
    form.Show();
    ASSERT_TRUE(testing::editCell(form.dbgAlias, 0, 0, "Alice.Smith@Home.LAN"));
    ASSERT_TRUE(testing::commitRow(form.dbgAlias));
    EXPECT_EQ(count("SELECT Count(*) FROM AliasEMails WHERE User_Name = 'alice' AND Alias_Email = ?",
                    {Variant("alice.smith@home.lan")}),
              1);
    // The bound column is the only one shown, the other field was filled by the handler.
    EXPECT_EQ(form.dbgAlias.ColumnCount(), 1);
}

} // namespace
} // namespace platform::ui
