/*
 * Builds a property sheet with one page per requested plug-in kind, where plug-ins are switched on
 * or off, configured and, for ranked kinds, reordered. Each page copies the manager's list into
 * m_plugIns and stores an index into it as each row's item data, so rows can be sorted while the
 * vector stays put. Moves go to the manager at once, whereas check marks reach the plug-ins in
 * OnApply, which then writes the caches. ShowPlugInSettings creates, centres and runs the sheet,
 * and Run sorts the manager's lists again after it closes.
 */
#include "news-scanner/dialogs/plugin_settings.h"

#include "news-scanner/dialogs/center_window.h"
#include "platform/resources/resources.h"
#include "platform/shell/shell.h"
#include "platform/ui/application.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>

namespace pixhaul {

namespace ui = platform::ui;
namespace res = platform::resources;

namespace {

constexpr int PX = ui::TWIPS_PER_PIXEL;
constexpr std::size_t TEXT_ROOM = 260; // characters a list cell may show
// Decoders, encoders and archives are asked in their order; the other kinds are found by name.
constexpr std::uint32_t RANKED_KINDS = QVX_KIND_IDP | QVX_KIND_IEP | QVX_KIND_AMP;

struct PageKind {
    std::uint32_t typeBit;
    const char* caption;
};
// The pages in the order they are shown.
constexpr PageKind PAGE_KINDS[] = {
    {QVX_KIND_IDP, "Decoders"}, {QVX_KIND_IEP, "Encoders"}, {QVX_KIND_AMP, "Archives"},
    {QVX_KIND_DCP, "Cameras"},  {QVX_KIND_CXP, "Commands"}, {QVX_KIND_PXP, "Panes"},
};
// The lists sorted again when the sheet closes.
constexpr std::uint32_t RESORTED_KINDS[] = {QVX_KIND_AMP, QVX_KIND_DCP, QVX_KIND_IDP, QVX_KIND_IEP};

struct Column {
    int stringId;
    int width;
};
constexpr Column RANKED_COLUMNS[] = {{IDS_PLUGIN_COLUMN_FILE, 125}, {IDS_PLUGIN_COLUMN_NAME, 200},
                                     {IDS_PLUGIN_COLUMN_FORMATS, 160}, {IDS_PLUGIN_COLUMN_FOLDER, 160}};
constexpr Column OTHER_COLUMNS[] = {{IDS_PLUGIN_COLUMN_FILE, 125}, {IDS_PLUGIN_COLUMN_NAME, 200}};

// Both the sheet's constructor and OnInitDialog call this, so the strings exist whichever runs
// first; call_once makes the later calls do nothing.
void registerSheetStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::resources::registerStrings({
            {IDS_PLUGIN_COLUMN_FILE, "File"},
            {IDS_PLUGIN_COLUMN_NAME, "Name"},
            {IDS_PLUGIN_COLUMN_FORMATS, "Formats"},
            {IDS_PLUGIN_COLUMN_FOLDER, "Folder"},
            {IDS_PLUGIN_FOLDER_TITLE, "Choose the folder of the picture plug-ins"},
            {IDS_PLUGIN_FOLDER_CHANGED, "The new plug-in folder is searched from the next start of the program."},
            {IDS_PLUGIN_SETTINGS, "Plug-in Settings"},
        });
    });
}

} // namespace

// Turns the yes-or-no ComparePriority into the three-way result that SortItems takes. Equality is
// tested first, because a false answer from ComparePriority alone could not tell a tie from a
// lower place.
int PluginListCompare(const PlugIn& a, const PlugIn& b) {
    if (a.EqualsInOrder(b)) {
        return 0;
    }
    return a.ComparePriority(b) ? -1 : 1;
}

// ---- the page ----------------------------------------------------------------------------------

CPlugInPage::CPlugInPage(PIM& pim, std::uint32_t typeBit, std::string helpFile)
    : list(*this), settings(*this), moveUp(*this), moveDown(*this), folderLabel(*this), folder(*this), browse(*this),
      m_pim(pim), m_typeBit(typeBit), m_helpFile(std::move(helpFile)) {
    for (const PageKind& kind : PAGE_KINDS) {
        if (kind.typeBit == typeBit) {
            setCaption(kind.caption);
        }
    }
    setSize(560 * PX, 330 * PX);
    list.Move(10 * PX, 10 * PX, 440 * PX, 250 * PX);
    settings.setCaption("Settings...");
    settings.Move(460 * PX, 10 * PX, 90 * PX, 26 * PX);
    moveUp.setCaption("Move Up");
    moveUp.Move(460 * PX, 50 * PX, 90 * PX, 26 * PX);
    moveDown.setCaption("Move Down");
    moveDown.Move(460 * PX, 82 * PX, 90 * PX, 26 * PX);
    folderLabel.setCaption("Plug-in folder:");
    folderLabel.Move(10 * PX, 274 * PX, 100 * PX, 20 * PX);
    folder.Move(10 * PX, 294 * PX, 440 * PX, 24 * PX);
    folder.setLocked(true);
    browse.setCaption("Browse...");
    browse.Move(460 * PX, 293 * PX, 90 * PX, 26 * PX);

    list.setFullRowSelect(true);
    list.setCheckBoxes(true);
    // Rows are inserted without text; the cells are fetched here on demand, so they follow the
    // plug-in's current information. A row that matches no plug-in shows an empty cell.
    list.onGetItemText = [this](int row, int column) {
        std::shared_ptr<PlugIn> plugIn = PlugInAt(row);
        return plugIn ? plugIn->GetInfoText(column, TEXT_ROOM) : std::string();
    };
    list.onSelectionChanged = [this] { UpdateButtons(); };
    list.onDblClick = [this](int row) {
        if (row >= 0) {
            OnPlugInSettings();
        }
    };
    settings.onClick = [this] { OnPlugInSettings(); };
    moveUp.onClick = [this] { OnMove(-1); };
    moveDown.onClick = [this] { OnMove(+1); };
    browse.onClick = [this] { OnBrowse(); };
}

bool CPlugInPage::Ranked() const { return (m_typeBit & RANKED_KINDS) != 0; }

// Goes through the item data instead of using the row as an index, because sorting moves rows but
// not m_plugIns. If the first row carries 3 after a sort, PlugInAt(0) returns m_plugIns[3]. A row
// of -1, meaning nothing is focused, gives null.
std::shared_ptr<PlugIn> CPlugInPage::PlugInAt(int row) const {
    if (row < 0 || row >= list.GetItemCount()) {
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(list.GetItemData(row));
    return index < m_plugIns.size() ? m_plugIns[index] : nullptr;
}

void CPlugInPage::OnInitDialog() {
    ui::BusyCursor busy;
    registerSheetStrings();
    folder.setText(m_pim.GetPlugInFolder());
    list.DeleteAllItems();
    // Columns and rows are both cleared first, so running this again does not add them twice.
    while (list.columnCount() > 0) {
        list.DeleteColumn(0);
    }
    int column = 0;
    for (const Column& c : Ranked() ? std::span<const Column>(RANKED_COLUMNS) : std::span<const Column>(OTHER_COLUMNS)) {
        list.InsertColumn(column++, res::ResString(c.stringId), c.width);
    }
    PlugInSnapshot plugIns = m_pim.List(m_typeBit);
    // The page keeps its own shared pointers in a fixed order. Reordering this vector later would
    // make the indexes stored in the rows point at the wrong plug-ins.
    m_plugIns.assign(plugIns->begin(), plugIns->end());
    list.beginUpdate();
    for (std::size_t i = 0; i < m_plugIns.size(); ++i) {
        const int row = list.InsertItem(list.GetItemCount(), {});
        list.SetItemData(row, static_cast<std::intptr_t>(i));
        list.SetCheck(row, (m_plugIns[i]->Flags() & PLUGIN_ENABLED) != 0);
    }
    list.endUpdate();
    // Done after the rows are in, since the widths are fitted to their contents.
    for (int c = 0; c < list.columnCount(); ++c) {
        list.setColumnWidth(c, ui::ListView::LVSCW_AUTOSIZE);
    }
    if (Ranked()) {
        SortRows();
    }
    // The first row is chosen after sorting, so it is the one at the top of the visible order.
    if (list.GetItemCount() > 0) {
        list.SetSelected(0, true);
        list.setFocusedRow(0);
    }
    UpdateButtons();
}

void CPlugInPage::SortRows() {
    list.SortItems([this](std::intptr_t a, std::intptr_t b) {
        return PluginListCompare(*m_plugIns[static_cast<std::size_t>(a)], *m_plugIns[static_cast<std::size_t>(b)]);
    });
}

void CPlugInPage::UpdateButtons() {
    const int row = list.focusedRow();
    std::shared_ptr<PlugIn> plugIn = PlugInAt(row);
    settings.setEnabled(plugIn && (plugIn->Flags() & PLUGIN_HAS_DIALOG));
    // The manager keeps no order for the kinds found by name, so only ranked kinds move.
    moveUp.setEnabled(plugIn && Ranked() && row > 0);
    // With three rows, row 2 fails 2 < 3 - 1 and cannot move down, while row 1 can go either way.
    moveDown.setEnabled(plugIn && Ranked() && row < list.GetItemCount() - 1);
}

void CPlugInPage::OnPlugInSettings() {
    std::shared_ptr<PlugIn> plugIn = PlugInAt(list.focusedRow());
    // Checked again here because a double-click arrives without passing through the button, which
    // may be disabled.
    if (!plugIn || !(plugIn->Flags() & PLUGIN_HAS_DIALOG)) {
        return;
    }
    // Modules get no window of ours to parent their dialog on.
    plugIn->ShowDialog(nullptr);
    // What the module shows after its settings changed replaces the old information.
    plugIn->FreeInfo();
    plugIn->Load();
    list.SetItemData(list.focusedRow(), list.GetItemData(list.focusedRow())); // redraw the row
}

void CPlugInPage::OnMove(int direction) {
    const int row = list.focusedRow();
    std::shared_ptr<PlugIn> plugIn = PlugInAt(row);
    if (!plugIn || !Ranked()) {
        return;
    }
    // The position is looked up in the manager's current list, because MovePlugIn expects an index
    // there, not a row or an index into m_plugIns.
    PlugInSnapshot order = m_pim.List(m_typeBit);
    const auto at = std::find(order->begin(), order->end(), plugIn);
    // A plug-in no longer listed, or a move the manager declines, leaves the rows and the
    // selection untouched.
    if (at == order->end() || !m_pim.MovePlugIn(m_typeBit, static_cast<int>(at - order->begin()), direction)) {
        return;
    }
    // Saved before sorting, as afterwards this row may hold a different plug-in. If row 2 carries
    // 5 and moves up one place, the search for 5 finds row 1, and the selection follows it there.
    const std::intptr_t data = list.GetItemData(row);
    SortRows();
    const int moved = list.FindItemByData(data);
    list.clearSelection();
    list.SetSelected(moved, true);
    list.setFocusedRow(moved);
    list.EnsureVisible(moved);
    UpdateButtons();
}

void CPlugInPage::OnBrowse() {
    std::optional<std::string> chosen = ui::BrowseForFolder(res::ResString(IDS_PLUGIN_FOLDER_TITLE), folder.Text());
    // No value means the folder dialog was cancelled; either way the stored folder stays as it
    // was.
    if (!chosen || chosen->empty()) {
        return;
    }
    // Stored immediately, without waiting for OnApply.
    m_pim.PlugInsKey().SetString("PIFolder", chosen->c_str());
    folder.setText(*chosen);
    ui::MsgBox(res::ResString(IDS_PLUGIN_FOLDER_CHANGED), ui::vbOKOnly, res::ResString(IDS_PLUGIN_SETTINGS));
}

bool CPlugInPage::OnApply() {
    // All the flags are set before the caches are written, so a single write records the whole
    // page.
    for (int row = 0; row < list.GetItemCount(); ++row) {
        if (std::shared_ptr<PlugIn> plugIn = PlugInAt(row)) {
            plugIn->SetEnabled(list.GetCheck(row));
        }
    }
    // Every kind is stored, not only this page's: the caches hold the flags and order of all
    // plug-ins as they stand now.
    m_pim.WriteInfoCaches(QVX_KIND_ALL);
    return true;
}

void CPlugInPage::OnHelp() {
    if (m_helpFile.empty()) {
        return;
    }
    platform::shell::setHelpFile(m_helpFile);
    (void)platform::shell::showHelp();
}

// ---- the sheet ---------------------------------------------------------------------------------

CPlugInSettingsSheet::CPlugInSettingsSheet(PIM& pim, std::uint32_t typeBits, std::string helpFile)
    : m_pim(pim) {
    registerSheetStrings();
    setCaption(res::ResString(IDS_PLUGIN_SETTINGS));
    setSize(600 * PX, 440 * PX); // room for the page beside the sheet's tabs and buttons
    for (const PageKind& kind : PAGE_KINDS) {
        if (typeBits & kind.typeBit) {
            // Each page is allocated separately, so the reference given to AddPage stays valid
            // when m_pages grows and moves its pointers.
            m_pages.push_back(std::make_unique<CPlugInPage>(pim, kind.typeBit, helpFile));
            AddPage(*m_pages.back());
        }
    }
    setHelpButton(!helpFile.empty());
    setApplyButton(false);
}

CPlugInSettingsSheet::~CPlugInSettingsSheet() = default;

// Returns null when the sheet was opened without that kind. The page remains owned by the sheet.
CPlugInPage* CPlugInSettingsSheet::PageFor(std::uint32_t typeBit) const {
    for (const auto& page : m_pages) {
        if (page->TypeBit() == typeBit) {
            return page.get();
        }
    }
    return nullptr;
}

int CPlugInSettingsSheet::Run() {
    setStartPage(0);
    const int result = DoModal();
    // Priorities changed on the pages take effect in the lookups.
    for (std::uint32_t bit : RESORTED_KINDS) {
        m_pim.SortList(bit);
    }
    return result;
}

int ShowPlugInSettings(PIM& pim, ui::Form* parent, const std::string& helpFile, std::uint32_t typeBits) {
    CPlugInSettingsSheet sheet(pim, typeBits, helpFile);
    // When typeBits matches none of the known kinds, no window is shown and -1 sets this case
    // apart from a dialog result.
    if (sheet.pageCount() == 0) {
        return -1;
    }
    // Loaded first so that the sheet has a rectangle to centre.
    sheet.Load();
    imaging::CenterWindowOver(sheet, parent);
    return sheet.Run();
}

} // namespace pixhaul
