#pragma once
// The alias addresses of the user UserName, kept in a grid: typed letters become lower case,
// every row written gets the user's login name, and an address another user or alias has is
// refused.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

class AdminWindows;

class frmAlias final : public platform::ui::Form {
public:
    explicit frmAlias(AdminWindows& windows);

    std::string UserName;

    platform::ui::DataControl datAlias;
    platform::ui::DBGrid dbgAlias;
    platform::ui::Label lblNote1;
    platform::ui::Label lblNote2;
    platform::ui::Label lblNote3;
    platform::ui::CommandButton cmdOK;

protected:
    void Form_Load() override;

private:
    void dbgAlias_BeforeUpdate(int& Cancel);
    AdminWindows& m_windows;
};

} // namespace mail
