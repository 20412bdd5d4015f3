#pragma once
// Forwarding of the user UserName's mail to an outside address and/or another local user.
// "Apply" starts enabled; "OK" applies while it is enabled and closes.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

class AdminWindows;

inline constexpr const char* FORWARD_SOON_TEXT = "The forwarding will go into effect within one minute";

class frmForward final : public platform::ui::Form {
public:
    explicit frmForward(AdminWindows& windows);

    std::string UserName;

    platform::ui::Label lblForward;
    platform::ui::TextBox txtForward;
    platform::ui::Label lblInternal;
    platform::ui::TextBox txtInternal;
    platform::ui::CommandButton cmdApply;
    platform::ui::CommandButton cmdSave;
    platform::ui::CommandButton cmdCancel;

protected:
    void Form_Load() override;

private:
    void InitBoxes();
    void ApplyChange();
    AdminWindows& m_windows;
};

} // namespace mail
