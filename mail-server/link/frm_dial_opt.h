#pragma once
// The dial-up options window: the provider account, the dial retries, the send/receive mode and
// the download limits. The stored password is never shown: an empty password box keeps it.

#include "mail-server/administration/settings_window.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace mail {

struct MailForms;

class frmDialOpt final : public platform::ui::Form {
public:
    explicit frmDialOpt(MailForms& forms);

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Frame fraConnection{*this};
    platform::ui::Label lblConnection{*this};
    platform::ui::TextBox txtDunName{*this};
    platform::ui::CommandButton cmdChange{*this};
    platform::ui::Frame fraAccount{*this};
    platform::ui::Label lblAccount{*this};
    platform::ui::Label lblUserName{*this};
    platform::ui::TextBox txtUserName{*this};
    platform::ui::Label lblPassword{*this};
    platform::ui::TextBox txtPassword{*this};
    platform::ui::Frame fraDialing{*this};
    platform::ui::Label lblRetry{*this};
    platform::ui::TextBox txtRetries{*this};
    platform::ui::Label lblTimes{*this};
    platform::ui::Frame fraSendReceive{*this};
    platform::ui::ControlArray<platform::ui::OptionButton> optSR{*this};
    platform::ui::Label lblMaxSize{*this};
    platform::ui::TextBox txtMaxSize{*this};
    platform::ui::Frame fraBatch{*this};
    platform::ui::Label lblBatch{*this};
    platform::ui::TextBox txtBatchSize{*this};
    platform::ui::Label lblUnlimited{*this};
    platform::ui::CommandButton cmdApply{*this};
    platform::ui::CommandButton cmdSave{*this};
    platform::ui::CommandButton cmdCancel{*this};

    // 1 send and receive, 2 send only, 3 receive only.
    int Mode = 1;

    void InitBoxes();
    bool ApplyChange();

protected:
    void Form_Load() override;

private:
    MailForms& m_forms;
    ApplyButtons m_buttons;
    bool m_passwordStored = false;
};

} // namespace mail
