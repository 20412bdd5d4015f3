#pragma once
// The about box: the program's name and version.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

inline constexpr const char* PROGRAM_VERSION_TEXT = "Version 1.0";

class frmAbout final : public platform::ui::Form {
public:
    explicit frmAbout(MailForms& forms);

    platform::ui::Label lblTitle{*this};
    platform::ui::Label lblVersion{*this};
    platform::ui::CommandButton cmdOK{*this};

private:
    MailForms& m_forms;
};

} // namespace mail
