#pragma once
// CPingrelPshHost: the New Host Wizard that Insert and Properties run. Nine pages (welcome,
// General, Protocol, Authentication, Frequency, Float Errors, Notification, Enable, completion)
// edit one HostSettings; the pages never touch the table. The protocol rules and the
// notification enabling rule are plain functions here.

#include "service-watcher/core/monitor.h"
#include "service-watcher/windows/host_commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/small_controls.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

namespace watcher::windows {

// One entry of the protocol list: its default port and what choosing it does to the
// authentication fields (nullopt: they keep the previous choice).
struct ProtocolInfo {
    std::string_view name;
    int defaultPort;
    std::optional<bool> userAndPassword;
    bool portEditable;
};
extern const std::array<ProtocolInfo, 17> HOST_PROTOCOLS;
// The list as the sorted combo shows it.
std::vector<std::string> SortedProtocolNames();
const ProtocolInfo* FindProtocol(std::string_view name);

struct AuthenticationFlags {
    bool userId = false;
    bool password = false;
    bool domain = false;
};
void ApplyProtocolChoice(AuthenticationFlags& flags, const ProtocolInfo& protocol);

// Which notification fields are enabled for the four check boxes.
struct NotificationEnabling {
    bool checks = false;   // Enable E-Mail, Enable Sound, Enable Pager
    bool mail = false;     // server and address
    bool sound = false;    // sound file and Browse
    bool pager = false;    // pager sequence
};
NotificationEnabling NotificationRule(bool notify, bool email, bool sound, bool pager);

// The notification tests of a page, run off the event loop; each reports its outcome in a box.
struct NotificationTests {
    Notifications* notify = nullptr;
    // The pager test's call through the modems of the profile.
    std::function<platform::Status(const std::string& sequence)> pagerCall;
    void play(const std::string& file) const;
    void sendTestMail(const std::string& server, const std::string& recipient, const std::string& sender) const;
    void pagerTest(const std::string& sequence) const;
};

class CPingrelPshHost;

class HostPage : public platform::ui::PropertyPage {
public:
    HostPage(CPingrelPshHost& sheet, std::string_view caption, std::string_view title, std::string_view subtitle);

protected:
    CPingrelPshHost& owner() { return m_host; }
    bool OnSetActive() override;
    // Back and Next by default.
    virtual int buttons();
    // The field that has the focus when the page opens (its first one that is enabled); none by
    // default.
    virtual platform::ui::Control* firstField() { return nullptr; }
    // A field's caption on the left of its row.
    void caption(std::string_view text, int row);

private:
    CPingrelPshHost& m_host;
    std::vector<std::unique_ptr<platform::ui::Label>> m_captions;
    // Gives the first field the focus once the page is shown (the sheet shows it after
    // OnSetActive, with the focus still on the button that was pressed).
    platform::ui::Timer m_focus;
};

class CPingrelPpgHostWizardStart final : public HostPage {
public:
    explicit CPingrelPpgHostWizardStart(CPingrelPshHost& sheet);
    platform::ui::Label title, text;

protected:
    int buttons() override;
};

class CPingrelPpgHostGeneral final : public HostPage {
public:
    explicit CPingrelPpgHostGeneral(CPingrelPshHost& sheet);
    platform::ui::TextBox host, nickname, address;

protected:
    platform::ui::Control* firstField() override { return &host; }
    void OnInitDialog() override;
    bool OnKillActive() override;
};

class CPingrelPpgHostProtocol final : public HostPage {
public:
    explicit CPingrelPpgHostProtocol(CPingrelPshHost& sheet);
    platform::ui::ComboBox protocol;
    platform::ui::NumericEdit port;

protected:
    platform::ui::Control* firstField() override { return &protocol; }
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;

private:
    void selectionRule();
};

class CPingrelPpgHostAuthentication final : public HostPage {
public:
    explicit CPingrelPpgHostAuthentication(CPingrelPshHost& sheet);
    platform::ui::TextBox userId, password, domain;

protected:
    platform::ui::Control* firstField() override;
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;
};

class CPingrelPpgHostFrequency final : public HostPage {
public:
    explicit CPingrelPpgHostFrequency(CPingrelPshHost& sheet);
    platform::ui::NumericEdit frequency;

protected:
    platform::ui::Control* firstField() override { return &frequency; }
    void OnInitDialog() override;
    bool OnKillActive() override;
};

class CPingrelPpgFloatErrors final : public HostPage {
public:
    explicit CPingrelPpgFloatErrors(CPingrelPshHost& sheet);
    platform::ui::CheckBox floatErrors;
    platform::ui::Slider sensitivity;

protected:
    platform::ui::Control* firstField() override { return &floatErrors; }
    bool OnSetActive() override;
    bool OnKillActive() override;
};

class CPingrelPpgHostNotification final : public HostPage {
public:
    explicit CPingrelPpgHostNotification(CPingrelPshHost& sheet);
    platform::ui::CheckBox notify, email, sound, pager;
    platform::ui::TextBox emailAddress, smtpServer, soundFile, pagerSequence;
    platform::ui::CommandButton browse, play, sendTest, pagerTest;

protected:
    platform::ui::Control* firstField() override { return &notify; }
    void OnInitDialog() override;
    bool OnSetActive() override;
    bool OnKillActive() override;

private:
    void enablingRule();
    void take();
};

class CPingrelPpgHostEnable final : public HostPage {
public:
    explicit CPingrelPpgHostEnable(CPingrelPshHost& sheet);
    platform::ui::CheckBox enablePolling;

protected:
    platform::ui::Control* firstField() override { return &enablePolling; }
    void OnInitDialog() override;
    bool OnKillActive() override;
};

class CPingrelPpgHostWizardEnd final : public HostPage {
public:
    explicit CPingrelPpgHostWizardEnd(CPingrelPshHost& sheet);
    platform::ui::Label title;

protected:
    int buttons() override;
};

class CPingrelPshHost final : public platform::ui::PropertySheet {
public:
    // The settings are edited in place; profile gives the sender address of the test mail.
    CPingrelPshHost(HostSettings& settings, const WatcherProfile& profile, NotificationTests tests);

    HostSettings& settings;
    const WatcherProfile& profile;
    NotificationTests tests;
    AuthenticationFlags flags;

    CPingrelPpgHostWizardStart start;
    CPingrelPpgHostWizardEnd end;
    CPingrelPpgHostProtocol protocol;
    CPingrelPpgHostGeneral general;
    CPingrelPpgHostFrequency frequency;
    CPingrelPpgHostAuthentication authentication;
    CPingrelPpgFloatErrors floatErrors;
    CPingrelPpgHostEnable enable;
    CPingrelPpgHostNotification notification;
};

// The tests of a page: sound and mail through the notifications, the pager through the modem
// devices the profile names.
NotificationTests MakeNotificationTests(Notifications& notifications, const WatcherProfile& profile);

// Runs the wizard modally on the settings; true when it ended with Finish.
bool RunHostWizard(HostSettings& settings, const WatcherProfile& profile, Notifications& notifications);

} // namespace watcher::windows
