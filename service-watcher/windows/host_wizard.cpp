/*
 * Builds a wizard that edits one host's settings page by page and can try out the sound, mail and
 * pager notifications. RunHostWizard works on a copy that the pages share through the sheet:
 * fields are filled from it when a page is initialised or activated, and written back when the
 * page is left. The protocol page also sets the shared authentication flags, so it has to come
 * before the authentication page, and the last page offers Finish only once host and address are
 * both known. Test mails and pager calls run on a worker thread while the event loop goes on, and
 * their outcome appears in a message box.
 */
#include "service-watcher/windows/host_wizard.h"

#include "service-watcher/core/pager.h"
#include "service-watcher/core/service_tester.h"
#include "service-watcher/windows/pictures.h"
#include "platform/telephony/modem_line.h"
#include "platform/ui/application.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <future>
#include <memory>

namespace watcher::windows {

namespace ui = platform::ui;

// Each entry gives the name, the default port, whether user ID and password apply, and whether the
// port may be edited. std::nullopt in the third place means that choosing the protocol leaves the
// authentication flags as they are. ECHO is the one entry with a fixed port, 7.
const std::array<ProtocolInfo, 17> HOST_PROTOCOLS{{
    {"ECHO", 7, false, false},
    {"HTTP", 80, true, true},
    {"FTP", 21, true, true},
    {"POP3", 110, true, true},
    {"IMAP4", 143, true, true},
    {"SMTP", 25, false, true},
    {"ESMTP", 25, false, true},
    {"NNTP", 119, false, true},
    {"TIME", 37, false, true},
    {"DNS", 53, std::nullopt, true},
    {"DAYTIME", 13, std::nullopt, true},
    {"QUOTE OF THE DAY", 17, std::nullopt, true},
    {"CHARGEN", 19, std::nullopt, true},
    {"WHOIS", 43, std::nullopt, true},
    {"WHOIS++", 63, std::nullopt, true},
    {"RWHOIS", 4321, std::nullopt, true},
    {"SYSLOG", 514, false, true},
}};

std::vector<std::string> SortedProtocolNames() {
    std::vector<std::string> names;
    for (const ProtocolInfo& info : HOST_PROTOCOLS) {
        names.emplace_back(info.name);
    }
    // The table is in its own order, so the names are sorted for the list. CHARGEN comes first,
    // which makes it the entry at index 0 on the protocol page.
    std::sort(names.begin(), names.end());
    return names;
}

// The match is exact, including case. The pointer refers to the constant table, so it stays valid
// and must not be freed; nullptr means an unknown name.
const ProtocolInfo* FindProtocol(std::string_view name) {
    for (const ProtocolInfo& info : HOST_PROTOCOLS) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

// A protocol without a value keeps the flags of the earlier choice: DNS picked after HTTP leaves
// user ID and password on, while DNS picked after SMTP leaves them off. The domain flag is cleared
// whenever a value is present, even a true one.
void ApplyProtocolChoice(AuthenticationFlags& flags, const ProtocolInfo& protocol) {
    if (protocol.userAndPassword) {
        flags.userId = *protocol.userAndPassword;
        flags.password = *protocol.userAndPassword;
        flags.domain = false;
    }
}

// With notify off the other three marks are ignored. With it on they pass straight through: email
// on and sound and pager off enables the check boxes and the mail fields but not the sound and
// pager fields.
NotificationEnabling NotificationRule(bool notify, bool email, bool sound, bool pager) {
    if (!notify) {
        return {};
    }
    return {true, email, sound, pager};
}

namespace {

// Runs work on a worker thread while the event loop goes on, then shows its outcome.
void RunOffLoop(std::function<std::string()> work) {
    ui::BusyCursor busy;
    auto outcome = std::async(std::launch::async, std::move(work));
    // Waits in steps of 20 ms and handles pending events between them, so the windows keep
    // responding. The user can therefore change fields or click buttons during the wait, and the
    // work must use its own copies of the data.
    while (outcome.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        ui::DoEvents();
    }
    // get() also rethrows an exception that left the work, in which case no message box is shown.
    ui::MsgBox(outcome.get());
}

} // namespace

void NotificationTests::play(const std::string& file) const {
    // Success is silent, and so is a missing notify object or player function. The order of the
    // tests matters: the pointer and the function are checked before the call.
    if (notify && notify->playSound && !notify->playSound(file)) {
        ui::MsgBox("The sound file could not be played: " + file);
    }
}

void NotificationTests::sendTestMail(const std::string& server, const std::string& recipient, const std::string& sender) const {
    if (!notify || !notify->sendMail) {
        return;
    }
    // A local copy lets the [=] lambda hold the function itself instead of capturing this. The
    // strings are copied into the lambda too, although the parameters are references, so the
    // worker shares no text with the page.
    auto send = notify->sendMail;
    RunOffLoop([=] {
        return send(server, recipient, sender, "Wardlex Error Notification Test", "THIS IS JUST A TEST")
                   ? std::string("The test message was sent to ") + recipient + "."
                   : std::string("The test message could not be sent through ") + server + ".";
    });
}

void NotificationTests::pagerTest(const std::string& sequence) const {
    if (!pagerCall) {
        return;
    }
    // Copied for the same reason as in sendTestMail: the worker then does not depend on this
    // object.
    auto call = pagerCall;
    RunOffLoop([=] {
        const platform::Status called = call(sequence);
        return called ? "The pager test called " + sequence + "." : "The pager test failed: " + called.error().message;
    });
}

// The result keeps only a pointer to notifications, which must outlive it.
NotificationTests MakeNotificationTests(Notifications& notifications, const WatcherProfile& profile) {
    NotificationTests tests;
    tests.notify = &notifications;
    // The device list is read once, here, and copied into the lambda, so a later change in the
    // profile does not reach these tests. It is parsed anew at each call.
    const std::string devices = profile.GetProfileString("ConfigPager", "DEVICES", PAGER_DEFAULT_DEVICES);
    tests.pagerCall = [devices](const std::string& sequence) {
        return PagerCall(platform::telephony::parseDeviceList(devices), sequence);
    };
    return tests;
}

HostPage::HostPage(CPingrelPshHost& sheet, std::string_view caption, std::string_view title, std::string_view subtitle)
    : ui::PropertyPage(caption), m_host(sheet), m_focus(*this) {
    m_focus.setEnabled(false);
    m_focus.setInterval(1);
    // A one-shot timer: it turns itself off first, then sets the focus outside OnSetActive. The
    // user may have moved to another page by then, so the page must still be the active one.
    // firstField is asked again because a page can enable or disable fields after the timer was
    // started.
    m_focus.onTimer = [this] {
        m_focus.setEnabled(false);
        ui::Control* field = firstField();
        if (field != nullptr && this->sheet() != nullptr && this->sheet()->activePage() == this && field->Enabled()) {
            field->SetFocus();
        }
    };
    setHeaderTitle(title);
    setHeaderSubTitle(subtitle);
    // The start and end pages pass an empty title and so show no header.
    setHideHeader(title.empty());
}

void HostPage::caption(std::string_view text, int row) {
    auto label = std::make_unique<ui::Label>(*this);
    label->setCaption(text);
    label->Move(240, 270 + row * 420, 1950, 300);
    // The page owns its labels through this list; without it each label would be destroyed when
    // this method returns.
    m_captions.push_back(std::move(label));
}

int HostPage::buttons() { return ui::PSWIZB_BACK | ui::PSWIZB_NEXT; }

bool HostPage::OnSetActive() {
    // buttons() is virtual and is asked at each activation, so the end page can decide from the
    // current settings whether Finish is available.
    m_host.SetWizardButtons(buttons());
    if (firstField() != nullptr) {
        m_focus.setEnabled(true);
    }
    return true;
}

// Skips disabled fields, since the protocol decides which ones can be used. With all three
// disabled there is no field to focus and nullptr is returned.
ui::Control* CPingrelPpgHostAuthentication::firstField() {
    for (ui::Control* field : std::initializer_list<ui::Control*>{&userId, &password, &domain}) {
        if (field->Enabled()) {
            return field;
        }
    }
    return nullptr;
}

CPingrelPpgHostWizardStart::CPingrelPpgHostWizardStart(CPingrelPshHost& sheet)
    : HostPage(sheet, "Host Configuration Wizard", {}, {}), title(*this), text(*this) {
    title.setCaption("Welcome to the Host Configuration Wizard");
    title.setFontSize(12);
    title.setWordWrap(true);
    title.Move(240, 240, 4200, 900);
    text.setCaption("This wizard will guide you through the configuration process\nfor monitoring a service on a host.\n\n"
                    "To continue, click Next.");
    text.setWordWrap(true);
    text.Move(240, 1250, 4200, 1800);
}

int CPingrelPpgHostWizardStart::buttons() { return ui::PSWIZB_NEXT; }

namespace {
// Rows are 420 units apart starting at 240, so row 2 sits at 1080. HostPage::caption uses the same
// step from 270, which puts each label 30 units below the top of its field; change both together.
void Place(ui::Control& control, int row, int width = 3600) { control.Move(2250, 240 + row * 420, width, 315); }
} // namespace

CPingrelPpgHostGeneral::CPingrelPpgHostGeneral(CPingrelPshHost& sheet)
    : HostPage(sheet, "General Properties", "SET HOST INFORMATION",
               "Insert the host information for the host you will be testing."),
      host(*this), nickname(*this), address(*this) {
    Place(host, 0);
    Place(nickname, 1);
    Place(address, 2);
    caption("Host", 0);
    caption("Nickname (optional)", 1);
    caption("IP Address", 2);
    // The address is for display only; OnKillActive fills it from the lookup.
    address.setEnabled(false);
    host.onChange = [this] { SetModified(); };
    nickname.onChange = [this] { SetModified(); };
}

void CPingrelPpgHostGeneral::OnInitDialog() {
    host.setText(owner().settings.host);
    nickname.setText(owner().settings.nickname);
    address.setText(owner().settings.address);
}

// The host is resolved as it is left; an unresolved host leaves the address empty.
bool CPingrelPpgHostGeneral::OnKillActive() {
    HostSettings& s = owner().settings;
    // Looks the name up only when it changed or no address is known yet, so passing through the
    // page again with a resolved host costs no lookup. The comparison needs the old name and must
    // come before s.host is overwritten.
    if (host.Text() != s.host || s.address.empty()) {
        ui::BusyCursor busy;
        // An empty host clears the address without a lookup. In either case an empty address does
        // not hold the user on this page; it disables Finish on the last one.
        s.address = host.Text().empty() ? std::string() : CServiceTester::LookupAddress(host.Text());
    }
    s.host = host.Text();
    s.nickname = nickname.Text();
    address.setText(s.address);
    return true;
}

CPingrelPpgHostProtocol::CPingrelPpgHostProtocol(CPingrelPshHost& sheet)
    : HostPage(sheet, "Protocol Configuration", "SET PROTOCOL PROPERTIES",
               "Select the protocol and port you would like to test on your host."),
      protocol(*this, ui::ComboStyle::DropDownList), port(*this) {
    Place(protocol, 0);
    Place(port, 1, 1200);
    caption("Protocol", 0);
    caption("Port", 1);
    protocol.onClick = [this] { selectionRule(); };
    port.onChange = [this] { SetModified(); };
}

void CPingrelPpgHostProtocol::OnInitDialog() {
    protocol.Clear();
    for (const std::string& name : SortedProtocolNames()) {
        protocol.AddItem(name);
    }
    protocol.setText(owner().settings.protocol);
}

bool CPingrelPpgHostProtocol::OnSetActive() {
    HostPage::OnSetActive();
    // Without a selection the first sorted name is chosen; otherwise the rule runs again for the
    // protocol already selected.
    if (protocol.ListIndex() < 0) {
        protocol.setListIndex(0);
    } else {
        selectionRule();
    }
    return true;
}

// Each choice (and each visit) sets the authentication flags and loads the default port.
void CPingrelPpgHostProtocol::selectionRule() {
    const ProtocolInfo* info = FindProtocol(protocol.Text());
    if (info == nullptr) {
        ui::MsgBox("Please select a protocol before attempting to load a default port.");
        return;
    }
    // Writes to the flags shared through the sheet, which the authentication page applies when it
    // is activated.
    ApplyProtocolChoice(owner().flags, *info);
    port.setEnabled(info->portEditable);
    // Replaces whatever the field held: a port of 8080 entered for HTTP becomes 80 again when the
    // user returns to this page.
    port.setText(std::to_string(info->defaultPort));
    SetModified();
}

bool CPingrelPpgHostProtocol::OnKillActive() {
    owner().settings.protocol = protocol.Text();
    owner().settings.port = port.value(0);
    return true;
}

CPingrelPpgHostAuthentication::CPingrelPpgHostAuthentication(CPingrelPshHost& sheet)
    : HostPage(sheet, "Authentication", "SET AUTHENTICATION OPTIONS",
               "Your host and protocol selection may require Vantorix to authenticate to\nsuccessfully complete the test.  "),
      userId(*this), password(*this), domain(*this) {
    Place(userId, 0);
    Place(password, 1);
    Place(domain, 2);
    caption("UserID", 0);
    caption("Password", 1);
    caption("EMail Domain", 2);
    password.setPasswordChar("*");
    userId.onChange = [this] { SetModified(); };
    password.onChange = [this] { SetModified(); };
}

void CPingrelPpgHostAuthentication::OnInitDialog() {
    userId.setText(owner().settings.userId);
    password.setText(owner().settings.password);
    domain.setText(owner().settings.domain);
}

bool CPingrelPpgHostAuthentication::OnSetActive() {
    HostPage::OnSetActive();
    // Applied at each activation and not once in OnInitDialog, because the user can go back and
    // pick another protocol.
    userId.setEnabled(owner().flags.userId);
    password.setEnabled(owner().flags.password);
    domain.setEnabled(owner().flags.domain);
    return true;
}

// Disabled fields are stored as well, so a user ID taken from the defaults survives a protocol
// that does not use it.
bool CPingrelPpgHostAuthentication::OnKillActive() {
    owner().settings.userId = userId.Text();
    owner().settings.password = password.Text();
    owner().settings.domain = domain.Text();
    return true;
}

CPingrelPpgHostFrequency::CPingrelPpgHostFrequency(CPingrelPshHost& sheet)
    : HostPage(sheet, "Poll Frequency", "SET TESTING FREQUENCY", "Set the number of seconds that Vantorix will pause between tests."),
      frequency(*this) {
    Place(frequency, 0, 1200);
    caption("Polling Frequency", 0);
    frequency.onChange = [this] { SetModified(); };
}

void CPingrelPpgHostFrequency::OnInitDialog() { frequency.setText(std::to_string(owner().settings.frequency)); }

bool CPingrelPpgHostFrequency::OnKillActive() {
    const int seconds = frequency.value(0);
    // Returning before the assignment keeps the previous frequency in the settings when the entry
    // is too small.
    if (seconds < MIN_POLL_FREQUENCY) {
        ui::MsgBox("The polling frequency must be at least " + std::to_string(MIN_POLL_FREQUENCY) + " second.");
        return false;
    }
    owner().settings.frequency = seconds;
    return true;
}

CPingrelPpgFloatErrors::CPingrelPpgFloatErrors(CPingrelPshHost& sheet)
    : HostPage(sheet, "Float Error Threshold", "SET FLOAT ERROR OPTIONS",
               "Use float errors to quickly and easily identify hosts that are regularly failing tests. "),
      floatErrors(*this), sensitivity(*this) {
    floatErrors.setCaption("Enable Float Errors");
    Place(floatErrors, 0);
    Place(sensitivity, 1);
    caption("Sensitivity", 1);
    // The slider follows the check box at once; the settings take over both values only in
    // OnKillActive.
    floatErrors.onClick = [this] {
        sensitivity.setEnabled(floatErrors.Value() == ui::vbChecked);
        SetModified();
    };
    sensitivity.onScroll = [this] { SetModified(); };
}

// Loads the controls from the settings at each visit. This loses nothing, because OnKillActive has
// stored the values of the visit before.
bool CPingrelPpgFloatErrors::OnSetActive() {
    HostPage::OnSetActive();
    sensitivity.SetTicFreq(1);
    // The range is set before the position so that the position is applied to the scale from 1 to
    // 11.
    sensitivity.SetRange(1, 11);
    sensitivity.SetPos(owner().settings.sensitivity);
    floatErrors.setValue(owner().settings.floatErrors ? ui::vbChecked : ui::vbUnchecked);
    sensitivity.setEnabled(owner().settings.floatErrors);
    return true;
}

bool CPingrelPpgFloatErrors::OnKillActive() {
    owner().settings.floatErrors = floatErrors.Value() == ui::vbChecked;
    owner().settings.sensitivity = sensitivity.GetPos();
    return true;
}

CPingrelPpgHostNotification::CPingrelPpgHostNotification(CPingrelPshHost& sheet)
    : HostPage(sheet, "Notification", "SET NOTIFICATION OPTIONS", "test"), notify(*this), email(*this), sound(*this),
      pager(*this), emailAddress(*this), smtpServer(*this), soundFile(*this), pagerSequence(*this), browse(*this),
      play(*this), sendTest(*this), pagerTest(*this) {
    notify.setCaption("Enable Notification");
    email.setCaption("Enable E-Mail");
    sound.setCaption("Enable Sound");
    pager.setCaption("Enable Pager");
    browse.setCaption("Browse");
    play.setCaption("Play");
    sendTest.setCaption("Send Test Message");
    pagerTest.setCaption("Test");
    notify.Move(240, 120, 2400, 300);
    email.Move(240, 480, 1800, 300);
    emailAddress.Move(2100, 480, 2600, 300);
    smtpServer.Move(2100, 840, 2600, 300);
    sendTest.Move(4800, 480, 1700, 360);
    sound.Move(240, 1260, 1800, 300);
    soundFile.Move(2100, 1260, 2600, 300);
    browse.Move(4800, 1260, 800, 360);
    play.Move(5700, 1260, 800, 360);
    pager.Move(240, 1680, 1800, 300);
    pagerSequence.Move(2100, 1680, 2600, 300);
    pagerTest.Move(4800, 1680, 800, 360);
    // All four boxes share one rule, since the master box affects the fields of the other three.
    for (ui::CheckBox* box : {&notify, &email, &sound, &pager}) {
        box->onClick = [this] { enablingRule(); };
    }
    browse.onClick = [this] {
        ui::FileDialogRequest request;
        request.title = "Sound File";
        request.filter = "Wave Files (*.wav)|*.wav|All Files (*.*)|*.*||";
        // A cancelled dialog returns no file and leaves both the field and the setting alone.
        if (auto file = ui::GetOpenFileName(request)) {
            soundFile.setText(*file);
            owner().settings.soundFile = *file;
        }
    };
    play.onClick = [this] { owner().tests.play(soundFile.Text()); };
    // Typed text reaches the settings only through take(), so it is called first to make the test
    // use what is on the screen. The sender has no field here and comes from the settings as
    // OnSetActive loaded it.
    sendTest.onClick = [this] {
        take();
        owner().tests.sendTestMail(owner().settings.smtpServer, owner().settings.emailAddress, owner().settings.fromAddress);
    };
    pagerTest.onClick = [this] {
        take();
        owner().tests.pagerTest(owner().settings.pagerSequence);
    };
}

void CPingrelPpgHostNotification::OnInitDialog() {
    const HostSettings& s = owner().settings;
    notify.setValue(s.notify ? ui::vbChecked : ui::vbUnchecked);
    email.setValue(s.email ? ui::vbChecked : ui::vbUnchecked);
    sound.setValue(s.sound ? ui::vbChecked : ui::vbUnchecked);
    pager.setValue(s.pager ? ui::vbChecked : ui::vbUnchecked);
    emailAddress.setText(s.emailAddress);
    smtpServer.setText(s.smtpServer);
    soundFile.setText(s.soundFile);
    pagerSequence.setText(s.pagerSequence);
}

bool CPingrelPpgHostNotification::OnSetActive() {
    // The controls must already hold the settings at this point, because the rule ends by copying
    // the controls back into them.
    enablingRule();
    // Read from the profile at each visit because a host row does not store the sender; settings
    // made by SettingsFromRow arrive with it empty.
    owner().settings.fromAddress = owner().profile.GetProfileString("ConfigNotificationDefaults", "EMAIL_FROM_ADDRESS");
    return true;
}

// Works from the boxes as they stand on the screen. Clearing notify disables the other three boxes
// but leaves their marks, so they apply again when notify is set.
void CPingrelPpgHostNotification::enablingRule() {
    const NotificationEnabling on = NotificationRule(notify.Value() == ui::vbChecked, email.Value() == ui::vbChecked,
                                                     sound.Value() == ui::vbChecked, pager.Value() == ui::vbChecked);
    email.setEnabled(on.checks);
    sound.setEnabled(on.checks);
    pager.setEnabled(on.checks);
    smtpServer.setEnabled(on.mail);
    emailAddress.setEnabled(on.mail);
    soundFile.setEnabled(on.sound);
    browse.setEnabled(on.sound);
    pagerSequence.setEnabled(on.pager);
    // Stores the new marks with every click, without waiting for the page to be left.
    take();
}

// Copies every field whether enabled or not, so an address stays stored while its check box is
// off.
void CPingrelPpgHostNotification::take() {
    HostSettings& s = owner().settings;
    s.notify = notify.Value() == ui::vbChecked;
    s.email = email.Value() == ui::vbChecked;
    s.sound = sound.Value() == ui::vbChecked;
    s.pager = pager.Value() == ui::vbChecked;
    s.emailAddress = emailAddress.Text();
    s.smtpServer = smtpServer.Text();
    s.soundFile = soundFile.Text();
    s.pagerSequence = pagerSequence.Text();
}

bool CPingrelPpgHostNotification::OnKillActive() {
    take();
    return true;
}

CPingrelPpgHostEnable::CPingrelPpgHostEnable(CPingrelPshHost& sheet)
    : HostPage(sheet, "Enable Polling", "ENABLE/DISABLE POLLING",
               "Use this option to enable or diable polling on this host.  This option may be changed\n"
               "easly from the HOST pull-down menu."),
      enablePolling(*this) {
    enablePolling.setCaption("Enable Polling");
    Place(enablePolling, 0);
}

void CPingrelPpgHostEnable::OnInitDialog() {
    enablePolling.setValue(owner().settings.enabled ? ui::vbChecked : ui::vbUnchecked);
}

bool CPingrelPpgHostEnable::OnKillActive() {
    owner().settings.enabled = enablePolling.Value() == ui::vbChecked;
    return true;
}

CPingrelPpgHostWizardEnd::CPingrelPpgHostWizardEnd(CPingrelPshHost& sheet)
    : HostPage(sheet, "Host Configuration Wizard", {}, {}), title(*this) {
    title.setCaption("You have completed the Host Configuration Wizard !");
    title.setFontSize(12);
    title.setWordWrap(true);
    title.Move(240, 240, 4200, 900);
}

// Finish needs both a host name and an address. If the lookup on the general page gave nothing,
// the button stays disabled and the user has to go back and correct the host.
int CPingrelPpgHostWizardEnd::buttons() {
    const HostSettings& s = owner().settings;
    return ui::PSWIZB_BACK | (!s.host.empty() && !s.address.empty() ? ui::PSWIZB_FINISH : ui::PSWIZB_DISABLEDFINISH);
}

// The sheet keeps references to the edited settings and the profile, so both must outlive it. The
// pages are built while the sheet itself is still under construction; their constructors only lay
// out controls and leave reading the settings to later handlers.
CPingrelPshHost::CPingrelPshHost(HostSettings& edited, const WatcherProfile& watcherProfile, NotificationTests notificationTests)
    : ui::PropertySheet("New Host Wizard"), settings(edited), profile(watcherProfile), tests(notificationTests),
      start(*this), end(*this), protocol(*this), general(*this), frequency(*this), authentication(*this),
      floatErrors(*this), enable(*this), notification(*this) {
    // This list, not the order of the members, fixes the order of the wizard. General comes before
    // end so that the address is known there, and protocol before authentication so that the flags
    // are set in time.
    for (ui::PropertyPage* page : std::initializer_list<ui::PropertyPage*>{
             &start, &general, &protocol, &authentication, &frequency, &floatErrors, &notification, &enable, &end}) {
        AddPage(*page);
    }
    SetWizardMode();
    setWatermark(SheetWatermark());
    setHeaderPicture(SheetHeaderPicture());
}

bool RunHostWizard(HostSettings& settings, const WatcherProfile& profile, Notifications& notifications) {
    // The pages write into this copy as they are left, so closing the wizard in any way other than
    // Finish leaves the caller's settings untouched.
    HostSettings edited = settings;
    CPingrelPshHost sheet(edited, profile, MakeNotificationTests(notifications, profile));
    if (sheet.DoModal() != ui::ID_WIZFINISH) {
        return false;
    }
    settings = edited;
    return true;
}

} // namespace watcher::windows
