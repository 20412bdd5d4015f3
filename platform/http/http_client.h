#pragma once
// An HTTP client for HEAD and GET requests, driven from the owning thread's event loop: the
// transfer runs beside the loop and every event (header line, header end, document begin, data,
// document end, done) is delivered on the thread that made the client, one at a time, in order.
// Head() and Get() wait for the end while the loop goes on running. Only http and https are
// spoken, redirects are followed within them, and headers and body are bounded. What the body
// means (a picture, a page) is left to the caller, which receives it block by block.

#include "platform/core/result.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::http {

enum class Method { Head, Get };

// Bytes of all header lines of one answer.
constexpr std::size_t MAX_HEADER_BYTES = 65536;
// Default bound of a document's body; SetMaxBodyBytes changes it.
constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 64u * 1024u * 1024u;
// Redirects followed for one request (each to http or https only).
constexpr int MAX_REDIRECTS = 5;
// The status and reason an aborted request leaves behind.
constexpr int ABORTED_STATUS = 404;
inline constexpr const char* ABORTED_REASON = "Connection aborted on request";

class HttpClient final {
public:
    HttpClient();
    // Aborts a running request. Not to be destroyed while its own Head() or Get() waits.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Settings for the next request.
    void SetURL(std::string url);
    void SetReference(std::string referer); // sent as Referer; empty: none
    void SetProxy(std::string host);        // empty: no proxy (the environment's is never used)
    void SetProxyPort(int port);            // 0: the proxy's default, 1080
    void SetNoCache(bool noCache);          // Pragma and Cache-Control "no-cache"
    // Basic credentials, kept out of the URL and of every message.
    void SetCredentials(std::string user, std::string password);
    // Inactivity time-out in milliseconds (0 = none): the request ends as timed out when nothing
    // arrives for this long, counted from the start or the last RestartInactivityClock.
    void SetTimeout(int ms);
    // Overall deadline in milliseconds (0 = none): the request ends as timed out when it has not
    // ended this long after its start, however steadily data arrives. Counts for every part of the
    // exchange: name look-up, connection, sending, every byte received, redirects.
    void SetDeadline(int ms);
    void SetMaxBodyBytes(std::size_t bytes);

    // Events, each optional, on the owning thread.
    std::function<void(const std::string& line)> onHeaderData; // one header line, without line end
    std::function<void()> onHeaderEnd;
    std::function<void()> onDocBegin;
    std::function<void(const std::string& block)> onDocData;
    std::function<void()> onDocEnd;
    std::function<void(const platform::Status& outcome)> onRequestDone; // the outcome as Head()/Get() give it

    // Starts a request and returns at once; fails at once for a busy client, an empty or unusable
    // URL, or a scheme other than http and https.
    platform::Status Start(Method method);
    // Start and wait for the end while the event loop runs. An answer with status 400 or above
    // is an error whose code is the status; transport failures carry socket error numbers
    // (refused 10061, time-out or deadline 10060, host not found 11001), an over-long header or
    // body 10040.
    platform::Status Head();
    platform::Status Get();
    // Ends the running request: StatusCode 404, ReasonPhrase "Connection aborted on request".
    void Abort();
    // Restarts the inactivity clock (the client also restarts it with every block received).
    void RestartInactivityClock();
    // Forgets the last request's answer (status, reason, headers, counts).
    void SetReady();

    bool Busy() const;
    bool TimedOut() const; // the inactivity time-out or the deadline ended the last request
    int StatusCode() const;
    std::string ReasonPhrase() const;
    // Header lines of the final answer (after redirects), without line ends or the status line.
    const std::vector<std::string>& Headers() const;
    std::size_t RcvdCount() const; // body bytes of the last request

    struct Impl; // internal; named here only for the transfer thread

private:
    platform::Status runToEnd(Method method);

    std::shared_ptr<Impl> m_impl;
};

} // namespace platform::http
