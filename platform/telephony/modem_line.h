#pragma once
// A telephone line through a serial modem speaking AT commands: reset (ATZ), tone dialling
// (ATDT), the modem's result codes as line states, hang-up. Enough for a pager call: dial,
// let the call run, hang up. The line devices are serial device paths from a setting; the first
// that opens and answers ATZ with OK is used. Calls block the calling thread for at most the
// waits they are given. What a state means to the user is left to the caller.

#include "platform/core/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::telephony {

// Error numbers, as the telephony interface returns them (negative 32-bit values).
namespace errors {
constexpr long INVALID_ADDRESS =
    static_cast<std::int32_t>(0x80000007u); // a dial string with other characters
constexpr long INVALID_CALL_STATE = static_cast<std::int32_t>(0x8000001Cu); // dial while a call runs
constexpr long NO_DEVICE = static_cast<std::int32_t>(0x80000035u);          // no line device opens
constexpr long OPERATION_FAILED = static_cast<std::int32_t>(0x80000048u);   // the modem failed or fell silent
} // namespace errors

enum class LineState {
    Idle,       // no call
    Dialing,    // ATDT sent, no result code yet
    Connected,  // CONNECT
    Busy,       // BUSY
    NoCarrier,  // NO CARRIER: the call ended or never got through
    NoDialtone, // NO DIALTONE / NO DIAL TONE
    NoAnswer,   // NO ANSWER
    Error,      // ERROR: the modem refused the command
};

// Characters a dial string may hold: digits, * and #, pauses (','), waits for a dial tone (W)
// or quiet answer (@), pulse/tone switches (P), flash (!), and blanks.
constexpr std::string_view DIAL_CHARACTERS = "0123456789*#,WwPp!@ ";
// Longest dial string (a modem's command line holds about 40 characters after "ATDT").
constexpr std::size_t MAX_DIAL_STRING = 36;
// Longest result line read from the modem; longer ones are dropped.
constexpr std::size_t MAX_RESULT_LINE = 256;

bool isValidDialString(std::string_view digits);

// Device paths from a setting: separated by ';' or ',', blanks around them dropped.
std::vector<std::string> parseDeviceList(std::string_view setting);

class ModemLine final {
public:
    explicit ModemLine(std::vector<std::string> devices);
    // Hangs up and closes the device.
    ~ModemLine();
    ModemLine(const ModemLine&) = delete;
    ModemLine& operator=(const ModemLine&) = delete;

    // Called on the calling thread whenever the state changes, with the modem's own text.
    std::function<void(LineState state, const std::string& text)> onStateChange;

    // Opens the first device that is a terminal and answers ATZ with OK within timeoutMs.
    platform::Status open(int timeoutMs = 3000);
    // Sends ATDT with the digits and waits up to waitMs for a result code; the state then
    // (Dialing when none came). Opens the line first when it is not open.
    platform::Result<LineState> dial(std::string_view digits, int waitMs);
    // Waits up to waitMs for the next result code of a running call; the state then.
    platform::Result<LineState> waitForResult(int waitMs);
    // Ends the call (the escape sequence first when connected, then ATH0, and DTR dropped) and
    // closes the device. Harmless when there is no call or no device.
    platform::Status hangUp();

    LineState state() const { return m_state; }
    const std::string& device() const { return m_device; }

private:
    platform::Status send(std::string_view text);
    // The next result line within waitMs; empty when none came.
    platform::Result<std::string> readLine(int waitMs);
    void setState(LineState state, const std::string& text);
    void closeDevice();

    std::vector<std::string> m_devices;
    std::string m_device;
    int m_fd = -1;
    LineState m_state = LineState::Idle;
    std::string m_pending; // bytes read, not yet a whole line
    std::string m_lastCommand;
};

} // namespace platform::telephony
