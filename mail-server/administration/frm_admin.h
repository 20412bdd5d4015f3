#pragma once
// The control panel: buttons that open the settings windows of the provider link and the
// administrator account, compact the mail database and start the server. With CallMode 0
// (opened at start-up, the server not running) closing it ends the program.

#include "hyperlink-label/navlabel.h"
#include "platform/com/control_host.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

#include <memory>
#include <string>

namespace mail {

struct MailForms;
class AdminWindows;

inline constexpr const char* CONTROL_PANEL_CAPTION = "Tarvex Mail Administration Utility";
inline constexpr const char* DATABASE_COMPACTED_TEXT = "Database Compacted";
inline constexpr const char* RESTART_NOTE = "Please re-start Tarvex Mail for the changes to get effective";

class frmAdmin final : public platform::ui::Form {
public:
    explicit frmAdmin(MailForms& forms);
    ~frmAdmin() override;
    // 0: opened at start-up, closing it ends the program; 1: opened from the running server.
    int CallMode = 0;

    platform::ui::PictureBox Picture1{*this};
    platform::ui::Label lblProduct{*this};
    platform::ui::Label lblVersion{*this};
    platform::ui::Frame fraDialUp{*this};
    platform::ui::CommandButton cmdSeleConn{*this};
    platform::ui::CommandButton cmdDialOpt{*this};
    platform::ui::CommandButton cmdSchedule{*this};
    platform::ui::Frame fraServers{*this};
    platform::ui::CommandButton Command1{*this};
    platform::ui::CommandButton Command2{*this};
    platform::ui::Frame fraOther{*this};
    platform::ui::CommandButton cmdUsers{*this};
    platform::ui::CommandButton cmdMisc{*this};
    platform::ui::CommandButton cmdServerStats{*this};
    platform::ui::CommandButton cmdCompact{*this};
    platform::ui::CommandButton cmdStartServer{*this};
    platform::ui::CommandButton cmdShutDown{*this};
    platform::ui::Frame fraReports{*this};
    platform::ui::CommandButton cmdUsage{*this};
    platform::ui::CommandButton cmdLog{*this};
    platform::ui::CommandButton cmdBackup{*this};
    platform::ui::CommandButton cmdRestore{*this};
    platform::ui::Label lblRestart{*this};
    platform::com::ControlHost Navlabel1;

    void cmdCompact_Click();
    void cmdStartServer_Click();

    // The users, mailbox, report, backup and restore windows, made on first use.
    AdminWindows& adminWindows();
    // Unloads those windows, so that no grid holds rows when the databases close.
    void unloadAdminWindows();

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    MailForms& m_forms;
    std::unique_ptr<AdminWindows> m_adminWindows;
};

} // namespace mail
