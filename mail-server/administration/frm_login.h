#pragma once
// The login window in front of the control panel. In this version the control panel is not
// available: the window says so and closes.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmLogin final : public platform::ui::Form {
public:
    explicit frmLogin(MailForms& forms);

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
};

} // namespace mail
