// The usage and log reports: the period checks, periods that hold their whole last day, the
// server totals, and the purges.

#include "mail-server/administration/admin_test_support.h"
#include "mail-server/administration/frm_log.h"
#include "mail-server/administration/frm_usage.h"
#include "mail-server/administration/report_period.h"
#include "platform/dates/dates.h"
#include "platform/ui/testing.h"

namespace mail::test {
namespace {

namespace ui = platform::ui;
namespace uit = platform::ui::testing;
using platform::data::OleDate;

// Fills the log and usage tables with rows dated relative to today, generates the reports through
// their windows and compares the grids with the rows that belong to the period. The fixture fixes
// the date locale, because periods are typed and shown as text. Each purge is tried twice, first
// declined and then confirmed, with the answer set before the button is pressed because the
// question comes up during the press.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class AdminReportsTest : public AdminFixture {
protected:
    // The month-first locale is needed for typed dates such as 12/31/2026. It is not tied to the
    // fixture object, so TearDown has to set it again before the base class cleans up.
    void SetUp() override {
        AdminFixture::SetUp();
        platform::dates::setDateLocale("en_US");
    }
    void TearDown() override {
        platform::dates::setDateLocale("");
        AdminFixture::TearDown();
    }
    // Counts in days from today's midnight, with hours as a fraction of a day. For example, at(-1,
    // 23.99) is 0.01 hour, or 36 seconds, before today begins, and at(0, 10.5) adds 0.4375.
    static OleDate at(double days, double hours = 0) {
        return {platform::data::oleToday().value + days + hours / 24.0};
    }
    void log(OleDate when, const std::string& text) {
        ASSERT_TRUE(ctx.dbs.mailDb.execute("INSERT INTO Log ([Date], [Log]) VALUES (?, ?)", {Variant(when), Variant(text)}));
    }
    static std::vector<std::string> column(ui::DBGrid& grid, int col) {
        std::vector<std::string> texts;
        for (int r = 0; r < uit::gridRowCount(grid); ++r) {
            texts.push_back(uit::cellText(grid, r, col));
        }
        return texts;
    }
};

TEST_F(AdminReportsTest, PeriodBoxesAreCheckedInOrderWithTheFocusOnTheBoxAtFault) {
    frmLog& form = windows->log();
    form.Show();
    EXPECT_FALSE(form.dbgLog.Visible());
    EXPECT_FALSE(form.cmdClear.Visible());
    struct Case {
        const char* from;
        const char* upto;
        const char* says;
        // A pointer to member lets the table name the box expected to get the focus before it is
        // applied to the form in the check below.
        ui::TextBox frmLog::*focus;
    } cases[] = {
        {"not a date", "12/31/2026", BAD_START_TEXT, &frmLog::txtDateFrom},
        {"", "12/31/2026", BAD_START_TEXT, &frmLog::txtDateFrom},
        {"1/1/2026", "2026-13-01", BAD_END_TEXT, &frmLog::txtDateUpto},
        {"1/2/2026", "1/1/2026", REVERSED_PERIOD_TEXT, &frmLog::txtDateUpto},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.upto);
        form.txtDateFrom.setText(c.from);
        form.txtDateUpto.setText(c.upto);
        // Moves the focus to the button first. Neighbouring cases expect the same box, so focus
        // left over from the previous case could otherwise pass for a correct result.
        uit::focus(form.cmdGenerate);
        form.cmdGenerate.press();
        ASSERT_FALSE(answers.boxes().empty());
        EXPECT_EQ(answers.boxes().back().text, c.says);
        EXPECT_EQ(answers.boxes().back().caption, "Cannot Generate Log");
        EXPECT_EQ(uit::focusedControl(form), &(form.*c.focus));
        EXPECT_FALSE(form.dbgLog.Visible());
    }
}

TEST_F(AdminReportsTest, LogOfTodayShowsTheWholeDayAndRowsCanBeDeletedOrPurged) {
    // The rows sit on both edges of the day: the period includes its first midnight and excludes
    // the next one, so only the two middle rows belong to today.
    log(at(-1, 23.99), "yesterday late");
    log(at(0), "today midnight");
    log(at(0, 10.5), "today morning");
    log(at(1), "tomorrow midnight");
    frmLog& form = windows->log();
    form.Show();
    EXPECT_EQ(form.txtDateFrom.Text(), platform::dates::formatShortDate(platform::data::oleToday()));
    EXPECT_EQ(form.txtDateUpto.Text(), form.txtDateFrom.Text());
    form.cmdGenerate.press();
    EXPECT_TRUE(form.dbgLog.Visible());
    EXPECT_TRUE(form.cmdClear.Visible());
    EXPECT_EQ(column(form.dbgLog, 1), (std::vector<std::string>{"today midnight", "today morning"}));
    savePicture(form, "log");

    // Row 0 is "today midnight". The table is then read without a period, to show that the rows
    // outside the report were not touched.
    uit::selectRows(form.dbgLog, {0});
    uit::pressKey(form.dbgLog, uit::Key::Delete);
    EXPECT_EQ(rows("SELECT [Log] FROM Log ORDER BY [Date]"),
              (std::vector<std::vector<std::string>>{{"yesterday late"}, {"today morning"}, {"tomorrow midnight"}}));

    answers.answer(ui::vbNo);
    form.cmdClear.press();
    EXPECT_EQ(rows("SELECT * FROM Log").size(), 3u);
    answers.answer(ui::vbYes);
    form.cmdClear.press();
    EXPECT_EQ(answers.boxes().back().text, "Purge log file?");
    EXPECT_TRUE(rows("SELECT * FROM Log").empty()) << "the whole table, not only the period";
    EXPECT_TRUE(form.dbgLog.Visible());
    EXPECT_EQ(uit::gridRowCount(form.dbgLog), 0);
}

TEST_F(AdminReportsTest, UsageReportListsThePeriodAndTotalsTheServersThenPurgesBoth) {
    auto& db = ctx.dbs.mailDb;
    // Forty days back is outside the default period of one month, which has at most 31 days, while
    // three days back is inside it. The report therefore lists 20 and 30 minutes but not 5.
    for (auto [day, minutes] : {std::pair{-40.0, 5L}, std::pair{-3.0, 20L}, std::pair{0.0, 30L}}) {
        ASSERT_TRUE(db.execute("INSERT INTO NetUsage ([Date], Online_Minutes) VALUES (?, ?)",
                               {Variant(at(day, 9)), Variant(minutes)}));
    }
    // Only the two later rows count: 2 + 4 = 6 sent and 3 + 5 = 8 received. Including the oldest
    // row would give 106 and 108.
    for (auto [day, sent, received] : {std::tuple{-40.0, 100L, 100L}, std::tuple{-3.0, 2L, 3L}, std::tuple{0.0, 4L, 5L}}) {
        ASSERT_TRUE(db.execute("INSERT INTO ServerUsage ([Date], Total_Mails_Sent, Total_Mails_Received) VALUES (?, ?, ?)",
                               {Variant(at(day)), Variant(sent), Variant(received)}));
    }
    frmUsage& form = windows->usage();
    form.Show();
    EXPECT_EQ(form.txtDateFrom.Text(),
              platform::dates::formatShortDate(platform::dates::addMonths(platform::data::oleToday(), -1)));
    EXPECT_FALSE(form.fraIUsage.Visible());
    EXPECT_FALSE(form.fraSUsage.Visible());
    form.cmdGenerate.press();
    EXPECT_TRUE(form.fraIUsage.Visible());
    EXPECT_EQ(column(form.dbgIUsage, 1), (std::vector<std::string>{"20", "30"}));
    EXPECT_EQ(column(form.dbgSUsage, 0), std::vector<std::string>{"6"});
    EXPECT_EQ(column(form.dbgSUsage, 1), std::vector<std::string>{"8"});
    savePicture(form, "usage");

    // A period without any rows tells the two grids apart: the list becomes empty, while the
    // totals still yield one row.
    form.txtDateFrom.setText("1/1/2001");
    form.txtDateUpto.setText("1/2/2001");
    form.cmdGenerate.press();
    EXPECT_EQ(uit::gridRowCount(form.dbgIUsage), 0);
    EXPECT_EQ(column(form.dbgSUsage, 0), std::vector<std::string>{""}) << "one row with empty totals";

    answers.answer(ui::vbNo);
    form.cmdClear.press();
    EXPECT_EQ(rows("SELECT * FROM ServerUsage").size(), 3u);
    // One confirmation empties both tables, including the rows outside the period now entered.
    answers.answer(ui::vbYes);
    form.cmdClear.press();
    EXPECT_EQ(answers.boxes().back().text, "Purge usage history?");
    EXPECT_TRUE(rows("SELECT * FROM NetUsage").empty());
    EXPECT_TRUE(rows("SELECT * FROM ServerUsage").empty());
}

} // namespace
} // namespace mail::test
