#pragma once
// CPingrelPshConfiguration: the Configure sheet. Six pages edit the program-wide settings of the
// registry profile (the defaults the host wizard copies, the history database file, XML
// publishing); each page is a table of fields over one section, read when the page is first
// shown and written, the whole section, when the sheet closes with OK. Passwords are masked and
// stored protected.

#include "service-watcher/core/monitor.h"
#include "service-watcher/core/watcher_profile.h"
#include "service-watcher/windows/host_wizard.h"
#include "platform/ui/controls.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/small_controls.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace watcher::windows {

enum class FieldKind { Text, Secret, Number, Check, Slider, Radio };

struct ConfigField {
    std::string_view entry;
    FieldKind kind;
    int defaultValue; // numbers, checks, sliders and radios
    std::string_view label;
};

class ConfigPage : public platform::ui::PropertyPage {
public:
    ConfigPage(std::string_view caption, std::string_view section, std::span<const ConfigField> fields, WatcherProfile& profile);
    ~ConfigPage() override;

    const std::string& section() const { return m_section; }
    platform::ui::TextBox& text(std::string_view entry);
    platform::ui::NumericEdit& number(std::string_view entry);
    platform::ui::CheckBox& check(std::string_view entry);
    platform::ui::Slider& slider(std::string_view entry);
    platform::ui::OptionButton& radio(std::string_view entry);
    // A button below the fields.
    platform::ui::CommandButton& addButton(std::string_view caption, int left, int top);
    // A text of the page wrapped to the page's width, or a short label of one line at left.
    platform::ui::Label& addText(std::string_view text, int top, int height, int left = 240, int width = 6200);
    platform::ui::Label& addLabel(std::string_view text, int left, int top, int width);

protected:
    void OnInitDialog() override;
    bool OnApply() override;
    // After the values were shown.
    virtual void loaded() {}
    WatcherProfile& profile() { return m_profile; }

private:
    struct Entry;
    Entry& entry(std::string_view name);
    std::string m_section;
    std::span<const ConfigField> m_fields;
    WatcherProfile& m_profile;
    std::map<std::string, std::unique_ptr<Entry>, std::less<>> m_entries;
    std::vector<std::unique_ptr<platform::ui::Control>> m_extras;
};

class CPingrelPpgConfigDatabase final : public ConfigPage {
public:
    explicit CPingrelPpgConfigDatabase(WatcherProfile& profile);
    platform::ui::CommandButton& browse;
};

class CPingrelPpgConfigNotificationDefaults final : public ConfigPage {
public:
    CPingrelPpgConfigNotificationDefaults(WatcherProfile& profile, NotificationTests tests);
    platform::ui::CommandButton &browse, &play, &sendTest, &pagerTest;

private:
    NotificationTests m_tests;
};

class CPingrelPpgConfigXML final : public ConfigPage {
public:
    explicit CPingrelPpgConfigXML(WatcherProfile& profile);
    platform::ui::CommandButton& browse;
    void enablingRule();

protected:
    void loaded() override { enablingRule(); }
};

class CPingrelPshConfiguration final : public platform::ui::PropertySheet {
public:
    CPingrelPshConfiguration(WatcherProfile& profile, Notifications& notifications);
    ~CPingrelPshConfiguration() override;

    ConfigPage authentication;
    CPingrelPpgConfigDatabase database;
    ConfigPage floatDefaults;
    CPingrelPpgConfigNotificationDefaults notification;
    ConfigPage frequency;
    CPingrelPpgConfigXML xml;
};

} // namespace watcher::windows
