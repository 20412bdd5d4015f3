#pragma once
// Backs the mail database up into MailServ.Zip in the chosen folder while the server serves.

#include "mail-server/administration/drive_choice_window.h"

namespace mail {

class frmBackup final : public DriveChoiceWindow {
public:
    explicit frmBackup(AdminWindows& windows);

private:
    void start(const std::string& folder) override;
};

} // namespace mail
