#pragma once
// The cancel descriptor of one worker context: any thread signals it, and every blocking wait of
// the sockets that were given it (connect, send, receive, ICMP) ends at once with
// errors::INTERRUPTED. It stays signalled until reset (a manual-reset event), so it also serves as
// the interruptible sleep of a worker between two pieces of work.

namespace platform::net {

class CancelToken final {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Thread-safe.
    void cancel();
    void reset();
    bool cancelled() const;
    // Sleeps up to ms milliseconds (0: no wait, negative: no limit); true when the token was or
    // became signalled.
    bool waitFor(int ms) const;

    // The descriptor that becomes readable when signalled; for the layer's own waits.
    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

} // namespace platform::net
