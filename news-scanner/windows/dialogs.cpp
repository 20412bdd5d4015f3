#include "news-scanner/windows/dialogs.h"

#include "news-scanner/windows/newsgroup_choice.h"
#include "news-scanner/windows/tool_images.h"
#include "platform/ui/message_box.h"

namespace pixhaul {

namespace ui = platform::ui;
using scanner::fieldText;
using scanner::setField;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr std::size_t FIELD_MAX = scanner::NAME_FIELD - 1; // what a text field of a record takes

std::string cut(std::string text) {
    if (text.size() > FIELD_MAX) {
        text.resize(FIELD_MAX);
    }
    return text;
}

} // namespace

// ---- server dialog ------------------------------------------------------------------------

CServerDialog::CServerDialog(scanner::CScannerSettings& settings, Mode mode,
                             std::function<void(const std::string&, const std::string&)> setLogon)
    : name(*this), port(*this), timeout(*this), seconds(*this), noLogin(*this), login(*this), user(*this),
      remember(*this), password(*this), ok(*this), cancel(*this), m_settings(settings), m_mode(mode),
      m_setLogon(std::move(setLogon)) {
    setCaption("Add Server");
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setSize(370 * PX, 290 * PX);
    const char* labels[] = {"Server name:", "Port:", "(119 is default server port)", "Server Timeout:",
                            "Username:", "Password:"};
    const int labelY[] = {12, 42, 42, 72, 162, 212};
    const int labelX[] = {10, 10, 165, 10, 30, 30};
    // Each label ends before the field beside it (at 110).
    const int labelWidth[] = {95, 95, 200, 95, 75, 75};
    for (int i = 0; i < 6; ++i) {
        ui::Label& l = m_labels.emplace_back(*this);
        l.setCaption(labels[i]);
        l.Move(labelX[i] * PX, labelY[i] * PX, labelWidth[i] * PX, 18 * PX);
    }
    name.Move(110 * PX, 10 * PX, 200 * PX, 22 * PX);
    name.setMaxLength(static_cast<int>(FIELD_MAX));
    port.Move(110 * PX, 40 * PX, 50 * PX, 22 * PX);
    port.setMaxLength(5);
    timeout.Move(110 * PX, 70 * PX, 140 * PX, 22 * PX);
    timeout.SetRange(5, 300);
    seconds.Move(255 * PX, 72 * PX, 70 * PX, 18 * PX);
    timeout.onScroll = [this] { seconds.setCaption(std::to_string(timeout.GetPos()) + " Seconds"); };
    noLogin.setCaption("No login is required");
    noLogin.Move(10 * PX, 102 * PX, 300 * PX, 20 * PX);
    login.setCaption("Login with a username and password:");
    login.Move(10 * PX, 126 * PX, 300 * PX, 20 * PX);
    noLogin.onClick = [this] { setLogin(false); };
    login.onClick = [this] { setLogin(true); };
    user.Move(110 * PX, 160 * PX, 200 * PX, 22 * PX);
    user.setMaxLength(static_cast<int>(FIELD_MAX));
    remember.setCaption("Remember password");
    remember.Move(30 * PX, 186 * PX, 200 * PX, 20 * PX);
    password.Move(110 * PX, 210 * PX, 200 * PX, 22 * PX);
    password.setMaxLength(static_cast<int>(FIELD_MAX));
    password.setPasswordChar("*");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.Move(150 * PX, 250 * PX, 75 * PX, 25 * PX);
    ok.onClick = [this] { pressOK(); };
    cancel.setCaption("Cancel");
    cancel.setCancel(true);
    cancel.Move(235 * PX, 250 * PX, 75 * PX, 25 * PX);
    cancel.onClick = [this] { pressCancel(); };
}

void CServerDialog::OnInitDialog() {
    scanner::ServerInfo start;
    setField(start.szName, "news");
    const scanner::ServerInfo* current = m_settings.CurrentServer();
    if (m_mode == Mode::Edit && current != nullptr) {
        start = *current;
        setCaption("Edit Server");
        name.setEnabled(false);
    }
    name.setText(fieldText(start.szName));
    port.setText(std::to_string(start.nPort));
    timeout.SetPos(start.nTimeout);
    seconds.setCaption(std::to_string(timeout.GetPos()) + " Seconds");
    user.setText(fieldText(start.szUser));
    password.setText(fieldText(start.szPassword));
    remember.setValue(start.bRememberPassword != 0 ? ui::vbChecked : ui::vbUnchecked);
    setLogin(start.bLogin != 0);
}

void CServerDialog::setLogin(bool on) {
    if (m_settingLogin) {
        return;
    }
    m_login = on;
    // The radio checks follow the choice; their own clicks are not taken again meanwhile.
    m_settingLogin = true;
    noLogin.setValue(!on);
    login.setValue(on);
    m_settingLogin = false;
    user.setEnabled(on);
    remember.setEnabled(on);
    password.setEnabled(on);
}

void CServerDialog::OnOK() {
    scanner::ServerInfo record;
    const scanner::ServerInfo* current = m_settings.CurrentServer();
    if (m_mode == Mode::Edit && current != nullptr) {
        record = *current;
    } else {
        const std::string text = name.Text();
        if (text.empty()) {
            return;
        }
        for (const scanner::ServerInfo& s : m_settings.servers) {
            if (sameServerName(fieldText(s.szName), text)) {
                ui::MsgBox("A server with this name already exists. Rename the new server, or cancel and edit the "
                           "existing server.",
                           ui::vbExclamation, "Server Already Exists");
                return;
            }
        }
        setField(record.szName, cut(text));
    }
    const bool keep = remember.Value() == ui::vbChecked;
    record.nPort = port.value(0);
    record.nTimeout = timeout.GetPos();
    record.bLogin = m_login ? 1 : 0;
    record.bRememberPassword = keep ? 1 : 0;
    setField(record.szUser, cut(user.Text()));
    setField(record.szPassword, keep ? cut(password.Text()) : std::string());
    if (m_mode == Mode::Edit && current != nullptr) {
        m_settings.servers[static_cast<std::size_t>(m_settings.options.nServerIndex)] = record;
    } else {
        m_settings.servers.push_back(record);
        m_settings.options.nServerIndex = static_cast<std::int32_t>(m_settings.servers.size()) - 1;
    }
    if (m_setLogon) {
        m_setLogon(cut(user.Text()), cut(password.Text()));
    }
    EndDialog(ui::IDOK);
}

// ---- update dialog ------------------------------------------------------------------------

CUpdateListDlg::CUpdateListDlg(std::function<void()> cancelUpdate)
    : animation(*this), foundLabel(*this), found(*this), status(*this), cancelButton(*this),
      m_cancelUpdate(std::move(cancelUpdate)), m_frames(32, 32) {
    setCaption("Updating Newsgroup List");
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setSize(300 * PX, 140 * PX);
    for (int i = 0; i < 4; ++i) {
        m_frames.add(animationFrame(i, 32));
    }
    animation.Move(10 * PX, 10 * PX, 32 * PX, 32 * PX);
    foundLabel.setCaption("Groups Found:");
    foundLabel.Move(60 * PX, 14 * PX, 100 * PX, 18 * PX);
    found.setCaption("0");
    found.Move(165 * PX, 14 * PX, 100 * PX, 18 * PX);
    status.Move(10 * PX, 60 * PX, 280 * PX, 36 * PX);
    status.setWordWrap(true);
    cancelButton.setCaption("Cancel");
    cancelButton.setCancel(true);
    cancelButton.Move(112 * PX, 104 * PX, 75 * PX, 25 * PX);
    cancelButton.onClick = [this] { pressCancel(); };
}

CUpdateListDlg::~CUpdateListDlg() = default;

void CUpdateListDlg::OnInitDialog() {
    found.setCaption("0");
    animation.Open(m_frames, 250);
    animation.Play(0, -1, -1);
}

void CUpdateListDlg::SetProgress(const char* text, int count) {
    if (count != -1) {
        found.setCaption(std::to_string(count));
    }
    if (text != nullptr) {
        status.setCaption(text);
    }
}

void CUpdateListDlg::OnCancel() {
    // The engine ends the update; its end report closes and deletes this dialog.
    if (m_cancelUpdate) {
        m_cancelUpdate();
    }
}

// ---- logon dialog -------------------------------------------------------------------------

CLogonDialog::CLogonDialog(std::string serverUser, std::string& logonUser, std::string& logonPassword)
    : user(*this), password(*this), ok(*this), cancel(*this), m_serverUser(std::move(serverUser)),
      m_logonUser(logonUser), m_logonPassword(logonPassword), m_userLabel(*this), m_passwordLabel(*this) {
    setCaption("Logon");
    setBorderStyle(ui::BorderStyle::FixedDialog);
    setSize(280 * PX, 110 * PX);
    m_userLabel.setCaption("User Id:");
    m_userLabel.Move(10 * PX, 12 * PX, 70 * PX, 18 * PX);
    m_passwordLabel.setCaption("Password:");
    m_passwordLabel.Move(10 * PX, 42 * PX, 70 * PX, 18 * PX);
    user.Move(85 * PX, 10 * PX, 180 * PX, 22 * PX);
    user.setMaxLength(static_cast<int>(FIELD_MAX));
    password.Move(85 * PX, 40 * PX, 180 * PX, 22 * PX);
    password.setMaxLength(static_cast<int>(FIELD_MAX));
    password.setPasswordChar("*");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.Move(105 * PX, 75 * PX, 75 * PX, 25 * PX);
    ok.onClick = [this] { pressOK(); };
    cancel.setCaption("Cancel");
    cancel.setCancel(true);
    cancel.Move(190 * PX, 75 * PX, 75 * PX, 25 * PX);
    cancel.onClick = [this] { pressCancel(); };
}

void CLogonDialog::OnInitDialog() {
    user.setText(m_serverUser);
    password.setText("");
    password.SetFocus();
}

void CLogonDialog::OnOK() {
    const std::string u = cut(user.Text());
    const std::string p = cut(password.Text());
    if (u.empty() || p.empty()) {
        return;
    }
    m_logonUser = u;
    m_logonPassword = p;
    EndDialog(ui::IDOK);
}

} // namespace pixhaul
