/*
 * Builds the main window and connects its toolbar, menus, tray icon, timer and camera box to the
 * fetch cycle. User actions arrive as command ids, pass through a guarded handler and mostly end
 * in a call on m_cycle, which was given this window at construction. The small setters and getters
 * at the end carry state between the controls and their callers. The on/off switches have their
 * state in the command router's checked flags, which the handlers flip first and then apply.
 * FormCreate sets everything up and restores the stored preferences, Form_Load adds the tray icon
 * and posts the command line, and Form_Unload stores the placement and closes down.
 */
#include "webcam-fetcher/windows/frm_cam.h"

#include "platform/core/text.h"
#include "platform/shell/desktop_shortcut.h"
#include "platform/shell/shell.h"
#include "platform/sound/sound.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "platform/ui/window_icon.h"
#include "webcam-fetcher/core/error_log.h"
#include "webcam-fetcher/windows/frm_about.h"
#include "webcam-fetcher/windows/frm_set.h"
#include "webcam-fetcher/windows/pictures.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace snapwell {

namespace ui = platform::ui;
namespace gfx = platform::gfx;
using ui::TWIPS_PER_PIXEL;

namespace {

constexpr int TPP = TWIPS_PER_PIXEL;
// Panel widths in pixels, 430 together; the bar shrinks the second one when the window is
// narrower.
const std::vector<int> STATUS_PANEL_WIDTHS{30, 180, 145, 75};

// The system sounds by name.
struct SystemBeep {
    NotifySound kind;
    int beep;
};
constexpr std::array<SystemBeep, 5> SYSTEM_BEEPS{{
    {NotifySound::Asterisk, platform::sound::MB_ICONASTERISK},
    {NotifySound::Exclamation, platform::sound::MB_ICONEXCLAMATION},
    {NotifySound::Hand, platform::sound::MB_ICONHAND},
    {NotifySound::Question, platform::sound::MB_ICONQUESTION},
    {NotifySound::Default, platform::sound::MB_OK},
}};

// Names that differ only in the case of ASCII letters count as equal here, so the stable sort
// leaves them in the order they came in.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return platform::toLowerAscii(a) < platform::toLowerAscii(b);
}

} // namespace

// The camera row is laid out in pixels times TPP, since Move and setSize take twips. The interval
// can be set from 0 to 500000 and starts at 30.
TCamPanel::TCamPanel() {
    setSize(381 * TPP, 26 * TPP);
    lCam.setCaption("Cam:");
    lCam.Move(4 * TPP, 6 * TPP, 30 * TPP, 16 * TPP);
    cbURL.Move(36 * TPP, 2 * TPP, 200 * TPP, 22 * TPP);
    lInterval.setCaption("Interval:");
    lInterval.Move(242 * TPP, 6 * TPP, 50 * TPP, 16 * TPP);
    SpinEdit1.Move(294 * TPP, 2 * TPP, 80 * TPP, 22 * TPP);
    SpinEdit1.SetRange(0, 500000);
    SpinEdit1.SetPos(30);
}

TFrmCam::TFrmCam(std::string dataFolder, std::string cameraArgument, std::string programPath)
    : m_dataFolder(std::move(dataFolder)), m_cameraArgument(std::move(cameraArgument)),
      m_programPath(std::move(programPath)), m_book(m_dataFolder),
      m_cycle(*this, m_book, m_dataFolder, systemLocalTime),
      m_messages([this](unsigned message, std::uintptr_t, std::intptr_t) {
          // Posted messages get the same guard as commands: a failure in the handler goes to the
          // error log under this window's name. WM_GRAB does the same as the Get Image button.
          runGuarded(
              [&] {
                  if (message == WM_CMDLINE) {
                      CmdLine();
                  } else if (message == WM_GRAB) {
                      TbUpdateClick();
                  }
              },
              logTo("TFrmCam"));
      }) {
    FormCreate();
}

TFrmCam::~TFrmCam() = default;

void TFrmCam::FormCreate() {
    for (const gfx::Picture& image : toolbarImages()) {
        images.add(image);
    }
    ToolBar1.setImages(images);
    // Pictures of the desktop's icon theme where one fits the command; the fetcher's own drawings
    // ("") for the others, and for the check buttons whose picture shows whether they are down.
    struct ThemeIcon {
        int id;
        const char* name;
    };
    static constexpr ThemeIcon THEME_ICONS[] = {
        {ID_GET_IMAGE, "camera-photo"},   {ID_ABORT, "process-stop"},    {ID_SETUP, "preferences-system"},
        {ID_AUTO_UPDATE, ""},             {ID_STRETCH, ""},              {ID_SOUND_NOTIFY, "audio-volume-high"},
        {ID_SAVE_IMAGES, ""},             {ID_SPAWN, "window-new"},      {ID_LINK, ""},
        {ID_ABOUT, ""},                   {ID_EXIT, "application-exit"},
    };
    for (const ThemeIcon& icon : THEME_ICONS) {
        ToolBar1.setThemeIcon(icon.id, icon.name);
    }
    ToolBar1.setTextMode(ui::ToolTextMode::None);
    using Style = ui::ToolButton::Style;
    ToolBar1.load({
        {0, -1, "", "", false, Style::Button},
        {ID_GET_IMAGE, 2, "", "Get Image", false, Style::Button},
        {ID_ABORT, 3, "", "Abort", false, Style::Button},
        {0, -1, "", "", false, Style::Button},
        {ID_SETUP, 1, "", "Setup", false, Style::Button},
        {ID_AUTO_UPDATE, 8, "", "Auto Update", false, Style::Check, 7},
        {0, -1, "", "", false, Style::Button},
        {ID_STRETCH, 12, "", "Stretch Image", false, Style::Check},
        {ID_SOUND_NOTIFY, 5, "", "Sound Notify", false, Style::Check},
        {ID_SAVE_IMAGES, 11, "", "Save Images", false, Style::Check, 6},
        {0, -1, "", "", false, Style::Button},
        {ID_SPAWN, 13, "", "Launch another copy of Snap Well", false, Style::Button},
        {ID_LINK, 9, "", "Create Desktop Shortcut", false, Style::Button},
        {0, -1, "", "", false, Style::Button},
        {ID_ABOUT, 10, "", "About", false, Style::Button},
        {0, -1, "", "", false, Style::Button},
        {ID_EXIT, 0, "", "Exit", false, Style::Button},
    });

    // Toolbar and menus share these ids, so one entry here serves a command wherever it is chosen;
    // Exit, for instance, is on both the toolbar and the tray menu. An item added to a menu needs
    // its handler registered here.
    ui::CommandMap& map = frameCommands();
    map.on(ID_GET_IMAGE, logged([this] { TbUpdateClick(); }));
    map.on(ID_REFRESH, logged([this] { TbUpdateClick(); }));
    map.on(ID_ABORT, logged([this] { TbAbortClick(); }));
    map.on(ID_SETUP, logged([this] { tbSetupClick(); }));
    map.on(ID_AUTO_UPDATE, logged([this] { tbAutoUpdateClick(); }));
    map.on(ID_STRETCH, logged([this] { TbSizeClick(); }));
    map.on(ID_SOUND_NOTIFY, logged([this] { toggle(ID_SOUND_NOTIFY); }));
    map.on(ID_SAVE_IMAGES, logged([this] { toggle(ID_SAVE_IMAGES); }));
    map.on(ID_SPAWN, logged([this] { TbSpawnClick(); }));
    map.on(ID_LINK, logged([this] { TbLinkClick(); }));
    map.on(ID_ABOUT, logged([this] { TbAboutClick(); }));
    map.on(ID_EXIT, logged([this] { Unload(); }));
    map.on(ID_VIEW_HEADER, logged([this] { ViewHTMLHeader1Click(); }));
    map.on(ID_HIDE_TOOLBAR, logged([this] { HideToolbar1Click(); }));
    map.on(ID_HIDE_STATUSBAR, logged([this] { HideStatusbar1Click(); }));
    map.on(ID_ALWAYS_ON_TOP, logged([this] { AlwaysOnTop1Click(); }));
    map.on(ID_RESTORE, logged([this] { Restore1Click(); }));
    // The switches start as off, and this must come before the preferences are applied below: the
    // hide and on-top handlers flip the flag, so they give the stored state only when they start
    // from false.
    for (int id : {ID_AUTO_UPDATE, ID_STRETCH, ID_SOUND_NOTIFY, ID_SAVE_IMAGES, ID_VIEW_HEADER,
                   ID_HIDE_TOOLBAR, ID_HIDE_STATUSBAR, ID_ALWAYS_ON_TOP}) {
        commands().setChecked(id, false);
    }
    // Saving starts switched on. Abort stays disabled until setFetchRunning reports a fetch.
    commands().setChecked(ID_SAVE_IMAGES, true);
    commands().setEnabled(ID_ABORT, false);

    RightClickMenu.addItem(ID_REFRESH, "&Refresh");
    RightClickMenu.addSeparator();
    RightClickMenu.addItem(ID_VIEW_HEADER, "View HTML &Header");
    RightClickMenu.addSeparator();
    RightClickMenu.addItem(ID_HIDE_TOOLBAR, "Hide &Toolbar");
    RightClickMenu.addItem(ID_HIDE_STATUSBAR, "Hide &Status&bar");
    RightClickMenu.addItem(ID_ALWAYS_ON_TOP, "Always On &Top");
    TrayMenu.addItem(ID_RESTORE, "Restore");
    TrayMenu.addSeparator();
    TrayMenu.addItem(ID_EXIT, "Exit");

    // The order of the panes is the order of the three heights given to setSizes further down:
    // camera row, picture, status bar.
    layout.addPane(Panel1);
    layout.addPane(pImage);
    layout.addPane(InfoStatus);
    setClient(layout);
    InfoStatus.setPanelWidths(STATUS_PANEL_WIDTHS);

    // The timer ticks once a second but stays off until Auto Update or the cycle enables it.
    Timer1.setInterval(1000);
    Timer1.setEnabled(false);
    Timer1.onTimer = logged([this] { m_cycle.Timer1Timer(); });
    // This handler takes the key by reference, which logged() cannot wrap because it accepts
    // handlers without arguments; the guard is therefore written out.
    Panel1.cbURL.onKeyPress = [this](int& key) { runGuarded([&] { cbURLKeyPress(key); }, logTo("TFrmCam")); };
    Panel1.cbURL.onChange = [this] { m_cycle.CameraChanged(); };
    Panel1.cbURL.onClick = [this] { m_cycle.CameraChanged(); };
    pImage.onDblClick = logged([this] { Image1DblClick(); });
    pImage.onRightClick = logged([this] { RightClickMenu.track(); });

    // The returned value tells the window whether the minimising was dealt with: true after it was
    // hidden in the tray, false when there is no tray.
    onMinimize = [this] { return HideToTray(); };
    // FormActivate: the window coming to the front stops the tray animation when it runs.
    onActivate = [this] {
        if (RxTrayIcon1.isAnimating()) {
            RxTrayIcon1.stopAnimation();
        }
    };
    setCaption(MAIN_CAPTION);
    (void)ui::setWindowIcon(*this, "snapwell_logo.svg");
    ui::setAppTitle(APP_TITLE);
    RxTrayIcon1.SetIcon(appIcon());
    RxTrayIcon1.setAnimation(trayAnimationFrames(), 800);
    RxTrayIcon1.onLeftClick = logged([this] { Restore1Click(); });
    RxTrayIcon1.onDoubleClick = logged([this] { Restore1Click(); });
    RxTrayIcon1.setMenu(&TrayMenu);

    // The placement is the window's position and its size inside the frame, restored and saved
    // alike: the frame a window manager adds never makes it grow from one start to the next.
    if (platform::Status kept = m_book.keepPrivate(); !kept) {
        // A failure here is logged and the start goes on.
        LogException("TFrmCam", kept.error().message);
    }
    const WindowPlacement w = m_book.readWindow({});
    Move(w.left * TPP, w.top * TPP, w.width * TPP, w.height * TPP);
    // The camera row gets 28 and the status bar 22; the picture gets the window's height less 100,
    // but at least 40. A height of 400 gives it 300, a height of 120 gives 40 instead of 20.
    layout.setSizes({28, std::max(40, w.height - 100), 22});
    const Preferences p = m_book.readPreferences();
    m_cycle.setPreferences(p);
    // Called only for a stored "hidden": the handler toggles, so calling it for a false flag would
    // hide the toolbar. The same holds for the status bar and for staying on top.
    if (p.toolbarHidden) {
        HideToolbar1Click();
    }
    if (p.statusbarHidden) {
        HideStatusbar1Click();
    }
    // Stretching is set directly instead of toggled, so the stored value is applied whether it is
    // true or false; the flag and the picture must be given the same one.
    commands().setChecked(ID_STRETCH, p.stretchImage);
    pImage.setStretch(p.stretchImage);
    if (p.alwaysOnTop) {
        AlwaysOnTop1Click();
    }
    // No name is asked for, so the first entry after sorting is selected next. The list is never
    // empty, because fillCameraBox adds the NO_CAMERA entry itself.
    fillCameraBox(m_book.readNames(), "");
    Panel1.cbURL.setListIndex(0);
}

void TFrmCam::Form_Load() {
    RxTrayIcon1.Add();
    // The command line is handled once the window shows, as a posted message.
    if (!m_cmdLinePosted) {
        m_cmdLinePosted = true;
        m_messages.PostMessage(WM_CMDLINE);
    }
}

// The placement is divided by TPP, the reverse of the Move in FormCreate. It is read first, before
// anything is taken down, and a failed write does not hold up closing. The cycle is closed before
// the tray icon and the camera row go.
void TFrmCam::Form_Unload(int&) {
    (void)m_book.writeWindow({Top() / TPP, Left() / TPP, Width() / TPP, Height() / TPP});
    m_cycle.Close();
    RxTrayIcon1.Remove();
    // The camera row is a form of its own: closing the main window ends the program only when
    // no form stays loaded.
    Panel1.Unload();
}

// Rebuilds the whole box. The names must come without the NO_CAMERA entry, which is added here and
// sorted in with the rest; passing it too would list it twice. Clearing the box loses the
// selection, so callers that want to keep it read it beforehand and pass it as select; an empty
// select makes no choice here.
void TFrmCam::fillCameraBox(std::vector<std::string> names, const std::string& select) {
    names.emplace_back(NO_CAMERA);
    std::stable_sort(names.begin(), names.end(), lessIgnoringCase);
    ui::ComboBox& box = Panel1.cbURL;
    box.Clear();
    for (const std::string& name : names) {
        box.AddItem(name);
    }
    if (!select.empty()) {
        selectCamera(select);
    }
}

// Leaves out NO_CAMERA, so the result can be changed and handed straight back to fillCameraBox.
std::vector<std::string> TFrmCam::cameraNames() const {
    std::vector<std::string> names;
    const ui::ComboBox& box = Panel1.cbURL;
    for (int i = 0; i < box.ListCount(); ++i) {
        if (box.List(i) != NO_CAMERA) {
            names.push_back(box.List(i));
        }
    }
    return names;
}

// A name already in the box, compared exactly, changes nothing. Otherwise the list is rebuilt with
// the former selection; if none was selected, select is empty.
void TFrmCam::addCamera(const std::string& name) {
    std::vector<std::string> names = cameraNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
        const std::optional<std::string> selected = selectedCamera();
        fillCameraBox(names, selected.value_or(""));
    }
}

void TFrmCam::removeCamera(const std::string& name) {
    std::vector<std::string> names = cameraNames();
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    const std::optional<std::string> selected = selectedCamera();
    // The selection falls back to NO_CAMERA when the removed camera was the selected one or when
    // nothing was selected; another selected camera stays.
    fillCameraBox(names, selected && *selected != name ? *selected : std::string(NO_CAMERA));
}

// Ignores case and takes the first match. An unknown name clears the selection and returns false.
bool TFrmCam::selectCamera(const std::string& name) {
    ui::ComboBox& box = Panel1.cbURL;
    for (int i = 0; i < box.ListCount(); ++i) {
        if (platform::equalsIgnoreCase(box.List(i), name)) {
            box.setListIndex(i);
            return true;
        }
    }
    box.setListIndex(-1);
    return false;
}

Preferences TFrmCam::viewFlags() const {
    // commands() is not a const method, so the const is cast away here and in the button getters
    // below; the flags are only read.
    auto& router = const_cast<TFrmCam*>(this)->commands();
    // Just the four view switches are filled in; the other fields keep the defaults of
    // Preferences.
    Preferences p;
    p.stretchImage = router.isChecked(ID_STRETCH);
    p.toolbarHidden = router.isChecked(ID_HIDE_TOOLBAR);
    p.statusbarHidden = router.isChecked(ID_HIDE_STATUSBAR);
    p.alwaysOnTop = router.isChecked(ID_ALWAYS_ON_TOP);
    return p;
}

void TFrmCam::CmdLine() {
    if (m_cameraArgument.empty()) {
        return;
    }
    selectCamera(m_cameraArgument);
    // Lets waiting messages, such as the first painting of the window, be handled before the fetch
    // starts.
    ui::DoEvents();
    m_cycle.FetchImage();
}

void TFrmCam::TbUpdateClick() {
    m_cycle.ManualFetch();
}

void TFrmCam::cbURLKeyPress(int& KeyAscii) {
    // 13 is the Enter key. Setting it to 0 uses the key up, so the box does not handle it as well.
    if (KeyAscii == 13) {
        KeyAscii = 0;
        m_cycle.ManualFetch();
    }
}

void TFrmCam::TbAbortClick() {
    m_cycle.Abort();
}

void TFrmCam::toggle(int id) {
    commands().setChecked(id, !commands().isChecked(id));
}

// The flag is flipped first, since the timer takes its state from it. The same order holds in the
// other toggling handlers.
void TFrmCam::tbAutoUpdateClick() {
    toggle(ID_AUTO_UPDATE);
    Timer1.setEnabled(commands().isChecked(ID_AUTO_UPDATE));
}

void TFrmCam::TbSizeClick() {
    toggle(ID_STRETCH);
    pImage.setStretch(commands().isChecked(ID_STRETCH));
}

void TFrmCam::tbSetupClick() {
    TFrmSet settings(*this);
    settings.DoModal();
}

void TFrmCam::TbAboutClick() {
    TFrmAbout about(this);
    about.DoModal();
}

void TFrmCam::TbSpawnClick() {
    // The new copy gets the same data folder but no camera. A failed start is only logged.
    if (platform::Status started = platform::shell::startProgram(m_programPath, {"--folder", m_dataFolder});
        !started) {
        LogException("TFrmCam", started.error().message);
    }
}

void TFrmCam::TbLinkClick() {
    platform::shell::DesktopShortcut link;
    link.name = cameraText();
    link.program = m_programPath;
    // The desktop starts the program in another folder: the data folder goes there absolute.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(m_dataFolder, error);
    // If the absolute path cannot be formed, the folder is passed as it was given. By the usual
    // convention "--" ends the options, so a camera name that begins with a dash is not taken for
    // one.
    link.arguments = {"--folder", error ? m_dataFolder : folder.lexically_normal().string(), "--", cameraText()};
    if (!platform::shell::createDesktopShortcut(link)) {
        ui::MsgBox("could not create desktop shortcut");
    }
}

void TFrmCam::ViewHTMLHeader1Click() {
    toggle(ID_VIEW_HEADER);
    pImage.setHeaderShown(commands().isChecked(ID_VIEW_HEADER));
}

void TFrmCam::Image1DblClick() {
    pImage.setHeaderShown(!pImage.headerShown());
}

void TFrmCam::HideToolbar1Click() {
    toggle(ID_HIDE_TOOLBAR);
    const bool hidden = commands().isChecked(ID_HIDE_TOOLBAR);
    ToolBar1.setVisible(!hidden);
    // The camera row is a form of its own, so it has to be hidden and shown along with the
    // toolbar.
    if (hidden) {
        Panel1.Hide();
    } else {
        Panel1.Show();
    }
}

void TFrmCam::HideStatusbar1Click() {
    toggle(ID_HIDE_STATUSBAR);
    InfoStatus.setVisible(!commands().isChecked(ID_HIDE_STATUSBAR));
}

void TFrmCam::AlwaysOnTop1Click() {
    toggle(ID_ALWAYS_ON_TOP);
    ui::setAlwaysOnTop(*this, commands().isChecked(ID_ALWAYS_ON_TOP));
}

// Also runs on a click or double click on the tray icon, so it may find the window already
// visible.
void TFrmCam::Restore1Click() {
    Show();
    m_hiddenInTray = false;
    pImage.Invalidate();
    RxTrayIcon1.stopAnimation();
}

bool TFrmCam::HideToTray() {
    // Without a tray a hidden window could never come back: it is minimised instead.
    if (!ui::TrayIcon::isAvailable()) {
        return false;
    }
    Hide();
    m_hiddenInTray = true;
    return true;
}

// A kind found in the table plays as a system beep; a wave file is played by the name given. A
// kind that is neither makes no sound.
void TFrmCam::PlayNotifySound(const std::string& sound) {
    const NotifySound kind = notifySoundKind(sound);
    for (const SystemBeep& beep : SYSTEM_BEEPS) {
        if (beep.kind == kind) {
            platform::sound::MessageBeep(beep.beep);
            return;
        }
    }
    if (kind == NotifySound::WaveFile) {
        platform::sound::PlaySound(sound);
    }
}

void TFrmCam::LogException(const std::string& objectName, const std::string& message) {
    appendErrorLog(m_dataFolder, systemLocalTime(), objectName, message);
}

// The returned function keeps its own copy of the object name but points to this window, so it
// must not be called after the window is gone.
std::function<void(const std::string&)> TFrmCam::logTo(std::string objectName) {
    return [this, objectName = std::move(objectName)](const std::string& message) { LogException(objectName, message); };
}

// Wraps a handler for use as a callback: when it runs, a failure caught by runGuarded is written
// to the error log under objectName.
std::function<void()> TFrmCam::logged(std::function<void()> handler, std::string objectName) {
    return [this, handler = std::move(handler), objectName = std::move(objectName)] {
        runGuarded(handler, logTo(objectName));
    };
}

std::string TFrmCam::cameraText() const {
    return Panel1.cbURL.Text();
}

std::optional<std::string> TFrmCam::selectedCamera() const {
    const ui::ComboBox& box = Panel1.cbURL;
    const int index = box.ListIndex();
    // Text typed into the box can differ from the chosen entry. It then counts as no selection,
    // while cameraText still returns what was typed.
    if (index < 0 || box.List(index) != box.Text()) {
        return std::nullopt;
    }
    return box.Text();
}

int TFrmCam::interval() const {
    return Panel1.SpinEdit1.GetPos();
}
bool TFrmCam::autoUpdateDown() const {
    return const_cast<TFrmCam*>(this)->commands().isChecked(ID_AUTO_UPDATE);
}
bool TFrmCam::soundNotifyDown() const {
    return const_cast<TFrmCam*>(this)->commands().isChecked(ID_SOUND_NOTIFY);
}
bool TFrmCam::saveImagesDown() const {
    return const_cast<TFrmCam*>(this)->commands().isChecked(ID_SAVE_IMAGES);
}
void TFrmCam::setInterval(int seconds) {
    Panel1.SpinEdit1.SetPos(seconds);
}
// Changes the button's flag without touching the timer; setTimerEnabled is the separate call for
// that, whereas a click on the button does both.
void TFrmCam::setAutoUpdateButton(bool down) {
    commands().setChecked(ID_AUTO_UPDATE, down);
}
void TFrmCam::setTimerEnabled(bool on) {
    Timer1.setEnabled(on);
}

// Abort can be used just while a fetch runs, and the camera cannot be changed during that time.
void TFrmCam::setFetchRunning(bool running) {
    commands().setEnabled(ID_ABORT, running);
    Panel1.cbURL.setEnabled(!running);
}

void TFrmCam::setTrayHint(const std::string& hint) {
    RxTrayIcon1.SetTip(hint);
}
void TFrmCam::setPanel(Panel panel, const std::string& text) {
    InfoStatus.setPanelText(panel, text);
}
void TFrmCam::setHeaderText(const std::string& text) {
    pImage.setHeaderText(text);
}
void TFrmCam::showProgress(bool shown) {
    InfoStatus.showProgress(shown);
}
void TFrmCam::setProgressMax(std::size_t bytes) {
    InfoStatus.setProgressMax(bytes);
}
void TFrmCam::setProgress(std::size_t bytes, const std::string& label) {
    InfoStatus.setProgress(bytes, label);
}

void TFrmCam::showPicture(const RgbPicture& picture) {
    // The painter takes rows in blue, green, red order.
    std::vector<unsigned char> bgr(picture.rgb.size());
    // Swaps the first and third byte of each pixel: 10, 20, 30 becomes 30, 20, 10. The bound i + 2
    // keeps the access inside the buffer when its size is not a multiple of three, and an empty
    // picture skips the loop.
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        bgr[i] = picture.rgb[i + 2];
        bgr[i + 1] = picture.rgb[i + 1];
        bgr[i + 2] = picture.rgb[i];
    }
    auto shown = gfx::Picture::fromPixels(bgr.data(), picture.width, picture.height, picture.width * 3, 24,
                                          gfx::Picture::RowOrder::TopDown);
    // On failure the picture shown before stays in place.
    if (!shown) {
        LogException("TFrmCam", shown.error().message);
        return;
    }
    pImage.setPicture(std::move(*shown));
    // Repaints at once instead of waiting for the message loop to get to it.
    pImage.UpdateWindow();
}

void TFrmCam::startTrayAnimation() {
    RxTrayIcon1.startAnimation();
}

} // namespace snapwell
