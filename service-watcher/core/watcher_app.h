#pragma once
// The watcher's application object without windows: the registry profile, the history database,
// the host table and message pane, the engine and the XML publisher, wired as the main frame wires
// them. start() opens the database and loads the table; close() is the orderly end (monitoring
// stopped, workers joined, hosts and preferences saved, database closed). A frame window holds one
// and shows its table and pane; the head-less program drives it alone.

#include "service-watcher/core/history_database.h"
#include "service-watcher/core/host_store.h"
#include "service-watcher/core/monitor.h"
#include "service-watcher/core/xml_publisher.h"

#include <memory>
#include <string>

namespace watcher {

class WatcherApp final {
public:
    // dataFolder: where the history database is made when the profile names none.
    explicit WatcherApp(std::string dataFolder);
    ~WatcherApp();
    WatcherApp(const WatcherApp&) = delete;
    WatcherApp& operator=(const WatcherApp&) = delete;

    // Takes the store for this watcher alone: an error when another watcher holds it (two would
    // poll every row twice and overwrite each other's host table). Held until this goes.
    platform::Status claimStore();
    // Opens the history database and loads the host table; failures are shown and the program
    // goes on (every later history write then fails once per streak). A history whose key the
    // profile lost is kept: the user is asked whether to put it aside and start a new one. A
    // store that cannot be read is said and left alone: no history, no rows, nothing saved.
    void start();
    void close();
    // The XML timer's work.
    void publish() { m_publisher.PublishXml(m_hosts, m_pane); }

    WatcherProfile& profile() { return m_profile; }
    const std::string& dataFolder() const { return m_dataFolder; }
    HistoryDatabase& history() { return m_history; }
    HostTable& hosts() { return m_hosts; }
    MessagePane& pane() { return m_pane; }
    ViewPreferences& preferences() { return m_preferences; }
    Watcher& watcher() { return m_watcher; }
    XmlPublisher& publisher() { return m_publisher; }

private:
    std::string m_dataFolder;
    WatcherProfile m_profile;
    HostStore m_store{m_profile};
    HistoryDatabase m_history;
    HostTable m_hosts;
    MessagePane m_pane;
    ViewPreferences m_preferences;
    Watcher m_watcher;
    XmlPublisher m_publisher;
    bool m_started = false;
    bool m_storeUnreadable = false;
    std::shared_ptr<void> m_storeLock;
};

} // namespace watcher
