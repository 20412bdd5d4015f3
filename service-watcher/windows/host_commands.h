#pragma once
// The host commands of the main window without the window: which rows Delete, Clear Stats and
// Enable/Disable Polling touch and what they write, the column toggles of the view, and the
// settings the host wizard edits, read from the defaults or a row and written back into a row.

#include "service-watcher/core/host_store.h"
#include "service-watcher/core/host_table.h"
#include "service-watcher/core/watcher_profile.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace watcher::windows {

// Commands of the menus, the tool bar and the shortcut menu.
enum Command : int {
    ID_HOST_INSERT = 32771,
    ID_HOST_DELETE = 32772,
    ID_MONITORING_START = 32775,
    ID_MONITORING_STOP = 32776,
    ID_LOGS_CLEAR = 32779,
    ID_LOGS_VIEW = 32780,
    ID_VIEW_COL_PROTOCOL = 32783,
    ID_VIEW_COL_PORT = 32784,
    ID_VIEW_COL_THREADSTATUS = 32785,
    ID_VIEW_COL_FREQ = 32786,
    ID_VIEW_COL_RESPONSETIME = 32787,
    ID_VIEW_COL_MESSAGE = 32788,
    ID_VIEW_COL_POLLS = 32789,
    ID_VIEW_COL_FAILURES = 32790,
    ID_VIEW_COL_PERCFAILURE = 32792,
    ID_VIEW_COL_NICKNAME = 32793,
    ID_HOST_PROPERTIES = 32794,
    ID_VIEW_COL_USERID = 32795,
    ID_VIEW_COL_STATUS = 32810,
    ID_HOST_CLEARSTATS = 32811,
    ID_HELP_CONTENTS = 32818,
    ID_HELP_SEARCH = 32819,
    ID_HOST_ENABLE = 32820,
    ID_HOST_DISABLE = 32822,
    ID_VIEW_MESSAGE_PANE = 32825,
    ID_FILE_CONFIGURE = 32827,
    ID_HOST_TRACEROUTE = 32831,
    ID_TEST_FUNCTION = 32833,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// A column toggle: its command, menu text and column.
struct ColumnToggle {
    int command;
    std::string_view text;
    int column;
};
extern const std::array<ColumnToggle, 11> COLUMN_TOGGLES;

// Index of the column's flag in ViewPreferences::viewCol, -1 for a column without one.
int ViewFlagIndex(int column);

// Rows changed by the selection commands.
void ClearStats(HostTable& table, const std::vector<int>& rows);
void SetPolling(HostTable& table, const std::vector<int>& rows, bool enabled);
// Deletes the rows from the highest index down; stopThread runs first for each (while monitoring).
void DeleteRows(HostTable& table, std::vector<int> rows, const std::function<void(int row)>& stopThread);

// The remembered widths of columns 0 to 13 and the visible flags: hiding a column remembers its
// width, showing it gives that width back.
class ColumnWidths final {
public:
    ColumnWidths();
    int remembered(int column) const;
    // The width the column gets when the flag is toggled from its current width; flag flipped.
    int Toggle(ViewPreferences& preferences, int column, int currentWidth);
    // Width of a column at load from its flag.
    int Initial(const ViewPreferences& preferences, int column) const;

private:
    std::array<int, 14> m_width;
};

// What the host wizard edits.
struct HostSettings {
    std::string host, address, nickname, protocol = "HTTP";
    int port = 80;
    int frequency = 120;
    std::string userId, password, domain; // password in the clear while edited
    bool floatErrors = false;
    int sensitivity = 0;
    bool enabled = true;
    bool notify = false, sound = false, email = false, pager = false;
    std::string soundFile, emailAddress, fromAddress, smtpServer, pagerSequence;
};

// The defaults of a new host from the configuration sections.
HostSettings SettingsFromDefaults(const WatcherProfile& profile);
HostSettings SettingsFromRow(const HostTable& table, int row);
// Writes the settings into a row (statistics reset); notification columns only when asked.
void WriteSettings(HostTable& table, int row, const HostSettings& settings, bool notification);
// A new row at the top with an item data no other row has, its check box set; returns 0.
int InsertHost(HostTable& table, const HostSettings& settings);

std::string EncodePassword(const std::string& plain);
std::string DecodePassword(const std::string& encoded);

} // namespace watcher::windows
