#pragma once
// The View Logs, Trace Route and About dialogs, and the plain work behind them: the history query
// of one host service, the hop-by-hop trace, and the machine's figures.

#include "service-watcher/windows/system_stats.h"
#include "platform/core/result.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::data {
class Database;
}

namespace watcher::windows {

// Images of the two dialogs' lists.
constexpr int LOG_IMAGE_SUCCESS = 0;
constexpr int LOG_IMAGE_FAILURE = 1;

// The local time as the trace and the XML status show it ("Thu, 17 Dec 2026 07:00:00").
std::string LocalTimeText();

struct LogRow {
    std::string message, response, failure, dateStamp;
    int image = LOG_IMAGE_SUCCESS;
};

struct LogHistory {
    std::vector<LogRow> rows;
    std::string average; // "12.50 msec"
    std::string polls;
};

// The rows of one service, oldest first, read a chunk at a time, so that a window shows them as
// they come and keeps answering (and may stop) while a long history is read. The values are
// bound; a port that is no number selects nothing.
class HistoryQuery final {
public:
    HistoryQuery(platform::data::Database& database, std::string host, const std::string& protocol, std::string port);
    // Reads up to rows more rows onto the end of out; false once every row was read.
    platform::Result<bool> next(std::vector<LogRow>& out, std::size_t rows);
    bool done() const { return m_done; }
    long count() const { return m_count; }
    // "12.50 msec" and the count of rows, once done (empty when there were none).
    std::string average() const;
    std::string polls() const;

private:
    platform::data::Database& m_database;
    std::string m_host, m_protocol;
    long m_port = 0;
    long long m_after = 0; // the last row's INDEX
    bool m_done = false;
    long m_count = 0;
    long m_measured = 0;
    double m_sum = 0;
};

// Rows a View Logs reading step takes at once, and how long it may read before the window's other
// events run.
constexpr std::size_t LOG_QUERY_CHUNK_ROWS = 2000;
constexpr int LOG_QUERY_STEP_MS = 30;
// How long typing in the port must pause before the query runs.
constexpr int LOG_TYPING_PAUSE_MS = 400;

// The distinct hosts of the history.
platform::Result<std::vector<std::string>> HistoryHosts(platform::data::Database& database);
// The rows of one service at once (HistoryQuery read to the end).
platform::Result<LogHistory> QueryHistory(platform::data::Database& database, const std::string& host,
                                          const std::string& protocol, const std::string& port);

struct HopRow {
    std::string ttl, response, host, dateStamp;
    int image = LOG_IMAGE_SUCCESS;
};

// One probe: round trip (>= 0) when the host itself answered, -5 when nothing came, -1 otherwise;
// host becomes the node that answered.
using HopProbe = std::function<int(std::string& host, int ttl)>;
using NameLookup = std::function<std::string(const std::string& address)>;
// The trace as rows, each handed to onRow as it is found; hops is the last TTL.
std::vector<HopRow> RunTraceRoute(const std::string& host, const HopProbe& probe, const NameLookup& lookup,
                                  const std::function<void(const HopRow&)>& onRow, int& hops);

class CTraceRouteDlg final : public platform::ui::Dialog {
public:
    CTraceRouteDlg();
    std::string m_strHost;
    platform::ui::TextBox host, hops;
    platform::ui::CommandButton perform, ok;
    platform::ui::ListView list;
    HopProbe probe;
    NameLookup lookup;
    // Runs the trace on a worker thread; each hop is listed as it is found while the window
    // keeps running. Returns when the trace has ended.
    void OnPerformTraceRoute();

protected:
    void OnInitDialog() override;

private:
    std::vector<std::unique_ptr<platform::ui::Label>> m_labels;
};

class CViewLogsDlg final : public platform::ui::Dialog {
public:
    explicit CViewLogsDlg(platform::data::Database* database);
    std::string m_strHost, m_strProtocol, m_strPort;
    platform::ui::ComboBox host, protocol, port;
    platform::ui::ListView list;
    platform::ui::TextBox average, polls;
    platform::ui::CommandButton ok, stop;
    platform::ui::Label progress;
    // Starts the query of the fields' service; its rows are read in steps between the window's
    // other events, shown as they come (progress says how many), until done or stopped.
    void QueryHistory();
    void StopQuery();
    bool Querying() const { return m_query != nullptr; }

protected:
    void OnInitDialog() override;

private:
    void readStep();
    void showRows(std::size_t from);
    void highlightAlternateRows();
    platform::data::Database* m_database;
    std::unique_ptr<HistoryQuery> m_query;
    std::vector<LogRow> m_rows;
    platform::ui::Timer m_reader;
    platform::ui::Timer m_typing;
    std::vector<std::unique_ptr<platform::ui::Label>> m_labels;
};

class CPingrelAboutDlg final : public platform::ui::Dialog {
public:
    explicit CPingrelAboutDlg(std::string diskPath);
    platform::ui::Label version;
    std::vector<std::pair<std::string, std::string>> figures; // label, text

protected:
    void OnInitDialog() override;

private:
    std::string m_diskPath;
    std::vector<std::unique_ptr<platform::ui::Label>> m_labels;
    platform::ui::CommandButton m_close;
};

} // namespace watcher::windows
