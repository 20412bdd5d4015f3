#pragma once
// The dial scheduler: a hidden window whose timer decides when the provider link is brought up. For now it only holds its settings; it never dials.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

class frmAppTimer final : public platform::ui::Form {
public:
    explicit frmAppTimer(MailForms& forms);
    int Interval = 0;
    std::string ScheduleType;
    platform::ui::Timer Timer1{*this};
private:
    MailForms& m_forms;
};

} // namespace mail
