#pragma once
// The system log of a period; rows can be deleted one by one, "Clear log" empties the table.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

class frmLog final : public platform::ui::Form {
public:
    explicit frmLog(AdminWindows& windows);

    platform::ui::Image imgPicture;
    platform::ui::Frame fraPeriod;
    platform::ui::Label lblFrom;
    platform::ui::TextBox txtDateFrom;
    platform::ui::Label lblUpto;
    platform::ui::TextBox txtDateUpto;
    platform::ui::CommandButton cmdGenerate;
    platform::ui::DataControl datLog;
    platform::ui::DBGrid dbgLog;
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
