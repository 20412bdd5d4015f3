#pragma once
// The scanner's small dialogs: "Add Server" / "Edit Server", the modeless "Updating Newsgroup
// List" and "Logon".

#include "news-scanner/scanner/scanner_settings.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/small_controls.h"
#include "platform/ui/window.h"

#include <deque>
#include <functional>
#include <string>

namespace pixhaul {

class CServerDialog final : public platform::ui::Dialog {
public:
    enum class Mode { Add, Edit };
    // setLogon receives the user and password as typed, for this run.
    CServerDialog(scanner::CScannerSettings& settings, Mode mode,
                  std::function<void(const std::string&, const std::string&)> setLogon);

    platform::ui::TextBox name;
    platform::ui::NumericEdit port;
    platform::ui::Slider timeout;
    platform::ui::Label seconds;
    platform::ui::OptionButton noLogin;
    platform::ui::OptionButton login;
    platform::ui::TextBox user;
    platform::ui::CheckBox remember;
    platform::ui::TextBox password;
    platform::ui::CommandButton ok;
    platform::ui::CommandButton cancel;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    void setLogin(bool on);

    scanner::CScannerSettings& m_settings;
    Mode m_mode;
    std::function<void(const std::string&, const std::string&)> m_setLogon;
    std::deque<platform::ui::Label> m_labels;
    bool m_login = false;
    bool m_settingLogin = false;
};

// Shown while a list update runs; Cancel asks the engine to end it.
class CUpdateListDlg final : public platform::ui::Dialog {
public:
    explicit CUpdateListDlg(std::function<void()> cancelUpdate);
    ~CUpdateListDlg() override;

    // A count other than -1 is shown as the groups found; a text, when given, as the status.
    void SetProgress(const char* text, int count);
    std::string countShown() const { return found.Caption(); }
    std::string statusShown() const { return status.Caption(); }

    platform::ui::AnimationControl animation;
    platform::ui::Label foundLabel;
    platform::ui::Label found;
    platform::ui::Label status;
    platform::ui::CommandButton cancelButton;

protected:
    void OnInitDialog() override;
    void OnCancel() override;

private:
    std::function<void()> m_cancelUpdate;
    platform::ui::ImageList m_frames;
};

// Asks for the user name and password of a server that needs them and does not remember them.
class CLogonDialog final : public platform::ui::Dialog {
public:
    CLogonDialog(std::string serverUser, std::string& logonUser, std::string& logonPassword);

    platform::ui::TextBox user;
    platform::ui::TextBox password;
    platform::ui::CommandButton ok;
    platform::ui::CommandButton cancel;

protected:
    void OnInitDialog() override;
    void OnOK() override;

private:
    std::string m_serverUser;
    std::string& m_logonUser;
    std::string& m_logonPassword;
    platform::ui::Label m_userLabel;
    platform::ui::Label m_passwordLabel;
};

} // namespace pixhaul
