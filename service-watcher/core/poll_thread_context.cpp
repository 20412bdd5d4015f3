/*
 * Holds one poller's settings, identity and stop flag, and passes every access through the set and
 * get templates, which lock the context's mutex for that one field. Getters return copies, so a
 * string a worker has read stays valid when another thread changes the setting. A running worker
 * sees a new value the next time it calls the getter.
 */
#include "service-watcher/core/poll_thread_context.h"

namespace watcher {

CPollThreadContext::CPollThreadContext() { SetStop(false); }

void CPollThreadContext::SetHost(std::string value) { set(m_strHost, std::move(value)); }
std::string CPollThreadContext::GetHost() const { return get(m_strHost); }
void CPollThreadContext::SetProtocol(std::string value) { set(m_strProtocol, std::move(value)); }
std::string CPollThreadContext::GetProtocol() const { return get(m_strProtocol); }
void CPollThreadContext::SetUserId(std::string value) { set(m_strUserId, std::move(value)); }
std::string CPollThreadContext::GetUserId() const { return get(m_strUserId); }
void CPollThreadContext::SetPassword(std::string value) { set(m_strPassword, std::move(value)); }
std::string CPollThreadContext::GetPassword() const { return get(m_strPassword); }
void CPollThreadContext::SetDomain(std::string value) { set(m_strDomain, std::move(value)); }
std::string CPollThreadContext::GetDomain() const { return get(m_strDomain); }
void CPollThreadContext::SetPort(int value) { set(m_nPort, value); }
int CPollThreadContext::GetPort() const { return get(m_nPort); }
void CPollThreadContext::SetFrequency(int value) { set(m_nFrequency, value); }
int CPollThreadContext::GetFrequency() const { return get(m_nFrequency); }
void CPollThreadContext::SetThreadId(PollerId value) { set(m_dwThreadId, value); }
PollerId CPollThreadContext::GetThreadId() const { return get(m_dwThreadId); }
// Does not signal the wake event; ending a sleep or a socket wait takes a call to Wake as well.
void CPollThreadContext::SetStop(bool value) { set(m_bStop, value); }
bool CPollThreadContext::IsStopSet() const { return get(m_bStop); }

// Must not hold m_cs around these calls: each setter locks it, and a std::mutex cannot be locked
// twice by one thread.
void CPollThreadContext::SetAll(std::string host, std::string protocol, int port, int frequency,
                                std::string userId, std::string password, std::string domain) {
    SetHost(std::move(host));
    SetProtocol(std::move(protocol));
    SetPort(port);
    SetFrequency(frequency);
    SetUserId(std::move(userId));
    SetPassword(std::move(password));
    SetDomain(std::move(domain));
}

} // namespace watcher
