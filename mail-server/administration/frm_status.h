#pragma once
// The server status: the number of users, the messages waiting per mailbox and per outbox sender,
// and the ways into the inbox and outbox viewers.

#include "platform/ui/controls.h"
#include "platform/ui/data_control.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace mail {

class AdminWindows;

class frmStatus final : public platform::ui::Form {
public:
    explicit frmStatus(AdminWindows& windows);

    platform::ui::Image imgPicture;
    platform::ui::Label lblUsers;
    platform::ui::TextBox txtUsers;
    platform::ui::Label lblLogTable;
    platform::ui::TextBox txtLogTable;
    platform::ui::Label lblIHistory;
    platform::ui::TextBox txtIHistory;
    platform::ui::Label lblSHistory;
    platform::ui::TextBox txtSHistory;
    platform::ui::Frame fraIn;
    platform::ui::DataControl datIn;
    platform::ui::DBGrid dbgIn;
    platform::ui::CommandButton cmdBrowse01;
    platform::ui::Frame fraOut;
    platform::ui::DataControl datOut;
    platform::ui::DBGrid dbgOut;
    platform::ui::CommandButton cmdBrowse02;
    platform::ui::CommandButton cmdRefresh;
    platform::ui::CommandButton cmdOK;
    platform::ui::CommandButton cmdBackup;
    platform::ui::CommandButton cmdRestore;

    // "Refresh": the counts and both grids read again.
    void reread();

protected:
    void Form_Load() override;

private:
    void InitBoxes();
    void dbgIn_DblClick();
    AdminWindows& m_windows;
};

} // namespace mail
