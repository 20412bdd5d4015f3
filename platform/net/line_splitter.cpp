#include "platform/net/line_splitter.h"

#include <cstring>

namespace platform::net {

LineSplitter::LineSplitter(std::size_t maxLength, LineEnd lineEnd)
    : m_maxLength(maxLength), m_lineEnd(lineEnd) {}

void LineSplitter::feed(std::string_view bytes) {
    while (m_discarding && !bytes.empty()) {
        // Skip up to and including the line end of the over-long line, across pieces.
        const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
        if (!lf) {
            m_lastWasCr = bytes.back() == '\r';
            return;
        }
        const std::size_t at = static_cast<const char*>(lf) - bytes.data();
        const bool crBefore = at > 0 ? bytes[at - 1] == '\r' : m_lastWasCr;
        m_lastWasCr = false;
        bytes.remove_prefix(at + 1);
        if (crBefore || m_lineEnd == LineEnd::CrLfOrLf) {
            m_discarding = false;
        }
    }
    compact();
    m_buffer.append(bytes);
}

// Offset of the LF that ends the line starting at m_start, if it has come.
std::optional<std::size_t> LineSplitter::findEnd() {
    const char* base = m_buffer.data();
    std::size_t from = m_start + m_scanned;
    while (from < m_buffer.size()) {
        const void* lf = std::memchr(base + from, '\n', m_buffer.size() - from);
        if (!lf) {
            break;
        }
        const std::size_t at = static_cast<const char*>(lf) - base;
        if (m_lineEnd == LineEnd::CrLfOrLf || (at > m_start && base[at - 1] == '\r')) {
            return at;
        }
        from = at + 1;
    }
    // A CR at the end may yet be followed by its LF: scan it again with the next piece.
    const std::size_t scannedTo =
        m_buffer.size() > m_start && m_buffer.back() == '\r' ? m_buffer.size() - 1 : m_buffer.size();
    m_scanned = scannedTo - m_start;
    return std::nullopt;
}

std::optional<Line> LineSplitter::next() {
    const auto view = nextView();
    if (!view) {
        return std::nullopt;
    }
    return Line{std::string(view->text), view->tooLong};
}

std::optional<LineView> LineSplitter::nextView() {
    if (const std::optional<std::size_t> lf = findEnd()) {
        std::size_t end = *lf;
        if (end > m_start && m_buffer[end - 1] == '\r') {
            --end;
        }
        const std::size_t length = end - m_start;
        const bool tooLong = length > m_maxLength;
        const LineView line{std::string_view(m_buffer).substr(m_start, tooLong ? m_maxLength : length), tooLong};
        m_start = *lf + 1;
        m_scanned = 0;
        return line;
    }
    // No line end yet: beyond the limit (plus a CR that may begin the line end) the line is over-long.
    const std::size_t waiting = pending();
    const bool crAtEnd = waiting > 0 && m_buffer.back() == '\r';
    if (waiting > m_maxLength + 1 || (waiting == m_maxLength + 1 && !crAtEnd)) {
        // Everything buffered belongs to this line; it is dropped at the next feed.
        const LineView line{std::string_view(m_buffer).substr(m_start, m_maxLength), true};
        m_lastWasCr = crAtEnd;
        m_start = m_buffer.size();
        m_scanned = 0;
        m_discarding = true;
        return line;
    }
    return std::nullopt;
}

// Drops the lines already handed out once they are at least half the buffer, so each byte is
// moved a bounded number of times.
void LineSplitter::compact() {
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
}

} // namespace platform::net
