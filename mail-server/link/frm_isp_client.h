#pragma once
// The provider session: sends the outbox and fetches the provider's mailboxes. For now loading it does nothing.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmISPClient final : public platform::ui::Form {
public:
    explicit frmISPClient(MailForms& forms);

private:
    MailForms& m_forms;
};

} // namespace mail
