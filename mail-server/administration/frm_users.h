#pragma once
// The user list: one entry per user (its full name, bound to its login name), with buttons that
// add, edit and delete users and open the per-user windows for the selected one.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_list.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

inline constexpr const char* SELECT_USER_TEXT = "Please select a user from the list";

class frmUsers final : public platform::ui::Form {
public:
    explicit frmUsers(AdminWindows& windows);

    platform::ui::Frame fraUsers;
    platform::ui::Image imgPicture;
    platform::ui::DataControl datUsers;
    platform::ui::DBList lstUsers;
    platform::ui::CommandButton cmdAddUser;
    platform::ui::CommandButton cmdEdit;
    platform::ui::CommandButton cmdDelete;
    platform::ui::CommandButton cmdDetails;
    platform::ui::CommandButton cmdPassword;
    platform::ui::CommandButton cmdForward;
    platform::ui::CommandButton cmdAlias;
    platform::ui::CommandButton cmdExit;

    // Reads the users again.
    void reread();

protected:
    void Form_Load() override;

private:
    // The selected login name; empty (after the refusal box) when none is selected.
    std::string selectedUser(const char* caption);
    // Opens a per-user window modal for the selected user.
    template <typename Window> void openForSelected(Window& window);
    void cmdAddUser_Click();
    void cmdEdit_Click();
    void cmdDelete_Click();

    AdminWindows& m_windows;
};

} // namespace mail
