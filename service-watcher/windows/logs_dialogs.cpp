/*
 * Backs the trace route, log viewing and about dialogs, and the history and route functions they
 * run. A trace runs on a worker thread that probes hop by hop, while the window collects finished
 * hops from a shared buffer and lists them. Stored polls are read in chunks by HistoryQuery: the
 * log dialog drives it from a timer, so the window stays usable, and the free QueryHistory loops
 * over it until it is done. Each chunk starts after the last index read, so a query object must be
 * used from first to last chunk without a reset. The about dialog takes its system figures once,
 * on construction.
 */
#include "service-watcher/windows/logs_dialogs.h"

#include "service-watcher/core/history_database.h"
#include "service-watcher/windows/views.h"
#include "platform/data/database.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>

namespace watcher::windows {

namespace ui = platform::ui;
namespace data = platform::data;

namespace {

// Serves two ends: the hop loop stops below it, so a trace tries TTL 1 to 29, and the timing probe
// of each hop is sent with it as its TTL.
constexpr int TRACE_MAX_TTL = 30;
constexpr int PROBE_RECEIVE_FAILED = -5;
// Marks a stored poll without a time; such a row shows "error" as its response and stays out of
// the average.
constexpr long TIME_NOT_MEASURED = INT_MAX;

// std::tm counts years from 1900 and months from 0, so year 2000 becomes 100 and March becomes 2.
// The mktime call is there for its side effect: it fills in the weekday, which %c may print, and
// with tm_isdst at -1 it works out itself whether summer time applies.
std::string DateText(data::OleDate date) {
    const data::DateParts parts = data::dateParts(date);
    std::tm tm{};
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    char text[80];
    std::strftime(text, sizeof text, "%c", &tm);
    return text;
}

// The success and failure pictures of the row images.
const ui::ImageList& LogImages() {
    // Built on the first call and kept for the whole run, because the dialogs hand its address to
    // their lists. The order of the two adds fixes the picture indexes, so it has to stay in step
    // with LOG_IMAGE_SUCCESS and LOG_IMAGE_FAILURE.
    static const ui::ImageList images = [] {
        ui::ImageList list(16, 16);
        list.add(RowImages().image(IMAGE_HEALTHY));
        list.add(RowImages().image(IMAGE_MAX_LEVEL));
        return list;
    }();
    return images;
}

struct ProtocolPort {
    const char* protocol;
    const char* port;
};
// The order matters for the first three entries: the protocol handler of CViewLogsDlg picks them
// by position. The combos sort their own copies.
constexpr ProtocolPort LOG_PROTOCOLS[] = {
    {"ECHO", "7"},   {"HTTP", "80"},    {"FTP", "21"},  {"POP3", "110"},   {"IMAP4", "143"},           {"SMTP", "25"},
    {"ESMTP", "25"}, {"NNTP", "119"},   {"TIME", "37"}, {"DNS", "53"},     {"TELNET", "23"},           {"DAYTIME", "13"},
    {"QUOTE OF THE DAY", "17"}, {"CHARGEN", "19"}, {"WHOIS", "43"}, {"WHOIS++", "63"}, {"RWHOIS", "4321"}, {"TFTP", "69"},
    {"SYSLOG", "514"},
};

// The caller owns the label and has to keep it as long as it should be shown; the dialogs store
// theirs in m_labels.
std::unique_ptr<ui::Label> FieldLabel(ui::Form& form, std::string_view text, int left, int top, int width) {
    auto label = std::make_unique<ui::Label>(form);
    label->setCaption(text);
    label->Move(left, top, width, 300);
    return label;
}

// Sorts its own copy of the items, as text: "110" and "119" come before "13", and "7" comes after
// "69". Duplicates stay in the list.
void FillSorted(ui::ComboBox& combo, std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    combo.Clear();
    for (const std::string& item : items) {
        combo.AddItem(item);
    }
}

} // namespace

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The trace calls this from its worker thread, so the time is converted into a local buffer
    // and not into the shared one of localtime.
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S", &local);
    return text;
}

// Grouping yields each host once, however many polls it has. The first error, on opening, reading
// or moving, ends the call and drops the names gathered so far.
platform::Result<std::vector<std::string>> HistoryHosts(data::Database& database) {
    auto rs = database.openRecordset("SELECT HOST FROM HISTORY GROUP BY HOST", data::RecordsetType::Snapshot);
    if (!rs) {
        return rs.error();
    }
    std::vector<std::string> hosts;
    while (!rs->eof()) {
        auto host = rs->field("HOST");
        if (!host) {
            return host.error();
        }
        hosts.push_back(host->toText());
        if (auto moved = rs->moveNext(); !moved) {
            return moved.error();
        }
    }
    return hosts;
}

HistoryQuery::HistoryQuery(data::Database& database, std::string host, const std::string& protocol, std::string port)
    : m_database(database), m_host(std::move(host)), m_protocol(HistoryProtocol(protocol)) {
    // The whole text must be a number that fits m_port. "80" passes; "80a" stops at the "a", and
    // an empty text or a leading space fails too. The query then counts as done from the start, so
    // next() returns false without touching the database, and average() and polls() stay empty.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), m_port);
    m_done = port.empty() || error != std::errc() || end != port.data() + port.size();
}

// Reads one chunk and appends it to out; true means another call may find more. Each call opens
// its own recordset and resumes from m_after, so none is held open between calls. An error also
// sets m_done, which ends loops that test done(); rows read before it remain in out. rows must be
// above zero, since an empty chunk of size zero would not end the query.
platform::Result<bool> HistoryQuery::next(std::vector<LogRow>& out, std::size_t rows) {
    if (m_done) {
        return false;
    }
    // In the order the rows were written: the service's index holds them in that order, so no
    // sort of the whole history precedes the first rows.
    auto rs = m_database.openRecordset(
        "SELECT [INDEX], TIME, MESSAGE, FAILURE, DATESTAMP FROM HISTORY WHERE HOST = ? AND PROTOCOL = ? AND PORT = ? "
        "AND [INDEX] > ? ORDER BY [INDEX] LIMIT " + std::to_string(rows),
        data::RecordsetType::Snapshot,
        {data::Variant(m_host), data::Variant(m_protocol), data::Variant(m_port), data::Variant(m_after)});
    if (!rs) {
        m_done = true;
        return rs.error();
    }
    std::size_t read = 0;
    for (; !rs->eof(); ++read) {
        auto index = rs->field("INDEX");
        auto time = rs->field("TIME");
        auto message = rs->field("MESSAGE");
        auto failure = rs->field("FAILURE");
        auto stamp = rs->field("DATESTAMP");
        if (!index || !time || !message || !failure || !stamp) {
            m_done = true;
            return !index ? index.error() : !time ? time.error() : !message ? message.error() : !failure ? failure.error() : stamp.error();
        }
        // The next chunk asks for indexes above this one: if the last row read has index 250, it
        // starts at the first matching row after 250, even when the numbers have gaps.
        m_after = index->toLong();
        const long ms = time->toLong();
        const bool failed = failure->toBool();
        LogRow row;
        row.message = message->toText();
        row.image = failed ? LOG_IMAGE_FAILURE : LOG_IMAGE_SUCCESS;
        row.response = ms == TIME_NOT_MEASURED ? "error" : std::to_string(ms) + " msec";
        row.failure = failed ? "error" : "";
        row.dateStamp = DateText(stamp->toDate());
        out.push_back(std::move(row));
        ++m_count;
        // Every row counts as a poll, but negative and unmeasured times are left out of the
        // average. Times of 20, 40 and TIME_NOT_MEASURED give 3 polls and an average of 30.00
        // msec.
        if (ms >= 0 && ms != TIME_NOT_MEASURED) {
            m_sum += static_cast<double>(ms);
            ++m_measured;
        }
        if (auto moved = rs->moveNext(); !moved) {
            m_done = true;
            return moved.error();
        }
    }
    // A chunk that is not full is the last one. With chunks of 100, a history of 250 rows ends on
    // the third call with 50 rows; one of 200 also needs a third call, which reads nothing.
    m_done = read < rows;
    return !m_done;
}

// Empty without rows, so that no polls and a zero time look different: rows that all lack a usable
// time give "0.00 msec". Times of 10 and 15 give "12.50 msec".
std::string HistoryQuery::average() const {
    if (m_count == 0) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%#3.2f msec", m_measured ? m_sum / static_cast<double>(m_measured) : 0.0);
    return text;
}

std::string HistoryQuery::polls() const { return m_count == 0 ? std::string() : std::to_string(m_count); }

// Reads the complete history in one blocking call. An error in a later chunk discards the rows of
// the earlier ones.
platform::Result<LogHistory> QueryHistory(data::Database& database, const std::string& host, const std::string& protocol,
                                          const std::string& port) {
    LogHistory history;
    HistoryQuery query(database, host, protocol, port);
    while (!query.done()) {
        if (auto more = query.next(history.rows, LOG_QUERY_CHUNK_ROWS); !more) {
            return more.error();
        }
    }
    history.average = query.average();
    history.polls = query.polls();
    return history;
}

// Probes with a growing TTL and reports each hop through onRow as soon as it is complete, besides
// returning them all. Everything here, callbacks included, runs on the caller's thread. An empty
// host gives no rows and leaves hops at 0.
std::vector<HopRow> RunTraceRoute(const std::string& host, const HopProbe& probe, const NameLookup& lookup,
                                  const std::function<void(const HopRow&)>& onRow, int& hops) {
    std::vector<HopRow> rows;
    hops = 0;
    if (host.empty()) {
        return rows;
    }
    for (int ttl = 1; ttl < TRACE_MAX_TTL; ++ttl) {
        // After the call, node is read as the hop that answered, so each pass has to start from a
        // fresh copy of the host.
        std::string node = host;
        const int result = probe(node, ttl);
        char ttlText[16];
        // Pads to two digits: 1 becomes "01", 12 stays "12".
        std::snprintf(ttlText, sizeof ttlText, "%.02d", ttl);
        HopRow row;
        row.ttl = ttlText;
        row.dateStamp = LocalTimeText();
        // Set before the result is examined, so a hop that ends the trace with "Err" is counted as
        // well.
        hops = ttl;
        if (result == PROBE_RECEIVE_FAILED) {
            row.response = "Err";
            row.host = "Err";
            row.image = LOG_IMAGE_FAILURE;
            rows.push_back(row);
            if (onRow) {
                onRow(row);
            }
            break;
        }
        const std::string name = lookup ? lookup(node) : std::string();
        row.host = name.empty() ? node : name;
        // The first probe went to the target with a short TTL; this one goes to the hop itself
        // with the full TTL, and its result is the time shown. It works on a copy, which keeps
        // node as it was.
        std::string timed = node;
        const int ms = probe(timed, TRACE_MAX_TTL);
        char response[32];
        if (ms <= 10) {
            std::snprintf(response, sizeof response, "<10 msec");
        } else {
            // Pads to three digits: 45 becomes "045 msec".
            std::snprintf(response, sizeof response, "%.03d msec", ms);
        }
        row.response = response;
        rows.push_back(row);
        if (onRow) {
            onRow(row);
        }
        // Tested after the row is added, so the final hop is listed too. A negative result other
        // than PROBE_RECEIVE_FAILED lets the loop go on to the next TTL.
        if (result >= 0) {
            break;
        }
    }
    return rows;
}

CTraceRouteDlg::CTraceRouteDlg() : host(*this), hops(*this), perform(*this), ok(*this), list(*this) {
    setCaption("Trace Route");
    Move(0, 0, 9300, 6400);
    host.Move(900, 200, 4000, 315);
    perform.setCaption("Perform Trace Route");
    perform.Move(5100, 160, 2200, 400);
    list.Move(120, 700, 9000, 4600);
    hops.setLocked(true);
    hops.Move(900, 5450, 800, 315);
    m_labels.push_back(FieldLabel(*this, "HOST:", 120, 230, 760));
    m_labels.push_back(FieldLabel(*this, "# Hops", 120, 5480, 760));
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.Move(7800, 5400, 1200, 400);
    perform.onClick = [this] { OnPerformTraceRoute(); };
    ok.onClick = [this] { OnOK(); };
}

void CTraceRouteDlg::OnInitDialog() {
    list.setSmallImageList(&LogImages());
    list.setFullRowSelect(true);
    list.setSelectionMode(ui::SelectionMode::Multiple);
    // The columns are added just once, even if the dialog is initialised again with the same list.
    if (list.columnCount() == 0) {
        list.InsertColumn(0, "TTL", 45);
        list.InsertColumn(1, "Response", 75, ui::LVCFMT_RIGHT);
        list.InsertColumn(2, "Host", 305);
        list.InsertColumn(3, "Date Stamp", 150, ui::LVCFMT_RIGHT);
    }
    host.setText(m_strHost);
}

// Stays in this method until the trace ends, but keeps handling window events meanwhile. The
// worker touches no control: it appends to found under the mutex, and show moves the rows into the
// list on the window's thread.
void CTraceRouteDlg::OnPerformTraceRoute() {
    ui::BusyCursor busy;
    list.DeleteAllItems();
    m_strHost = host.Text();
    // The probes wait on the network: a worker runs them and hands each hop over; the window
    // lists them as they come.
    struct Found {
        std::mutex mutex;
        std::vector<HopRow> rows;
    };
    auto found = std::make_shared<Found>();
    auto show = [this, found] {
        std::vector<HopRow> rows;
        {
            std::lock_guard lock(found->mutex);
            // Swapping keeps the lock short, so the worker does not wait while the list is being
            // filled.
            rows.swap(found->rows);
        }
        for (const HopRow& hop : rows) {
            const int row = list.InsertItem(list.GetItemCount(), hop.ttl, hop.image);
            list.SetItemText(row, 1, hop.response);
            list.SetItemText(row, 2, hop.host);
            list.SetItemText(row, 3, hop.dateStamp);
            list.SetSelected(row, true);
            list.EnsureVisible(row);
        }
    };
    // Events are still handled during the wait below; a second click would otherwise start another
    // trace inside this one.
    perform.setEnabled(false);
    // The worker gets copies of the target, the probe and the lookup, and shares ownership of
    // found, so it does not read the dialog's members.
    auto trace = std::async(std::launch::async, [target = m_strHost, probe = probe, lookup = lookup, found] {
        int count = 0;
        RunTraceRoute(target, probe, lookup,
                      [found](const HopRow& hop) {
                          std::lock_guard lock(found->mutex);
                          found->rows.push_back(hop);
                      },
                      count);
        return count;
    });
    while (trace.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        show();
        ui::DoEvents();
    }
    // Picks up hops that arrived between the last show in the loop and the end of the worker.
    show();
    perform.setEnabled(true);
    // The count is 0 just for an empty host; the hops field then keeps its text.
    if (const int count = trace.get(); count > 0) {
        hops.setText(std::to_string(count));
    }
}

CViewLogsDlg::CViewLogsDlg(data::Database* database)
    : host(*this, ui::ComboStyle::DropDownList), protocol(*this, ui::ComboStyle::DropDownList), port(*this), list(*this),
      average(*this), polls(*this), ok(*this), stop(*this), progress(*this), m_database(database), m_reader(*this),
      m_typing(*this) {
    setCaption("View Logs");
    Move(0, 0, 9300, 5400);
    host.Move(900, 160, 2600, 315);
    protocol.Move(4750, 160, 2500, 315);
    port.Move(8000, 160, 1000, 315);
    list.Move(120, 600, 9000, 3400);
    average.setLocked(true);
    average.Move(2600, 4150, 1600, 315);
    polls.setLocked(true);
    polls.Move(5400, 4150, 1000, 315);
    ok.setCaption("OK");
    ok.Move(7800, 4100, 1200, 400);
    // Ends the reading before the dialog closes, so the reader timer does not tick on afterwards.
    ok.onClick = [this] {
        StopQuery();
        OnOK();
    };
    stop.setCaption("Stop");
    stop.Move(6550, 4100, 1100, 400);
    stop.setEnabled(false);
    stop.onClick = [this] { StopQuery(); };
    progress.Move(120, 4600, 7500, 300);
    // Both timers start switched off. QueryHistory turns on m_reader, whose ticks read the history
    // step by step; a change of the port text turns on m_typing.
    m_reader.setEnabled(false);
    m_reader.setInterval(1);
    m_reader.onTimer = [this] { readStep(); };
    m_typing.setEnabled(false);
    m_typing.setInterval(LOG_TYPING_PAUSE_MS);
    m_typing.onTimer = [this] {
        // Switched off at its first tick, which makes it fire once for each pause.
        m_typing.setEnabled(false);
        QueryHistory();
    };
    m_labels.push_back(FieldLabel(*this, "HOST:", 120, 190, 760));
    m_labels.push_back(FieldLabel(*this, "PROTOCOL:", 3600, 190, 1120));
    m_labels.push_back(FieldLabel(*this, "PORT:", 7350, 190, 640));
    m_labels.push_back(FieldLabel(*this, "Average Response Time:", 120, 4180, 2450));
    m_labels.push_back(FieldLabel(*this, "# Polls", 4500, 4180, 880));
}

// Fills the combos, starts the first query and attaches the handlers last, so that the selections
// set up here do not each start a query. Without a database, after an error or with an empty
// history it returns earlier, and the handlers stay unattached.
void CViewLogsDlg::OnInitDialog() {
    list.setSmallImageList(&LogImages());
    list.setFullRowSelect(true);
    list.setSelectionMode(ui::SelectionMode::Multiple);
    list.InsertColumn(0, "Message", 280);
    list.InsertColumn(1, "Response", 75, ui::LVCFMT_RIGHT);
    list.InsertColumn(2, "Failure", 45, ui::LVCFMT_RIGHT);
    list.InsertColumn(3, "Date Stamp", 175, ui::LVCFMT_RIGHT); // wide enough for the whole date and time
    std::vector<std::string> protocols, ports;
    for (const ProtocolPort& entry : LOG_PROTOCOLS) {
        protocols.emplace_back(entry.protocol);
        ports.emplace_back(entry.port);
    }
    FillSorted(protocol, protocols);
    FillSorted(port, ports);
    protocol.setListIndex(1);
    port.setListIndex(1);
    if (m_database == nullptr) {
        return;
    }
    auto hosts = HistoryHosts(*m_database);
    if (!hosts) {
        ui::MsgBox(hosts.error().message);
        return;
    }
    FillSorted(host, *hosts);
    if (hosts->empty()) {
        return;
    }
    // A preset needs all three values; if one is missing, the choice falls back to the second
    // host, or to the first when there is just one.
    if (!m_strHost.empty() && !m_strProtocol.empty() && !m_strPort.empty()) {
        average.setText("0 msec");
        host.setText(m_strHost);
        protocol.setText(m_strProtocol);
        port.setText(m_strPort);
    } else {
        host.setListIndex(host.ListCount() > 1 ? 1 : 0);
        protocol.setListIndex(1);
    }
    QueryHistory();
    host.onClick = [this] { QueryHistory(); };
    port.onClick = [this] { QueryHistory(); };
    // Typing queries once it pauses, not at every keystroke.
    port.onChange = [this] {
        // Off and on again restarts the pause, so each keystroke pushes the query back.
        m_typing.setEnabled(false);
        m_typing.setEnabled(true);
    };
    protocol.onClick = [this] {
        // Choosing one of these three also sets its port, for example 21 for FTP. The other
        // protocols leave the port as it is.
        for (const ProtocolPort& entry : {LOG_PROTOCOLS[0], LOG_PROTOCOLS[1], LOG_PROTOCOLS[2]}) {
            if (protocol.Text() == entry.protocol) {
                port.setText(entry.port);
                break;
            }
        }
        QueryHistory();
    };
}

void CViewLogsDlg::QueryHistory() {
    // Has to come before the clearing below: stopping an unfinished query writes a "Stopped after"
    // text and selects rows, which would otherwise land in the fresh view.
    StopQuery();
    // The query started here already uses the current port text, so a pending typing pause must
    // not run it a second time.
    m_typing.setEnabled(false);
    m_strHost = host.Text();
    m_strProtocol = protocol.Text();
    m_strPort = port.Text();
    list.DeleteAllItems();
    // m_rows and the list are emptied together, since showRows appends to the list just what is
    // new in m_rows.
    m_rows.clear();
    average.setText("");
    polls.setText("");
    progress.setCaption("");
    if (m_database == nullptr) {
        return;
    }
    m_query = std::make_unique<HistoryQuery>(*m_database, m_strHost, m_strProtocol, m_strPort);
    stop.setEnabled(true);
    progress.setCaption("Reading...");
    m_reader.setEnabled(true);
}

// Does little when no query is running, so callers need not check. The rows read so far stay
// visible, but average and polls remain empty, because readStep fills them when a query reaches
// its end.
void CViewLogsDlg::StopQuery() {
    m_reader.setEnabled(false);
    stop.setEnabled(false);
    if (m_query && !m_query->done()) {
        progress.setCaption("Stopped after " + std::to_string(m_query->count()) + " rows");
        highlightAlternateRows();
    }
    m_query.reset();
}

// One tick of the reader timer: reads chunks until the time for a step is used up, the query is
// done or an error occurs. The clock is checked between chunks, so a slow chunk can make the step
// longer than LOG_QUERY_STEP_MS.
void CViewLogsDlg::readStep() {
    if (!m_query) {
        return;
    }
    const std::size_t from = m_rows.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LOG_QUERY_STEP_MS);
    platform::Status read;
    while (read && !m_query->done() && std::chrono::steady_clock::now() < deadline) {
        if (auto more = m_query->next(m_rows, LOG_QUERY_CHUNK_ROWS); !more) {
            read = more.error();
        }
    }
    // Done before the error check, so rows that arrived ahead of a failure are shown as well.
    showRows(from);
    if (!read) {
        // Stops the timer before the message box opens; its ticks could otherwise call readStep
        // again while the box waits.
        StopQuery();
        ui::MsgBox(read.error().message);
        return;
    }
    if (!m_query->done()) {
        progress.setCaption("Reading... " + std::to_string(m_query->count()) + " rows");
        return;
    }
    highlightAlternateRows();
    // The figures come from the query object, so they are taken before it is released below.
    average.setText(m_query->average());
    polls.setText(m_query->polls());
    progress.setCaption(m_query->count() == 0 ? std::string() : std::to_string(m_query->count()) + " rows");
    m_reader.setEnabled(false);
    stop.setEnabled(false);
    m_query.reset();
}

// from is the size of m_rows before the step, so rows already listed are not added again; a step
// without new rows leaves the list alone.
void CViewLogsDlg::showRows(std::size_t from) {
    if (from >= m_rows.size()) {
        return;
    }
    // One update of the list for the step's rows.
    std::vector<ui::ListItem> items;
    items.reserve(m_rows.size() - from);
    for (std::size_t i = from; i < m_rows.size(); ++i) {
        const LogRow& row = m_rows[i];
        items.push_back({{row.message, row.response, row.failure, row.dateStamp}, row.image});
    }
    list.AppendItems(std::move(items));
}

void CViewLogsDlg::highlightAlternateRows() {
    // Once, when the reading ends: the list's selection grows costly when merged step by step.
    std::vector<int> rows;
    // Room for every second row, rounded up: 5 rows select 0, 2 and 4, and 5 / 2 + 1 is 3.
    rows.reserve(m_rows.size() / 2 + 1);
    for (int row = 0; row < list.GetItemCount(); row += 2) {
        rows.push_back(row);
    }
    list.SetSelectedRows(rows);
}

CPingrelAboutDlg::CPingrelAboutDlg(std::string diskPath) : version(*this), m_diskPath(std::move(diskPath)), m_close(*this) {
    setCaption("About Pingrel");
    Move(0, 0, 6600, 4800);
    version.setCaption("Pingrel Version 1.3");
    version.Move(240, 160, 4000, 300);
    m_close.setCaption("CLOSE");
    m_close.setDefault(true);
    m_close.Move(5000, 3900, 1300, 400);
    m_close.onClick = [this] { OnOK(); };
    // The figures are a snapshot taken during construction and do not change while the dialog is
    // open. Virtual memory is the sum of physical memory and swap, for both the total and the
    // available amount.
    CSystemStats stats;
    stats.GatherMemory();
    stats.GatherDisk(m_diskPath);
    figures = {
        {"Hard Drive Freespace", FormatMegabytes(stats.diskFree)},
        {"Hard Drive Total Space", FormatMegabytes(stats.diskTotal)},
        {"Available Physical Memory:", FormatMb(stats.memoryAvailable)},
        {"Available Virtual Memory:", FormatMb(stats.memoryAvailable + stats.swapAvailable)},
        {"Page File Available Memory:", FormatMb(stats.swapAvailable)},
        {"Page File Memory:", FormatMb(stats.swapTotal)},
        {"Physical Memory:", FormatMb(stats.memoryTotal)},
        {"Virtual Memory:", FormatMb(stats.memoryTotal + stats.swapTotal)},
    };
    int row = 0;
    for (const auto& [label, value] : figures) {
        auto caption = std::make_unique<ui::Label>(*this);
        caption->setCaption(label);
        // Rows are 380 units apart, so the third pair sits at 600 + 2 * 380 = 1360.
        caption->Move(240, 600 + row * 380, 3200, 300);
        auto text = std::make_unique<ui::Label>(*this);
        text->setCaption(value);
        text->Move(3600, 600 + row * 380, 2600, 300);
        m_labels.push_back(std::move(caption));
        m_labels.push_back(std::move(text));
        ++row;
    }
}

// Nothing is left to do here: the constructor has already created and filled the labels.
void CPingrelAboutDlg::OnInitDialog() {}

} // namespace watcher::windows
