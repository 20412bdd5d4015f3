#pragma once
// The control panel. In this version it only says that it is not available yet and closes; with
// CallMode 0 (opened at start-up) its closing ends the program.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

inline constexpr const char* CONTROL_PANEL_MISSING_TEXT = "The control panel is not available in this version.";

class frmAdmin final : public platform::ui::Form {
public:
    explicit frmAdmin(MailForms& forms);
    // 0: opened at start-up, closing it ends the program; 1: opened from the running server.
    int CallMode = 0;

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    MailForms& m_forms;
};

} // namespace mail
