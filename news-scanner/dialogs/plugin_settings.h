#pragma once
// The plug-in settings sheet: one page per plug-in kind asked for (decoders, encoders, archives,
// cameras, commands, panes) listing that kind's plug-ins in plug-in order. The user enables or
// disables plug-ins by their check boxes, moves decoders, encoders and archives up and down
// (their order decides which plug-in is asked first), opens a plug-in's own settings and chooses
// the plug-in folder for later starts. OK stores every kind's flags and order in the manager's
// information caches, so the choices hold at the next start; Cancel keeps the flags, while an order
// already changed stays in force for this run but is not stored.

#include "news-scanner/plugins/pim.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/property_sheet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pixhaul {

// The sheet's texts in the program's string table (registered on first use).
enum PlugInSettingsString : int {
    IDS_PLUGIN_COLUMN_FILE = 2000,
    IDS_PLUGIN_COLUMN_NAME = 2001,
    IDS_PLUGIN_COLUMN_FORMATS = 2002,
    IDS_PLUGIN_COLUMN_FOLDER = 2003,
    IDS_PLUGIN_FOLDER_TITLE = 2005,
    IDS_PLUGIN_FOLDER_CHANGED = 2006,
    IDS_PLUGIN_SETTINGS = 2007,
};

// The sort order of the lists: 0 when priority and file name are equal, -1 when a comes first.
int PluginListCompare(const PlugIn& a, const PlugIn& b);

// One kind's page.
class CPlugInPage final : public platform::ui::PropertyPage {
public:
    CPlugInPage(PIM& pim, std::uint32_t typeBit, std::string helpFile);

    std::uint32_t TypeBit() const { return m_typeBit; }
    // The plug-in of a list row.
    std::shared_ptr<PlugIn> PlugInAt(int row) const;

    platform::ui::ListView list;          // the plug-ins, with their check boxes
    platform::ui::CommandButton settings; // the plug-in's own settings
    platform::ui::CommandButton moveUp;
    platform::ui::CommandButton moveDown;
    platform::ui::Label folderLabel;
    platform::ui::TextBox folder; // the plug-in folder, read only
    platform::ui::CommandButton browse;

    void OnPlugInSettings();
    void OnMove(int direction);
    void OnBrowse();

protected:
    void OnInitDialog() override;
    bool OnApply() override;
    void OnHelp() override;

private:
    void UpdateButtons();
    void SortRows();
    bool Ranked() const;

    PIM& m_pim;
    std::uint32_t m_typeBit;
    std::string m_helpFile;
    std::vector<std::shared_ptr<PlugIn>> m_plugIns; // item data: index here
};

class CPlugInSettingsSheet final : public platform::ui::PropertySheet {
public:
    // Pages for the kinds of typeBits, in the order decoders, encoders, archives, cameras,
    // commands, panes. A help file name shows the Help button.
    CPlugInSettingsSheet(PIM& pim, std::uint32_t typeBits, std::string helpFile = {});
    ~CPlugInSettingsSheet() override;
    // Runs the sheet modally; the ranked lists are sorted again when it closes.
    int Run();
    CPlugInPage* PageFor(std::uint32_t typeBit) const;

private:
    PIM& m_pim;
    std::vector<std::unique_ptr<CPlugInPage>> m_pages;
};

// Shows the sheet over `parent` (may be null): the sheet's result, or -1 when typeBits selects no
// kind.
int ShowPlugInSettings(PIM& pim, platform::ui::Form* parent, const std::string& helpFile, std::uint32_t typeBits);

} // namespace pixhaul
