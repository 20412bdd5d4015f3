#include "news-scanner/windows/main_frame.h"

#include "news-scanner/documents/document_picture_reader.h"
#include "news-scanner/windows/about_box.h"
#include "news-scanner/windows/options_sheet.h"
#include "news-scanner/windows/preview_window.h"
#include "news-scanner/windows/texts.h"
#include "news-scanner/windows/tool_images.h"
#include "platform/gfx/screen.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window_icon.h"

#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace pixhaul {

namespace ui = platform::ui;
namespace reg = platform::registry;
using scanner::fieldText;

namespace {

constexpr unsigned MSG_THUMBNAIL = ui::WM_USER + 10;
constexpr int TIMER_AUTO_SCAN = 0;
constexpr int TIMER_EXIT_WAIT = 2;
// While the decode worker has pictures to do, the progress pane keeps counting and pictures that
// could not be saved are reported.
constexpr int TIMER_DECODE_WATCH = 3;
constexpr int DECODE_WATCH_MS = 250;
constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr const char* VIEWER_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Glimmet.exe";

std::string setting(const char* name, const char* fallback) {
    auto text = reg::readString(reg::HKEY_CURRENT_USER, scanner::PRODUCT_KEY, name);
    return text.ok() && !text.value().empty() ? text.value() : std::string(fallback);
}

// A file of prefix "orv" made and removed in the folder: the folder takes files.
bool folderTakesFiles(const std::string& folder) {
    std::string name = folder + "/orvXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

} // namespace

std::string idleInvitation() { return setting("IdleTitle", "Visit Orvik Systems on the web"); }
std::string supportPage() { return setting("SupportPage", "https://www.orviksystems.example/support"); }
std::string updatePage() { return setting("UpdatePage", "https://www.orviksystems.example/updates"); }

CMainFrame::CMainFrame(FrameSetup setup)
    : progressBar(*this, "Progress", "progress"), newsgroupBar(*this, "Newsgroups", "newsgroups"),
      newsgroupPane(*this),
      trayMenu(commands()), thumbnailMenu(commands()), m_setup(std::move(setup)),
      m_receiver([this](unsigned message, std::uintptr_t, std::intptr_t payload) {
          // A thumbnail still on its way when the frame goes is dropped with its message.
          if (message == MSG_THUMBNAIL && payload != 0 && m_view && !m_destroyed) {
              ++m_thumbnails;
              auto* item = reinterpret_cast<scanner::ThumbnailItem*>(payload);
              m_view->AddThumbnail(std::make_unique<scanner::ThumbnailItem>(std::move(*item)));
          }
      }),
      m_countdown({[this](int ms) { timers().SetTimer(TIMER_AUTO_SCAN, ms); },
                   [this] { timers().KillTimer(TIMER_AUTO_SCAN); }}) {
    // The engine first: the panes read its settings and list.
    scanner::ScanEngineHooks hooks;
    hooks.dataFolder = m_setup.dataFolder;
    hooks.listProgress = [this](int lines, const char* text) { OnListUpdateProgress(lines, text); };
    hooks.scanProgress = [this](scanner::ScanProgress* p) { OnScanProgress(p); };
    const ui::MessagePort port = m_receiver.port();
    hooks.newThumbnail = [port](std::unique_ptr<scanner::ThumbnailItem> item) {
        port.PostMessage(MSG_THUMBNAIL, 0, std::move(item));
    };
    // Thumbnails at the screen's depth, read here on the window thread.
    hooks.pictureReader =
        std::make_shared<imaging::DocumentPictureReader>(m_setup.pim, platform::gfx::ScreenBitsPerPixel());
    hooks.reportError = [this](const std::string& text, const std::string& caption) {
        ++m_errors;
        ui::MsgBox(text, ui::vbOKOnly | ui::vbCritical, caption);
    };
    if (m_setup.adjustHooks) {
        m_setup.adjustHooks(hooks);
    }
    m_engine = std::make_unique<scanner::CScanEngine>(std::move(hooks));
    m_engine->GetOptions(&options);
    m_countdown.setInterval(options.nAutoScanInterval);
    bScanning = false;
    bUpdating = false;
    FindViewer();

    // The cell size is the one of this start; a changed option applies from the next.
    m_view = std::make_unique<CThumbnailView>(*this, *this, m_setup.pim, options.nThumbnailSize);
    m_view->setPreviewFactory(MakePreviewFactory(m_engine->Settings(), m_setup.pim));
    commands().addFirst(m_view->commandMap());
    setClient(m_view->list);
    buildMenus();
    toolBar = std::make_unique<CCustomToolBar>(*this, scannerToolButtons());
    (void)ui::setWindowIcon(*this, "pixhaul_logo.svg");
    ui::setWindowRect(*this, {0, 0, options.nFrameWidth, options.nFrameHeight});
    ui::setMinimumSize(*this, 600, 350);

    const scanner::Rect32& pr = options.rcProgressBar;
    progressPane.setSize((pr.right - pr.left) * PX, (pr.bottom - pr.top) * PX);
    ui::setMinimumSize(progressPane, 200, 150);
    progressBar.setContent(progressPane);
    progressBar.setAllowedAreas(ui::DockTop | ui::DockBottom);
    progressBar.setToggleCommand(ID_VIEW_PROGRESS);
    progressBar.setCloseCommand(ID_VIEW_PROGRESS);
    nSubscribed = 0;
    const scanner::Rect32& nr = options.rcNewsgroupBar;
    newsgroupPane.setSize((nr.right - nr.left) * PX, (nr.bottom - nr.top) * PX);
    ui::setMinimumSize(newsgroupPane, 220, 320);
    newsgroupBar.setContent(newsgroupPane);
    newsgroupBar.setAllowedAreas(ui::DockLeft | ui::DockRight);
    newsgroupBar.setToggleCommand(ID_VIEW_NEWSGROUPS);
    newsgroupBar.setCloseCommand(ID_VIEW_NEWSGROUPS);
    setStatusPanes({0});
    if (options.bProgressBarDocked != 0) {
        progressBar.dock(ui::DockBottom);
    } else {
        progressBar.floatAt({pr.left, pr.top - 18, pr.right, pr.bottom - 18});
    }
    if (options.bNewsgroupBarDocked != 0) {
        newsgroupBar.dock(ui::DockLeft);
    } else {
        newsgroupBar.floatAt({nr.left, nr.top - 18, nr.right, nr.bottom - 18});
    }

    tray.SetIcon(programIcon());
    tray.SetTip(texts::FIRST_TIP);
    std::vector<platform::gfx::Picture> frames;
    for (int i = 0; i < 4; ++i) {
        frames.push_back(animationFrame(i));
    }
    tray.setAnimation(std::move(frames), 750);
    tray.onLeftClick = [this] { OnTrayLeftClick(); };
    tray.onRightClick = [this] { OnTrayRightClick(); };
    tray.Add();
    onMinimize = [this] {
        if (options.bMinimizeToTray == 0) {
            return false;
        }
        ui::hideToTray(*this);
        return true;
    };

    timers().onTimer = [this](int id) { onTimer(id); };
    timers().SetTimer(TIMER_DECODE_WATCH, DECODE_WATCH_MS);
    UpdateCommandStates();
    centerOnScreen();
    bTrayAnimating = false;
    ResetAutoScan(true);
}

CMainFrame::~CMainFrame() { OnDestroy(); }

void CMainFrame::buildMenus() {
    ui::CommandMap& map = frameCommands();
    ui::CommandMenu& server = addMenu("&Server");
    server.addItem(ID_UPDATE_LIST, "Update List");
    server.addItem(ID_START_SCAN, "Start Scanning");
    server.addItem(ID_STOP_SCAN, "Stop Scanning");
    server.addItem(ID_APP_EXIT, "E&xit");
    ui::CommandMenu& image = addMenu("&Image");
    image.addItem(ID_MOVE_TO, "&Move to...\tCtrl+M");
    image.addSeparator();
    image.addItem(ID_PREVIEW, "&Preview...\tCtrl+P");
    image.addItem(ID_DELETE_IMAGES, "&Delete Image(s)\tDel");
    image.addItem(ID_SELECT_ALL, "Select &All\tCtrl+A");
    image.addItem(ID_REFRESH_VIEW, "&Refresh View\tF5");
    image.addItem(ID_CLEAR_VIEW, "&Clear Image View\tCtrl+D");
    ui::CommandMenu& viewMenu = addMenu("&View");
    viewMenu.addItem(ID_VIEW_TOOLBAR, "&Toolbar");
    viewMenu.addItem(ID_VIEW_STATUS_BAR, "&Status Bar");
    viewMenu.addItem(ID_VIEW_NEWSGROUPS, "&Newsgroup List");
    viewMenu.addItem(ID_VIEW_PROGRESS, "&Search Progress");
    ui::CommandMenu& tools = addMenu("&Tools");
    tools.addItem(ID_OPTIONS, "Options...\tCtrl+O");
    ui::CommandMenu& help = addMenu("&Help");
    help.addItem(ID_HELP_CONTENTS, "&Contents...\tF1");
    help.addItem(ID_TECH_SUPPORT, "&Technical Support...");
    help.addItem(ID_CHECK_UPDATES, "Check for &updates...");
    help.addSeparator();
    help.addItem(ID_APP_ABOUT, "&About Pixhaul...");

    const struct {
        const char* keys;
        int id;
    } accelerators[] = {{"Ctrl+A", ID_SELECT_ALL},  {"Ctrl+D", ID_CLEAR_VIEW},    {"Ctrl+M", ID_MOVE_TO},
                        {"Ctrl+O", ID_OPTIONS},     {"Ctrl+P", ID_PREVIEW},       {"Del", ID_DELETE_IMAGES},
                        {"F5", ID_REFRESH_VIEW},    {"F1", ID_HELP_CONTENTS}};
    for (const auto& a : accelerators) {
        addAccelerator(a.keys, a.id);
    }

    map.on(ID_UPDATE_LIST, [this] { OnUpdateList(); });
    map.on(ID_START_SCAN, [this] { OnStartScan(); });
    map.on(ID_STOP_SCAN, [this] { OnStopScan(); });
    map.on(ID_APP_EXIT, [this] { OnAppExit(); });
    map.on(ID_OPEN_WINDOW, [this] { OnOpenWindow(); });
    map.on(ID_OPTIONS, [this] { OnOptions(); });
    map.on(ID_APP_ABOUT, [this] { OnAbout(); });
    map.on(ID_VIEW_NEWSGROUPS, [this] { newsgroupBar.setVisible(!newsgroupBar.Visible()); });
    map.on(ID_VIEW_PROGRESS, [this] { progressBar.setVisible(!progressBar.Visible()); });
    map.on(ID_VIEW_TOOLBAR, [this] { toolBar->bar.setVisible(!toolBar->bar.Visible()); });
    map.onUpdate(ID_VIEW_TOOLBAR, [this](ui::CommandState& s) { s.checked = toolBar && toolBar->bar.Visible(); });
    map.on(ID_VIEW_STATUS_BAR, [this] { showStatusBar(!statusBarShown()); });
    map.onUpdate(ID_VIEW_STATUS_BAR, [this](ui::CommandState& s) { s.checked = statusBarShown(); });
    // The start-up names the help (platform::shell::setHelpFile); the desktop's opener shows it.
    map.on(ID_HELP_CONTENTS, [] {
        if (const platform::Status shown = platform::shell::showHelp(); !shown) {
            ui::MsgBox(shown.error().message, ui::vbOKOnly | ui::vbExclamation, texts::PRODUCT);
        }
    });
    map.on(ID_TECH_SUPPORT, [] {
        ui::BusyCursor busy;
        (void)platform::shell::openDocument(supportPage());
    });
    map.on(ID_CHECK_UPDATES, [] {
        ui::BusyCursor busy;
        (void)platform::shell::openDocument(updatePage());
    });
    for (const CommandRule* rule = commandRulesBegin(); rule != commandRulesEnd(); ++rule) {
        map.onUpdate(rule->id, [this, rule](ui::CommandState& s) {
            FrameFlags flags;
            flags.scanning = bScanning;
            flags.updating = bUpdating;
            flags.viewHasFocus = m_view && m_view->hasFocus();
            flags.viewHasSelection = m_view && m_view->hasSelection();
            s.enabled = rule->enabled(flags);
        });
    }

    // The tray's menu; items are removed per use.
    trayMenu.addItem(ID_APP_ABOUT, "About Pixhaul...");
    trayMenu.addSeparator();
    trayMenu.addItem(ID_OPEN_WINDOW, "Open Pixhaul");
    trayMenu.addItem(ID_START_SCAN, "Start Scanning...");
    trayMenu.addItem(ID_STOP_SCAN, "Stop Scanning...");
    trayMenu.addItem(ID_UPDATE_LIST, "Update List...");
    trayMenu.addItem(ID_OPTIONS, "Options...");
    trayMenu.addSeparator();
    trayMenu.addItem(ID_APP_EXIT, "Exit Pixhaul");

    // The thumbnails' context menu; the viewer's names replace the first two items per use.
    thumbnailMenu.addItem(ID_SHELL_OPEN, "Shell open...");
    thumbnailMenu.addItem(ID_EXPLORE, "Explore...");
    thumbnailMenu.addSeparator();
    thumbnailMenu.addItem(ID_FILTER_AUTHORS, "Add author(s) to filter");
    thumbnailMenu.addItem(ID_FILTER_SUBJECTS, "Add subject(s) to filter");
    thumbnailMenu.addItem(ID_PREVIEW, "View Image(s)\tCtrl+P");
    thumbnailMenu.addItem(ID_DELETE_IMAGES, "Delete Image(s)\tDel");
    thumbnailMenu.addItem(ID_MOVE_TO, "Move To...\tCtrl+M");
    thumbnailMenu.addItem(ID_PROPERTIES, "Properties...");
    thumbnailMenu.addSeparator();
    thumbnailMenu.addItem(ID_CLEAR_VIEW, "Clear Image View\tCtrl+D");
}

void CMainFrame::OnContextMenu(int row, int x, int y) {
    if (row >= 0 && m_view && m_view->hasSelection()) {
        ui::CommandMenu menu(commands());
        menu.copyFrom(thumbnailMenu);
        if (bViewerInstalled) {
            menu.setItemText(ID_SHELL_OPEN, texts::VIEW_WITH_VIEWER);
            menu.setItemText(ID_EXPLORE, texts::EXPLORE_WITH_VIEWER);
        }
        menu.track(x, y);
    }
    UpdateCommandStates();
}

void CMainFrame::OnAbout() {
    CAboutBox box(true);
    box.DoModal();
}

void CMainFrame::UpdateCommandStates() { FrameWindow::UpdateCommandStates(); }

void CMainFrame::SetStatusText(const std::string& text) { setStatusText(0, text); }

void CMainFrame::setLogon(const std::string& user, const std::string& password) {
    szLogonUser = user;
    szLogonPassword = password;
}

void CMainFrame::setTitle(const std::string& title) {
    setCaption(title);
    tray.SetTip(title);
}

void CMainFrame::idleTitle() { setTitle(std::string(texts::TITLE_PREFIX) + idleInvitation()); }

void CMainFrame::trayAnimation(bool on) {
    bTrayAnimating = on;
    if (on && !tray.isAnimating()) {
        tray.startAnimation();
    } else if (!on) {
        tray.stopAnimation();
    }
}

void CMainFrame::FindViewer() {
    bViewerInstalled = false;
    szViewerPath.clear();
    auto path = reg::readString(reg::HKEY_LOCAL_MACHINE, VIEWER_KEY, "");
    if (!path.ok() || path.value().empty() || path.value().size() >= scanner::NAME_FIELD) {
        return;
    }
    szViewerPath = path.value();
    std::error_code error;
    bViewerInstalled = std::filesystem::is_regular_file(szViewerPath, error);
}

bool CMainFrame::PrepareDownloadFolder() {
    m_engine->GetOptions(&options);
    const std::string folder = fieldText(options.szDownloadFolder);
    if (!folder.empty() && folderTakesFiles(folder)) {
        return true;
    }
    std::error_code error;
    if (folder.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
        std::filesystem::create_directories(folder, error);
    }
    if (error) {
        ui::MsgBox(error.message(), ui::vbOKOnly, texts::CREATE_DIRECTORY_FAILED);
    }
    return false;
}

bool CMainFrame::CheckReady() {
    // A folder just made counts only for the next try, as a person starts the command again.
    if (!PrepareDownloadFolder()) {
        return false;
    }
    const std::string folder = fieldText(options.szDownloadFolder);
    const scanner::ServerInfo* server = m_engine->Settings().CurrentServer();
    if (server == nullptr || fieldText(server->szName).empty()) {
        ui::MsgBox(texts::INVALID_SERVER, server == nullptr ? ui::vbInformation : ui::vbOKOnly,
                   server == nullptr ? texts::INVALID_SERVER_CAPTION : texts::PRODUCT);
        newsgroupPane.FocusServerBox();
        return false;
    }
    std::string cleaned = folder;
    while (cleaned.size() > 1 && (cleaned.back() == '/' || cleaned.back() == '\\')) {
        cleaned.pop_back();
    }
    scanner::setField(options.szDownloadFolder, cleaned);
    scanner::ScanOptions stored;
    m_engine->GetOptions(&stored);
    scanner::setField(stored.szDownloadFolder, cleaned);
    m_engine->SetOptions(&stored);
    return true;
}

bool CMainFrame::Logon() {
    const scanner::ServerInfo* server = m_engine->Settings().CurrentServer();
    switch (decideLogon(server, szLogonUser, szLogonPassword)) {
    case LogonStep::Proceed:
        return true;
    case LogonStep::TakeRemembered:
        szLogonUser = fieldText(server->szUser);
        szLogonPassword = fieldText(server->szPassword);
        return true;
    case LogonStep::AskUser:
        break;
    }
    if (!m_setup.interactive) {
        ++m_errors;
        ui::MsgBox("The server " + fieldText(server->szName) +
                       " needs a log-in, and its password is not remembered. Without a display nobody can type "
                       "it: remember the password in the server's settings.",
                   ui::vbOKOnly | ui::vbCritical, texts::PRODUCT);
        return false;
    }
    CLogonDialog dialog(fieldText(server->szUser), szLogonUser, szLogonPassword);
    return dialog.DoModal() == ui::IDOK;
}

void CMainFrame::OnStartScan() {
    if (nSubscribed < 1) {
        SetStatusText(texts::NO_SUBSCRIPTION);
        ui::MsgBox(texts::NO_SUBSCRIPTION, ui::vbInformation, texts::NO_SUBSCRIPTION_CAPTION);
        return;
    }
    if (!CheckReady() || bScanning || !Logon()) {
        return;
    }
    ResetAutoScan(false);
    trayAnimation(true);
    bScanning = true;
    m_scanFinished = false;
    UpdateCommandStates();
    newsgroupPane.EnablePane(false);
    newsgroupPane.editButton.setEnabled(true);
    progressPane.StartClock(true);
    SetStatusText(texts::SCANNING);
    ui::BeginWaitCursor();
    m_engine->StartScan(szLogonUser, szLogonPassword);
}

void CMainFrame::OnStopScan() {
    if (!bScanning || bUpdating) {
        return;
    }
    bScanning = false;
    progressPane.StartClock(false);
    SetStatusText(texts::STOPPED_SCANNING);
    m_engine->StopScan();
    UpdateCommandStates();
    ResetAutoScan(true);
    trayAnimation(false);
    newsgroupPane.EnablePane(true);
    idleTitle();
    ui::EndWaitCursor();
}

void CMainFrame::OnUpdateList() {
    if (!CheckReady() || bScanning || !Logon()) {
        return;
    }
    bScanning = true;
    bUpdating = true;
    progressPane.StartClock(true);
    SetStatusText(texts::UPDATING_LIST);
    m_updateDialog = std::make_unique<CUpdateListDlg>([this] { m_engine->CancelUpdate(); });
    m_updateDialog->Create();
    m_updateDialog->centerOnScreen();
    UpdateCommandStates();
    newsgroupPane.EnablePane(false);
    ui::BeginWaitCursor();
    m_engine->UpdateList(szLogonUser, szLogonPassword);
}

void CMainFrame::OnListUpdateProgress(int lines, const char* text) {
    if (m_updateDialog) {
        m_updateDialog->SetProgress(text, lines);
    }
    if (lines != -1) {
        return;
    }
    ui::EndWaitCursor();
    std::unique_ptr<CUpdateListDlg> dialog = std::move(m_updateDialog);
    if (dialog) {
        dialog->EndDialog(ui::IDCANCEL);
    }
    SetStatusText(text != nullptr ? text : "");
    bScanning = false;
    bUpdating = false;
    newsgroupPane.Refill(false);
    UpdateCommandStates();
    newsgroupPane.EnablePane(true);
    progressPane.StartClock(false);
}

void CMainFrame::OnScanProgress(scanner::ScanProgress* progress) {
    if (progress != nullptr) {
        // Reported per article and per piece of a body: the watch timer shows the latest figures
        // a few times a second instead of a repaint each time.
        m_progressPending = progress;
        return;
    }
    showScanProgress(); // the final figures
    ui::EndWaitCursor();
    SetStatusText(texts::STOPPED_SCANNING);
    const bool wasScanning = bScanning;
    bScanning = false;
    UpdateCommandStates();
    progressPane.StartClock(false);
    ResetAutoScan(true);
    trayAnimation(false);
    newsgroupPane.EnablePane(true);
    idleTitle();
    if (wasScanning || !m_scanFinished) {
        m_scanFinished = true;
        if (m_setup.exitAfterScan) {
            // Orderly shutdown once every queued picture is decoded.
            timers().SetTimer(TIMER_EXIT_WAIT, 100);
        }
    }
}

void CMainFrame::showScanProgress() {
    if (scanner::ScanProgress* progress = std::exchange(m_progressPending, nullptr)) {
        SetStatusText(progress->szStatus);
        progressPane.ShowProgress(*progress);
        setTitle(scanTitle(fieldText(progress->szGroup), progress->nGroupPercent));
    }
}

void CMainFrame::ResetAutoScan(bool on) {
    scanner::ScanOptions current;
    m_engine->GetOptions(&current);
    if (current.bAutoScan == 0 || bScanning) {
        m_countdown.Reset(false, false, bScanning, current.nAutoScanInterval);
        idleTitle();
        return;
    }
    m_countdown.Reset(on, true, bScanning, current.nAutoScanInterval);
    options.nAutoScanInterval = m_countdown.interval();
}

void CMainFrame::OnAutoScanTick() {
    const AutoScanCountdown::Tick tick = m_countdown.OnTick();
    if (tick.startScan) {
        OnStartScan();
    }
    if (tick.showTitle) {
        setTitle(std::string(texts::TITLE_PREFIX) + tick.title);
    }
}

void CMainFrame::onTimer(int id) {
    if (id == TIMER_AUTO_SCAN) {
        OnAutoScanTick();
    } else if (id == TIMER_EXIT_WAIT) {
        if (m_engine && m_engine->Worker().Pending() == 0 && !bScanning) {
            timers().KillTimer(TIMER_EXIT_WAIT);
            m_engine->ReportDecodeProblems();
            OnAppExit();
        }
    } else if (id == TIMER_DECODE_WATCH && m_engine && !m_reportingProblems) {
        m_reportingProblems = true; // a box shown here lets the timer run again meanwhile
        m_engine->ReportDecodeProblems();
        m_reportingProblems = false;
        m_engine->SaveMarksInBatches();
        showScanProgress();
        // After the network side ended, the pictures still queued keep the counters moving: they
        // are shown again until the pane shows them all. (A picture leaves the queue before this
        // thread counts it, so a queue found empty does not yet mean the counters are final.)
        if (!bScanning && !progressPane.ShowsCounters(m_engine->Connection().Progress())) {
            progressPane.ShowProgress(m_engine->Connection().Progress());
        }
    }
}

void CMainFrame::OnOptions() {
    {
        COptionsSheet sheet(*m_engine);
        sheet.Run();
    }
    m_engine->GetOptions(&options);
    ResetAutoScan(true);
}

void CMainFrame::OnOpenWindow() {
    Show();
    if (m_view) {
        m_view->RefreshView();
    }
    UpdateCommandStates();
}

void CMainFrame::OnTrayLeftClick() {
    if (Visible()) {
        Hide();
    } else {
        commands().execute(ID_OPEN_WINDOW);
    }
}

void CMainFrame::OnTrayRightClick() {
    ui::CommandMenu menu(commands());
    menu.copyFrom(trayMenu);
    if (bUpdating) {
        menu.removeItem(ID_UPDATE_LIST);
        menu.removeItem(ID_START_SCAN);
        menu.removeItem(ID_STOP_SCAN);
    } else if (bScanning) {
        menu.removeItem(ID_UPDATE_LIST);
        menu.removeItem(ID_START_SCAN);
    } else {
        menu.removeItem(ID_STOP_SCAN);
    }
    menu.track();
}

void CMainFrame::SaveLayout() {
    scanner::ScanOptions stored;
    m_engine->GetOptions(&stored);
    const platform::gfx::Rect frame = ui::windowRect(*this);
    stored.nFrameWidth = frame.width();
    stored.nFrameHeight = frame.height();
    auto toRect = [](const platform::gfx::Rect& r) { return scanner::Rect32{r.left, r.top, r.right, r.bottom}; };
    stored.bProgressBarDocked = progressBar.isFloating() ? 0 : 1;
    stored.rcProgressBar = toRect(progressBar.rect());
    stored.bNewsgroupBarDocked = newsgroupBar.isFloating() ? 0 : 1;
    stored.rcNewsgroupBar = toRect(newsgroupBar.rect());
    m_engine->SetOptions(&stored);
}

void CMainFrame::OnAppExit() {
    SaveLayout();
    m_exiting = true;
    Unload();
}

void CMainFrame::Form_Unload(int& Cancel) {
    if (!m_exiting && m_engine) {
        scanner::ScanOptions current;
        m_engine->GetOptions(&current);
        if (current.bCloseToTray != 0) {
            Cancel = 1;
            ui::hideToTray(*this);
            return;
        }
    }
    if (!m_exiting) {
        SaveLayout();
    }
    OnDestroy();
}

void CMainFrame::OnDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    timers().KillAll();
    if (bScanning && !bUpdating) {
        m_engine->StopScan();
    }
    newsgroupPane.StopFiller();
    tray.Remove();
    m_updateDialog.reset();
    // The view's commands need the engine; none runs once it is gone. Its preview window would
    // keep the program running on its own.
    if (m_view) {
        commands().remove(m_view->commandMap());
        m_view->ClosePreview();
    }
    // Stops the decode worker, closes the connection and writes the list, settings and history.
    m_engine.reset();
    newsgroupPane.Unload();
    progressPane.Unload();
}

} // namespace pixhaul
