/*
 * Reports the Log table for a range of dates typed by the user. cmdGenerate_Click turns the date
 * boxes into a ReportPeriod and makes it the query of datLog; reread and cmdClear_Click then
 * refresh that same query without building it again. The grid and the clear button stay hidden
 * until the first report, so clearing cannot be clicked before there is a query to refresh.
 */
#include "mail-server/administration/frm_log.h"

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

frmLog::frmLog(AdminWindows& windows)
    : imgPicture(*this), fraPeriod(*this), lblFrom(*this), txtDateFrom(*this), lblUpto(*this), txtDateUpto(*this),
      cmdGenerate(*this), datLog(*this), dbgLog(*this), cmdClear(*this), cmdExit(*this), m_windows(windows) {
    setCaption("View system log file");
    setMaxButton(false);
    setBorderStyle(ui::BorderStyle::FixedSingle);
    setSize(7200, 5400);
    imgPicture.Move(120, 120, 1200, 1020);
    imgPicture.setStretch(true);
    (void)imgPicture.setPicture(ADMIN_PICTURE);
    layoutPeriod({fraPeriod, lblFrom, txtDateFrom, lblUpto, txtDateUpto, cmdGenerate}, 1440, 120);
    datLog.setVisible(false);
    dbgLog.Move(120, 1260, 6960, 3360);
    dbgLog.setDataSource(datLog);
    dbgLog.addColumn("Date");
    dbgLog.addColumn("Log");
    dbgLog.setAllowAddNew(false);
    dbgLog.setAllowUpdate(false);
    dbgLog.setAllowDelete(true);
    dbgLog.setVisible(false);
    cmdClear.setCaption("Clear log");
    cmdClear.Move(3960, 4800, 1440, 420);
    cmdClear.setVisible(false);
    cmdExit.setCaption("Exit");
    cmdExit.Move(5640, 4800, 1440, 420);
    cmdGenerate.onClick = [this] { cmdGenerate_Click(); };
    cmdClear.onClick = [this] { cmdClear_Click(); };
    cmdExit.onClick = [this] { Unload(); };
}

void frmLog::Form_Load() {
    bindMailDatabase(m_windows.ctx, datLog);
    // Both boxes start with the current day, so Generate pressed at once asks for today's entries.
    const std::string today = platform::dates::formatShortDate(oleToday());
    txtDateFrom.setText(today);
    txtDateUpto.setText(today);
}

void frmLog::cmdGenerate_Click() {
    ReportPeriod period;
    // When the dates are not accepted, the report shown before and its query stay in place.
    if (!readPeriodBoxes({fraPeriod, lblFrom, txtDateFrom, lblUpto, txtDateUpto, cmdGenerate}, period)) {
        return;
    }
    // The upper bound is exclusive, so times within the last day need no special care: with
    // untilBefore at midnight starting 2 March, an entry of 1 March 23:59:30 is listed and one of
    // exactly midnight is not. Date is in brackets because it is also the name of an SQL function.
    datLog.setRecordSource("SELECT * FROM Log WHERE [Date] >= ? AND [Date] < ? ORDER BY [Date]",
                           {Variant(period.from), Variant(period.untilBefore)});
    if (auto s = datLog.Refresh(); !s) {
        LogError(s.error().code, s.error().message, "frmLogCmdGenerate", "Click");
    }
    dbgLog.ReBind();
    dbgLog.Refresh();
    dbgLog.setVisible(true);
    cmdClear.setVisible(true);
}

void frmLog::reread() {
    // An empty record source is the mark that no report has been generated yet.
    if (!Loaded() || datLog.RecordSource().empty()) {
        return;
    }
    if (auto s = datLog.Refresh(); !s) {
        LogError(s.error().code, s.error().message, "frmLogCmdGenerate", "Click");
    }
    dbgLog.ReBind();
    dbgLog.Refresh();
}

void frmLog::cmdClear_Click() {
    // The delete has no date condition: it removes the whole log, not just the period on screen,
    // which is why it asks first.
    if (ui::MsgBox("Purge log file?", ui::vbYesNo, "Confirm Deletion") != ui::vbYes) {
        return;
    }
    platform::Status status;
    {
        // The inner block ends the busy cursor before the message box below can open.
        ui::BusyCursor busy;
        auto n = m_windows.ctx.dbs.mailDb.execute("DELETE FROM Log");
        status = n ? platform::Status{} : platform::Status(n.error());
        // The grid is refreshed after a successful delete only; if the delete fails, the listed
        // rows stay.
        if (status) {
            status = datLog.Refresh();
            dbgLog.ReBind();
            dbgLog.Refresh();
        }
    }
    if (!status) {
        ui::MsgBox("Log file could not be purged", ui::vbCritical);
    }
}

} // namespace mail
