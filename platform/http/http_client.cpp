#include "platform/http/http_client.h"

#include "platform/core/text.h"
#include "platform/http/curl_support.h"
#include "platform/net/socket_errors.h"

#include <QEventLoop>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform::http {
namespace {

namespace errors = platform::net::errors;

// How long the transfer thread sleeps between looks at abort and the inactivity clock when the
// connection is quiet; an abort wakes it at once.
constexpr int POLL_MS = 100;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// "HTTP/1.1 404 Not Found": the status and the reason phrase (RFC 9112 section 4).
void parseStatusLine(std::string_view line, int& status, std::string& reason) {
    status = 0;
    reason.clear();
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) {
        return;
    }
    std::string_view rest = line.substr(blank + 1);
    const auto end = rest.find(' ');
    const std::string_view digits = rest.substr(0, end);
    std::from_chars(digits.data(), digits.data() + digits.size(), status);
    if (end != std::string_view::npos) {
        reason = std::string(trim(rest.substr(end + 1)));
    }
}

// A redirect target that stays within http and https: a relative reference, or an absolute one
// with either scheme (RFC 3986 section 3.1: a scheme is letters, digits, '+', '-', '.').
bool isFollowable(std::string_view location) {
    if (location.empty()) {
        return false;
    }
    const auto colon = location.find(':');
    const auto schemeEnd =
        location.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    if (colon == std::string_view::npos || schemeEnd != colon || colon == 0) {
        return true;
    }
    const std::string_view scheme = location.substr(0, colon);
    return equalsIgnoreCase(scheme, "http") || equalsIgnoreCase(scheme, "https");
}

// A time-out with its reason first, so that a short status line shows the reason.
Error timedOut(const std::string& reason) {
    return makeError(errors::TIMED_OUT, reason + " (" + platform::net::socketError(errors::TIMED_OUT).message + ")");
}

struct Request {
    Method method = Method::Get;
    std::string url;
    std::string referer;
    std::string proxy;
    int proxyPort = 0;
    bool noCache = false;
    std::string user;
    std::string password;
    std::size_t maxBody = DEFAULT_MAX_BODY_BYTES;
};

// What the transfer thread and the owning thread share.
struct Transfer {
    std::atomic<bool> abort{false};
    std::atomic<long long> lastActivity{0};
    std::atomic<int> timeoutMs{0};
    long long startedMs = 0; // set before the transfer thread starts
    int deadlineMs = 0;      // 0: none
    std::mutex mutex; // guards multi
    CURLM* multi = nullptr;

    void wake() {
        std::lock_guard lock(mutex);
        if (multi != nullptr) {
            curl_multi_wakeup(multi);
        }
    }
};

struct Answer {
    int status = 0;
    std::string reason;
    std::vector<std::string> headers;
    std::size_t received = 0;
    bool timedOut = false;
    bool headerEnded = false;
    Status outcome;
};

} // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    HttpClient* owner = nullptr;
    QObject* context = new QObject;
    Request next;
    int timeoutMs = 0;
    int deadlineMs = 0;
    Answer answer;
    bool busy = false;
    std::shared_ptr<Transfer> transfer;
    std::thread worker;
    QEventLoop* waiting = nullptr;

    ~Impl() {
        stopWorker();
        context->deleteLater();
    }

    void stopWorker() {
        if (transfer) {
            transfer->abort = true;
            transfer->wake();
        }
        if (worker.joinable()) {
            worker.join();
        }
    }

    // Runs fn on the owning thread, unless the client is gone by then.
    static void post(QObject* context, const std::weak_ptr<Impl>& weak, std::function<void(Impl&)> fn) {
        QMetaObject::invokeMethod(
            context,
            [weak, fn = std::move(fn)] {
                if (auto impl = weak.lock()) {
                    fn(*impl);
                }
            },
            Qt::QueuedConnection);
    }

    void finish(Answer done);
};

namespace {

// The transfer thread's own state; curl's callbacks see it.
struct Worker {
    Request request;
    std::shared_ptr<Transfer> transfer;
    QObject* context = nullptr;
    std::weak_ptr<HttpClient::Impl> impl;

    std::vector<std::string> lines; // of the answer being received
    std::size_t headerBytes = 0;
    int status = 0;
    std::string reason;
    int redirects = 0;
    bool followable = false; // a Location that curl will follow
    bool finalHeaders = false;
    std::size_t bodyBytes = 0;
    bool failed = false;
    Error failure;

    void post(std::function<void(HttpClient::Impl&)> fn) {
        HttpClient::Impl::post(context, impl, std::move(fn));
    }

    void fail(long code, std::string message) {
        failed = true;
        failure = makeError(code, std::move(message));
    }

    bool headerLine(std::string_view raw) {
        transfer->lastActivity = nowMs();
        headerBytes += raw.size();
        if (headerBytes > MAX_HEADER_BYTES) {
            fail(errors::MESSAGE_TOO_LONG, "the answer's header is longer than 65536 bytes");
            return false;
        }
        std::string_view line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with("HTTP/")) {
            lines.clear();
            headerBytes = raw.size();
            followable = false;
            parseStatusLine(line, status, reason);
            return true;
        }
        if (!line.empty()) {
            if (startsWithNoCase(line, "location:")) {
                followable = isFollowable(trim(line.substr(9)));
            }
            lines.emplace_back(line);
            return true;
        }
        // The blank line ends one answer's header. Interim answers and redirects that will be
        // followed are not the final answer; their lines are dropped.
        if (status >= 100 && status < 200) {
            return true;
        }
        if (isRedirect(status) && followable && redirects < MAX_REDIRECTS) {
            ++redirects;
            return true;
        }
        finalHeaders = true;
        post([lines = lines, status = status, reason = reason](HttpClient::Impl& impl) {
            impl.answer.status = status;
            impl.answer.reason = reason;
            impl.answer.headers = lines;
            impl.answer.headerEnded = true;
            for (const auto& l : lines) {
                if (impl.owner != nullptr && impl.owner->onHeaderData) {
                    impl.owner->onHeaderData(l);
                }
            }
            if (impl.owner != nullptr && impl.owner->onHeaderEnd) {
                impl.owner->onHeaderEnd();
            }
            if (impl.owner != nullptr && impl.owner->onDocBegin) {
                impl.owner->onDocBegin();
            }
        });
        return true;
    }

    bool body(const char* data, std::size_t size) {
        transfer->lastActivity = nowMs();
        if (!finalHeaders) {
            return true; // the body of an answer that is not the final one
        }
        bodyBytes += size;
        if (bodyBytes > request.maxBody) {
            fail(errors::MESSAGE_TOO_LONG,
                 "the document is longer than " + std::to_string(request.maxBody) + " bytes");
            return false;
        }
        post([block = std::string(data, size)](HttpClient::Impl& impl) {
            impl.answer.received += block.size();
            if (impl.owner != nullptr && impl.owner->onDocData) {
                impl.owner->onDocData(block);
            }
        });
        return true;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Worker*>(self)->headerLine(std::string_view(data, size * count)) ? size * count
                                                                                            : 0;
    }
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Worker*>(self)->body(data, size * count) ? size * count : 0;
    }

    void run();
};

void Worker::run() {
    Answer done;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    if (request.noCache) {
        headers = curl_slist_append(headers, "Pragma: no-cache");
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
    }
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    if (request.method == Method::Head) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (!request.referer.empty()) {
        curl_easy_setopt(easy, CURLOPT_REFERER, request.referer.c_str());
    }
    // An empty proxy text also keeps the environment's proxy variables out.
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str());
    if (!request.proxy.empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (request.proxyPort > 0) {
            curl_easy_setopt(easy, CURLOPT_PROXYPORT, static_cast<long>(request.proxyPort));
        }
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    if (headers != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    }
    if (!request.user.empty() || !request.password.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    }
    curl_multi_add_handle(multi, easy);
    {
        std::lock_guard lock(transfer->mutex);
        transfer->multi = multi;
    }

    bool aborted = false;
    bool pastDeadline = false;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            break;
        }
        if (transfer->abort) {
            aborted = true;
            break;
        }
        const long long now = nowMs();
        const int timeout = transfer->timeoutMs;
        if (timeout > 0 && now - transfer->lastActivity > timeout) {
            done.timedOut = true;
            break;
        }
        const int deadline = transfer->deadlineMs;
        if (deadline > 0 && now - transfer->startedMs >= deadline) {
            done.timedOut = true;
            pastDeadline = true;
            break;
        }
        // Never sleep past the deadline.
        int wait = POLL_MS;
        if (deadline > 0) {
            wait = static_cast<int>(std::min<long long>(wait, transfer->startedMs + deadline - now));
        }
        curl_multi_poll(multi, nullptr, 0, std::max(wait, 1), nullptr);
    }
    {
        std::lock_guard lock(transfer->mutex);
        transfer->multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);

    done.status = status;
    done.reason = reason;
    if (aborted) {
        done.status = ABORTED_STATUS;
        done.reason = ABORTED_REASON;
        done.outcome = makeError(ABORTED_STATUS, std::string("404 ") + ABORTED_REASON);
    } else if (pastDeadline) {
        done.outcome = timedOut("No whole answer within " + std::to_string(transfer->deadlineMs) + " ms");
    } else if (done.timedOut) {
        done.outcome = timedOut("Nothing arrived for " + std::to_string(transfer->timeoutMs) + " ms");
    } else if (failed) {
        done.outcome = failure;
    } else if (result != CURLE_OK) {
        done.outcome = detail::curlError(result, errorText);
    } else if (status >= 400) {
        done.outcome = makeError(status, cleanLine(std::to_string(status) + " " + reason));
    }
    post([done = std::move(done)](HttpClient::Impl& impl) mutable { impl.finish(std::move(done)); });
}

} // namespace

void HttpClient::Impl::finish(Answer done) {
    if (worker.joinable()) {
        worker.join();
    }
    transfer.reset();
    busy = false;
    const bool ended = answer.headerEnded;
    answer.status = done.status;
    answer.reason = done.reason;
    answer.timedOut = done.timedOut;
    answer.outcome = done.outcome;
    // Keep this object alive through handlers that might destroy the client.
    auto self = shared_from_this();
    if (ended && owner != nullptr && owner->onDocEnd) {
        owner->onDocEnd();
    }
    if (owner != nullptr && owner->onRequestDone) {
        owner->onRequestDone(answer.outcome);
    }
    if (waiting != nullptr) {
        waiting->quit();
    }
}

HttpClient::HttpClient() : m_impl(std::make_shared<Impl>()) {
    detail::initCurl();
    m_impl->owner = this;
}

HttpClient::~HttpClient() {
    m_impl->owner = nullptr;
    m_impl->stopWorker();
}

void HttpClient::SetURL(std::string url) {
    m_impl->next.url = std::move(url);
}
void HttpClient::SetReference(std::string referer) {
    m_impl->next.referer = std::move(referer);
}
void HttpClient::SetProxy(std::string host) {
    m_impl->next.proxy = std::move(host);
}
void HttpClient::SetProxyPort(int port) {
    m_impl->next.proxyPort = port;
}
void HttpClient::SetNoCache(bool noCache) {
    m_impl->next.noCache = noCache;
}
void HttpClient::SetCredentials(std::string user, std::string password) {
    m_impl->next.user = std::move(user);
    m_impl->next.password = std::move(password);
}
void HttpClient::SetMaxBodyBytes(std::size_t bytes) {
    m_impl->next.maxBody = bytes;
}

void HttpClient::SetTimeout(int ms) {
    m_impl->timeoutMs = ms;
    if (m_impl->transfer) {
        m_impl->transfer->timeoutMs = ms;
    }
}

void HttpClient::SetDeadline(int ms) {
    m_impl->deadlineMs = ms;
}

Status HttpClient::Start(Method method) {
    Impl& impl = *m_impl;
    if (impl.busy) {
        return platform::net::socketError(errors::IN_PROGRESS, "a request is running");
    }
    const std::string& url = impl.next.url;
    if (url.empty() || url.size() > 8192 ||
        url.find_first_of(std::string_view("\0\r\n ", 4)) != std::string::npos) {
        return platform::net::socketError(errors::INVALID_ARGUMENT, "no usable URL");
    }
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) {
        return platform::net::socketError(errors::PROTOCOL_NOT_SUPPORTED,
                                          "only http and https addresses are fetched");
    }
    SetReady();
    impl.next.method = method;
    impl.transfer = std::make_shared<Transfer>();
    impl.transfer->timeoutMs = impl.timeoutMs;
    impl.transfer->lastActivity = nowMs();
    impl.transfer->startedMs = impl.transfer->lastActivity;
    impl.transfer->deadlineMs = impl.deadlineMs;
    impl.busy = true;
    auto worker = std::make_unique<Worker>();
    worker->request = impl.next;
    worker->transfer = impl.transfer;
    worker->context = impl.context;
    worker->impl = m_impl;
    impl.worker = std::thread([w = std::move(worker)] { w->run(); });
    return {};
}

Status HttpClient::Head() {
    return runToEnd(Method::Head);
}
Status HttpClient::Get() {
    return runToEnd(Method::Get);
}

Status HttpClient::runToEnd(Method method) {
    if (auto started = Start(method); !started) {
        return started;
    }
    QEventLoop loop;
    m_impl->waiting = &loop;
    loop.exec();
    m_impl->waiting = nullptr;
    return m_impl->answer.outcome;
}

void HttpClient::Abort() {
    if (m_impl->transfer) {
        m_impl->transfer->abort = true;
        m_impl->transfer->wake();
    }
}

void HttpClient::RestartInactivityClock() {
    if (m_impl->transfer) {
        m_impl->transfer->lastActivity = nowMs();
    }
}

void HttpClient::SetReady() {
    if (!m_impl->busy) {
        m_impl->answer = Answer{};
    }
}

bool HttpClient::Busy() const {
    return m_impl->busy;
}
bool HttpClient::TimedOut() const {
    return m_impl->answer.timedOut;
}
int HttpClient::StatusCode() const {
    return m_impl->answer.status;
}
std::string HttpClient::ReasonPhrase() const {
    return m_impl->answer.reason;
}
const std::vector<std::string>& HttpClient::Headers() const {
    return m_impl->answer.headers;
}
std::size_t HttpClient::RcvdCount() const {
    return m_impl->answer.received;
}

} // namespace platform::http
