#pragma once
// The provider POP3 account list and the account window. Passwords typed there are stored
// protected; the account window never shows a stored one (an empty box keeps it on an edit).

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_list.h"
#include "platform/ui/form.h"

#include <string>

namespace mail {

struct MailForms;
struct ServerContext;

inline constexpr const char* SELECT_SERVER_TEXT = "Please select a server from the list";

// Lets the data-bound windows use the server's own open mail database.
void provideMailDatabase(ServerContext& ctx);

class frmPOP3 final : public platform::ui::Form {
public:
    explicit frmPOP3(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Frame Frame1{*this};
    platform::ui::DataControl datPOP3{*this};
    platform::ui::DBList lstPOP3{*this};
    platform::ui::CommandButton cmdAddServer{*this};
    platform::ui::CommandButton cmdEditServer{*this};
    platform::ui::CommandButton cmdDeleServer{*this};
    platform::ui::CommandButton cmdExit{*this};
    platform::ui::Label Label1{*this};
    platform::ui::Label Label2{*this};

    void cmdAddServer_Click();
    void cmdEditServer_Click();
    void cmdDeleServer_Click();
    // Reads the accounts again (after a change elsewhere or a compaction).
    void reread();

protected:
    void Form_Load() override;

private:
    long selectedId() const;
    MailForms& m_forms;
};

class frmAddPOP3 final : public platform::ui::Form {
public:
    explicit frmAddPOP3(MailForms& forms);

    // "A" adds an account, "E" edits the account ServerID.
    std::string EditMode = "A";
    long ServerID = 0;

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label Label1{*this};
    platform::ui::TextBox txtServername{*this};
    platform::ui::Label Label2{*this};
    platform::ui::TextBox txtLoginName{*this};
    platform::ui::Label Label3{*this};
    platform::ui::TextBox txtPassword{*this};
    platform::ui::CommandButton cmdSave{*this};
    platform::ui::CommandButton cmdCancel{*this};
    platform::ui::Label Label4{*this};
    platform::ui::Label Label5{*this};

    void InitBoxes();
    void cmdSave_Click();

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
};

} // namespace mail
