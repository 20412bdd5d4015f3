#pragma once
// A pager call through a modem: dial the row's pager sequence, let the call run, hang up. The
// dial string may hold only dialling characters (the layer refuses anything else before a byte
// reaches the modem); a busy line, no dial tone or no answer is dialled again, at most
// PAGER_ATTEMPTS times. Blocks the calling thread (the window thread) for the call.

#include "platform/core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace watcher {

constexpr int PAGER_ATTEMPTS = 3;
constexpr int PAGER_DIAL_WAIT_MS = 30000; // for the modem's answer to a dial
constexpr int PAGER_CALL_MS = 10000;      // the call is left to run this long
// The modem devices tried, in order, unless ConfigPager DEVICES names others (';'-separated).
constexpr std::string_view PAGER_DEFAULT_DEVICES = "/dev/ttyS0;/dev/ttyUSB0;/dev/ttyACM0";

platform::Status PagerCall(const std::vector<std::string>& devices, std::string_view dialString,
                           int callMs = PAGER_CALL_MS);

} // namespace watcher
