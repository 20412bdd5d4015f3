/*
 * Builds the main window and joins it to the watcher, the host table and the history. Menus, tool
 * bar, accelerators and the shortcut menu refer to commands by id only, and one command map holds
 * what each does and when it is enabled or checked. The watcher reaches back through callbacks and
 * a message port that the constructor sets and the destructor clears, since they refer to the
 * window. Two timers, started and stopped by the watcher, publish the XML status and refresh the
 * disk text. Form_Load finishes the setup once the history is open, and Form_Unload stops the
 * timers before it closes the application.
 */
#include "service-watcher/windows/main_frame.h"

#include "service-watcher/windows/config_sheet.h"
#include "service-watcher/windows/host_wizard.h"
#include "service-watcher/windows/logs_dialogs.h"
#include "service-watcher/core/service_tester.h"
#include "service-watcher/windows/system_stats.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "platform/ui/window_icon.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace watcher::windows {

namespace ui = platform::ui;

namespace {

struct MenuItem {
    int id; // 0: separator
    std::string_view text;
};

// The shortcut menu of the host table.
constexpr MenuItem SHORTCUT_MENU[] = {
    {ID_HOST_INSERT, "Insert New Host"}, {ID_HOST_DELETE, "Delete Host"},   {ID_HOST_PROPERTIES, "Properties\tAlt+Enter"},
    {ID_HOST_CLEARSTATS, "Clear Stats"}, {ID_HOST_ENABLE, "Enable Polling"}, {ID_HOST_DISABLE, "Disable Polling"},
};

// The tool bar: each command with the name its tooltip shows and its drawing; 0 is a gap.
struct ToolCommand {
    // The same id as in the menus, so a button runs the same handler in the command map.
    int id;
    std::string_view name;
    std::string_view drawing;
};
// The buttons appear in this order. A gap has empty texts, and its drawing is never loaded because
// the constructor skips images for id 0.
constexpr ToolCommand TOOL_BUTTONS[] = {
    {ID_HOST_INSERT, "Insert Host", "pingrel_host_insert.svg"},
    {ID_HOST_DELETE, "Delete Host", "pingrel_host_delete.svg"},
    {0, {}, {}},
    {ID_MONITORING_START, "Start Monitoring", "pingrel_monitoring_start.svg"},
    {ID_MONITORING_STOP, "Stop Monitoring", "pingrel_monitoring_stop.svg"},
    {0, {}, {}},
    {ID_HOST_CLEARSTATS, "Clear Stats", "pingrel_clear_stats.svg"},
    {0, {}, {}},
    {ID_VIEW_MESSAGE_PANE, "Message Pane", "pingrel_message_pane.svg"},
    {0, {}, {}},
    {ID_APP_ABOUT, "About Vantorix", "pingrel_about.svg"},
    {0, {}, {}},
    {ID_HOST_TRACEROUTE, "Trace Route", "pingrel_trace_route.svg"},
    {0, {}, {}},
    {ID_HOST_PROPERTIES, "Host Properties", "pingrel_host_properties.svg"},
    {0, {}, {}},
    {ID_TEST_FUNCTION, "Test", "pingrel_test.svg"},
};

constexpr std::string_view CLEAR_LOGS_QUESTION =
    "Warning you are about to clear the entire log database\nand the data will be lost forever.\n\n"
    "Are you sure you want to do this?";

// The disk pane's least width, and the width a character of its text is given when it grows.
constexpr int DISK_PANE_WIDTH = 270;
// With the margin of 24 added in OnStatusTimer, a text of 30 characters asks for 264 and keeps the
// least width of 270, while one of 31 asks for 272 and widens the pane.
constexpr int STATUS_CHAR_WIDTH = 8;

constexpr std::string_view VIEW_LOGS_QUESTION =
    "Warning you are about to view log database.\nLoading and searching the data may take a long time.\n\n"
    "Are you sure you want to do this?";

} // namespace

// Sets up the window first and the links to the watcher after it, so that a callback finds the
// panes, timers and status bar in place. The timers stay off until the watcher asks for them.
CMainFrame::CMainFrame(WatcherApp& app)
    : m_app(app), m_hostView(*this, app.hosts(), app.preferences()), m_messageView(*this, app.pane()),
      m_wndSplitter(*this, ui::SplitOrientation::Vertical), m_toolImages(16, 15), m_toolBar(*this, "toolbar"),
      m_xmlTimer(*this), m_statusTimer(*this) {
    setCaption("Wardlex");
    (void)ui::setWindowIcon(*this, "pingrel_logo.svg");
    // The order of the panes matters: layoutPanes gives its first size to the host list and its
    // second to the message list.
    m_wndSplitter.addPane(m_hostView.list());
    m_wndSplitter.addPane(m_messageView.list());
    setClient(m_wndSplitter);
    buildMenus();
    buildCommands();

    std::vector<ui::ToolButton> buttons;
    for (const ToolCommand& command : TOOL_BUTTONS) {
        ui::ToolButton button;
        button.id = command.id;
        button.tip = std::string(command.name);
        // A gap keeps the button's default image and an empty tip.
        if (command.id != 0) {
            button.image = m_toolImages.addResource(command.drawing);
            // The drawings name the host they act on; the icon theme's generic pictures (a plus, a
            // bin, a pale play outline) would say less.
            m_toolBar.setThemeIcon(command.id, "");
        }
        buttons.push_back(button);
    }
    m_toolBar.setImages(m_toolImages);
    m_toolBar.load(std::move(buttons));
    m_toolBar.setTextMode(ui::ToolTextMode::None); // pictures only; the names are the tooltips

    // Pane 0 shows what the monitoring says, pane 1 the last XML update and pane 2 the disk text.
    // OnStatusTimer sets the panes anew with the same widths except for pane 2, so a change here
    // has to be made there too.
    setStatusPanes({0, 360, DISK_PANE_WIDTH, 40, 40, 40});
    m_xmlTimer.setEnabled(false);
    m_statusTimer.setEnabled(false);
    m_xmlTimer.onTimer = [this] { OnXmlTimer(); };
    m_statusTimer.onTimer = [this] { OnStatusTimer(); };
    Watcher& watcher = m_app.watcher();
    // Both timers share one interval, given in seconds: 5 becomes 5000 ms, and zero or less falls
    // back to 60000, one minute. The interval is set before the timers are enabled, so they start
    // with the new one.
    watcher.onPublishTimers = [this](bool run, int seconds) {
        const int interval = seconds > 0 ? seconds * 1000 : 60000;
        m_xmlTimer.setInterval(interval);
        m_statusTimer.setInterval(interval);
        m_xmlTimer.setEnabled(run);
        m_statusTimer.setEnabled(run);
    };
    // Goes through ShowBox, which queues, because a second message can come while the first box is
    // still open.
    watcher.notifications().messageBox = [this](const std::string& text) { ShowBox(text); };
    // What the monitoring says about itself (started, stopped, mail that did not get through):
    // in the status bar, and on standard error, where it is still read after the window closed.
    watcher.notifications().log = [this](const std::string& text) {
        setStatusText(0, text);
        std::fprintf(stderr, "pingrel: %s\n", text.c_str());
    };
    // Messages sent to the receiver's port end up in the watcher's HandleMessage. The receiver has
    // to exist before its port can be handed over, and the destructor takes the port back before
    // the receiver goes.
    m_receiver = std::make_unique<ui::MessageReceiver>(
        [this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) { m_app.watcher().HandleMessage(message, wParam, lParam); });
    watcher.SetPort(m_receiver->port());
    // A replaceable hook, so the insert and properties commands can run with another editor than
    // the wizard. Its flag is true for a new host and false for an existing one; the wizard makes
    // no use of it. False as the result means that nothing is to be written.
    editHost = [this](HostSettings& settings, bool) {
        return RunHostWizard(settings, m_app.profile(), m_app.watcher().notifications());
    };
    m_hostView.list().onRightClick = [this](int, int, int) { OnContextMenu(); };
    // Runs the command by its id, so a double click and the menu's Properties share one handler.
    m_hostView.list().onDblClick = [this](int) { commands().execute(ID_HOST_PROPERTIES); };
    // Gives the status bar its first disk text. The history may not be open yet, in which case the
    // path comes from the settings or the data folder; Form_Load asks again.
    OnStatusTimer();
}

// The watcher belongs to the application and is only borrowed here. Its callbacks capture this
// window, so each is cleared before the members they use are destroyed; one left behind would call
// into a window that is gone.
CMainFrame::~CMainFrame() {
    m_app.watcher().onPublishTimers = nullptr;
    m_app.watcher().notifications().messageBox = nullptr;
    m_app.watcher().notifications().log = nullptr;
    m_app.watcher().SetPort({});
}

// Gives only ids and texts. What an item does, and whether it is enabled or checked, is set in
// buildCommands under the same id, so a new item needs an entry in both.
void CMainFrame::buildMenus() {
    ui::CommandMenu& file = addMenu("&File");
    file.addItem(ID_FILE_CONFIGURE, "Configure");
    file.addItem(ID_APP_EXIT, "E&xit");
    ui::CommandMenu& view = addMenu("&View");
    view.addItem(ID_VIEW_TOOLBAR, "&Toolbar");
    view.addItem(ID_VIEW_STATUS_BAR, "&Status Bar");
    view.addItem(ID_VIEW_MESSAGE_PANE, "Message Pane");
    ui::CommandMenu& columns = view.addSubmenu("Columns");
    // The same table drives the handlers in buildCommands, so a column added to it gets its menu
    // item and its toggle together.
    for (const ColumnToggle& toggle : COLUMN_TOGGLES) {
        columns.addItem(toggle.command, toggle.text);
    }
    columns.addItem(ID_VIEW_COL_STATUS, "Status");
    ui::CommandMenu& host = addMenu("Host");
    host.addItem(ID_HOST_INSERT, "Insert\tINS");
    host.addItem(ID_HOST_DELETE, "Delete\tDEL");
    host.addItem(ID_HOST_PROPERTIES, "Properties\tAlt+Enter");
    host.addItem(ID_HOST_CLEARSTATS, "Clear Stats");
    host.addItem(ID_HOST_ENABLE, "Enable Polling");
    host.addItem(ID_HOST_DISABLE, "Disable Polling");
    host.addItem(ID_HOST_TRACEROUTE, "Trace Route");
    ui::CommandMenu& monitoring = addMenu("Monitoring");
    monitoring.addItem(ID_MONITORING_START, "Start");
    monitoring.addItem(ID_MONITORING_STOP, "Stop");
    ui::CommandMenu& logs = addMenu("Logs");
    logs.addItem(ID_LOGS_CLEAR, "Clear the Logs");
    logs.addItem(ID_LOGS_VIEW, "View");
    ui::CommandMenu& help = addMenu("&Help");
    help.addItem(ID_HELP_CONTENTS, "Contents...");
    help.addItem(ID_HELP_SEARCH, "Search...");
    help.addSeparator();
    help.addItem(ID_APP_ABOUT, "&About Vantorix...");
    // These are the keys that the Host menu's texts show after the tab. Text and binding are
    // written separately, so a changed key has to be changed in both, and for Properties in the
    // shortcut menu as well.
    addAccelerator("Ins", ID_HOST_INSERT);
    addAccelerator("Del", ID_HOST_DELETE);
    addAccelerator("Alt+Return", ID_HOST_PROPERTIES);
}

void CMainFrame::buildCommands() {
    ui::CommandMap& map = frameCommands();
    Watcher& watcher = m_app.watcher();
    // Captures the watcher itself, not the local name for it, so the handler stays valid after
    // this method returns, for as long as the application keeps the watcher.
    auto stopped = [&watcher](ui::CommandState& state) { state.enabled = !watcher.IsMonitoring(); };
    map.on(ID_HOST_INSERT, [this] { OnHostInsert(); });
    map.on(ID_HOST_DELETE, [this] { OnHostDelete(); });
    map.on(ID_HOST_PROPERTIES, [this] { OnHostProperties(); });
    map.on(ID_MONITORING_START, [this] {
        m_app.watcher().OnMonitoringStart();
        // Start, Stop and the edit commands depend on IsMonitoring, so their states are worked out
        // again as soon as it may have changed.
        UpdateCommandStates();
    });
    map.on(ID_MONITORING_STOP, [this] {
        m_app.watcher().OnMonitoringStop();
        UpdateCommandStates();
    });
    // Hosts can be inserted, deleted or edited only while monitoring is stopped, and Start is
    // offered only then. Clearing stats and switching polling have no such rule and stay available
    // during monitoring.
    for (int id : {ID_HOST_INSERT, ID_HOST_DELETE, ID_HOST_PROPERTIES, ID_MONITORING_START}) {
        map.onUpdate(id, stopped);
    }
    map.onUpdate(ID_MONITORING_STOP, [&watcher](ui::CommandState& state) { state.enabled = watcher.IsMonitoring(); });
    map.on(ID_HOST_CLEARSTATS, [this] { ClearStats(m_app.hosts(), m_hostView.SelectedRows()); });
    map.on(ID_HOST_ENABLE, [this] { SetPolling(m_app.hosts(), m_hostView.SelectedRows(), true); });
    map.on(ID_HOST_DISABLE, [this] { SetPolling(m_app.hosts(), m_hostView.SelectedRows(), false); });
    for (const ColumnToggle& toggle : COLUMN_TOGGLES) {
        // A copy for the lambdas to hold: they run long after the loop has ended.
        const int column = toggle.column;
        map.on(toggle.command, [this, column] {
            m_hostView.ToggleColumn(column);
            UpdateCommandStates();
        });
        map.onUpdate(toggle.command, [this, column](ui::CommandState& state) { state.checked = m_hostView.ColumnShown(column); });
    }
    map.on(ID_VIEW_MESSAGE_PANE, [this] { OnViewMessagePane(); });
    map.onUpdate(ID_VIEW_MESSAGE_PANE, [this](ui::CommandState& state) { state.checked = !m_bMessagePaneHidden; });
    map.on(ID_VIEW_TOOLBAR, [this] {
        m_toolBar.setVisible(!m_toolBar.Visible());
        UpdateCommandStates();
    });
    map.onUpdate(ID_VIEW_TOOLBAR, [this](ui::CommandState& state) { state.checked = m_toolBar.Visible(); });
    map.on(ID_VIEW_STATUS_BAR, [this] {
        showStatusBar(!statusBarShown());
        UpdateCommandStates();
    });
    map.onUpdate(ID_VIEW_STATUS_BAR, [this](ui::CommandState& state) { state.checked = statusBarShown(); });
    map.on(ID_FILE_CONFIGURE, [this] {
        CPingrelPshConfiguration sheet(m_app.profile(), m_app.watcher().notifications());
        sheet.DoModal();
    });
    map.on(ID_LOGS_VIEW, [this] {
        // This way in asks first and opens the dialog with no service chosen. ViewLogsForRow opens
        // it without the question, already set to one row's service.
        if (ui::MsgBox(VIEW_LOGS_QUESTION, ui::vbYesNo) == ui::vbYes) {
            CViewLogsDlg dialog(m_app.history().GetDatabase());
            dialog.DoModal();
        }
    });
    map.on(ID_HOST_TRACEROUTE, [this] { OnHostTraceRoute(); });
    map.on(ID_APP_ABOUT, [this] {
        // The disk figure is taken for the folder that holds the history file, so it concerns the
        // disk that the log grows on.
        CPingrelAboutDlg dialog(std::filesystem::path(m_app.history().Path()).parent_path().string());
        dialog.DoModal();
    });
    map.on(ID_LOGS_CLEAR, [this] { OnLogsClear(); });
    map.on(ID_APP_EXIT, [this] { Unload(); });
    map.on(ID_HELP_CONTENTS, [] { ui::MsgBox("Error"); });
    map.on(ID_HELP_SEARCH, [] {});
    map.on(ID_TEST_FUNCTION, [] {});
}

// Runs once, after the history is opened. The message pane is collapsed by toggling it, so
// m_bMessagePaneHidden has to be false on entry; a second call would open the pane again. The
// lists are sized to 880, the window's 900 less 20.
void CMainFrame::Form_Load() {
    setWindowRect(*this, {0, 0, 900, 600});
    OnStatusTimer(); // the history is open now
    m_hostView.OnInitialUpdate();
    m_hostView.OnSize(880);
    m_messageView.OnSize(880);
    // The pane starts collapsed.
    OnViewMessagePane();
    UpdateCommandStates();
}

void CMainFrame::Form_Unload(int& Cancel) {
    (void)Cancel;
    // Both timers stop before the application closes, so no tick can publish or ask for the
    // history's path while it is being shut down. Cancel is left as it came, so this handler never
    // holds up the closing.
    m_xmlTimer.setEnabled(false);
    m_statusTimer.setEnabled(false);
    m_app.close();
}

void CMainFrame::layoutPanes() {
    // For a height of 600 the lists get 600 and 0 when the message pane is hidden, and 400 and 200
    // when it is shown.
    const int height = windowRect(*this).height();
    m_wndSplitter.setSizes(m_bMessagePaneHidden ? std::vector<int>{height, 0} : std::vector<int>{height - 200, 200});
}

void CMainFrame::OnViewMessagePane() {
    // The flag changes first, because both the layout and the menu's check mark are worked out
    // from it.
    m_bMessagePaneHidden = !m_bMessagePaneHidden;
    layoutPanes();
    UpdateCommandStates();
}

void CMainFrame::OnHostInsert() {
    // The editor starts from the profile's defaults, and the table gets a row only if it returns
    // true, so a cancelled insert leaves no trace.
    HostSettings settings = SettingsFromDefaults(m_app.profile());
    if (editHost && editHost(settings, true)) {
        InsertHost(m_app.hosts(), settings);
    }
}

void CMainFrame::OnHostProperties() {
    const std::vector<int> rows = m_hostView.SelectedRows();
    if (rows.empty()) {
        return;
    }
    // With several rows selected only the first is edited.
    const int row = rows.front();
    HostSettings settings = SettingsFromRow(m_app.hosts(), row);
    // The row number was taken before the editor opened, and the table may have become shorter by
    // the time it closes. Without the last check the settings could be written to a row that no
    // longer exists.
    if (editHost && editHost(settings, false) && row < m_app.hosts().GetItemCount()) {
        WriteSettings(m_app.hosts(), row, settings, true);
    }
}

// Writes to the first selected row, as the properties command does, but takes finished settings
// and opens no editor; without a selection it does nothing.
void CMainFrame::ApplyHostSheet(const HostSettings& settings) {
    const std::vector<int> rows = m_hostView.SelectedRows();
    if (!rows.empty()) {
        WriteSettings(m_app.hosts(), rows.front(), settings, false);
    }
}

void CMainFrame::OnHostDelete() {
    Watcher& watcher = m_app.watcher();
    // The delete command is disabled while monitoring runs, but a deletion that arrives then by
    // another way still has the row's polling thread stopped.
    DeleteRows(m_app.hosts(), m_hostView.SelectedRows(), [&watcher](int row) {
        if (watcher.IsMonitoring()) {
            watcher.StopThreadOfRow(row);
        }
    });
}

void CMainFrame::ViewLogsForRow(int row) {
    CViewLogsDlg dialog(m_app.history().GetDatabase());
    // The three fields choose the service and have to be set before DoModal, which fills the
    // dialog from them.
    dialog.m_strHost = m_app.hosts().GetItemText(row, COL_HOST);
    dialog.m_strProtocol = m_app.hosts().GetItemText(row, COL_PROTOCOL);
    dialog.m_strPort = m_app.hosts().GetItemText(row, COL_PORT);
    dialog.DoModal();
}

void CMainFrame::OnHostTraceRoute() {
    const std::vector<int> rows = m_hostView.SelectedRows();
    if (rows.empty()) {
        return;
    }
    // Declared before the dialog, and so destroyed after it: the probe keeps a reference to this
    // tester and may be called for as long as the dialog is open.
    CServiceTester tester(nullptr, nullptr);
    CTraceRouteDlg dialog;
    dialog.m_strHost = m_app.hosts().GetItemText(rows.front(), COL_HOST);
    dialog.probe = [&tester](std::string& host, int ttl) { return tester.ProbeHop(host, ttl); };
    dialog.lookup = [](const std::string& address) { return CServiceTester::ReverseLookup(address); };
    dialog.DoModal();
}

void CMainFrame::OnLogsClear() {
    // Any answer but Yes leaves both the log and the message pane untouched.
    if (ui::MsgBox(CLEAR_LOGS_QUESTION, ui::vbYesNo) != ui::vbYes) {
        return;
    }
    long deleted = 0;
    if (auto cleared = m_app.history().ClearLog(); !cleared) {
        ui::MsgBox(cleared.error().message);
    } else {
        deleted = *cleared;
    }
    ui::MsgBox(std::to_string(deleted) + " Records Deleted");
    m_app.pane().Clear();
}

void CMainFrame::OnContextMenu() {
    // Built anew for each right click on the frame's own command map, so its items run the same
    // handlers, under the same rules for being enabled, as the menu bar's.
    ui::CommandMenu menu(commands(), "shortcut menu");
    for (const MenuItem& item : SHORTCUT_MENU) {
        menu.addItem(item.id, item.text);
    }
    menu.track();
}

void CMainFrame::OnXmlTimer() {
    ui::BusyCursor busy;
    // Kept in a member because OnStatusTimer writes pane 1 again after it may have replaced the
    // panes. The time is taken before publishing, so it tells when the update began, not when it
    // ended.
    m_strXmlStatus = "Last XML Update: " + LocalTimeText();
    setStatusText(1, m_strXmlStatus);
    m_app.publish();
}

// A message box keeps running the window's events, so the watcher can call in here again before
// the first box is closed. Such a call only queues its text and returns, and the outer call shows
// the queue in order. Once MAX_WAITING_BOXES texts are waiting, further ones are dropped.
void CMainFrame::ShowBox(const std::string& text) {
    if (m_boxOpen) {
        // One box at a time: the others wait for it instead of stacking on it.
        if (m_waitingBoxes.size() < MAX_WAITING_BOXES) {
            m_waitingBoxes.push_back(text);
        }
        return;
    }
    m_boxOpen = true;
    (void)ui::MsgBox(text);
    // The queue is checked again after each box, as more texts may have come in while it was open.
    // m_boxOpen stays true throughout, so they join the queue.
    while (!m_waitingBoxes.empty()) {
        // Taken out of the queue before it is shown, so the queue holds only texts still to come
        // while the box is open.
        const std::string next = std::move(m_waitingBoxes.front());
        m_waitingBoxes.pop_front();
        (void)ui::MsgBox(next);
    }
    m_boxOpen = false;
}

void CMainFrame::OnStatusTimer() {
    // The history's file system: the open file's, else the one the settings name, else the data
    // folder's where a new one will be made (never the folder the shell stands in).
    std::string file = m_app.history().Path();
    if (file.empty()) {
        file = m_app.profile().GetProfileString("ConfigDatabase", "DATABASE_FILE");
    }
    // A relative name from the settings is put under the data folder: "logs.mdb" becomes logs.mdb
    // in that folder, and an empty name becomes Vantorix.mdb there. An absolute path stays as it
    // is.
    if (file.empty() || std::filesystem::path(file).is_relative()) {
        file = (std::filesystem::path(m_app.dataFolder()) / (file.empty() ? "Vantorix.mdb" : file)).string();
    }
    m_strDiskStatus = DiskStatusText(file);
    // The pane grows to show the text whole.
    const int width = std::max(DISK_PANE_WIDTH, static_cast<int>(m_strDiskStatus.size()) * STATUS_CHAR_WIDTH + 24);
    // The panes are set anew only when the width has changed, not on every tick.
    if (width != m_diskPaneWidth) {
        m_diskPaneWidth = width;
        // Pane 0 holds the monitoring's last message, which is kept nowhere else in this class's
        // code here, so it is read before the panes are replaced and put back after. Panes 1 and 2
        // are written below in any case.
        const std::string first = statusText(0);
        setStatusPanes({0, 360, width, 40, 40, 40});
        setStatusText(0, first);
    }
    setStatusText(1, m_strXmlStatus);
    setStatusText(2, m_strDiskStatus);
}

} // namespace watcher::windows
