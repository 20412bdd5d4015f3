#pragma once
// The two panes of the main window: the host table view (upper) and the message pane (lower).
// Each holds a list control on the frame and mirrors its model (HostTable, MessagePane), which
// call onChanged after every change; the 13 row images are shared.

#include "service-watcher/core/host_store.h"
#include "service-watcher/core/host_table.h"
#include "service-watcher/core/message_pane.h"
#include "service-watcher/windows/host_commands.h"
#include "platform/ui/list_view.h"

#include <vector>

namespace watcher::windows {

// The 13 row images: 0 healthy, 1 to 11 rising failure levels, 12 idle.
const platform::ui::ImageList& RowImages();

class CPingrelView final {
public:
    CPingrelView(platform::ui::Form& frame, HostTable& hosts, ViewPreferences& preferences);
    ~CPingrelView();
    CPingrelView(const CPingrelView&) = delete;
    CPingrelView& operator=(const CPingrelView&) = delete;

    // Widths from the preferences (after the rows were loaded) and every row shown.
    void OnInitialUpdate();
    // The column toggle of a column; the check state is the flag.
    void ToggleColumn(int column);
    bool ColumnShown(int column) const;
    // The Message column takes the width the others leave (again when they grew to their texts).
    void OnSize(int clientWidth);
    std::vector<int> SelectedRows() const { return m_list.selectedRows(); }
    platform::ui::ListView& list() { return m_list; }

private:
    void refreshRow(int row);
    void refreshAll();
    HostTable& m_hosts;
    ViewPreferences& m_preferences;
    ColumnWidths m_widths;
    platform::ui::ListView m_list;
    bool m_syncing = false;
    int m_clientWidth = 0;
};

class CPingrelViewBottom final {
public:
    CPingrelViewBottom(platform::ui::Form& frame, MessagePane& pane);
    ~CPingrelViewBottom();
    CPingrelViewBottom(const CPingrelViewBottom&) = delete;
    CPingrelViewBottom& operator=(const CPingrelViewBottom&) = delete;
    // The message column takes the width the others leave (again when they grew to their texts).
    void OnSize(int clientWidth);
    platform::ui::ListView& list() { return m_list; }

private:
    void changed();
    MessagePane& m_pane;
    platform::ui::ListView m_list;
    int m_clientWidth = 0;
};

} // namespace watcher::windows
