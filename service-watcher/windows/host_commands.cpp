/*
 * Carries out the host list commands on a HostTable whose cells are text, so numbers, flags and
 * passwords are converted on the way in and out. Defaults or a row become a HostSettings, which is
 * later written back cell by cell; SettingsFromRow and WriteSettings must therefore agree on the
 * format of the columns they share. InsertHost builds its row on top of WriteSettings, while the
 * clear, polling and delete commands touch only the rows they are given. Column visibility lives
 * in ViewPreferences and the widths to restore live in ColumnWidths, with ViewFlagIndex linking a
 * column to its flag.
 */
#include "service-watcher/windows/host_commands.h"

#include "platform/core/base64.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace watcher::windows {

const std::array<ColumnToggle, 11> COLUMN_TOGGLES{{
    {ID_VIEW_COL_NICKNAME, "Nickname", COL_NICKNAME},
    {ID_VIEW_COL_PROTOCOL, "Protocol", COL_PROTOCOL},
    {ID_VIEW_COL_PORT, "Port", COL_PORT},
    {ID_VIEW_COL_THREADSTATUS, "Thread Status", COL_THREAD_STATUS},
    {ID_VIEW_COL_FREQ, "Freq", COL_FREQ},
    {ID_VIEW_COL_RESPONSETIME, "Response Time", COL_RESPONSE_TIME},
    {ID_VIEW_COL_MESSAGE, "Message", COL_MESSAGE},
    {ID_VIEW_COL_POLLS, "Polls", COL_POLLS},
    {ID_VIEW_COL_FAILURES, "Failures", COL_FAILURES},
    {ID_VIEW_COL_PERCFAILURE, "%Failure", COL_PERC_FAILURE},
    {ID_VIEW_COL_USERID, "UserID", COL_USERID},
}};

// Searches VIEW_COLUMN_FLAGS by column number, so an entry's position there must match its flag's
// position in viewCol. Toggle and Initial use the result as an index once they have ruled out -1.
int ViewFlagIndex(int column) {
    for (std::size_t i = 0; i < VIEW_COLUMN_FLAGS.size(); ++i) {
        if (VIEW_COLUMN_FLAGS[i].column == column) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Response time, message and the enabled mark keep their values. Row numbers are passed on as
// given, so the caller has to supply existing ones.
void ClearStats(HostTable& table, const std::vector<int>& rows) {
    for (int row : rows) {
        table.SetItemText(row, COL_POLLS, "0");
        table.SetItemText(row, COL_FAILURES, "0");
        table.SetItemText(row, COL_PERC_FAILURE, "0%");
        table.SetImage(row, IMAGE_IDLE);
    }
}

// Only the cell and the picture change; no thread is started or stopped here. SettingsFromRow
// reads the "1" back as enabled.
void SetPolling(HostTable& table, const std::vector<int>& rows, bool enabled) {
    for (int row : rows) {
        table.SetItemText(row, COL_ENABLED, enabled ? "1" : "0");
        table.SetImage(row, IMAGE_IDLE);
    }
}

void DeleteRows(HostTable& table, std::vector<int> rows, const std::function<void(int row)>& stopThread) {
    // Deleting a row moves the ones below it up by one, so going from the highest index down keeps
    // the remaining numbers right. For {2, 5, 2} the sort gives 5, 2, 2 and unique drops the
    // second 2, which would otherwise delete the row that had just moved into place 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (int row : rows) {
        if (row < 0 || row >= table.GetItemCount()) {
            continue;
        }
        // Called before DeleteItem so that the index still names the host whose thread is to stop.
        // An empty function skips this step.
        if (stopThread) {
            stopThread(row);
        }
        table.DeleteItem(row);
    }
}

namespace {
// Indexed by column number. Showing a column gives back its value from here until a hide has
// recorded another width.
const std::array<int, 14> INITIAL_WIDTHS{130, 0, 70, 55, 35, 95, 50, 100, 250, 40, 50, 70, 50, 0};
}

ColumnWidths::ColumnWidths() : m_width(INITIAL_WIDTHS) {}

int ColumnWidths::remembered(int column) const {
    return column >= 0 && column < static_cast<int>(m_width.size()) ? m_width[static_cast<std::size_t>(column)] : 0;
}

// Returns the width for the caller to apply; the table itself is not touched. A column without a
// flag keeps its current width and nothing is recorded. Hiding a column that is 95 wide stores 95
// and returns 0; the next call flips the flag back and returns 95.
int ColumnWidths::Toggle(ViewPreferences& preferences, int column, int currentWidth) {
    const int flag = ViewFlagIndex(column);
    if (flag < 0) {
        return currentWidth;
    }
    int& shown = preferences.viewCol[static_cast<std::size_t>(flag)];
    shown = shown ? 0 : 1;
    if (!shown) {
        // Recorded now because the old width is gone once the caller applies the 0. The index is
        // not tested here, so columns listed in VIEW_COLUMN_FLAGS must lie between 0 and 13.
        m_width[static_cast<std::size_t>(column)] = currentWidth;
        return 0;
    }
    // The mask keeps the low 16 bits, so the result lies between 0 and 65535 whatever was stored.
    return m_width[static_cast<std::size_t>(column)] & 0xFFFF;
}

// A cleared flag wins over the remembered width. Columns without a flag skip that test and get
// their remembered width, or 0 from column 14 on.
int ColumnWidths::Initial(const ViewPreferences& preferences, int column) const {
    const int flag = ViewFlagIndex(column);
    if (flag >= 0 && !preferences.viewCol[static_cast<std::size_t>(flag)]) {
        return 0;
    }
    return column < 14 ? remembered(column) : 0;
}

// Base64 is an encoding that needs no key; DecodePassword reverses it.
std::string EncodePassword(const std::string& plain) { return platform::base64Encode(plain); }

std::string DecodePassword(const std::string& encoded) {
    auto decoded = platform::base64Decode(encoded);
    // Text that cannot be decoded gives an empty password, so a caller cannot tell it from a
    // stored empty one.
    return decoded ? *decoded : std::string();
}

// Host, address and nickname stay empty, and protocol, port and enabled keep the initial values of
// HostSettings (HTTP, 80, true), because none of these sections is asked for them.
HostSettings SettingsFromDefaults(const WatcherProfile& profile) {
    HostSettings s;
    s.frequency = profile.GetProfileInt("ConfigFrequency", "FREQUENCY", 120);
    s.domain = profile.GetProfileString("ConfigAuthenticationDefaults", "DOMA");
    s.password = profile.GetSecret("ConfigAuthenticationDefaults", "PSWD");
    s.userId = profile.GetProfileString("ConfigAuthenticationDefaults", "USID");
    constexpr std::string_view N = "ConfigNotificationDefaults";
    s.notify = profile.GetProfileInt(N, "NOTIFICATION_ENABLE", 0) != 0;
    s.email = profile.GetProfileInt(N, "EMAIL_ENABLE", 0) != 0;
    s.sound = profile.GetProfileInt(N, "SOUND_ENABLE", 0) != 0;
    s.pager = profile.GetProfileInt(N, "PAGER_ENABLE", 0) != 0;
    s.emailAddress = profile.GetProfileString(N, "EMAIL_ADDRESS");
    s.fromAddress = profile.GetProfileString(N, "EMAIL_FROM_ADDRESS");
    s.smtpServer = profile.GetProfileString(N, "EMAIL_SMTP");
    s.soundFile = profile.GetProfileString(N, "SOUND_FILE");
    s.pagerSequence = profile.GetProfileString(N, "PAGER_SEQUENCE");
    s.sensitivity = profile.GetProfileInt("ConfigFloatDefaults", "SENSITIVITY", 0);
    s.floatErrors = profile.GetProfileInt("ConfigFloatDefaults", "FLOAT_ENABLE", 0) != 0;
    return s;
}

// The sender address has no column and stays empty here; the wizard's notification page reads it
// from the profile.
HostSettings SettingsFromRow(const HostTable& table, int row) {
    auto text = [&](int column) { return table.GetItemText(row, column); };
    // atoi stops at the first character that does not fit a number, so the "120 sec" stored by
    // WriteSettings reads back as 120. An empty cell gives 0, which also turns a flag off.
    auto number = [&](int column) { return std::atoi(text(column).c_str()); };
    HostSettings s;
    s.host = text(COL_HOST);
    s.address = text(COL_ADDRESS);
    s.nickname = text(COL_NICKNAME);
    s.protocol = text(COL_PROTOCOL);
    s.port = number(COL_PORT);
    s.frequency = number(COL_FREQ);
    s.userId = text(COL_USERID);
    s.password = DecodePassword(text(COL_PASSWORD));
    s.domain = text(COL_DOMAIN);
    s.floatErrors = number(COL_FLOAT_ERRS) != 0;
    s.sensitivity = number(COL_FLOAT_SENS);
    s.enabled = number(COL_ENABLED) != 0;
    s.notify = number(COL_NOTIFY_ENABLE) != 0;
    s.sound = number(COL_NOTIFY_SOUND_ENABLE) != 0;
    s.soundFile = text(COL_NOTIFY_SOUND_FILE);
    s.email = number(COL_NOTIFY_MAIL_ENABLE) != 0;
    s.emailAddress = text(COL_NOTIFY_MAIL_ADDRESS);
    s.smtpServer = text(COL_NOTIFY_MAIL_SERVER);
    s.pager = number(COL_NOTIFY_PAGER_ENABLE) != 0;
    s.pagerSequence = text(COL_NOTIFY_PAGER_SEQUENCE);
    return s;
}

void WriteSettings(HostTable& table, int row, const HostSettings& s, bool notification) {
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    table.SetItemText(row, COL_HOST, s.host);
    table.SetItemText(row, COL_ADDRESS, s.address);
    table.SetItemText(row, COL_NICKNAME, s.nickname);
    table.SetItemText(row, COL_PROTOCOL, s.protocol);
    table.SetItemText(row, COL_PORT, std::to_string(s.port));
    table.SetItemText(row, COL_FREQ, std::to_string(s.frequency) + " sec");
    table.SetItemText(row, COL_THREAD_STATUS, "Stopped...");
    table.SetItemText(row, COL_POLLS, "0");
    table.SetItemText(row, COL_FAILURES, "0");
    table.SetItemText(row, COL_PERC_FAILURE, "0%");
    table.SetItemText(row, COL_USERID, s.userId);
    table.SetItemText(row, COL_PASSWORD, EncodePassword(s.password));
    table.SetItemText(row, COL_DOMAIN, s.domain);
    table.SetItemText(row, COL_FLOAT_ERRS, flag(s.floatErrors));
    table.SetItemText(row, COL_FLOAT_STAT, "0");
    table.SetItemText(row, COL_FLOAT_SENS, std::to_string(s.sensitivity));
    table.SetItemText(row, COL_ENABLED, flag(s.enabled));
    // Returning here leaves the notification cells as they were, so a caller that changed only the
    // other settings does not overwrite them.
    if (!notification) {
        return;
    }
    table.SetItemText(row, COL_NOTIFY_ENABLE, flag(s.notify));
    table.SetItemText(row, COL_NOTIFY_SOUND_ENABLE, flag(s.sound));
    table.SetItemText(row, COL_NOTIFY_SOUND_FILE, s.soundFile);
    table.SetItemText(row, COL_NOTIFY_MAIL_ENABLE, flag(s.email));
    table.SetItemText(row, COL_NOTIFY_MAIL_ADDRESS, s.emailAddress);
    table.SetItemText(row, COL_NOTIFY_MAIL_SERVER, s.smtpServer);
    table.SetItemText(row, COL_NOTIFY_PAGER_ENABLE, flag(s.pager));
    table.SetItemText(row, COL_NOTIFY_PAGER_SEQUENCE, s.pagerSequence);
}

int InsertHost(HostTable& table, const HostSettings& settings) {
    std::set<std::uint64_t> used;
    for (int row = 0; row < table.GetItemCount(); ++row) {
        used.insert(table.GetItemData(row));
    }
    // Finds the smallest unused number: with 0, 1 and 3 taken the loop stops at 2. The numbers are
    // collected before InsertItem so that the new row's own data is not among them.
    std::uint64_t data = 0;
    while (used.count(data) != 0) {
        ++data;
    }
    const int row = table.InsertItem(0, settings.host, IMAGE_IDLE);
    table.SetItemData(row, data);
    table.SetCheck(row, true);
    // The enabled mark is forced on in a copy, so the caller's settings stay unchanged.
    HostSettings s = settings;
    s.enabled = true;
    WriteSettings(table, row, s, true);
    // WriteSettings does not write these two columns, so a new row has them set here.
    table.SetItemText(row, COL_RESPONSE_TIME, "");
    table.SetItemText(row, COL_MESSAGE, "");
    return row;
}

} // namespace watcher::windows
