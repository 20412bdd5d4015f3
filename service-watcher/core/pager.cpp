/*
 * Places a pager call by dialling, holding the line for a set time and hanging up, with a limited
 * number of tries when the call does not get through.
 */
#include "service-watcher/core/pager.h"

#include "platform/telephony/modem_line.h"

#include <chrono>
#include <thread>

namespace watcher {

namespace tel = platform::telephony;

platform::Status PagerCall(const std::vector<std::string>& devices, std::string_view dialString, int callMs) {
    if (!tel::isValidDialString(dialString)) {
        return platform::makeError(tel::errors::INVALID_ADDRESS,
                                   "The pager sequence may hold only digits, * # , W P ! @ and blanks");
    }
    tel::ModemLine line(devices);
    platform::Status last;
    for (int attempt = 0; attempt < PAGER_ATTEMPTS; ++attempt) {
        auto state = line.dial(dialString, PAGER_DIAL_WAIT_MS);
        if (!state) {
            last = state.error();
            // Without a modem another try cannot help, so this error ends the call at once.
            if (state.error().code == tel::errors::NO_DEVICE) {
                return last;
            }
        } else if (*state == tel::LineState::Connected || *state == tel::LineState::Dialing) {
            // The wait starts when dial returns, and the status of the hang-up becomes the result.
            std::this_thread::sleep_for(std::chrono::milliseconds(callMs));
            return line.hangUp();
        } else {
            last = platform::makeError(tel::errors::OPERATION_FAILED, "The pager call did not get through");
        }
        (void)line.hangUp();
    }
    // Reached only when no attempt succeeded, so it holds the last attempt's error.
    return last;
}

} // namespace watcher
