#pragma once
// The scanner's main window: the thumbnail view as its client, the tool bar, the "Newsgroups" and
// "Progress" panes, a one-pane status bar, the tray icon; it owns the scan engine, carries the
// commands that start and stop scans and list updates, runs the auto-scan countdown and the tray
// animation and takes the engine's reports.

#include "news-scanner/scanner/scan_engine.h"
#include "news-scanner/windows/custom_tool_bar.h"
#include "news-scanner/windows/dialogs.h"
#include "news-scanner/windows/frame_logic.h"
#include "news-scanner/windows/newsgroup_pane.h"
#include "news-scanner/windows/progress_pane.h"
#include "news-scanner/windows/thumbnail_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/frame_window.h"
#include "platform/ui/messages.h"
#include "platform/ui/tray_icon.h"

#include <functional>
#include <memory>
#include <string>

namespace pixhaul {

struct FrameSetup {
    std::string dataFolder;
    bool interactive = true;   // someone can answer dialogs
    bool exitAfterScan = false;
    // Tests: the engine's transport, credential store and clock (empty: the real ones).
    std::function<void(scanner::ScanEngineHooks&)> adjustHooks;
    // The picture modules thumbnails are made with (null: the program's manager).
    PIM* pim = nullptr;
};

class CMainFrame final : public platform::ui::FrameWindow, public NewsgroupPaneHost, public ThumbnailViewHost {
public:
    explicit CMainFrame(FrameSetup setup);
    ~CMainFrame() override;

    // Commands.
    void OnStartScan();
    void OnStopScan();
    void OnUpdateList();
    void OnOptions();
    void OnAppExit();
    void OnOpenWindow();
    bool CheckReady();
    // The download folder takes files; a missing one is made (false then, and on failure).
    bool PrepareDownloadFolder();
    bool Logon();
    void ResetAutoScan(bool on);
    void OnAutoScanTick();
    void SaveLayout();
    void FindViewer();
    void SetStatusText(const std::string& text);
    void UpdateCommandStates();
    void OnTrayLeftClick();
    void OnTrayRightClick();
    void OnAbout();
    // Menu 138 over a selected thumbnail.
    void OnContextMenu(int row, int x, int y);

    // Engine reports.
    void OnListUpdateProgress(int lines, const char* text);
    void OnScanProgress(scanner::ScanProgress* progress);

    // NewsgroupPaneHost
    scanner::CScanEngine& engine() override { return *m_engine; }
    int& subscribedCount() override { return nSubscribed; }
    void setLogon(const std::string& user, const std::string& password) override;
    void updateCommandStates() override { UpdateCommandStates(); }
    bool interactive() const override { return m_setup.interactive; }

    // ThumbnailViewHost
    std::string viewerPath() const override { return bViewerInstalled ? szViewerPath : std::string(); }
    void contextMenu(int row, int x, int y) override { OnContextMenu(row, x, y); }
    void showStatus(const std::string& text) override { SetStatusText(text); }

    // State, as the commands read it.
    bool bTrayAnimating = false;
    bool bScanning = false;
    bool bUpdating = false;
    int nSubscribed = 0;
    std::string szLogonUser;
    std::string szLogonPassword;
    bool bViewerInstalled = false;
    std::string szViewerPath;
    scanner::ScanOptions options; // the process-wide copy

    // 0 after a scan that ended without a reported error, else 1 (the command line's status).
    int exitStatus() const { return m_scanFinished && m_errors == 0 ? 0 : 1; }
    int errorCount() const { return m_errors; }
    int thumbnailsReceived() const { return m_thumbnails; }
    AutoScanCountdown& countdown() { return m_countdown; }
    CUpdateListDlg* updateDialog() { return m_updateDialog.get(); }

    // The client area: the thumbnails.
    CThumbnailView& view() { return *m_view; }
    // The bars before the panes they host: the panes go first, inside their bars.
    platform::ui::DockPane progressBar;
    platform::ui::DockPane newsgroupBar;
    CProgressPane progressPane;
    CNewsgroupPane newsgroupPane;
    std::unique_ptr<CCustomToolBar> toolBar;
    platform::ui::TrayIcon tray;
    platform::ui::CommandMenu trayMenu;
    platform::ui::CommandMenu thumbnailMenu;

protected:
    void Form_Unload(int& Cancel) override;

private:
    void OnDestroy();
    // Shows the figures reported since the last time, if any.
    void showScanProgress();
    void setTitle(const std::string& title);
    void idleTitle();
    void trayAnimation(bool on);
    void buildMenus();
    void onTimer(int id);

    FrameSetup m_setup;
    std::unique_ptr<scanner::CScanEngine> m_engine;
    std::unique_ptr<CThumbnailView> m_view;
    std::unique_ptr<CUpdateListDlg> m_updateDialog;
    platform::ui::MessageReceiver m_receiver;
    AutoScanCountdown m_countdown;
    bool m_exiting = false;
    bool m_destroyed = false;
    bool m_scanFinished = false;
    bool m_reportingProblems = false;
    // The scan's figures reported since the pane last showed them (null: nothing new).
    scanner::ScanProgress* m_progressPending = nullptr;
    int m_errors = 0;
    int m_thumbnails = 0;
};

// The idle title's invitation, the support and update pages: settings with these defaults.
std::string idleInvitation();
std::string supportPage();
std::string updatePage();

} // namespace pixhaul
