/*
 * Builds the two list panes and keeps each in step with its model through the model's onChanged
 * callback. In the host pane, data flows both ways: table changes are copied into the list, and
 * check marks and header clicks go back to the table, with m_syncing keeping the view's own writes
 * from returning as user input. The message pane only follows its model. Both panes remember their
 * last client width, so the message column can be fitted again whenever the list resizes its
 * columns.
 */
#include "service-watcher/windows/views.h"

#include <cstdio>
#include <string>

namespace watcher::windows {

namespace ui = platform::ui;
namespace gfx = platform::gfx;

namespace {

// A status lamp of the colour (lit from the upper left) for the host rows.
gfx::Picture lamp(gfx::Color colour) {
    // Seven characters of "#rrggbb" and the terminating null fill the buffer exactly.
    char fill[8];
    std::snprintf(fill, sizeof fill, "#%02x%02x%02x", gfx::GetRValue(colour), gfx::GetGValue(colour), gfx::GetBValue(colour));
    const std::string drawing = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") +
                                R"(<circle cx="8" cy="8" r="6.3" fill=")" + fill +
                                R"(" stroke="#3a3a3a" stroke-width="1.2"/>)"
                                R"(<ellipse cx="6.3" cy="5.8" rx="2.6" ry="1.8" fill="#ffffff" fill-opacity="0.65"/></svg>)";
    auto drawn = gfx::Picture::fromSvg(drawing, 16, 16);
    // A flat square still takes the lamp's place, so the image indexes after it do not shift.
    return drawn ? *drawn : gfx::Picture(16, 16, colour);
}

} // namespace

// Built on the first call and kept until the program ends, because both lists are given a pointer
// to it. The order of the add calls fixes the image indexes stored in the rows.
const ui::ImageList& RowImages() {
    static const ui::ImageList images = [] {
        ui::ImageList list(16, 16);
        list.add(lamp(gfx::RGB(0, 170, 0)));
        // Green falls by 20 a level, from yellow towards red: level 1 has green 210, level 11 has
        // 10.
        for (int level = 1; level <= IMAGE_MAX_LEVEL; ++level) {
            list.add(lamp(gfx::RGB(255, 230 - level * 20, 0)));
        }
        list.add(lamp(gfx::RGB(160, 160, 160)));
        return list;
    }();
    return images;
}

CPingrelView::CPingrelView(ui::Form& frame, HostTable& hosts, ViewPreferences& preferences)
    : m_hosts(hosts), m_preferences(preferences), m_list(frame) {
    m_list.setCheckBoxes(true);
    m_list.setHeaderDragDrop(true);
    m_list.setFullRowSelect(true);
    m_list.setSelectionMode(ui::SelectionMode::Multiple);
    for (int column = 0; column < HOST_COLUMN_COUNT; ++column) {
        const HostColumnInfo& info = HOST_COLUMNS[static_cast<std::size_t>(column)];
        m_list.InsertColumn(column, info.header, m_widths.Initial(m_preferences, column),
                            info.alignRight ? ui::LVCFMT_RIGHT : ui::LVCFMT_LEFT);
    }
    m_list.setSmallImageList(&RowImages());
    m_list.onColumnsFitted = [this] { OnSize(m_clientWidth); };
    m_list.onColumnClick = [this](int column) {
        if (m_hosts.SortItems(column)) {
            refreshAll();
        }
    };
    m_list.onCheckChanged = [this](int row, bool checked) {
        // While the view itself fills rows, their check changes must not be written back to the
        // table. The range test covers a list that is briefly longer or shorter than the table.
        if (!m_syncing && row >= 0 && row < m_hosts.GetItemCount()) {
            m_hosts.SetCheck(row, checked);
        }
    };
    m_hosts.onChanged = [this](int row) {
        // A negative row means the whole table may have changed, not one row.
        if (row < 0) {
            refreshAll();
        } else {
            refreshRow(row);
        }
    };
}

// The table is only referenced and may outlive the view; its callback captures this and must not
// be called afterwards.
CPingrelView::~CPingrelView() { m_hosts.onChanged = nullptr; }

void CPingrelView::OnInitialUpdate() {
    for (int column = 0; column < HOST_COLUMN_COUNT; ++column) {
        m_list.setColumnWidth(column, m_widths.Initial(m_preferences, column), ui::ColumnWidthSource::Program);
    }
    refreshAll();
}

void CPingrelView::ToggleColumn(int column) {
    // Shown again, the column takes its remembered width exactly when the person had sized it,
    // else grows to its texts again.
    m_list.setColumnWidth(column, m_widths.Toggle(m_preferences, column, m_list.columnWidth(column)),
                          ui::ColumnWidthSource::Program);
}

bool CPingrelView::ColumnShown(int column) const {
    // A column without a view flag has a negative index and cannot be hidden.
    const int flag = ViewFlagIndex(column);
    return flag < 0 || m_preferences.viewCol[static_cast<std::size_t>(flag)] != 0;
}

void CPingrelView::OnSize(int clientWidth) {
    // Stored before the early return, so a later fit works from the current width even if this
    // call changed nothing.
    m_clientWidth = clientWidth;
    if (clientWidth <= 0 || !ColumnShown(COL_MESSAGE)) {
        return;
    }
    int rest = clientWidth;
    for (int column = 0; column < 14; ++column) {
        if (column != COL_MESSAGE) {
            rest -= m_list.columnWidth(column);
        }
    }
    // When the other columns already fill the pane, the message gets 0, not a negative width.
    m_list.setColumnWidth(COL_MESSAGE, rest > 0 ? rest : 0, ui::ColumnWidthSource::Program);
}

void CPingrelView::refreshRow(int row) {
    // A row beyond the list's end means the two have different lengths, which only a full refresh
    // can mend. It cannot recurse endlessly, since refreshAll equalises the counts before coming
    // back here.
    if (row >= m_list.GetItemCount()) {
        refreshAll();
        return;
    }
    m_syncing = true;
    const HostRow& data = m_hosts.Row(row);
    for (int column = 0; column < HOST_COLUMN_COUNT; ++column) {
        m_list.SetItemText(row, column, data.text[static_cast<std::size_t>(column)]);
    }
    m_list.SetItemImage(row, data.image);
    m_list.SetCheck(row, data.checked);
    m_list.SetItemData(row, static_cast<std::intptr_t>(data.itemData));
    m_syncing = false;
}

void CPingrelView::refreshAll() {
    if (m_list.GetItemCount() == 0) {
        // The first fill (thousands of rows at start) in one step, not text by text.
        std::vector<ui::ListItem> items;
        items.reserve(static_cast<std::size_t>(m_hosts.GetItemCount()));
        for (int row = 0; row < m_hosts.GetItemCount(); ++row) {
            const HostRow& data = m_hosts.Row(row);
            items.push_back({std::vector<std::string>(data.text.begin(), data.text.end()), data.image,
                             static_cast<std::intptr_t>(data.itemData), data.checked});
        }
        m_syncing = true;
        m_list.AppendItems(std::move(items));
        m_syncing = false;
        return;
    }
    // Rows are added or removed at the end only, and then every row is rewritten from the table. A
    // sort or a deletion in the middle therefore needs no moving of list items: after deleting row
    // 1 of 3, the last item goes and row 1 takes the old row 2's contents.
    m_syncing = true;
    m_list.beginUpdate();
    while (m_list.GetItemCount() > m_hosts.GetItemCount()) {
        m_list.DeleteItem(m_list.GetItemCount() - 1);
    }
    while (m_list.GetItemCount() < m_hosts.GetItemCount()) {
        m_list.InsertItem(m_list.GetItemCount(), "", IMAGE_IDLE);
    }
    m_list.endUpdate();
    m_syncing = false;
    m_list.beginUpdate();
    for (int row = 0; row < m_hosts.GetItemCount(); ++row) {
        refreshRow(row);
    }
    m_list.endUpdate();
}

CPingrelViewBottom::CPingrelViewBottom(ui::Form& frame, MessagePane& pane) : m_pane(pane), m_list(frame) {
    m_list.setHeaderDragDrop(true);
    m_list.setFullRowSelect(true);
    m_list.InsertColumn(0, "Message", 500);
    m_list.InsertColumn(1, "Resp Time", 70, ui::LVCFMT_RIGHT);
    m_list.InsertColumn(2, "Time Stamp", 70, ui::LVCFMT_RIGHT);
    m_list.setSmallImageList(&RowImages());
    m_list.onColumnsFitted = [this] { OnSize(m_clientWidth); };
    m_pane.onChanged = [this] { changed(); };
}

// The pane may outlive this view, so the callback holding this is removed first.
CPingrelViewBottom::~CPingrelViewBottom() { m_pane.onChanged = nullptr; }

void CPingrelViewBottom::OnSize(int clientWidth) {
    m_clientWidth = clientWidth;
    if (clientWidth <= 0) {
        return;
    }
    // The two narrow columns may have grown to their texts; the message takes what is left.
    m_list.setColumnWidth(1, 70, ui::ColumnWidthSource::Program);
    m_list.setColumnWidth(2, 70, ui::ColumnWidthSource::Program);
    // The widths are read back because a column may come out wider than the 70 just asked for. At
    // 70 each, a client width of 880 leaves 740 for the message.
    const int rest = clientWidth - m_list.columnWidth(1) - m_list.columnWidth(2);
    m_list.setColumnWidth(0, rest > 0 ? rest : 0, ui::ColumnWidthSource::Program);
}

// Every change of the pane is one line added at the top (the oldest dropped past the limit) or
// the pane emptied.
void CPingrelViewBottom::changed() {
    if (m_pane.size() == 0) {
        m_list.DeleteAllItems();
        return;
    }
    const PaneLine& line = m_pane.line(0);
    m_list.InsertItem(0, line.message, line.image);
    m_list.SetItemText(0, 1, line.responseTime);
    m_list.SetItemText(0, 2, line.timeStamp);
    // Once the pane is at its limit, the insertion leaves the list one longer than the model; the
    // oldest line is at the bottom and goes.
    while (static_cast<std::size_t>(m_list.GetItemCount()) > m_pane.size()) {
        m_list.DeleteItem(m_list.GetItemCount() - 1);
    }
}

} // namespace watcher::windows
