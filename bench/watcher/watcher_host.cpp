// bench-watcher-host PROTOCOL PORT ROUNDS HOST...: runs the watcher's engine over one host row per
// HOST (frequency 1 s) until every row has ROUNDS results, then stops and joins the poll threads.
// Prints "rows=N up=U down=D wall_ms=W cpu_ms=C maxrss_kb=M" for bench/watcher/run.

#include "service-watcher/core/host_table.h"
#include "service-watcher/core/message_pane.h"
#include "service-watcher/core/monitor.h"
#include "service-watcher/core/watcher_profile.h"
#include "platform/ui/application.h"
#include "platform/ui/messages.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>

// Fills a host table from the command line, lets the watcher engine poll it, and reduces the
// result to one line of totals. The engine, table and pane are shared by reference, while poll
// results reach the engine as messages that this thread has to dispatch, so the main loop
// alternates between pumping events and checking the table's poll counters. The receiver's port
// must be handed over before monitoring starts, and the engine is shut down before the counters
// are added up.
int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench-watcher-host PROTOCOL PORT ROUNDS HOST...\n");
        return 2;
    }
    const std::string protocol = argv[1];
    const std::string port = argv[2];
    const int rounds = std::atoi(argv[3]);
    // The application is shown the program name alone, so PROTOCOL, PORT and the hosts are not
    // taken for options of its own.
    int qtArgc = 1;
    platform::ui::Application application(qtArgc, argv, platform::ui::WithoutDisplay::RunHeadless);
    watcher::WatcherProfile profile;
    watcher::HostTable hosts;
    watcher::MessagePane pane;
    for (int i = 4; i < argc; ++i) {
        const int row = hosts.InsertItem(hosts.GetItemCount(), argv[i]);
        hosts.SetItemText(row, watcher::COL_PROTOCOL, protocol);
        hosts.SetItemText(row, watcher::COL_PORT, port);
        hosts.SetItemText(row, watcher::COL_FREQ, "1 sec");
        hosts.SetItemText(row, watcher::COL_ENABLED, "1");
        hosts.SetItemData(row, static_cast<std::uint64_t>(row));
    }
    watcher::Watcher engine(hosts, pane, profile, nullptr);
    // Declared after the engine because the callback holds a reference to it; destruction in
    // reverse order then ends the receiver first.
    platform::ui::MessageReceiver receiver(
        [&](unsigned m, std::uintptr_t w, std::intptr_t l) { engine.HandleMessage(m, w, l); });
    engine.SetPort(receiver.port());
    const auto t0 = std::chrono::steady_clock::now();
    engine.OnMonitoringStart();
    // The slowest row decides. An empty counter reads as 0 through atoi, so a row with no result
    // yet holds the loop back whenever ROUNDS is at least 1.
    auto done = [&] {
        for (int row = 0; row < hosts.GetItemCount(); ++row) {
            if (std::atoi(hosts.GetItemText(row, watcher::COL_POLLS).c_str()) < rounds) {
                return false;
            }
        }
        return true;
    };
    while (!done()) {
        platform::ui::DoEvents();
        // Without this pause the loop would spin, and its own processor time would swamp cpu_ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine.Shutdown();
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    long up = 0;
    long down = 0;
    for (int row = 0; row < hosts.GetItemCount(); ++row) {
        const long polls = std::atol(hosts.GetItemText(row, watcher::COL_POLLS).c_str());
        const long failures = std::atol(hosts.GetItemText(row, watcher::COL_FAILURES).c_str());
        // Fast rows may have gone past ROUNDS, so the totals use the real counters: 5 polls with 2
        // failures add 3 to up and 2 to down.
        up += polls - failures;
        down += failures;
    }
    for (int row = 0; row < hosts.GetItemCount(); ++row) {
        if (hosts.GetItemText(row, watcher::COL_FAILURES) != "0") {
            // One sample is enough to explain a bad run, and standard error keeps the result line
            // on standard output parseable.
            std::fprintf(stderr, "first failure: %s\n", hosts.GetItemText(row, watcher::COL_MESSAGE).c_str());
            break;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Covers all threads of the process since it began, set-up included, unlike wall_ms. User 1 s
    // 600000 us plus system 0 s 700000 us gives 1000 + 1300 = 2300 ms.
    const long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    std::printf("rows=%d up=%ld down=%ld wall_ms=%lld cpu_ms=%ld maxrss_kb=%ld\n", hosts.GetItemCount(), up, down,
                static_cast<long long>(wall.count()), cpu, usage.ru_maxrss);
    return 0;
}
