#pragma once
// Restores the mail database from MailServ.Zip in the chosen folder: the archive's database is
// checked while the server serves; only then the server shuts down, the database is replaced and
// the program ends.

#include "mail-server/administration/drive_choice_window.h"

namespace mail {

class frmRestore final : public DriveChoiceWindow {
public:
    explicit frmRestore(AdminWindows& windows);

private:
    void start(const std::string& folder) override;
};

} // namespace mail
