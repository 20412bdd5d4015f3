// The View Logs, Trace Route and About dialogs driven offscreen.

#include "service-watcher/core/history_database.h"
#include "service-watcher/windows/logs_dialogs.h"
#include "service-watcher/core/monitor.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"
#include "service-watcher/windows/windows_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace watcher::windows {
namespace {

namespace ui = platform::ui;

// GoogleTest takes ownership of the environment and sets it up before the first test. Registering
// it from a static initializer gets that done without a main of its own, and the pointer itself is
// not used again.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

using LogsTest = support::ProfileFolderTest;

// Lets the dialog's events run until done() (bounded).
template <typename F>
bool settle(F done) {
    // The limit is there so that a query that never ends fails the test and does not hang it.
    // Timers and other window events run only inside DoEvents, so a plain sleep would wait for
    // nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Asked once more after the loop: a timeout comes back as false, for the caller's ASSERT or
    // EXPECT to report.
    return done();
}

// Runs the dialog modally, handing it to check once it is shown.
template <typename D>
void RunDialog(D& dialog, const std::function<void(D&)>& check) {
    // The driver has to be in place before DoModal, which returns only when the dialog ends. An
    // ASSERT that fails inside check leaves only that lambda, so EndDialog is still reached and
    // the test goes on to its next statement.
    ui::testing::ScopedModalDriver driver([&](ui::Dialog&) {
        check(dialog);
        dialog.EndDialog(ui::IDOK);
    });
    dialog.DoModal();
}

// Each case scripts the probe by TTL and compares the rows listed. The first ends because the host
// answers at TTL 5, the second because nothing comes at TTL 3, and in both the last TTL is still
// listed as a row and shown as the hop count.
TEST(TraceRoute, HopsUntilTheHostAnswersOrNothingComes) {
    struct Case {
        const char* name;
        std::map<int, int> results; // ttl -> first probe's result (default -1: a router answered)
        // The first column's texts, one for each expected row: the TTL padded to two digits.
        std::vector<std::string> ttls;
        std::string lastResponse, lastHost;
        int hops;
    } cases[] = {
        {"reached at 5", {{5, 12}}, {"01", "02", "03", "04", "05"}, "<10 msec", "target.example", 5},
        {"silent at 3", {{3, -5}}, {"01", "02", "03"}, "Err", "Err", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTraceRouteDlg dialog;
        dialog.m_strHost = "10.0.0.99";
        dialog.probe = [&](std::string& host, int ttl) {
            if (ttl == 30) {
                return host == "10.0.0.2" ? 45 : host == "10.0.0.4" ? 123 : 3;
            }
            // The lower TTLs name the node that answered: TTL 2 becomes 10.0.0.2. A TTL without an
            // entry gives -1, a router on the way, and the trace goes on.
            auto found = c.results.find(ttl);
            host = "10.0.0." + std::to_string(ttl);
            return found == c.results.end() ? -1 : found->second;
        };
        dialog.lookup = [](const std::string& address) { return address == "10.0.0.5" ? std::string("target.example") : ""; };
        RunDialog<CTraceRouteDlg>(dialog, [&](CTraceRouteDlg& d) {
            // The handler returns only when the trace has ended, so the rows can be checked
            // straight away without settle.
            d.perform.onClick();
            ASSERT_EQ(d.list.GetItemCount(), static_cast<int>(c.ttls.size()));
            for (std::size_t i = 0; i < c.ttls.size(); ++i) {
                EXPECT_EQ(d.list.GetItemText(static_cast<int>(i), 0), c.ttls[i]);
                EXPECT_TRUE(d.list.IsSelected(static_cast<int>(i)));
            }
            EXPECT_EQ(d.list.GetItemText(1, 1), "045 msec");
            EXPECT_EQ(d.list.GetItemText(1, 2), "10.0.0.2");
            const int last = d.list.GetItemCount() - 1;
            EXPECT_EQ(d.list.GetItemText(last, 1), c.lastResponse);
            EXPECT_EQ(d.list.GetItemText(last, 2), c.lastHost);
            EXPECT_EQ(d.hops.Text(), std::to_string(c.hops));
            if (c.hops == 5) {
                EXPECT_EQ(d.list.GetItemText(3, 1), "123 msec");
                EXPECT_TRUE(ui::saveFormPicture(d, ui::testing::picturePath("watcher_trace_route.png")).ok());
            }
        });
    }
    // An empty host only clears the list.
    CTraceRouteDlg empty;
    // Counts calls, so that the check after the dialog can tell that no probe was sent at all.
    int probes = 0;
    empty.probe = [&](std::string&, int) { return ++probes, 0; };
    RunDialog<CTraceRouteDlg>(empty, [](CTraceRouteDlg& d) { d.perform.onClick(); });
    EXPECT_EQ(probes, 0);
}

// One service is picked out of several, first by the fields set before the dialog opens and then
// by changing them while it is shown. Row texts, images, highlighting and totals are checked
// against the records made here.
TEST_F(LogsTest, ViewLogsQueriesOneServiceWithBoundValues) {
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile(), m_folder.string()));
    auto record = [&](const char* host, const char* protocol, const char* port, const char* time, const char* failure) {
        ASSERT_TRUE(history.RecordResults(host, protocol, port, "60", time, std::string("result ") + time, failure));
    };
    record("a.example", "HTTP", "80", "10", "0");
    record("a.example", "HTTP", "80", "30", "1");
    // 2147483647, the largest int, marks a poll without a measured time: its row shows "error" in
    // place of a time and stays out of the average, but it counts as a poll.
    record("a.example", "HTTP", "80", "2147483647", "1");
    record("a.example", "ECHO", "7", "5", "0");
    record("b' OR '1'='1", "HTTP", "80", "1", "0");

    CViewLogsDlg dialog(history.GetDatabase());
    dialog.m_strHost = "a.example";
    dialog.m_strProtocol = "HTTP";
    dialog.m_strPort = "80";
    RunDialog<CViewLogsDlg>(dialog, [](CViewLogsDlg& d) {
        // Four of the five records share two host and protocol pairs, yet the host box lists each
        // host once: a.example and the one with quotes.
        ASSERT_EQ(d.host.ListCount(), 2);
        ASSERT_TRUE(settle([&] { return !d.Querying(); }));
        ASSERT_EQ(d.list.GetItemCount(), 3);
        EXPECT_EQ(d.list.GetItemText(0, 1), "10 msec");
        EXPECT_EQ(d.list.GetItemText(1, 2), "error");
        EXPECT_EQ(d.list.GetItemImage(1), LOG_IMAGE_FAILURE);
        EXPECT_EQ(d.list.GetItemText(2, 1), "error");
        EXPECT_TRUE(d.list.IsSelected(0) && !d.list.IsSelected(1) && d.list.IsSelected(2));
        // (10 + 30) / 2 = 20.00, while polls counts all three rows.
        EXPECT_EQ(d.average.Text(), "20.00 msec"); // the failed 30 ms counts, the unmeasured one not
        EXPECT_EQ(d.polls.Text(), "3");
        EXPECT_TRUE(ui::saveFormPicture(d, ui::testing::picturePath("watcher_view_logs.png")).ok());
        d.protocol.setText("ECHO");
        // Choosing the protocol also fills in the port recorded for it, so no port has to be typed
        // before the new query.
        EXPECT_EQ(d.port.Text(), "7");
        ASSERT_TRUE(settle([&] { return !d.Querying(); }));
        ASSERT_EQ(d.list.GetItemCount(), 1);
        EXPECT_EQ(d.list.GetItemText(0, 0), "result 5");
        // Typing queries once it pauses.
        d.port.setText("seve");
        d.port.setText("seven");
        // Still the ECHO row: no events have run since the port changed, so the typing timer
        // cannot have fired. Once it does, "seven" is no number and selects nothing, which empties
        // the list.
        EXPECT_EQ(d.list.GetItemCount(), 1);
        EXPECT_TRUE(settle([&] { return d.list.GetItemCount() == 0; }));
    });
    // A host text that looks like SQL matches only itself.
    auto injected = QueryHistory(*history.GetDatabase(), "b' OR '1'='1", "HTTP", "80");
    ASSERT_TRUE(injected) << injected.error().message;
    EXPECT_EQ(injected->rows.size(), 1u);
    history.OnCloseDocument();
}

// The history keeps a protocol cut to its stored width: View Logs finds it under its whole name.
TEST_F(LogsTest, ViewLogsFindsTheProtocolsTheHistoryStoresCutShort) {
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile(), m_folder.string()));
    HostTable hosts;
    MessagePane pane;
    Watcher watcher(hosts, pane, profile(), &history);
    for (const auto& [protocol, port] : std::vector<std::pair<std::string, std::string>>{
             {"QUOTE OF THE DAY", "17"}, {"WHOIS++", "63"}, {"DAYTIME", "13"}}) {
        const int row = hosts.InsertItem(hosts.GetItemCount(), "q.example");
        hosts.SetItemText(row, COL_PROTOCOL, protocol);
        hosts.SetItemText(row, COL_PORT, port);
        hosts.SetItemText(row, COL_FREQ, "60 sec");
        // The item data is the number by which OnHostUp is told which row answered, so both calls
        // have to use row + 1.
        hosts.SetItemData(row, static_cast<std::uint64_t>(row) + 1);
        CPollResult result{"said by " + protocol, 12, 0, 0, {}};
        watcher.OnHostUp(static_cast<std::uint64_t>(row) + 1, &result);
    }
    for (const auto& [protocol, port] : std::vector<std::pair<std::string, std::string>>{
             {"QUOTE OF THE DAY", "17"}, {"WHOIS++", "63"}, {"DAYTIME", "13"}}) {
        SCOPED_TRACE(protocol);
        auto found = QueryHistory(*history.GetDatabase(), "q.example", protocol, port);
        ASSERT_TRUE(found) << found.error().message;
        ASSERT_EQ(found->rows.size(), 1u);
        EXPECT_EQ(found->rows[0].message, "said by " + protocol);
    }
    CViewLogsDlg dialog(history.GetDatabase());
    RunDialog<CViewLogsDlg>(dialog, [](CViewLogsDlg& d) {
        d.host.setText("q.example");
        d.protocol.setText("QUOTE OF THE DAY");
        d.port.setText("17");
        // While typed text waits for its pause no query need be running, so !Querying() alone
        // could hold too early. Asking for the row as well waits for the query that finds it.
        ASSERT_TRUE(settle([&] { return d.list.GetItemCount() == 1 && !d.Querying(); }));
        EXPECT_EQ(d.list.GetItemText(0, 0), "said by QUOTE OF THE DAY");
        EXPECT_TRUE(ui::saveFormPicture(d, ui::testing::picturePath("watcher_view_logs_quote.png")).ok());
    });
    history.OnCloseDocument();
}

// A long history is read in steps while the window answers: every row arrives, highlighted
// alternately, with its count; Stop ends a query and says how far it came.
TEST_F(LogsTest, ALongHistoryIsReadInStepsAndCanBeStopped) {
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile(), m_folder.string()));
    // Static, so that the lambda below can use it without capturing it, even where the test macros
    // bind it to a reference.
    static constexpr int ROWS = 12000;
    // The batch encloses the whole fill of more than 13000 records; EndBatch must succeed before
    // the dialog reads them.
    ASSERT_TRUE(history.BeginBatch());
    for (int n = 0; n < ROWS; ++n) {
        ASSERT_TRUE(history.RecordResults("long.example", "HTTP", "80", "60", std::to_string(n % 100), "row " + std::to_string(n), "0"));
        // Rows of another host are mixed in, so the wanted rows do not follow one another without
        // gaps and a reading step has to go on from the last row it found.
        if (n % 7 == 0) {
            ASSERT_TRUE(history.RecordResults("other.example", "HTTP", "80", "60", "1", "other", "0"));
        }
    }
    ASSERT_TRUE(history.EndBatch());
    CViewLogsDlg dialog(history.GetDatabase());
    dialog.m_strHost = "long.example";
    dialog.m_strProtocol = "HTTP";
    dialog.m_strPort = "80";
    RunDialog<CViewLogsDlg>(dialog, [](CViewLogsDlg& d) {
        int steps = 0;
        ASSERT_TRUE(settle([&] {
            // Counts the rounds of settle that still found the query running, not the chunks read.
            // More than zero proves that the dialog was already answering events before the
            // history was read to its end.
            steps += d.Querying() ? 1 : 0;
            return !d.Querying();
        }));
        EXPECT_GT(steps, 0);
        ASSERT_EQ(d.list.GetItemCount(), ROWS);
        EXPECT_EQ(d.list.GetItemText(0, 0), "row 0");
        EXPECT_EQ(d.list.GetItemText(ROWS - 1, 0), "row " + std::to_string(ROWS - 1));
        // Rows 2001 and 2002 come from the second chunk of 2000, and the last two from the end of
        // the list, so the alternation is checked beyond the first step.
        for (int row : {0, 1, 2, 2001, 2002, ROWS - 2, ROWS - 1}) {
            EXPECT_EQ(d.list.IsSelected(row), row % 2 == 0) << row;
        }
        EXPECT_EQ(d.polls.Text(), std::to_string(ROWS));
        // The times run from 0 to 99, 120 times over, so their mean is 49.5.
        EXPECT_EQ(d.average.Text(), "49.50 msec");
        EXPECT_EQ(d.progress.Caption(), std::to_string(ROWS) + " rows");
        // Stopped before its first step: nothing shown, and said so.
        d.QueryHistory();
        // No events run between starting and stopping, so the first reading step has had no chance
        // to run and the count is exactly 0.
        EXPECT_TRUE(d.Querying());
        EXPECT_TRUE(d.stop.Enabled());
        d.stop.onClick();
        EXPECT_FALSE(d.Querying());
        EXPECT_EQ(d.list.GetItemCount(), 0);
        EXPECT_EQ(d.progress.Caption(), "Stopped after 0 rows");
        // The totals belong to a query read to its end; a stopped one leaves them blank.
        EXPECT_EQ(d.polls.Text(), "");
    });
    history.OnCloseDocument();
}

// With nothing recorded there is no host to offer, and polls stays blank where one might expect a
// 0.
TEST_F(LogsTest, AnEmptyHistoryRunsNoQuery) {
    HistoryDatabase history;
    ASSERT_TRUE(history.OnNewDocument(profile(), m_folder.string()));
    CViewLogsDlg dialog(history.GetDatabase());
    RunDialog<CViewLogsDlg>(dialog, [](CViewLogsDlg& d) {
        EXPECT_EQ(d.host.ListCount(), 0);
        EXPECT_EQ(d.list.GetItemCount(), 0);
        EXPECT_EQ(d.polls.Text(), "");
    });
    history.OnCloseDocument();
}

// The figures are there as soon as the dialog is constructed, before it is shown. Their values
// depend on the machine, so only their number, the first label and two that cannot be zero are
// checked; the indexes rely on a fixed order.
TEST(About, ShowsTheMachinesFigures) {
    CPingrelAboutDlg dialog("/");
    ASSERT_EQ(dialog.figures.size(), 8u);
    EXPECT_EQ(dialog.figures[0].first, "Hard Drive Freespace");
    EXPECT_NE(dialog.figures[1].second, "0 MB");
    EXPECT_NE(dialog.figures[6].second, "0.00 Mb");
    RunDialog<CPingrelAboutDlg>(dialog, [](CPingrelAboutDlg& d) {
        EXPECT_TRUE(ui::saveFormPicture(d, ui::testing::picturePath("watcher_about.png")).ok());
    });
}

} // namespace
} // namespace watcher::windows
