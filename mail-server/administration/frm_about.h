#pragma once
// The about box.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmAbout final : public platform::ui::Form {
public:
    explicit frmAbout(MailForms& forms);

private:
    MailForms& m_forms;
};

} // namespace mail
