#pragma once
// CMainFrame: the watcher's one top-level window. A tool bar, a status bar with the XML and disk
// panes, and a splitter with the host table over the message pane; the menus, accelerators and
// shortcut menu carry the host, monitoring, view, logs, configuration and help commands. It shows
// one WatcherApp: the engine's results arrive through its message receiver, its timers publish
// the XML files and refresh the disk figure, and closing it saves the host table.

#include "service-watcher/core/watcher_app.h"
#include "service-watcher/windows/host_commands.h"
#include "service-watcher/windows/views.h"
#include "platform/ui/controls.h"
#include "platform/ui/frame_window.h"
#include "platform/ui/messages.h"
#include "platform/ui/tool_bar.h"

#include <functional>
#include <deque>
#include <memory>
#include <string>

namespace watcher::windows {

// Timer ids of the frame.
constexpr int IDT_XML_PUBLISH = 61999;
constexpr int IDT_STATUS_REFRESH = 61998;

class CMainFrame final : public platform::ui::FrameWindow {
public:
    explicit CMainFrame(WatcherApp& app);
    ~CMainFrame() override;

    CPingrelView& hostView() { return m_hostView; }
    CPingrelViewBottom& messageView() { return m_messageView; }
    platform::ui::ToolBar& toolBar() { return m_toolBar; }
    bool messagePaneHidden() const { return m_bMessagePaneHidden; }
    const std::string& xmlStatus() const { return m_strXmlStatus; }
    const std::string& diskStatus() const { return m_strDiskStatus; }

    // The host wizard: edits the settings, true on Finish. Replaceable (tests).
    std::function<bool(HostSettings& settings, bool newHost)> editHost;

    // The timer steps (also run by the timers).
    void OnXmlTimer();
    void OnStatusTimer();
    // A message box; one opened while another is open waits for it (never stacked on it).
    void ShowBox(const std::string& text);
    // Writes the host sheet's values into the first selected row (the sheet's Apply).
    void ApplyHostSheet(const HostSettings& settings);
    // The View Logs dialog on the row's host, protocol and port.
    void ViewLogsForRow(int row);

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    void buildMenus();
    void buildCommands();
    void OnHostInsert();
    void OnHostProperties();
    void OnHostDelete();
    void OnViewMessagePane();
    void OnLogsClear();
    void OnHostTraceRoute();
    void OnContextMenu();
    void layoutPanes();

    WatcherApp& m_app;
    std::string m_strXmlStatus = "Last XML Update:";
    std::string m_strDiskStatus = "Memory:";
    bool m_bMessagePaneHidden = false;
    bool m_boxOpen = false;
    int m_diskPaneWidth = 0;
    std::deque<std::string> m_waitingBoxes;
    CPingrelView m_hostView;
    CPingrelViewBottom m_messageView;
    platform::ui::Splitter m_wndSplitter;
    platform::ui::ImageList m_toolImages;
    platform::ui::ToolBar m_toolBar;
    platform::ui::Timer m_xmlTimer;
    platform::ui::Timer m_statusTimer;
    std::unique_ptr<platform::ui::MessageReceiver> m_receiver;
};

} // namespace watcher::windows
