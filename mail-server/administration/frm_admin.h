#pragma once
// The control panel. For now it shows nothing.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmAdmin final : public platform::ui::Form {
public:
    explicit frmAdmin(MailForms& forms);
    // 0: opened at start-up, closing it ends the program; 1: opened from the running server.
    int CallMode = 0;
private:
    MailForms& m_forms;
};

} // namespace mail
