#pragma once
// The host table: the working store of the watched host services. Every row is one service and
// every column one of its settings or statistics, held as texts; a row also carries its image
// (the error level, 0 to 12), its check box and its item data (the identity its poller reports
// under). The engine, the result handlers, the XML publisher and the registry store read and write
// it by column number; a list view shows it and listens to onChanged. Window thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace watcher {

enum HostColumn : int {
    COL_HOST = 0,
    COL_ADDRESS,
    COL_NICKNAME,
    COL_PROTOCOL,
    COL_PORT,
    COL_THREAD_STATUS,
    COL_FREQ,
    COL_RESPONSE_TIME,
    COL_MESSAGE,
    COL_POLLS,
    COL_FAILURES,
    COL_PERC_FAILURE,
    COL_USERID,
    COL_PASSWORD, // Base64 of the password
    COL_DOMAIN,
    COL_FLOAT_ERRS,
    COL_FLOAT_STAT,
    COL_FLOAT_SENS,
    COL_ENABLED,
    COL_NOTIFY_ENABLE,
    COL_NOTIFY_SOUND_ENABLE,
    COL_NOTIFY_SOUND_FILE,
    COL_NOTIFY_MAIL_ENABLE,
    COL_NOTIFY_MAIL_ADDRESS,
    COL_NOTIFY_MAIL_SERVER,
    COL_NOTIFY_PAGER_ENABLE,
    COL_NOTIFY_PAGER_SEQUENCE,
    HOST_COLUMN_COUNT
};

constexpr int IMAGE_HEALTHY = 0;
constexpr int IMAGE_MAX_LEVEL = 11;
constexpr int IMAGE_STOPPING = 9;
constexpr int IMAGE_IDLE = 12;

struct HostColumnInfo {
    std::string_view header;
    bool alignRight;
    int width;                 // initial width in pixels
    std::string_view regValue; // value name in HOSTS\n; empty: not stored
    std::string_view loadText; // text of a column that is not stored, when a row is loaded
};

extern const std::array<HostColumnInfo, HOST_COLUMN_COUNT> HOST_COLUMNS;

struct HostRow {
    std::array<std::string, HOST_COLUMN_COUNT> text;
    int image = IMAGE_IDLE;
    bool checked = false;
    std::uint64_t itemData = 0;
    // The stored form of a password that could not be read (protected for another user, or
    // damaged): written back exactly as it was until a new password is set.
    std::string keptSecret;
};

class HostTable final {
public:
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }
    // Inserts a row at index (clamped) with its host text and the column texts of a loaded row.
    int InsertItem(int index, std::string host, int image = IMAGE_IDLE);
    void DeleteItem(int row);
    void DeleteAllItems();

    const std::string& GetItemText(int row, int column) const;
    void SetItemText(int row, int column, std::string text);
    int GetImage(int row) const;
    void SetImage(int row, int image);
    bool GetCheck(int row) const;
    void SetCheck(int row, bool checked);
    std::uint64_t GetItemData(int row) const;
    void SetItemData(int row, std::uint64_t data);
    // The row's unreadable stored password (see HostRow); a new password text drops it.
    void SetKeptSecret(int row, std::string stored);
    // The first row whose item data is data, or -1. Looked up in an index that is rebuilt after
    // rows were added, removed, moved or given new data, so each poll result costs no search.
    int FindItemByData(std::uint64_t data) const;
    // The row moved to index 0 with its image, check box, texts and item data.
    void MoveToTop(int row);
    const HostRow& Row(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    // Sorts by the texts of a sortable column (Host, Protocol, Thread Status, Freq, Response
    // Time, Failures), compared as texts without regard to case. Each column keeps its own mode,
    // which every sort advances: ascending, descending, descending by the reversed texts,
    // ascending by the reversed texts, and again. False (nothing changes) for other columns.
    bool SortItems(int column);

    // Called after every change: the row, or -1 when rows were added, removed or moved. Between
    // BeginBatch and EndBatch the calls wait: EndBatch makes one call per changed row, or one -1
    // call when rows were added, removed or moved. Batches nest.
    std::function<void(int row)> onChanged;
    void BeginBatch() { ++m_batch; }
    void EndBatch();

private:
    void changed(int row) const;
    int m_batch = 0;
    mutable std::vector<int> m_dirtyRows;
    mutable bool m_dirtyAll = false;
    void rowsMoved();
    std::vector<HostRow> m_rows;
    mutable std::unordered_map<std::uint64_t, int> m_rowByData;
    mutable bool m_rowByDataValid = false;
    std::array<int, HOST_COLUMN_COUNT> m_sortMode{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                                  3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
};

} // namespace watcher
