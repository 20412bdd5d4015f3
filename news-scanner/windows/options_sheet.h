#pragma once
// The "User Preferences" sheet: six pages over one working copy of the options and the engine's
// filter lists. OK applies every page into the copy and hands the copy to the engine; Cancel
// reloads the copy from the engine. Filter additions and removals take effect at once.

#include "news-scanner/scanner/scan_engine.h"
#include "platform/ui/controls.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/small_controls.h"

#include <array>
#include <deque>
#include <memory>
#include <string>

namespace pixhaul {

// The number a text starts with (decimal digits after optional blanks and sign), 0 when none,
// kept inside 32 bits.
std::int32_t parseDecimal(const std::string& text);

class OptionsPage : public platform::ui::PropertyPage {
public:
    OptionsPage(std::string_view caption, scanner::CScanEngine& engine, scanner::ScanOptions& copy)
        : PropertyPage(caption), m_engine(engine), m_copy(copy) {}

protected:
    // Takes the page's values into the working copy; false keeps the sheet open.
    virtual bool Store() = 0;
    bool OnApply() final;
    bool OnQueryCancel() final;

    scanner::CScanEngine& m_engine;
    scanner::ScanOptions& m_copy;
    std::deque<platform::ui::Label> m_labels;
    platform::ui::Label& label(const char* text, int x, int y, int width = 200);
};

class CGeneralPage final : public OptionsPage {
public:
    CGeneralPage(scanner::CScanEngine& engine, scanner::ScanOptions& copy);
    platform::ui::CheckBox closeToTray;
    platform::ui::CheckBox minimizeToTray;
    platform::ui::ComboBox thumbnailSize;
    platform::ui::CommandButton plugInSettings;
    platform::ui::NumericEdit maxThumbnails;
    platform::ui::NumericEdit minFreeMB;

protected:
    void OnInitDialog() override;
    bool Store() override;
};

class CMessagePage final : public OptionsPage {
public:
    CMessagePage(scanner::CScanEngine& engine, scanner::ScanOptions& copy);
    platform::ui::CheckBox autoScan;
    platform::ui::ComboBox interval;
    platform::ui::CheckBox mostRecent;
    platform::ui::TextBox mostRecentCount;
    platform::ui::CheckBox deleteNonImages;
    platform::ui::TextBox folder;
    platform::ui::CommandButton browse;
    platform::ui::CheckBox groupFolders;
    platform::ui::CheckBox minLines;
    platform::ui::NumericEdit minLinesValue;
    platform::ui::CheckBox maxLines;
    platform::ui::NumericEdit maxLinesValue;

protected:
    void OnInitDialog() override;
    bool Store() override;

private:
    // The download folder checks: true when the text was taken as the folder.
    bool takeFolder(const std::string& text);
};

class CDuplicatePage final : public OptionsPage {
public:
    CDuplicatePage(scanner::CScanEngine& engine, scanner::ScanOptions& copy);
    platform::ui::CheckBox enable;
    platform::ui::OptionButton always;
    platform::ui::OptionButton perSession;
    platform::ui::ComboBox age;

protected:
    void OnInitDialog() override;
    bool Store() override;

private:
    void enableChoices(bool on);
};

// "Filter Author", "Filter Subject" and "Scan Only": a switch and a list of texts.
class CFilterPage final : public OptionsPage {
public:
    CFilterPage(scanner::CScanEngine& engine, scanner::ScanOptions& copy, scanner::FilterList list);
    platform::ui::CheckBox enable;
    platform::ui::ListBox texts;
    platform::ui::CommandButton add;
    platform::ui::CommandButton remove;

    void Add();
    void Remove();

protected:
    void OnInitDialog() override;
    bool Store() override;

private:
    std::uint8_t& field() const;
    void enableList(bool on);
    scanner::FilterList m_list;
};

// The sheet with its six pages; Run shows it modally over a fresh working copy.
class COptionsSheet final : public platform::ui::PropertySheet {
public:
    explicit COptionsSheet(scanner::CScanEngine& engine);
    ~COptionsSheet() override;
    int Run();

    scanner::ScanOptions workingCopy;
    CGeneralPage general;
    CMessagePage message;
    CDuplicatePage duplicate;
    CFilterPage authors;
    CFilterPage subjects;
    CFilterPage keywords;

private:
    scanner::CScanEngine& m_engine;
};

} // namespace pixhaul
