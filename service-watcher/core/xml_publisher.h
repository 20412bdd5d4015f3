#pragma once
// Publishes the host table as "server.xml" and the message pane as "message.xml", to a local
// folder, to an FTP server, or both, as the ConfigXML settings say. The files are well-formed XML
// in ASCII (markup characters as entities, everything beyond ASCII as numeric references,
// characters XML forbids dropped) and are replaced atomically. Window thread only.

#include "service-watcher/core/host_table.h"
#include "service-watcher/core/message_pane.h"
#include "service-watcher/core/watcher_profile.h"

#include <functional>
#include <string>
#include <string_view>

namespace watcher {

class XmlPublisher final {
public:
    XmlPublisher(WatcherProfile& profile, std::function<void(const std::string&)> messageBox)
        : m_profile(profile), m_messageBox(std::move(messageBox)) {}

    // Both files; a tick that comes while a publication runs publishes nothing.
    void PublishXml(const HostTable& hosts, const MessagePane& pane);
    void WriteServerXml(const HostTable& hosts);
    void WriteMessageXml(const MessagePane& pane);

    static std::string EscapeXml(std::string_view text);
    static std::string ServerXml(const HostTable& hosts);
    static std::string MessageXml(const MessagePane& pane);

    // The folder the FTP copy is written to before its upload (the user's data folder, as for the
    // history, unless changed).
    void SetWorkFolder(std::string folder) { m_workFolder = std::move(folder); }

private:
    void deliver(const std::string& name, const std::string& text);
    void show(const std::string& text) const {
        if (m_messageBox) {
            m_messageBox(text);
        }
    }
    WatcherProfile& m_profile;
    std::function<void(const std::string&)> m_messageBox;
    std::string m_workFolder; // empty: the user's data folder
    bool m_publishing = false;
};

} // namespace watcher
