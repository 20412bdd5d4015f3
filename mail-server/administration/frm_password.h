/*
 * Declares the password window, whose opener sets UserName and then shows it.
 */
#pragma once
// A new password for the user UserName, typed twice; stored as a hash.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

class AdminWindows;

inline constexpr const char* PASSWORD_MISMATCH_TEXT =
    "The password that you re-entered does not match with the old password. Please re-enter the password";

class frmPassword final : public platform::ui::Form {
public:
    explicit frmPassword(AdminWindows& windows);

    // Must be set before loading: the caption takes it once, while the password change reads it at
    // the click.
    std::string UserName;

    platform::ui::Image imgPicture;
    platform::ui::Label lblPass1;
    platform::ui::TextBox txtPass1;
    platform::ui::Label lblPass2;
    platform::ui::TextBox txtPass2;
    platform::ui::CommandButton cmdChange;
    platform::ui::CommandButton cmdExit;

protected:
    void Form_Load() override;

private:
    void cmdChange_Click();
    // Held by reference, so it must outlive this window.
    AdminWindows& m_windows;
};

} // namespace mail
