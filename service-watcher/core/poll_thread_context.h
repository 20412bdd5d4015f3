#pragma once
// The one object a worker thread shares with the window thread: the settings of the host service
// it tests, its identity, the stop flag and the wake event. Every field is copied in and out under
// the context's own lock. The wake event is the context's cancel descriptor: signalling it ends
// the sleep between polls and every socket wait of a test in progress at once.

#include "service-watcher/core/poll_result.h"
#include "platform/net/cancel_token.h"

#include <mutex>
#include <string>

namespace watcher {

class CPollThreadContext {
public:
    CPollThreadContext();
    virtual ~CPollThreadContext() = default;
    CPollThreadContext(const CPollThreadContext&) = delete;
    CPollThreadContext& operator=(const CPollThreadContext&) = delete;

    void SetHost(std::string value);
    std::string GetHost() const;
    void SetProtocol(std::string value);
    std::string GetProtocol() const;
    void SetUserId(std::string value);
    std::string GetUserId() const;
    void SetPassword(std::string value);
    std::string GetPassword() const;
    void SetDomain(std::string value);
    std::string GetDomain() const;
    void SetPort(int value);
    int GetPort() const;
    void SetFrequency(int value);
    int GetFrequency() const;
    void SetThreadId(PollerId value);
    PollerId GetThreadId() const;
    void SetStop(bool value);
    bool IsStopSet() const;

    void SetAll(std::string host, std::string protocol, int port, int frequency, std::string userId,
                std::string password, std::string domain);

    // Signals the wake event (and so cancels the socket waits of the thread's tester).
    void Wake() { m_wake.cancel(); }
    void ResetWake() { m_wake.reset(); }
    const platform::net::CancelToken& GetWakeEvent() const { return m_wake; }

private:
    template <typename T>
    void set(T& field, T value) {
        std::lock_guard lock(m_cs);
        field = std::move(value);
    }
    template <typename T>
    T get(const T& field) const {
        std::lock_guard lock(m_cs);
        return field;
    }

    PollerId m_dwThreadId = 0;
    bool m_bStop = false;
    platform::net::CancelToken m_wake;
    mutable std::mutex m_cs;
    std::string m_strHost;
    std::string m_strProtocol;
    std::string m_strUserId;
    std::string m_strPassword;
    std::string m_strDomain;
    int m_nPort = 0;
    int m_nFrequency = 0;
};

} // namespace watcher
