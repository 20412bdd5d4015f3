#pragma once
// The rows of OutMail; a row deleted here is never sent.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

class frmOutbox final : public platform::ui::Form {
public:
    explicit frmOutbox(AdminWindows& windows);

    platform::ui::DataControl datOutbox;
    platform::ui::DBGrid DBGrid1;

protected:
    void Form_Load() override;

private:
    AdminWindows& m_windows;
};

} // namespace mail
