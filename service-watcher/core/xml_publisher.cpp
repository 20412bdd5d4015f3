/*
 * Turns table rows and message lines into two XML strings and hands each to one delivery routine.
 * PublishXml runs both writers in turn; each checks ENABLE, builds its text from the live data and
 * passes it to deliver, which does the file and FTP work. Every cell or message text goes through
 * EscapeXml on its way in, so the builders only add fixed tags. Settings are read again on each
 * call, and failures are reported through show rather than returned.
 */
#include "service-watcher/core/xml_publisher.h"

#include "service-watcher/core/history_database.h"
#include "platform/files/atomic_file.h"
#include "platform/http/ftp_upload.h"

#include <array>
#include <cstdio>
#include <filesystem>

namespace watcher {

namespace {

constexpr std::string_view SECTION = "ConfigXML";

struct Element {
    std::string_view name;
    int column;
};
// The order here is the order of the child elements in each session. The count must match the
// entries: a missing one would leave an empty name and write the tag "<>".
constexpr std::array<Element, 15> SERVER_ELEMENTS{{
    {"host", COL_HOST},
    {"address", COL_ADDRESS},
    {"nickname", COL_NICKNAME},
    {"protocol", COL_PROTOCOL},
    {"port", COL_PORT},
    {"status", COL_THREAD_STATUS},
    {"frequency", COL_FREQ},
    {"responsetime", COL_RESPONSE_TIME},
    {"message", COL_MESSAGE},
    {"polls", COL_POLLS},
    {"failures", COL_FAILURES},
    {"percentfail", COL_PERC_FAILURE},
    {"userid", COL_USERID},
    {"floatstatus", COL_FLOAT_STAT},
    {"enable", COL_ENABLED},
}};

// Pads the number to two digits, so 7 gives Error_07.gif and 12 gives Error_12.gif. The fixed text
// takes 38 characters and a 32-bit int at most 11, which fits the buffer with its terminator.
std::string imageLine(int image) {
    char line[64];
    std::snprintf(line, sizeof line, "\t    <image>images/Error_%.02d.gif</image>\n", image);
    return line;
}

// Only the text is escaped; the name goes in as it is and must already be a valid XML name.
std::string element(std::string_view name, std::string_view text) {
    return "\t\t<" + std::string(name) + ">" + XmlPublisher::EscapeXml(text) + "</" + std::string(name) + ">\n";
}

// The next code point of UTF-8 text; a byte that starts no valid sequence is taken as Latin-1.
char32_t nextCodePoint(std::string_view text, std::size_t& at) {
    const auto b = static_cast<unsigned char>(text[at]);
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) {
        ++at;
        return b;
    }
    // The mask keeps the lead byte's payload bits: for C3 A9 the length is 2, 0xC3 & 0x1F is 3,
    // and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((c & 0xC0) != 0x80) {
            // Moves past the lead byte alone, so the byte that broke the sequence is read again on
            // its own: C3 41 yields U+00C3, then "A".
            ++at;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    at += static_cast<std::size_t>(length);
    return cp;
}

// XML 1.0 section 2.2: Char.
bool allowedInXml(char32_t cp) {
    // The decoder does no range check, so this is where a surrogate such as ED A0 80 (U+D800) is
    // caught.
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

} // namespace

std::string XmlPublisher::EscapeXml(std::string_view text) {
    std::string out;
    // The loop has no step of its own: nextCodePoint moves at forward by at least one byte, which
    // also ends it after dropped characters.
    for (std::size_t at = 0; at < text.size();) {
        const char32_t cp = nextCodePoint(text, at);
        if (!allowedInXml(cp)) {
            continue;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else {
                // The reference is decimal, so U+00E9 becomes "&#233;".
                out += "&#" + std::to_string(static_cast<unsigned long>(cp)) + ";";
            }
        }
    }
    return out;
}

std::string XmlPublisher::ServerXml(const HostTable& hosts) {
    std::string xml = "<sessions>\n";
    for (int row = 0; row < hosts.GetItemCount(); ++row) {
        xml += "\t<session>\n" + imageLine(hosts.GetImage(row));
        for (const auto& e : SERVER_ELEMENTS) {
            xml += element(e.name, hosts.GetItemText(row, e.column));
        }
        xml += "\t</session>\n";
    }
    return xml + "</sessions>\n";
}

std::string XmlPublisher::MessageXml(const MessagePane& pane) {
    std::string xml = "<messages>\n";
    for (std::size_t i = 0; i < pane.size(); ++i) {
        const PaneLine& line = pane.line(i);
        xml += "\t<message>\n" + imageLine(line.image) + element("text", line.message) +
               element("responsetime", line.responseTime) + element("timedate", line.timeStamp) + "\t</message>\n";
    }
    return xml + "</messages>\n";
}

void XmlPublisher::PublishXml(const HostTable& hosts, const MessagePane& pane) {
    // The flag covers only this entry point; the two writers called directly do not look at it.
    if (m_publishing) {
        return;
    }
    m_publishing = true;
    WriteServerXml(hosts);
    WriteMessageXml(pane);
    m_publishing = false;
}

void XmlPublisher::WriteServerXml(const HostTable& hosts) {
    if (m_profile.GetProfileInt(SECTION, "ENABLE", 0) != 0) {
        deliver("server.xml", ServerXml(hosts));
    }
}

void XmlPublisher::WriteMessageXml(const MessagePane& pane) {
    if (m_profile.GetProfileInt(SECTION, "ENABLE", 0) != 0) {
        deliver("message.xml", MessageXml(pane));
    }
}

void XmlPublisher::deliver(const std::string& name, const std::string& text) {
    if (m_profile.GetProfileInt(SECTION, "LOCAL_RADIO", 0) == 1) {
        const std::string folder = m_profile.GetProfileString(SECTION, "LOCAL_FOLDER");
        if (folder.empty()) {
            show("No local folder is set for the XML files (ConfigXML LOCAL_FOLDER); " + name + " was not written");
        } else if (auto written = platform::files::replaceFile((std::filesystem::path(folder) / name).string(), text, 0644);
                   !written) {
            show(written.error().message);
        }
    }
    // The two destinations are independent: a failed or skipped local write still reaches this
    // check.
    if (m_profile.GetProfileInt(SECTION, "FTP_RADIO", 0) != 1) {
        return;
    }
    const std::string folder = m_workFolder.empty() ? DefaultDataFolder() : m_workFolder;
    if (folder.empty()) {
        show("No data folder for the FTP copy of " + name + " (neither XDG_DATA_HOME nor HOME is set)");
        return;
    }
    const std::string local = (std::filesystem::path(folder) / name).string();
    // The upload reads from a file, so the text must be on disk first; if this fails, nothing is
    // sent.
    if (auto written = platform::files::replaceFile(local, text, 0644); !written) {
        show(written.error().message);
        return;
    }
    const std::string url = m_profile.GetProfileString(SECTION, "FTP_URL", "ftp://");
    auto target = platform::http::parseFtpUrl(url);
    if (!target || target->host.empty()) {
        show("FTP ERROR: AfxParseURL(" + url + ")");
        return;
    }
    // Set after parsing, so the configured account replaces any user or password carried in the
    // URL.
    target->user = m_profile.GetProfileString(SECTION, "FTP_USERID", "anonymous");
    target->password = m_profile.GetSecret(SECTION, "FTP_PASSWORD");
    if (auto uploaded = platform::http::ftpPutFile(*target, local, name); !uploaded) {
        show("m_pFTPConnection->PutFile failed " + std::to_string(uploaded.error().code) + ": " +
             uploaded.error().message);
    }
}

} // namespace watcher
