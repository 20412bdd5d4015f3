#pragma once
// The View Logs, Trace Route and About dialogs, and the plain work behind them: the history query
// of one host service, the hop-by-hop trace, and the machine's figures.

#include "service-watcher/windows/system_stats.h"
#include "platform/core/result.h"
#include "platform/ui/controls.h"
#include "platform/ui/list_view.h"
#include "platform/ui/window.h"

#include <functional>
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

// The distinct hosts of the history.
platform::Result<std::vector<std::string>> HistoryHosts(platform::data::Database& database);
// The rows of one service, oldest first; the values are bound, a port that is no number selects
// nothing.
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
    platform::ui::CommandButton ok;
    void QueryHistory();

protected:
    void OnInitDialog() override;

private:
    platform::data::Database* m_database;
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
