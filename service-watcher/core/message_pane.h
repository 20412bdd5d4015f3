#pragma once
// The message pane's lines: the newest first, each with its image (0 success, 11 failure), the
// message, the response time text and the time stamp. At most MESSAGE_PANE_MAX_LINES are kept;
// the oldest go first. A list view shows them and listens to onChanged. Window thread only.

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

namespace watcher {

constexpr std::size_t MESSAGE_PANE_MAX_LINES = 10000;

struct PaneLine {
    int image = 0;
    std::string message;
    std::string responseTime;
    std::string timeStamp;
};

class MessagePane final {
public:
    void InsertAtTop(PaneLine line) {
        m_lines.push_front(std::move(line));
        while (m_lines.size() > MESSAGE_PANE_MAX_LINES) {
            m_lines.pop_back();
        }
        if (onChanged) {
            onChanged();
        }
    }
    void Clear() {
        m_lines.clear();
        if (onChanged) {
            onChanged();
        }
    }
    std::size_t size() const { return m_lines.size(); }
    const PaneLine& line(std::size_t index) const { return m_lines[index]; }

    std::function<void()> onChanged;

private:
    std::deque<PaneLine> m_lines;
};

} // namespace watcher
