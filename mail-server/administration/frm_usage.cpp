/*
 * Reports internet and server usage over a period and can empty both usage tables. Loading binds
 * the data controls and proposes a period; Generate turns the date boxes into bounds, sets both
 * queries with them and calls reread, which runs the queries and rebinds the grids. Before the
 * first report the record sources are empty and the frames hidden. Clearing the history deletes
 * within one transaction and then also goes through reread.
 */
#include "mail-server/administration/frm_usage.h"

#include "mail-server/administration/admin_support.h"
#include "mail-server/administration/admin_windows.h"
#include "mail-server/administration/report_period.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "platform/dates/dates.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace mail {

namespace ui = platform::ui;
using namespace platform::data;

frmUsage::frmUsage(AdminWindows& windows)
    : imgPicture(*this), fraPeriod(*this), lblFrom(*this), txtDateFrom(*this), lblUpto(*this), txtDateUpto(*this),
      cmdGenerate(*this), fraIUsage(*this), datIUsage(*this), dbgIUsage(*this), fraSUsage(*this), datSUsage(*this),
      dbgSUsage(*this), cmdClear(*this), cmdExit(*this), m_windows(windows) {
    setCaption("Usage Reports");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(7200, 6600);
    imgPicture.Move(120, 120, 1200, 1020);
    imgPicture.setStretch(true);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    layoutPeriod({fraPeriod, lblFrom, txtDateFrom, lblUpto, txtDateUpto, cmdGenerate}, 1440, 120);
    fraIUsage.setCaption("Internet usage for the period");
    fraIUsage.Move(120, 1260, 6960, 2640);
    fraSUsage.setCaption("Server usage for the period");
    fraSUsage.Move(120, 4020, 6960, 1260);
    // Each grid height leaves 120 below the grid inside its frame: 300 + 2220 = 2520 of 2640 for
    // internet usage, and 300 + 840 = 1140 of 1260 for server usage.
    for (auto [frame, data, grid, height] : {std::tuple{&fraIUsage, &datIUsage, &dbgIUsage, 2220},
                                             std::tuple{&fraSUsage, &datSUsage, &dbgSUsage, 840}}) {
        frame->setVisible(false);
        data->setVisible(false);
        grid->setContainer(*frame);
        grid->Move(120, 300, 6720, height);
        grid->setDataSource(*data);
        grid->setAllowAddNew(false);
        grid->setAllowUpdate(false);
        grid->setAllowDelete(false);
    }
    // These names must match the aliases in the totals query. The internet grid gets no columns
    // here, as its query selects every field of the table.
    dbgSUsage.addColumn("Total_Sent");
    dbgSUsage.addColumn("Total_Recd");
    cmdClear.setCaption("Clear History");
    cmdClear.Move(3960, 5520, 1440, 420);
    cmdExit.setCaption("Exit");
    cmdExit.Move(5640, 5520, 1440, 420);
    cmdGenerate.onClick = [this] { cmdGenerate_Click(); };
    cmdClear.onClick = [this] { cmdClear_Click(); };
    cmdExit.onClick = [this] { Unload(); };
}

void frmUsage::Form_Load() {
    centerOnScreen();
    bindMailDatabase(m_windows.ctx, datIUsage);
    bindMailDatabase(m_windows.ctx, datSUsage);
    // Proposes one month up to today, for example 15 February to 15 March.
    const OleDate today = oleToday();
    txtDateFrom.setText(platform::dates::formatShortDate(platform::dates::addMonths(today, -1)));
    txtDateUpto.setText(platform::dates::formatShortDate(today));
}

void frmUsage::cmdGenerate_Click() {
    ReportPeriod period;
    // If the boxes give no usable period, the report already on screen stays as it is.
    if (!readPeriodBoxes({fraPeriod, lblFrom, txtDateFrom, lblUpto, txtDateUpto, cmdGenerate}, period)) {
        return;
    }
    // The lower bound is included and the upper one is not. With an untilBefore of 1 April at
    // midnight, a row of 31 March 23:59 counts and one of 1 April 00:00 does not. The order here
    // must follow the question marks in the queries.
    const std::vector<Variant> bounds = {Variant(period.from), Variant(period.untilBefore)};
    datIUsage.setRecordSource("SELECT * FROM NetUsage WHERE [Date] >= ? AND [Date] < ? ORDER BY [Date]", bounds);
    // A Sum without grouping gives a single row even when no usage falls in the period; both
    // totals are then Null.
    datSUsage.setRecordSource("SELECT Sum(Total_Mails_Sent) As Total_Sent, Sum(Total_Mails_Received) As Total_Recd "
                              "FROM ServerUsage WHERE [Date] >= ? AND [Date] < ?",
                              bounds);
    reread();
    fraIUsage.setVisible(true);
    fraSUsage.setVisible(true);
}

void frmUsage::reread() {
    for (auto [data, grid] : {std::pair{&datIUsage, &dbgIUsage}, std::pair{&datSUsage, &dbgSUsage}}) {
        if (data->RecordSource().empty()) {
            continue;
        }
        // A failure is logged and the loop continues, so one failing query does not keep the other
        // grid from being updated.
        if (auto s = data->Refresh(); !s) {
            LogError(s.error().code, s.error().message, "frmUsageCmdGenerate", "Click");
        }
        grid->ReBind();
        grid->Refresh();
    }
}

void frmUsage::cmdClear_Click() {
    if (ui::MsgBox("Purge usage history?", ui::vbYesNo, "Confirm Deletion") != ui::vbYes) {
        return;
    }
    platform::Status status;
    {
        // Lives only within this block, so the busy cursor is gone before the failure message
        // appears.
        ui::BusyCursor busy;
        Workspace& workspace = m_windows.ctx.dbs.workspace;
        status = workspace.beginTrans();
        // Once a step has failed, the remaining deletes are skipped; if the transaction did not
        // begin, neither is run.
        for (const char* sql : {"DELETE FROM NetUsage", "DELETE FROM ServerUsage"}) {
            if (status) {
                auto n = m_windows.ctx.dbs.mailDb.execute(sql);
                status = n ? platform::Status{} : platform::Status(n.error());
            }
        }
        // Commits only when both deletes succeeded, so that one table is not emptied without the
        // other.
        if (status) {
            status = workspace.commitTrans();
        } else {
            (void)workspace.rollback();
        }
        if (status) {
            reread();
        }
    }
    if (!status) {
        ui::MsgBox("History file could not be purged", ui::vbCritical);
    }
}

} // namespace mail
