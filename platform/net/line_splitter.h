#pragma once
// Cuts a byte stream that arrives in pieces of any size into protocol lines. It keeps what has
// not yet made a whole line and hands lines out without their line end; what a line means is
// left to the protocol code. Work per byte is constant, so messages of megabytes pass line by
// line without copying them again and again.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

enum class LineEnd {
    CrLf,     // only CR LF ends a line; a bare LF is part of the line
    CrLfOrLf, // a bare LF ends a line too (a CR before it is dropped with it)
};

struct Line {
    std::string text; // without the line end; for an over-long line its first maxLength bytes
    bool tooLong = false;
};

// A line as LineSplitter::nextView hands it out: its text lies in the splitter's buffer.
struct LineView {
    std::string_view text;
    bool tooLong = false;
};

class LineSplitter final {
public:
    // maxLength: the longest line taken whole, line end not counted. A longer line is handed out
    // once, cut and marked tooLong, and the rest of it up to its line end is discarded.
    explicit LineSplitter(std::size_t maxLength, LineEnd lineEnd = LineEnd::CrLf);

    void feed(std::string_view bytes);
    // The next complete line, or nothing until more bytes are fed.
    std::optional<Line> next();
    // The same without a copy: the text stays valid until the next call of feed, next or nextView.
    std::optional<LineView> nextView();
    // Bytes fed that belong to no line handed out yet (a discarded rest not counted).
    std::size_t pending() const { return m_buffer.size() - m_start; }

private:
    std::optional<std::size_t> findEnd();
    void compact();

    std::size_t m_maxLength;
    LineEnd m_lineEnd;
    std::string m_buffer;
    std::size_t m_start = 0;   // first byte of the line being collected
    std::size_t m_scanned = 0; // bytes from m_start on known to hold no line end
    bool m_discarding = false; // skipping the rest of an over-long line
    bool m_lastWasCr = false;  // while discarding: the last byte skipped was CR
};

} // namespace platform::net
