#pragma once
// Restores the mail database from MailServ.Zip in the chosen folder: the archive's database is
// extracted and checked on the window's worker while the server serves (an archive of another
// installation with that installation's recovery key, asked for when this installation's key does
// not open it); only then the server shuts down, the database is replaced and the program ends.

#include "mail-server/administration/drive_choice_window.h"

namespace mail {

class RestoredDatabase;

inline constexpr const char* RECOVERY_KEY_PROMPT =
    "The archive does not open with this installation's key. If another installation made it, "
    "enter that installation's recovery key:";

class frmRestore final : public DriveChoiceWindow {
public:
    explicit frmRestore(AdminWindows& windows);

private:
    void start(const std::string& folder) override;
    void extract(const std::string& folder, const std::string& recoveryKey);
    void replace(RestoredDatabase& restored);
};

} // namespace mail
