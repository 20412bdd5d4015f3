// The syslog listener and the notification mail sender.

#include "service-watcher/core/service_tester.h"
#include "service-watcher/core/tester_dialogue.h"
#include "service-watcher/core/tester_text.h"
#include "platform/net/name_lookup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace watcher {

namespace net = platform::net;

// A configured port above zero wins. Otherwise the services lookup decides, and 0 stands for "not
// found", which OpenSyslogSocket turns into a reported failure.
int CServiceTester::SyslogPort() const {
    if (m_syslogPort > 0) {
        return m_syslogPort;
    }
    auto port = net::lookupService("syslog", "udp");
    return port ? *port : 0;
}

// Called by SyslogReceiveStep while the listener is neither open nor disabled. It ends either with
// a bound socket and m_open set, or with no socket and m_syslogDisabled set, so a failed attempt
// is reported once and not repeated on each step.
bool CServiceTester::OpenSyslogSocket() {
    const int port = SyslogPort();
    auto fail = [&](std::string message) {
        m_syslogDisabled = true;
        m_syslog.reset();
        // The result is allocated only when there is a sink to take it; after report() this
        // function no longer touches it.
        if (m_sink != nullptr) {
            auto* result = new CPollResult;
            result->message = std::move(message);
            m_sink->report(WM_HOST_DOWN, result);
        }
        return false;
    };
    if (port <= 0) {
        return fail("could not find service syslog/udp, network logging disabled");
    }
    m_syslog = std::make_unique<net::BlockingSocket>(m_cancel);
    if (auto bound = m_syslog->bindDatagram("", port); !bound) {
        std::string message = "Failed to bind syslog port " + std::to_string(port) + ": " +
                              GetSocketErrorText(bound.error().code);
        // The hint is limited to a refused low port: a denied bind on 514 gets it, one on 5140
        // does not.
        if (bound.error().code == net::errors::ACCESS_DENIED && port < 1024) {
            message += " (ports below 1024 need root)";
        }
        return fail(message);
    }
    m_open = true;
    return true;
}

// One turn of the listener: it opens the socket on first use, waits up to SYSLOG_WAIT_MS and
// handles at most one datagram. The caller has to keep calling it. A timeout or a failed receive
// just ends the turn without a report.
void CServiceTester::SyslogReceiveStep() {
    if (!m_open && !m_syslogDisabled) {
        (void)OpenSyslogSocket();
    }
    if (m_syslogDisabled) {
        // Nothing to listen on: sleep the step's time (cut short by Stop) instead of spinning.
        if (m_cancel != nullptr) {
            (void)m_cancel->waitFor(SYSLOG_WAIT_MS);
        }
        return;
    }
    auto ready = m_syslog->waitReadable(SYSLOG_WAIT_MS);
    if (!ready || !*ready) {
        return;
    }
    auto datagram = m_syslog->receiveFrom(SYSLOG_DATAGRAM_BYTES);
    if (!datagram) {
        return;
    }
    // Senders are matched by the exact address text that receiveFrom yields, so the set must hold
    // addresses in that same form. The test comes before parsing, so a dropped datagram allocates
    // no result and only raises the optional counter.
    if (m_syslogFiltered && m_syslogSenders.count(datagram->sender.address) == 0) {
        if (m_syslogDropped != nullptr) {
            ++*m_syslogDropped;
        }
        return; // no row listens to this sender
    }
    (void)ParseSyslogDatagram(datagram->bytes, datagram->sender.address);
}

// Splits "<34>disk full" into priority 34 and message "disk full". Severity is 34 & 7 = 2 and
// facility is 34 & 0x78 = 32. The undivided priority is returned, whether or not a sink took the
// result.
int CServiceTester::ParseSyslogDatagram(std::string_view datagram, const std::string& source) {
    // The datagram as a C string: up to its first NUL.
    const std::string_view text = datagram.substr(0, datagram.find('\0'));
    const auto open = text.find('<');
    const auto close = text.find('>');
    int priority = 0;
    if (close != std::string_view::npos) {
        // Without a '<' the number is read from the start of the text. With nothing between the
        // marks, as in "<>", or with the marks in reverse order, the priority stays 0; atoi also
        // gives 0 when no digits lead.
        const std::size_t start = open == std::string_view::npos ? 0 : open + 1;
        if (start < close) {
            priority = std::atoi(std::string(text.substr(start, close - start)).c_str());
        }
    }
    auto* result = new CPollResult;
    result->message = std::string(close == std::string_view::npos ? text : text.substr(close + 1));
    result->severity = priority & 7;
    // The facility keeps its place in the priority value, so it is a multiple of 8: priority 34
    // gives 32, not 4.
    result->facility = priority & 0x78;
    result->source = source;
    // The sink takes over the result; without one it must be freed here.
    if (m_sink != nullptr) {
        m_sink->report(WM_SYSLOG_MESSAGE, result);
    } else {
        delete result;
    }
    return priority;
}

// May be called repeatedly, since a missing socket is skipped. m_syslogDisabled is left alone:
// after a working listener is closed the next SyslogReceiveStep opens it again, but one that
// failed to open stays disabled.
void CServiceTester::Close() {
    if (m_syslog) {
        m_syslog->shutdownReceive();
        m_syslog->close();
        m_syslog.reset();
    }
    m_open = false;
}

namespace {

// A header value without control characters (a line break would start a header of its own).
std::string cleanHeader(std::string_view value) {
    std::string clean;
    for (const char c : value) {
        // The cast matters where char is signed: bytes from 0x80 up, such as those of UTF-8 text,
        // would be negative and get dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            clean += c;
        }
    }
    return clean;
}

} // namespace

// Builds the headers, a blank line and the body in wire form. The closing dot line is not
// included; SendMail appends it, relying on the result ending in CR LF so that the dot stands
// alone on its line.
std::string CServiceTester::BuildMailMessage(const std::string& sender, const std::string& recipient,
                                             const std::string& subject, const std::string& body, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // Fixed English names keep the Date header independent of the process locale.
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long offset = local.tm_gmtoff / 60; // minutes east of UTC
    // The sign is split off so that the division and remainder work on a positive number: -12600
    // seconds gives -210 minutes, magnitude 210, and is printed as "-0330".
    const long magnitude = offset < 0 ? -offset : offset;
    char date[80];
    std::snprintf(date, sizeof date, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", DAYS[local.tm_wday % 7],
                  local.tm_mday, MONTHS[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    const std::string text = "From: " + cleanHeader(sender) + "\nDate: " + date + "\nTo: " + cleanHeader(recipient) +
                             "\nSubject: " + cleanHeader(subject) + "\nX-mailer: Wardlex\n\n" + body + "\n";
    // CR LF line ends and dot-stuffing (RFC 5321 sections 2.3.8 and 4.5.2).
    std::string wire;
    // The text's first character also counts as the start of a line.
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A line holding only a dot would end the mail early, so a leading dot is doubled: ".x"
        // goes out as "..x" and the receiving server removes the extra one.
        if (lineStart && c == '.') {
            wire += '.';
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue; // the LF that follows ends the line
        }
        // LF, CR and CR LF all become one CR LF, so a dot after a lone CR is doubled as well.
        if (c == '\n' || c == '\r') {
            wire += "\r\n";
            lineStart = true;
            continue;
        }
        wire += c;
        lineStart = false;
    }
    return wire;
}

// True means that the server answered 250 after the complete message. Unsuitable addresses are
// refused before any connection is made.
bool CServiceTester::SendMail(const std::string& server, const std::string& recipient, const std::string& sender,
                              const std::string& subject, const std::string& body) {
    // Angle brackets are refused because the addresses are placed between '<' and '>' in the MAIL
    // and RCPT commands.
    auto safe = [](const std::string& address) {
        return text::safeInLine(address) && address.find_first_of("<>") == std::string::npos;
    };
    if (!safe(recipient) || !safe(sender) || recipient.empty()) {
        return false;
    }
    PollSettings row;
    row.host = server;
    row.port = 25;
    // "host:port" names another port than 25.
    if (const auto colon = server.rfind(':'); colon != std::string::npos && server.find(':') == colon) {
        // Only a single colon separates a port: "mail:2525" becomes host "mail" and port 2525,
        // while "::1" has several colons and stays whole with port 25.
        row.host = server.substr(0, colon);
        row.port = std::atoi(server.c_str() + colon + 1);
    }
    const std::string localPart = sender.substr(0, sender.find('@') == std::string::npos ? 0 : sender.find('@'));
    const std::string helo = localPart.empty() ? std::string("localhost") : localPart;
    if (!text::safeInLine(helo)) {
        return false;
    }
    const MailTimeouts& t = m_mailTimeouts;
    Dialogue d(*this);
    if (!d.open(row, t.greetingMs, t.messageMs)) {
        return false;
    }
    d.socket.setSendTimeout(t.dataBlockMs);
    // Each reply is awaited before the next command goes out, and the first failure skips the rest
    // of the chain. The message text is therefore sent only after 354. Each wait has the timeout
    // of its own stage.
    const bool accepted = d.expectNumberedWithin(t.greetingMs, "220") && d.send("HELO " + helo + "\r\n") &&
                          d.expectNumberedWithin(t.commandMs, "250") && d.send("MAIL FROM:<" + sender + ">\r\n") &&
                          d.expectNumberedWithin(t.commandMs, "250") && d.send("RCPT TO:<" + recipient + ">\r\n") &&
                          d.expectNumberedWithin(t.commandMs, "250") && d.send("DATA\r\n") &&
                          d.expectNumberedWithin(t.dataStartMs, "354") &&
                          d.send(BuildMailMessage(sender, recipient, subject, body, std::time(nullptr)) + ".\r\n") &&
                          d.expectNumberedWithin(t.dataEndMs, "250");
    (void)(d.send("QUIT\r\n") && d.expectNumberedWithin(std::min(t.commandMs, MAIL_QUIT_TIMEOUT_MS), "221"));
    // The QUIT exchange is attempted after a refusal too, and its outcome is ignored: once 250 has
    // followed the data, a missing 221 does not undo the delivery.
    return accepted;
}

} // namespace watcher
