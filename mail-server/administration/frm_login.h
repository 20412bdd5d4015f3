#pragma once
// The login window in front of the control panel: the administrator's name and password. The
// third failed check of a run (counted with the menu lock window) ends the program.

#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;

inline constexpr const char* LOGIN_CAPTION = "Tarvex Mail Administrator-Login Screen";
inline constexpr const char* LOGIN_HINT =
    "Use the administrator account that was set up with tarvexmail-setup --admin";
inline constexpr const char* LOGIN_FAILED_TEXT = "Invalid entry - Please try again !";
inline constexpr const char* LOGIN_FAILED_CAPTION = "Login failed";
inline constexpr const char* RETRIES_EXCEEDED_TEXT = "Max. Retries exceeded - Quitting program ...";
inline constexpr int MAX_LOGIN_FAILURES = 3;
inline constexpr const char* HEADLESS_SETUP_TEXT =
    "tarvexmail: the server is not configured, and without a display nobody can use its control panel;\n"
    "configure it with tarvexmail-setup --folder DIR --admin NAME --admin-password-file FILE\n";

// Counts one failed administrator check of this run; true when it was the third.
bool addLoginFailure(MailForms& forms);
// Says that the retries are used up and ends the program.
void quitAfterRetries();
// Head-less and before the server runs, the login and the control panel cannot be worked: says
// so on standard error and ends the program with status 1. True when it did.
bool endWhenNobodyCanConfigure(MailForms& forms);

class frmLogin final : public platform::ui::Form {
public:
    explicit frmLogin(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label Label3{*this};
    platform::ui::Label Label1{*this};
    platform::ui::TextBox txtUserName{*this};
    platform::ui::Label Label2{*this};
    platform::ui::TextBox txtPassword{*this};
    platform::ui::CommandButton cmdLogin{*this};
    platform::ui::CommandButton cmdQuit{*this};
    platform::ui::Label Label4{*this};

    void cmdLogin_Click();
    void cmdQuit_Click();

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
};

} // namespace mail
