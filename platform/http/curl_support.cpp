#include "platform/http/curl_support.h"

#include "platform/core/text.h"
#include "platform/net/socket_errors.h"

#include <mutex>

namespace platform::http::detail {
namespace {

namespace errors = platform::net::errors;

struct CurlCode {
    CURLcode curl;
    long code;
};

constexpr CurlCode CURL_CODES[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, errors::PROTOCOL_NOT_SUPPORTED},
    {CURLE_URL_MALFORMAT, errors::INVALID_ARGUMENT},
    {CURLE_COULDNT_RESOLVE_PROXY, errors::HOST_NOT_FOUND},
    {CURLE_COULDNT_RESOLVE_HOST, errors::HOST_NOT_FOUND},
    {CURLE_COULDNT_CONNECT, errors::CONNECTION_REFUSED},
    {CURLE_OPERATION_TIMEDOUT, errors::TIMED_OUT},
    {CURLE_GOT_NOTHING, errors::CONNECTION_RESET},
    {CURLE_SEND_ERROR, errors::CONNECTION_RESET},
    {CURLE_RECV_ERROR, errors::CONNECTION_RESET},
    {CURLE_OUT_OF_MEMORY, errors::NO_BUFFER_SPACE},
    {CURLE_ABORTED_BY_CALLBACK, errors::INTERRUPTED},
};

} // namespace

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error curlError(CURLcode code, const std::string& detail) {
    long number = errors::CONNECTION_ABORTED;
    for (const CurlCode& c : CURL_CODES) {
        if (c.curl == code) {
            number = c.code;
        }
    }
    // The particular reason first: a status line or a short panel shows the start of it.
    std::string text = curl_easy_strerror(code);
    if (!detail.empty()) {
        text = cleanLine(detail) + " (" + text + ")";
    }
    return makeError(number, text);
}

} // namespace platform::http::detail
