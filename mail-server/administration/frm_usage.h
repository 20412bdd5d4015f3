#pragma once
// The usage report: the internet usage rows of a period and the local servers' totals over it;
// "Clear History" empties both tables.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

class frmUsage final : public platform::ui::Form {
public:
    explicit frmUsage(AdminWindows& windows);

    platform::ui::Image imgPicture;
    platform::ui::Frame fraPeriod;
    platform::ui::Label lblFrom;
    platform::ui::TextBox txtDateFrom;
    platform::ui::Label lblUpto;
    platform::ui::TextBox txtDateUpto;
    platform::ui::CommandButton cmdGenerate;
    platform::ui::Frame fraIUsage;
    platform::ui::DataControl datIUsage;
    platform::ui::DBGrid dbgIUsage;
    platform::ui::Frame fraSUsage;
    platform::ui::DataControl datSUsage;
    platform::ui::DBGrid dbgSUsage;
    platform::ui::CommandButton cmdClear;
    platform::ui::CommandButton cmdExit;

    // Reads the report's rows again (nothing before the first report).
    void reread();

protected:
    void Form_Load() override;

private:
    void cmdGenerate_Click();
    void cmdClear_Click();
    AdminWindows& m_windows;
};

} // namespace mail
