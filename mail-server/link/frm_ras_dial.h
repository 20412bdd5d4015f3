#pragma once
// The link window: brings the provider link up and hangs it up. For now loading it does nothing.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmRASDial final : public platform::ui::Form {
public:
    explicit frmRASDial(MailForms& forms);

private:
    MailForms& m_forms;
};

} // namespace mail
