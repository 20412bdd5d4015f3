#pragma once
// The login window in front of the control panel. For now it shows nothing.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmLogin final : public platform::ui::Form {
public:
    explicit frmLogin(MailForms& forms);

private:
    MailForms& m_forms;
};

} // namespace mail
