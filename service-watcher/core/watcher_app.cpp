/*
 * Ties the settings store, history, host table, engine and publisher into one life from start() to
 * close(). start() first proves that the store can be read, because the history's key and the host
 * rows both come from it, and remembers a failure so that close() writes nothing back. Problems go
 * to the engine's message box when one is set, and start() carries on instead of returning them.
 */
#include "service-watcher/core/watcher_app.h"

#include "platform/files/atomic_file.h"
#include "platform/registry/registry.h"

#include <filesystem>
#include <system_error>

namespace watcher {

// The engine and the publisher keep using the members declared before them, so the declaration
// order in the class matters.
WatcherApp::WatcherApp(std::string dataFolder)
    : m_dataFolder(std::move(dataFolder)), m_watcher(m_hosts, m_pane, m_profile, &m_history),
      m_publisher(m_profile, [this](const std::string& text) {
          // Looked up at each call, so a message box set after construction is still used.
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

platform::Status WatcherApp::claimStore() {
    namespace fs = std::filesystem;
    const std::string folder = platform::registry::registryFolder();
    std::error_code error;
    fs::create_directories(folder, error);
    const std::string path = (fs::path(folder) / "Vantorix.watcher.lock").string();
    auto lock = platform::files::FileLock::tryAcquire(path);
    if (!lock) {
        return lock.error();
    }
    // Two failures are told apart: an error above means the lock could not be tried, an empty
    // result here means another holder has it.
    if (!*lock) {
        return platform::makeError(32, "Another Wardlex watcher already runs on the settings store in " + folder +
                                           "; a second one would poll every row again and overwrite its host table.");
    }
    // Member destruction follows the destructor's body, so the save in close() still runs under
    // this lock.
    m_storeLock = std::make_shared<platform::files::FileLock>(std::move(**lock));
    return {};
}

void WatcherApp::start() {
    auto& box = m_watcher.notifications().messageBox;
    if (auto readable = m_profile.CheckReadable(); !readable) {
        // Its values would all read as absent: the host table as empty, the history's key as lost.
        m_storeUnreadable = true;
        if (box) {
            box("The settings store could not be read, so the host table could not be read: " +
                readable.error().message +
                ".\nThe store is left as it is and nothing is written to it; repair it (or put back a copy) and "
                "start again. The history database is not opened, since its key is kept in the store.");
        }
        // Set here too, so that close() still shuts the engine down.
        m_started = true;
        return;
    }
    auto opened = m_history.OnNewDocument(m_profile, m_dataFolder);
    auto& ask = m_watcher.notifications().ask;
    if (!opened && opened.error().code == HISTORY_KEY_MISSING && ask &&
        ask(opened.error().message + ".\n\nIt cannot be read any more. Start a new history? The old file is kept "
                                     "beside it under another name.")) {
        auto started = m_history.StartNewHistory(m_profile, m_dataFolder);
        if (started && box) {
            box("A new history database was started; the old one was kept as " + *started + ".");
        }
        // Replaces the missing-key error, so the box below stays silent after a new start or tells
        // why that failed.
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
    // Cleared first, which makes a second call, such as the destructor's, do nothing.
    m_started = false;
    // The engine stops before the table is saved and before the history it points to is closed.
    m_watcher.Shutdown();
    if (m_storeUnreadable) {
        return;
    }
    if (auto saved = m_store.Save(m_hosts, m_preferences); !saved && m_watcher.notifications().messageBox) {
        m_watcher.notifications().messageBox("The host table could not be saved: " + saved.error().message);
    }
    m_history.OnCloseDocument();
}

} // namespace watcher
