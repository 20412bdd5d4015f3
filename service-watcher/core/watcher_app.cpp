#include "service-watcher/core/watcher_app.h"

namespace watcher {

WatcherApp::WatcherApp(std::string dataFolder)
    : m_dataFolder(std::move(dataFolder)), m_watcher(m_hosts, m_pane, m_profile, &m_history),
      m_publisher(m_profile, [this](const std::string& text) {
          if (m_watcher.notifications().messageBox) {
              m_watcher.notifications().messageBox(text);
          }
      }) {
    // The FTP copy of the XML files goes beside the history.
    if (!m_dataFolder.empty()) {
        m_publisher.SetWorkFolder(m_dataFolder);
    }
}

WatcherApp::~WatcherApp() { close(); }

void WatcherApp::start() {
    auto& box = m_watcher.notifications().messageBox;
    auto opened = m_history.OnNewDocument(m_profile, m_dataFolder);
    auto& ask = m_watcher.notifications().ask;
    if (!opened && opened.error().code == HISTORY_KEY_MISSING && ask &&
        ask(opened.error().message + ".\n\nIt cannot be read any more. Start a new history? The old file is kept "
                                     "beside it under another name.")) {
        auto started = m_history.StartNewHistory(m_profile, m_dataFolder);
        if (started && box) {
            box("A new history database was started; the old one was kept as " + *started + ".");
        }
        opened = started ? platform::Status() : platform::Status(started.error());
    }
    if (!opened && box) {
        box("The history database could not be opened: " + opened.error().message);
    }
    if (auto loaded = m_store.Load(m_hosts, m_preferences); !loaded && box) {
        box(loaded.error().message);
    }
    m_started = true;
}

void WatcherApp::close() {
    if (!m_started) {
        return;
    }
    m_started = false;
    m_watcher.Shutdown();
    if (auto saved = m_store.Save(m_hosts, m_preferences); !saved && m_watcher.notifications().messageBox) {
        m_watcher.notifications().messageBox("The host table could not be saved: " + saved.error().message);
    }
    m_history.OnCloseDocument();
}

} // namespace watcher
