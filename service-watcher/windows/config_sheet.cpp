/*
 * Builds the Configure sheet from constant field tables. Each page turns its table into rows of
 * controls, and the same table later drives loading in OnInitDialog and saving in OnApply, so a
 * setting is added by adding a row. The profile section passed to the constructor and the entry
 * name together address a stored value, and the entry name also finds the control through text(),
 * number() and the other accessors. Derived pages add buttons and rules on top of the generic
 * rows, and the sheet owns all six pages and fixes their order.
 */
#include "service-watcher/windows/config_sheet.h"

#include "service-watcher/windows/pictures.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

#include <cstdlib>

namespace watcher::windows {

namespace ui = platform::ui;

namespace {

// In these tables the order of the rows is the order on screen. The first column is both the
// profile key and the name the accessors take, so renaming one loses the stored value and breaks
// every lookup by that name.
constexpr ConfigField AUTHENTICATION_FIELDS[] = {
    {"USID", FieldKind::Text, 0, "UserID"},
    {"PSWD", FieldKind::Secret, 0, "Password"},
    {"DOMA", FieldKind::Text, 0, "EMail Domain"},
};
constexpr ConfigField DATABASE_FIELDS[] = {{"DATABASE_FILE", FieldKind::Text, 0, "Database File"}};
// FLOAT_TEXT and the two labels under the slider are placed by counting these rows, with the
// slider as row 1. Another row needs new positions in the sheet's constructor.
constexpr ConfigField FLOAT_FIELDS[] = {
    {"FLOAT_ENABLE", FieldKind::Check, 0, "Enable Float Errors"},
    {"SENSITIVITY", FieldKind::Slider, 0, "Sensitivity"},
};
// Nine rows: the last starts at 200 + 8 * 390 = 3320 and ends at 3620, just above the buttons at
// 3800. A tenth row would run into them.
constexpr ConfigField NOTIFICATION_FIELDS[] = {
    {"NOTIFICATION_ENABLE", FieldKind::Check, 0, "Enable Notification"},
    {"EMAIL_ENABLE", FieldKind::Check, 0, "Enable E-Mail"},
    {"EMAIL_FROM_ADDRESS", FieldKind::Text, 0, "E-Mail From Address"},
    {"EMAIL_ADDRESS", FieldKind::Text, 0, "E-Mail To Address"},
    {"EMAIL_SMTP", FieldKind::Text, 0, "E-Mail SMTP Server"},
    {"SOUND_ENABLE", FieldKind::Check, 0, "Enable Sound"},
    {"SOUND_FILE", FieldKind::Text, 0, "Sound File"},
    {"PAGER_ENABLE", FieldKind::Check, 0, "Enable Pager"},
    {"PAGER_SEQUENCE", FieldKind::Text, 0, "Pager Number Sequence"},
};
// The 120 is shown while nothing is stored. It reaches the profile once the page has been shown
// and the sheet is closed with OK.
constexpr ConfigField FREQUENCY_FIELDS[] = {{"FREQUENCY", FieldKind::Number, 120, "Polling Frequency"}};
// LOCAL_FOLDER must stay at index 3, because the "..." button is placed beside that row by its
// number.
constexpr ConfigField XML_FIELDS[] = {
    {"ENABLE", FieldKind::Check, 0, "Enable XML Updates"},
    {"FREQUENCY", FieldKind::Number, 60, "Update Frequency"},
    {"LOCAL_RADIO", FieldKind::Radio, 0, "Local Destination Folder"},
    {"LOCAL_FOLDER", FieldKind::Text, 0, "Folder"},
    {"FTP_RADIO", FieldKind::Radio, 0, "FTP Destination Folder URL"},
    {"FTP_URL", FieldKind::Text, 0, "URL"},
    {"FTP_USERID", FieldKind::Text, 0, "UserID"},
    {"FTP_PASSWORD", FieldKind::Secret, 0, "Password"},
};

// Distance from the top of one row to the top of the next, in twips. Controls are 300 high, which
// leaves 90 between rows.
constexpr int ROW_HEIGHT = 390;
// Between buttons side by side, in twips.
constexpr int BUTTON_GAP = 120;

constexpr std::string_view AUTHENTICATION_TEXT =
    "Your host and protocol selection may require Vantorix to authenticate to successfully complete the test. "
    "These defaults are copied into every new host; where a host's protocol needs no authentication, its fields "
    "are greyed on the host's Authentication page.";
constexpr std::string_view FLOAT_TEXT =
    "Use float errors to quickly and easily identify hosts that are regularly failing tests: a host whose errors "
    "reach the sensitivity floats to the top of the list. With low sensitivity it takes 10 errors to float a host, "
    "with high sensitivity 1.\n\nFloat errors must be enabled for error notification.";
// The minimum of 1 named here is enforced by OnApply; change the two together.
constexpr std::string_view FREQUENCY_TEXT =
    "The polling frequency is the number of seconds Vantorix pauses between the tests of a host (at least 1). "
    "Every test adds a row to the logging database, so a short frequency makes the database grow quickly; "
    "60 to 120 seconds is suggested.";

} // namespace

struct ConfigPage::Entry {
    // Points into the constant table behind m_fields, which has to outlive the page.
    const ConfigField* field = nullptr;
    // Stays null for check boxes and radios, which carry their own caption.
    std::unique_ptr<ui::Label> label;
    // The concrete class follows from field->kind, and the typed accessors rely on that when they
    // cast.
    std::unique_ptr<ui::Control> control;
};

// Creates the controls only; the values come later, in OnInitDialog. The handlers capture this,
// which is sound because the page owns the controls that hold them.
ConfigPage::ConfigPage(std::string_view caption, std::string_view section, std::span<const ConfigField> fields,
                       WatcherProfile& profile)
    : ui::PropertyPage(caption), m_section(section), m_fields(fields), m_profile(profile) {
    int row = 0;
    for (const ConfigField& field : m_fields) {
        auto entry = std::make_unique<Entry>();
        entry->field = &field;
        // Row 0 starts at 200, row 1 at 590 and row 3 at 1370. Code that places extras beside or
        // below the rows repeats this formula.
        const int top = 200 + row * ROW_HEIGHT;
        switch (field.kind) {
        case FieldKind::Check: {
            auto box = std::make_unique<ui::CheckBox>(*this);
            box->setCaption(field.label);
            box->Move(240, top, 3200, 300);
            box->onClick = [this] { SetModified(); };
            entry->control = std::move(box);
            break;
        }
        // Radios get no handler here, so a page with radios has to attach its own, as the XML page
        // does, to be marked modified.
        case FieldKind::Radio: {
            auto option = std::make_unique<ui::OptionButton>(*this);
            option->setCaption(field.label);
            option->Move(240, top, 3200, 300);
            entry->control = std::move(option);
            break;
        }
        // Text, Secret, Number and Slider share this branch: a label on the left and the input at
        // 2600. The label sits 30 lower than the input to line up with its text.
        default: {
            entry->label = std::make_unique<ui::Label>(*this);
            entry->label->setCaption(field.label);
            entry->label->Move(240, top + 30, 2300, 300);
            if (field.kind == FieldKind::Number) {
                auto edit = std::make_unique<ui::NumericEdit>(*this);
                edit->Move(2600, top, 1000, 300);
                edit->onChange = [this] { SetModified(); };
                entry->control = std::move(edit);
                // The unit label goes to m_extras and not into the entry, since nothing looks it
                // up again.
                addLabel("seconds", 3700, top + 30, 1200);
            } else if (field.kind == FieldKind::Slider) {
                auto slider = std::make_unique<ui::Slider>(*this);
                slider->Move(2600, top, 3000, 300);
                slider->onScroll = [this] { SetModified(); };
                entry->control = std::move(slider);
            } else {
                auto edit = std::make_unique<ui::TextBox>(*this);
                edit->Move(2600, top, 3400, 300);
                if (field.kind == FieldKind::Secret) {
                    edit->setPasswordChar("*");
                }
                edit->onChange = [this] { SetModified(); };
                entry->control = std::move(edit);
            }
        }
        }
        m_entries.emplace(std::string(field.entry), std::move(entry));
        ++row;
    }
}

// Defined here because Entry is complete only in this file, and the unique_ptr in m_entries needs
// the complete type to delete it.
ConfigPage::~ConfigPage() = default;

// The name must be one from this page's table, as the result of find() is used directly. The
// accessors below also require the one that matches the field's kind, because static_cast checks
// nothing.
ConfigPage::Entry& ConfigPage::entry(std::string_view name) { return *m_entries.find(name)->second; }
ui::TextBox& ConfigPage::text(std::string_view name) { return static_cast<ui::TextBox&>(*entry(name).control); }
ui::NumericEdit& ConfigPage::number(std::string_view name) { return static_cast<ui::NumericEdit&>(*entry(name).control); }
ui::CheckBox& ConfigPage::check(std::string_view name) { return static_cast<ui::CheckBox&>(*entry(name).control); }
ui::Slider& ConfigPage::slider(std::string_view name) { return static_cast<ui::Slider&>(*entry(name).control); }
ui::OptionButton& ConfigPage::radio(std::string_view name) { return static_cast<ui::OptionButton&>(*entry(name).control); }

// The returned reference stays valid for the life of the page: m_extras holds pointers, so its
// growth moves those and not the button. Derived pages depend on this when they keep the reference
// as a member.
ui::CommandButton& ConfigPage::addButton(std::string_view caption, int left, int top) {
    auto button = std::make_unique<ui::CommandButton>(*this);
    button->setCaption(caption);
    button->Move(left, top, 1500, 360);
    ui::CommandButton& added = *button;
    m_extras.push_back(std::move(button));
    return added;
}

ui::Label& ConfigPage::addText(std::string_view text, int top, int height, int left, int width) {
    auto label = std::make_unique<ui::Label>(*this);
    label->setCaption(text);
    label->setWordWrap(true);
    label->Move(left, top, width, height);
    ui::Label& added = *label;
    m_extras.push_back(std::move(label));
    return added;
}

ui::Label& ConfigPage::addLabel(std::string_view text, int left, int top, int width) {
    ui::Label& label = addText(text, top, 300, left, width);
    label.setWordWrap(false);
    return label;
}

// Fills each control from the profile, falling back to the table's default for the integer kinds.
// loaded() has to come last, because the XML page derives its enabled state from the values just
// shown.
void ConfigPage::OnInitDialog() {
    for (const ConfigField& field : m_fields) {
        const std::string_view name = field.entry;
        switch (field.kind) {
        case FieldKind::Text: text(name).setText(m_profile.GetProfileString(m_section, name)); break;
        case FieldKind::Secret: text(name).setText(m_profile.GetSecret(m_section, name)); break;
        case FieldKind::Number:
            number(name).setText(std::to_string(m_profile.GetProfileInt(m_section, name, field.defaultValue)));
            break;
        case FieldKind::Check:
            check(name).setValue(m_profile.GetProfileInt(m_section, name, field.defaultValue) ? ui::vbChecked : ui::vbUnchecked);
            break;
        case FieldKind::Slider:
            slider(name).SetTicFreq(1);
            // An absent SENSITIVITY is read as 0, one below this range, and the slider then stands
            // at 1.
            slider(name).SetRange(1, 11);
            slider(name).SetPos(m_profile.GetProfileInt(m_section, name, field.defaultValue));
            break;
        case FieldKind::Radio:
            // Only a stored non-zero value selects a radio. With nothing stored for either one,
            // both stay unselected.
            if (m_profile.GetProfileInt(m_section, name, field.defaultValue)) {
                radio(name).setValue(true);
            }
            break;
        }
    }
    loaded();
}

// The whole section in one rewrite of the store.
bool ConfigPage::OnApply() {
    // All numbers are checked before the first write, so a refused page leaves its section
    // untouched. Returning false keeps the sheet open for a correction. For example, "0" is
    // refused and "1" passes.
    for (const ConfigField& field : m_fields) {
        if (field.kind == FieldKind::Number && number(field.entry).Text().empty()) {
            ui::MsgBox("Please enter an integer.");
            return false;
        }
        // Every number of these pages is a frequency in seconds.
        if (field.kind == FieldKind::Number && number(field.entry).value(0) < 1) {
            ui::MsgBox("Please enter a number of seconds of at least 1.");
            return false;
        }
    }
    WatcherProfile::Batch batch;
    platform::Status written;
    for (const ConfigField& field : m_fields) {
        const std::string_view name = field.entry;
        platform::Status step;
        switch (field.kind) {
        case FieldKind::Text: step = m_profile.WriteProfileString(m_section, name, text(name).Text()); break;
        case FieldKind::Secret: step = m_profile.WriteSecret(m_section, name, text(name).Text()); break;
        case FieldKind::Number: step = m_profile.WriteProfileInt(m_section, name, number(name).value(0)); break;
        case FieldKind::Check: step = m_profile.WriteProfileInt(m_section, name, check(name).Value() == ui::vbChecked ? 1 : 0); break;
        case FieldKind::Slider: step = m_profile.WriteProfileInt(m_section, name, slider(name).GetPos()); break;
        case FieldKind::Radio: step = m_profile.WriteProfileInt(m_section, name, radio(name).Value() ? 1 : 0); break;
        }
        // Keeps the first failure, so the message names the original error, while the remaining
        // fields are still tried. Any failure returns before the commit below.
        if (!step && written) {
            written = step;
        }
    }
    if (!written) {
        ui::MsgBox("The settings could not be saved: " + written.error().message);
        return false;
    }
    if (auto committed = batch.commit(); !committed) {
        ui::MsgBox("The settings could not be saved: " + committed.error().message);
        return false;
    }
    return true;
}

CPingrelPpgConfigDatabase::CPingrelPpgConfigDatabase(WatcherProfile& profile)
    : ConfigPage("Database Configuration", "ConfigDatabase", DATABASE_FIELDS, profile),
      browse(addButton("Browse", 4500, 700)) {
    browse.onClick = [this] {
        ui::FileDialogRequest request;
        request.defaultExtension = "mdb";
        request.fileName = "Wardlex_Database";
        request.filter = "Microsoft Access Files (*.mdb)|*.mdb|All Files (*.*)|*.*||";
        // Cancel yields no file, and the path already in the box stays.
        if (auto file = ui::GetOpenFileName(request)) {
            text("DATABASE_FILE").setText(*file);
        }
    };
}

// The button references are bound after the base constructor has built the rows, which is what
// makes calling addButton in the initializer list valid.
CPingrelPpgConfigNotificationDefaults::CPingrelPpgConfigNotificationDefaults(WatcherProfile& profile, NotificationTests tests)
    : ConfigPage("Notification Defaults", "ConfigNotificationDefaults", NOTIFICATION_FIELDS, profile),
      browse(addButton("Browse", 240, 3800)), play(addButton("Play", 1900, 3800)),
      sendTest(addButton("Send Test Message", 3560, 3800)), pagerTest(addButton("Pager Test", 5220, 3800)), m_tests(tests) {
    // Each button is as wide as its caption needs (never narrower than given): the row is laid
    // out from the left with the same gap between them.
    int left = 240;
    // The lefts given to addButton are provisional and are replaced here. If all four buttons keep
    // the width of 1500, they start at 240, 1860, 3480 and 5100.
    for (ui::CommandButton* button : {&browse, &play, &sendTest, &pagerTest}) {
        button->Move(left, button->Top(), button->Width(), button->Height());
        left += button->Width() + BUTTON_GAP;
    }
    browse.onClick = [this] {
        ui::FileDialogRequest request;
        request.title = "Select Sound File";
        request.fileName = "*.wav";
        request.filter = "*.wav|*.wav||";
        if (auto file = ui::GetOpenFileName(request)) {
            text("SOUND_FILE").setText(*file);
            SetModified();
        }
    };
    play.onClick = [this] {
        // Play and the two test buttons take what is in the boxes now, not what is stored, so
        // settings can be tried before they are saved.
        const std::string file = text("SOUND_FILE").Text();
        if (file.empty()) {
            ui::MsgBox("Please select a sound file to play.");
            return;
        }
        // The box appears only if a player is set and reports failure; with no player set, the
        // button does nothing.
        if (m_tests.notify && m_tests.notify->playSound && !m_tests.notify->playSound(file)) {
            ui::MsgBox("Error playing sound file: " + file);
        }
    };
    sendTest.onClick = [this] {
        // The argument order is server, recipient, sender, which differs from the order of the
        // rows.
        m_tests.sendTestMail(text("EMAIL_SMTP").Text(), text("EMAIL_ADDRESS").Text(), text("EMAIL_FROM_ADDRESS").Text());
    };
    pagerTest.onClick = [this] { m_tests.pagerTest(text("PAGER_SEQUENCE").Text()); };
}

CPingrelPpgConfigXML::CPingrelPpgConfigXML(WatcherProfile& profile)
    : ConfigPage("XML Configuration", "ConfigXML", XML_FIELDS, profile), browse(addButton("Browse", 6100, 200 + 3 * ROW_HEIGHT)) {
    browse.setCaption("...");
    // Row 3 is LOCAL_FOLDER, whose text box ends at 6000, so the button follows it after a gap of
    // 100.
    browse.Move(6100, 200 + 3 * ROW_HEIGHT, 600, 330);
    // This replaces the handler the base constructor gave the check box. enablingRule therefore
    // calls SetModified itself, or a click would no longer mark the page.
    check("ENABLE").onClick = [this] { enablingRule(); };
    radio("LOCAL_RADIO").onClick = [this] { enablingRule(); };
    radio("FTP_RADIO").onClick = [this] { enablingRule(); };
    browse.onClick = [this] {
        if (auto folder = ui::BrowseForFolder({})) {
            text("LOCAL_FOLDER").setText(*folder);
        }
    };
}

// ENABLE gates everything, and the selected radio then opens its own group. With ENABLE checked
// and FTP_RADIO selected, the frequency, both radios and the three FTP fields are enabled while
// the folder and its button are grey. Greyed fields keep their text, and OnApply still writes
// them.
void CPingrelPpgConfigXML::enablingRule() {
    const bool on = check("ENABLE").Value() == ui::vbChecked;
    const bool local = on && radio("LOCAL_RADIO").Value();
    const bool ftp = on && radio("FTP_RADIO").Value();
    number("FREQUENCY").setEnabled(on);
    radio("LOCAL_RADIO").setEnabled(on);
    radio("FTP_RADIO").setEnabled(on);
    text("LOCAL_FOLDER").setEnabled(local);
    browse.setEnabled(local);
    text("FTP_URL").setEnabled(ftp);
    text("FTP_USERID").setEnabled(ftp);
    text("FTP_PASSWORD").setEnabled(ftp);
    SetModified();
}

CPingrelPshConfiguration::CPingrelPshConfiguration(WatcherProfile& profile, Notifications& notifications)
    : ui::PropertySheet("Configure"),
      authentication("Authentication Defaults", "ConfigAuthenticationDefaults", AUTHENTICATION_FIELDS, profile),
      database(profile), floatDefaults("Float Error Defaults", "ConfigFloatDefaults", FLOAT_FIELDS, profile),
      notification(profile, MakeNotificationTests(notifications, profile)),
      frequency("Frequency Defaults", "ConfigFrequency", FREQUENCY_FIELDS, profile), xml(profile) {
    // The order here sets the page numbers that SetActivePage takes, from 0 for authentication to
    // 5 for XML. The list type is spelled out because the pages have different classes, from which
    // no common pointer type would be deduced.
    for (ui::PropertyPage* page : std::initializer_list<ui::PropertyPage*>{&authentication, &database, &floatDefaults,
                                                                           &notification, &frequency, &xml}) {
        AddPage(*page);
    }
    authentication.addText(AUTHENTICATION_TEXT, 200 + 3 * ROW_HEIGHT + 200, 1100);
    // The two rows end at 890 and the slider's end labels take 1010 to 1310, so this text starts
    // at 1580, below both.
    floatDefaults.addText(FLOAT_TEXT, 200 + 2 * ROW_HEIGHT + 600, 1500);
    floatDefaults.addLabel("low sensitivity", 2600, 200 + ROW_HEIGHT + 420, 1500);
    floatDefaults.addLabel("high sensitivity", 4200, 200 + ROW_HEIGHT + 420, 1500);
    frequency.addText(FREQUENCY_TEXT, 200 + ROW_HEIGHT + 200, 1300);
    setWatermark(SheetWatermark());
    setHeaderPicture(SheetHeaderPicture());
}

CPingrelPshConfiguration::~CPingrelPshConfiguration() = default;

} // namespace watcher::windows
