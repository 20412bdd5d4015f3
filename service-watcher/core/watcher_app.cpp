#include "service-watcher/core/watcher_app.h"

namespace watcher {

WatcherApp::WatcherApp(std::string startFolder)
    : m_startFolder(std::move(startFolder)), m_watcher(m_hosts, m_pane, m_profile, &m_history),
      m_publisher(m_profile, [this](const std::string& text) {
          if (m_watcher.notifications().messageBox) {
              m_watcher.notifications().messageBox(text);
          }
      }) {}

WatcherApp::~WatcherApp() { close(); }

void WatcherApp::start() {
    auto& box = m_watcher.notifications().messageBox;
    if (auto opened = m_history.OnNewDocument(m_profile, m_startFolder); !opened && box) {
        box("The history database could not be opened: " + opened.error().message);
    }
    HostStore store(m_profile);
    if (auto loaded = store.Load(m_hosts, m_preferences); !loaded && box) {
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
    HostStore store(m_profile);
    if (auto saved = store.Save(m_hosts, m_preferences); !saved && m_watcher.notifications().messageBox) {
        m_watcher.notifications().messageBox("The host table could not be saved: " + saved.error().message);
    }
    m_history.OnCloseDocument();
}

} // namespace watcher
