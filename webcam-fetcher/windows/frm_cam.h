#pragma once
// TFrmCam, the fetcher's main window: the camera box and interval, the tool bar, the picture, the
// status bar and the tray icon. It holds the controls and forwards their events; the fetch itself
// is the core's FetchCycle, which reads and changes the controls through FetchView.

#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/frame_window.h"
#include "platform/ui/list_view.h"
#include "platform/ui/messages.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/tool_bar.h"
#include "platform/ui/tray_icon.h"
#include "webcam-fetcher/core/camera_book.h"
#include "webcam-fetcher/core/fetch_cycle.h"
#include "webcam-fetcher/windows/friendly_status_bar.h"
#include "webcam-fetcher/windows/picture_view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace snapwell {

inline constexpr std::string_view MAIN_CAPTION = "Snapwell v0.14";
inline constexpr std::string_view APP_TITLE = "Snap Well";

constexpr unsigned WM_CMDLINE = platform::ui::WM_USER + 100;
constexpr unsigned WM_GRAB = platform::ui::WM_USER + 101;

// Commands of the tool bar and the menus.
enum CamCommand : int {
    ID_GET_IMAGE = 40001,
    ID_ABORT,
    ID_SETUP,
    ID_AUTO_UPDATE,
    ID_STRETCH,
    ID_SOUND_NOTIFY,
    ID_SAVE_IMAGES,
    ID_SPAWN,
    ID_LINK,
    ID_ABOUT,
    ID_EXIT,
    ID_REFRESH,
    ID_VIEW_HEADER,
    ID_HIDE_TOOLBAR,
    ID_HIDE_STATUSBAR,
    ID_ALWAYS_ON_TOP,
    ID_RESTORE,
};

// The second tool bar: "Cam:" with the camera box and "Interval:" with the seconds.
class TCamPanel final : public platform::ui::Form {
public:
    TCamPanel();
    platform::ui::Label lCam{*this};
    platform::ui::ComboBox cbURL{*this};
    platform::ui::Label lInterval{*this};
    platform::ui::SpinEdit SpinEdit1{*this};
};

class TFrmCam final : public platform::ui::FrameWindow, public FetchView {
public:
    // dataFolder holds Snapwell.ini, errorlog.txt and typed addresses' pictures; cameraArgument is
    // the command line's camera name; programPath starts another copy and desktop shortcuts.
    TFrmCam(std::string dataFolder, std::string cameraArgument, std::string programPath);
    ~TFrmCam() override;

    // What the settings window reaches.
    const CameraBook& book() const { return m_book; }
    const FetchCycle& cycle() const { return m_cycle; }
    std::vector<std::string> cameraNames() const;
    void addCamera(const std::string& name);
    void removeCamera(const std::string& name);
    // Selects the camera in the box; false when it is not there.
    bool selectCamera(const std::string& name);
    bool idle() { return !commands().isEnabled(ID_ABORT); }
    Preferences viewFlags() const;
    void PlayNotifySound(const std::string& sound);
    void postGrab() { m_messages.PostMessage(WM_GRAB); }
    // An unhandled error: appended to errorlog.txt, not shown.
    void LogException(const std::string& objectName, const std::string& message);
    // The handler as the program runs it: an exception it lets out is logged as an unhandled
    // error of the named window.
    std::function<void()> logged(std::function<void()> handler, std::string objectName = "TFrmCam");
    std::function<void(const std::string&)> logTo(std::string objectName);
    const std::string& dataFolder() const { return m_dataFolder; }

    // Controls.
    TCamPanel Panel1;
    platform::ui::Splitter layout{*this, platform::ui::SplitOrientation::Vertical};
    PictureView pImage{*this};
    TFriendlyStatusBar InfoStatus{*this};
    platform::ui::Timer Timer1{*this};
    platform::ui::ImageList images{16, 16};
    platform::ui::ToolBar ToolBar1{*this, "ToolBar1"};
    platform::ui::CommandMenu RightClickMenu{commands()};
    platform::ui::CommandMenu TrayMenu{commands()};
    platform::ui::TrayIcon RxTrayIcon1;

    // FetchView.
    std::string cameraText() const override;
    std::optional<std::string> selectedCamera() const override;
    int interval() const override;
    bool autoUpdateDown() const override;
    bool soundNotifyDown() const override;
    bool saveImagesDown() const override;
    bool hiddenInTray() const override { return m_hiddenInTray; }
    void setInterval(int seconds) override;
    void setAutoUpdateButton(bool down) override;
    void setTimerEnabled(bool on) override;
    void setFetchRunning(bool running) override;
    void setTrayHint(const std::string& hint) override;
    void setPanel(Panel panel, const std::string& text) override;
    void setHeaderText(const std::string& text) override;
    void showProgress(bool shown) override;
    void setProgressMax(std::size_t bytes) override;
    void setProgress(std::size_t bytes, const std::string& label) override;
    void showPicture(const RgbPicture& picture) override;
    void startTrayAnimation() override;
    void playNotifySound(const std::string& sound) override { PlayNotifySound(sound); }
    void reportError(const std::string& objectName, const std::string& message) override {
        LogException(objectName, message);
    }

protected:
    void Form_Load() override;
    void Form_Unload(int& Cancel) override;

private:
    void FormCreate();
    void CmdLine();
    void TbUpdateClick();
    void cbURLKeyPress(int& KeyAscii);
    void TbAbortClick();
    void tbAutoUpdateClick();
    void TbSizeClick();
    void tbSetupClick();
    void TbAboutClick();
    void TbSpawnClick();
    void TbLinkClick();
    void ViewHTMLHeader1Click();
    void Image1DblClick();
    void HideToolbar1Click();
    void HideStatusbar1Click();
    void AlwaysOnTop1Click();
    void Restore1Click();
    bool HideToTray();
    void toggle(int id);
    void fillCameraBox(std::vector<std::string> names, const std::string& select);

    std::string m_dataFolder;
    std::string m_cameraArgument;
    std::string m_programPath;
    CameraBook m_book;
    FetchCycle m_cycle;
    platform::ui::MessageReceiver m_messages;
    bool m_hiddenInTray = false;
    bool m_cmdLinePosted = false;
};

} // namespace snapwell
