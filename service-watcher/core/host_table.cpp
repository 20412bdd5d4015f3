/*
 * Keeps the rows of watched services in a vector and serves reads and changes by row and column
 * number. Changes to texts, images and check boxes, and rows added, removed or moved, are reported
 * through onChanged at once, or are gathered while a batch is open and reported by the outermost
 * EndBatch. Whatever shifts rows or gives them new item data also voids the index from item data
 * to row, which FindItemByData rebuilds when next asked. Setters ignore row and column numbers
 * outside the table, and getters answer them with a default.
 */
#include "service-watcher/core/host_table.h"

#include <algorithm>
#include <cctype>

namespace watcher {

// Entries stand in the order of HostColumn, whose values index this array; one out of place would
// load and save texts under another column's registry name. Renaming a registry value leaves what
// was stored under the old name unread.
const std::array<HostColumnInfo, HOST_COLUMN_COUNT> HOST_COLUMNS{{
    {"Host", false, 130, "HOST", ""},
    {"Address", true, 0, "ADDR", ""},
    {"Nickname", false, 70, "NICK", ""},
    {"Protocol", false, 55, "PROT", ""},
    {"Port", true, 35, "PORT", ""},
    {"Thread Status", false, 95, "", "Stopped..."},
    {"Freq", true, 50, "FREQ", ""},
    {"Response Time", true, 100, "", ""},
    {"Message", false, 250, "", ""},
    {"Polls", true, 40, "", "0"},
    {"Failures", true, 50, "", "0"},
    {"%Failure", true, 70, "", "0.00%"},
    {"UserID", true, 50, "USID", ""},
    {"Password", true, 0, "PSWD", ""},
    {"Domain", true, 0, "DOMA", ""},
    {"Float Errs", true, 0, "FLOT", ""},
    {"Float Stat", true, 0, "", "0"},
    {"Float Errs Sens", true, 0, "FSEN", ""},
    {"Enabled", true, 0, "ENBL", ""},
    {"Notify Enable", true, 0, "NOFY", ""},
    {"Notify Sound Enable", true, 0, "NSEN", ""},
    {"Notify Sound File", true, 0, "NSFL", ""},
    {"Notify Mail Enable", true, 0, "NMEN", ""},
    {"Notify Mail Address", true, 0, "NMAD", ""},
    {"Notify Mail Server", true, 0, "NMSV", ""},
    {"Notify Pager Enable", true, 0, "NPEN", ""},
    {"Notify Pager Sequence", true, 0, "NPSQ", ""},
}};

namespace {
// GetItemText returns a reference, so a cell outside the table needs a string that outlives the
// call.
const std::string EMPTY;
}

// The index is voided before the report, so that a listener calling FindItemByData from onChanged
// gets the new row numbers.
void HostTable::rowsMoved() {
    m_rowByDataValid = false;
    changed(-1);
}

void HostTable::changed(int row) const {
    if (m_batch > 0) {
        if (row < 0) {
            m_dirtyAll = true;
        } else if (!m_dirtyAll) {
            // Once the whole table is marked, single rows need no note, since EndBatch then makes
            // just the -1 call. The same row may be entered many times here.
            m_dirtyRows.push_back(row);
        }
        return;
    }
    if (onChanged) {
        onChanged(row);
    }
}

void HostTable::EndBatch() {
    // An EndBatch without a BeginBatch does nothing, and an inner one only lowers the depth: after
    // two BeginBatch calls the first EndBatch goes from 2 to 1 and returns, the second reaches 0
    // and reports.
    if (m_batch == 0 || --m_batch > 0) {
        return;
    }
    // The notes are taken over and cleared before any call, so changes a listener makes, even in a
    // batch of its own, are not mixed with the ones being reported.
    std::vector<int> rows;
    rows.swap(m_dirtyRows);
    const bool all = m_dirtyAll;
    m_dirtyAll = false;
    if (!onChanged) {
        return;
    }
    if (all) {
        onChanged(-1);
        return;
    }
    // Rows noted as 5, 2, 5 are reported as 2, then 5.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        // The count is read again for each row, because a listener may have removed rows during an
        // earlier call.
        if (row < GetItemCount()) {
            onChanged(row);
        }
    }
}

int HostTable::InsertItem(int index, std::string host, int image) {
    // An index of -1 becomes 0, and 99 in a table of three rows becomes 3, the end. The caller
    // must use the returned index, as it may differ from the one passed.
    index = std::clamp(index, 0, GetItemCount());
    HostRow row;
    for (int c = 0; c < HOST_COLUMN_COUNT; ++c) {
        row.text[static_cast<std::size_t>(c)] = std::string(HOST_COLUMNS[static_cast<std::size_t>(c)].loadText);
    }
    row.text[COL_HOST] = std::move(host);
    row.image = image;
    m_rows.insert(m_rows.begin() + index, std::move(row));
    rowsMoved();
    return index;
}

void HostTable::DeleteItem(int row) {
    if (row >= 0 && row < GetItemCount()) {
        m_rows.erase(m_rows.begin() + row);
        rowsMoved();
    }
}

void HostTable::DeleteAllItems() {
    m_rows.clear();
    rowsMoved();
}

const std::string& HostTable::GetItemText(int row, int column) const {
    if (row < 0 || row >= GetItemCount() || column < 0 || column >= HOST_COLUMN_COUNT) {
        return EMPTY;
    }
    return m_rows[static_cast<std::size_t>(row)].text[static_cast<std::size_t>(column)];
}

void HostTable::SetItemText(int row, int column, std::string text) {
    if (row >= 0 && row < GetItemCount() && column >= 0 && column < HOST_COLUMN_COUNT) {
        HostRow& data = m_rows[static_cast<std::size_t>(row)];
        // Writing back the same text, as when an unreadable password is shown empty and left so,
        // keeps the stored secret. Only a different text replaces it.
        if (column == COL_PASSWORD && text != data.text[COL_PASSWORD]) {
            data.keptSecret.clear();
        }
        data.text[static_cast<std::size_t>(column)] = std::move(text);
        changed(row);
    }
}

int HostTable::GetImage(int row) const {
    return row >= 0 && row < GetItemCount() ? m_rows[static_cast<std::size_t>(row)].image : IMAGE_IDLE;
}

void HostTable::SetImage(int row, int image) {
    if (row >= 0 && row < GetItemCount()) {
        m_rows[static_cast<std::size_t>(row)].image = std::clamp(image, 0, IMAGE_IDLE);
        changed(row);
    }
}

bool HostTable::GetCheck(int row) const {
    return row >= 0 && row < GetItemCount() && m_rows[static_cast<std::size_t>(row)].checked;
}

void HostTable::SetCheck(int row, bool checked) {
    if (row >= 0 && row < GetItemCount()) {
        m_rows[static_cast<std::size_t>(row)].checked = checked;
        changed(row);
    }
}

std::uint64_t HostTable::GetItemData(int row) const {
    return row >= 0 && row < GetItemCount() ? m_rows[static_cast<std::size_t>(row)].itemData : 0;
}

void HostTable::SetItemData(int row, std::uint64_t data) {
    if (row >= 0 && row < GetItemCount()) {
        m_rows[static_cast<std::size_t>(row)].itemData = data;
        // Item data is not shown in a column, so the index is voided but onChanged is not called.
        m_rowByDataValid = false;
    }
}

void HostTable::SetKeptSecret(int row, std::string stored) {
    if (row >= 0 && row < GetItemCount()) {
        m_rows[static_cast<std::size_t>(row)].keptSecret = std::move(stored);
    }
}

int HostTable::FindItemByData(std::uint64_t data) const {
    if (!m_rowByDataValid) {
        m_rowByData.clear();
        for (int row = GetItemCount() - 1; row >= 0; --row) {
            m_rowByData[m_rows[static_cast<std::size_t>(row)].itemData] = row; // the first row wins
        }
        m_rowByDataValid = true;
    }
    const auto found = m_rowByData.find(data);
    return found == m_rowByData.end() ? -1 : found->second;
}

void HostTable::MoveToTop(int row) {
    if (row > 0 && row < GetItemCount()) {
        // Rows A B C D with row 2 become C A B D: the rows above slide down one place and keep
        // their order.
        std::rotate(m_rows.begin(), m_rows.begin() + row, m_rows.begin() + row + 1);
        rowsMoved();
    }
}

bool HostTable::SortItems(int column) {
    static constexpr int SORTABLE[] = {COL_HOST, COL_PROTOCOL, COL_THREAD_STATUS, COL_FREQ, COL_RESPONSE_TIME, COL_FAILURES};
    if (std::find(std::begin(SORTABLE), std::end(SORTABLE), column) == std::end(SORTABLE)) {
        return false;
    }
    int& mode = m_sortMode[static_cast<std::size_t>(column)];
    // The modes start at 3, so a column's first sort gives (3 + 1) % 4 = 0, ascending; modes 1, 2
    // and 3 follow.
    mode = (mode + 1) % 4;
    const bool reversed = mode >= 2;
    const bool descending = mode == 1 || mode == 2;
    // Numbers are compared as texts too, so "100" comes before "20". Reversing the text sorts by
    // its ending, which brings hosts of the same domain together.
    auto key = [&](const HostRow& row) {
        std::string text = row.text[static_cast<std::size_t>(column)];
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (reversed) {
            std::reverse(text.begin(), text.end());
        }
        return text;
    };
    // Rows with equal keys keep their order, so an earlier sort by another column survives within
    // them. Descending swaps the operands instead of negating the result, since the comparison
    // must be false for equal keys.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const HostRow& a, const HostRow& b) {
        return descending ? key(b) < key(a) : key(a) < key(b);
    });
    rowsMoved();
    return true;
}

} // namespace watcher
