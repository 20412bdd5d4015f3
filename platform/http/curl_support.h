#pragma once
// Internal to platform/http: libcurl's one-time set-up and the mapping of its result codes to
// the socket error numbers the programs compare.

#include "platform/core/result.h"

#include <curl/curl.h>
#include <string>

namespace platform::http::detail {

// curl_global_init, once per process.
void initCurl();

// The error for a failed transfer: detail (curl's error buffer) when not empty, followed by the
// general text of the code in brackets.
Error curlError(CURLcode code, const std::string& detail);

} // namespace platform::http::detail
