/*
 * Lays out a user's contact window, with one box per detail and Save and Exit buttons around them.
 */
#pragma once
// The personal details of the user UserName: three address lines, city, pin and phones.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

class AdminWindows;

class frmUserDetails final : public platform::ui::Form {
public:
    explicit frmUserDetails(AdminWindows& windows);

    // The caller sets this before Show, as frmUsers::openForSelected does, so it is in place when
    // the window loads.
    std::string UserName;

    platform::ui::Image imgPicture;
    platform::ui::Label lblAddress;
    platform::ui::TextBox txtAdd1;
    platform::ui::TextBox txtAdd2;
    platform::ui::TextBox txtAdd3;
    platform::ui::Label lblCity;
    platform::ui::TextBox txtCity;
    platform::ui::Label lblPin;
    platform::ui::TextBox txtPin;
    platform::ui::Label lblPhones;
    platform::ui::TextBox txtPhones;
    platform::ui::CommandButton cmdSave;
    platform::ui::CommandButton cmdExit;

protected:
    void Form_Load() override;

private:
    void cmdSave_Click();
    // Held by reference, not owned, so it must outlive the form.
    AdminWindows& m_windows;
};

} // namespace mail
