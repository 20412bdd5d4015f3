/*
 * Drives a modem by writing AT commands and turning its reply lines into LineState values. dial()
 * checks the string, opens a device if none is open, sends, then waits; open(), waitForResult()
 * and hangUp() take their replies from readLine(). That method skips a line equal to
 * m_lastCommand, so m_lastCommand is set before the send whose echo it must drop. An m_fd of -1
 * means no device is open; hangUp() goes back to that, and a later dial() opens one afresh. No
 * member is locked, so calls on one object must not overlap.
 */
#include "platform/telephony/modem_line.h"

#include "platform/core/text.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace platform::telephony {
namespace {

// Silence the modem needs before and after "+++" to take it as the escape (Hayes guard time).
constexpr int GUARD_MS = 1100;
// Wait for the OK after a hang-up command.
constexpr int HANGUP_REPLY_MS = 3000;

struct ResultCode {
    const char* text; // verbose form; numeric forms (ATV0) below
    const char* number;
    bool prefix; // "CONNECT 9600"
    bool isOk;
    LineState state;
};

constexpr ResultCode RESULT_CODES[] = {
    {"OK", "0", false, true, LineState::Idle},
    {"CONNECT", "1", true, false, LineState::Connected},
    {"NO CARRIER", "3", false, false, LineState::NoCarrier},
    {"ERROR", "4", false, false, LineState::Error},
    {"NO DIALTONE", "6", false, false, LineState::NoDialtone},
    {"NO DIAL TONE", "6", false, false, LineState::NoDialtone},
    {"BUSY", "7", false, false, LineState::Busy},
    {"NO ANSWER", "8", false, false, LineState::NoAnswer},
};

// Gives nullptr for a line that is no listed result, and callers then read on. "CONNECT" and
// "CONNECT 9600" match the prefix entry, "CONNECTED" does not; numeric codes must be the whole
// line, so "10" is not taken for "1".
const ResultCode* resultCodeOf(std::string_view line) {
    for (const ResultCode& r : RESULT_CODES) {
        const std::string_view text = r.text;
        const bool verbose =
            r.prefix ? (line == text ||
                        (line.starts_with(text) && line.size() > text.size() && line[text.size()] == ' '))
                     : line == text;
        if (verbose || line == r.number) {
            return &r;
        }
    }
    return nullptr;
}

// A steady clock, so that setting the system time neither stretches nor cuts a deadline.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Error failed(const std::string& what) {
    return makeError(errors::OPERATION_FAILED, what);
}

} // namespace

// The allowed set has neither CR nor ';', so an accepted string cannot end the ATDT command early
// and start another.
bool isValidDialString(std::string_view digits) {
    if (digits.empty() || digits.size() > MAX_DIAL_STRING) {
        return false;
    }
    for (const char c : digits) {
        if (DIAL_CHARACTERS.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> parseDeviceList(std::string_view setting) {
    std::vector<std::string> devices;
    std::size_t start = 0;
    // start may equal the size after a trailing separator: " a ; b," gives "a", "b" and an empty
    // last item, which is dropped.
    while (start <= setting.size()) {
        const auto end = setting.find_first_of(";,", start);
        const std::string_view item =
            trim(setting.substr(start, end == std::string_view::npos ? end : end - start));
        if (!item.empty()) {
            devices.emplace_back(item);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return devices;
}

ModemLine::ModemLine(std::vector<std::string> devices) : m_devices(std::move(devices)) {}

// Can block as long as hangUp() does, and can still call onStateChange, so what the callback uses
// must live until then.
ModemLine::~ModemLine() {
    (void)hangUp();
}

void ModemLine::setState(LineState state, const std::string& text) {
    if (state == m_state) {
        return;
    }
    // Stored before the callback, which therefore sees the new value in state().
    m_state = state;
    if (onStateChange) {
        onStateChange(state, text);
    }
}

void ModemLine::closeDevice() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
    m_device.clear();
    // Bytes left from one device must not be read as the answer of the next.
    m_pending.clear();
}

// The device is non-blocking, so a write may take only part of the text; the loop sends the rest.
// The deadline covers the whole text and is checked only when a write makes no progress.
Status ModemLine::send(std::string_view text) {
    std::size_t sent = 0;
    const long long deadline = nowMs() + HANGUP_REPLY_MS;
    while (sent < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return failed("cannot write to the modem");
        }
        if (nowMs() > deadline) {
            return failed("the modem takes no more commands");
        }
        pollfd p{m_fd, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return {};
}

// Three outcomes: a line, an empty string when the time is up, or an error when the device fails.
// Lines already in m_pending are handed out before the deadline is looked at, so a wait of 0 still
// returns them.
Result<std::string> ModemLine::readLine(int waitMs) {
    const long long deadline = nowMs() + waitMs;
    for (;;) {
        // Result lines are framed by CR LF (verbose) or end in CR (numeric).
        while (true) {
            const auto end = m_pending.find_first_of("\r\n");
            if (end == std::string::npos) {
                // Keeps input without line ends from growing m_pending without limit.
                if (m_pending.size() > MAX_RESULT_LINE) {
                    m_pending.clear();
                }
                break;
            }
            std::string line = m_pending.substr(0, end);
            // Removes one terminator at a time: "\r\nBUSY\r\n" gives two blank lines, then "BUSY",
            // and leaves "\n" to be skipped by the next call.
            m_pending.erase(0, end + 1);
            line = std::string(trim(line));
            // Blank lines frame results; the modem's echo of our command is not a result.
            if (!line.empty() && line.size() <= MAX_RESULT_LINE && line != m_lastCommand) {
                return line;
            }
        }
        const long long left = deadline - nowMs();
        if (left <= 0) {
            return std::string();
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return failed("cannot wait for the modem");
        }
        if (ready > 0) {
            char buffer[256];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // After poll() reported the device ready, zero bytes count as a closed device; errno
            // is looked at only for a negative result.
            if (n > 0) {
                m_pending.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                return failed("the modem's device closed");
            }
        }
    }
}

// Tries the devices in order, and timeoutMs applies to each: three silent modems at 3000 ms take
// about 9 s. The error names the last device tried.
Status ModemLine::open(int timeoutMs) {
    if (m_fd >= 0) {
        return {};
    }
    std::string why = "no line device is set";
    for (const std::string& device : m_devices) {
        // O_NONBLOCK keeps the open from waiting for a carrier; O_NOCTTY keeps the line from
        // becoming the process's controlling terminal.
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            why = device + ": cannot be opened";
            continue;
        }
        termios t{};
        // Tested before anything is written, so an ordinary file in the list is left unchanged.
        if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
            ::close(fd);
            why = device + ": not a serial device";
            continue;
        }
        ::cfmakeraw(&t);
        // CLOCAL ignores the carrier line, which is down until a call connects; CREAD enables
        // receiving.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ::tcsetattr(fd, TCSANOW, &t);
        ::tcflush(fd, TCIOFLUSH);
        // send() and readLine() work on m_fd, so it is set before the modem has answered;
        // closeDevice() below takes it back.
        m_fd = fd;
        m_device = device;
        m_lastCommand = "ATZ";
        if (auto sent = send("ATZ\r"); sent) {
            const long long deadline = nowMs() + timeoutMs;
            for (;;) {
                auto line = readLine(static_cast<int>(std::max(0LL, deadline - nowMs())));
                if (!line || line->empty()) {
                    break;
                }
                const ResultCode* code = resultCodeOf(*line);
                // Other result codes, such as a late NO CARRIER from an earlier call, are passed
                // over until the OK or the timeout.
                if (code != nullptr && code->isOk) {
                    setState(LineState::Idle, *line);
                    return {};
                }
            }
        }
        why = device + ": no modem answered ATZ";
        closeDevice();
    }
    return makeError(errors::NO_DEVICE, cleanLine(why));
}

Result<LineState> ModemLine::dial(std::string_view digits, int waitMs) {
    if (!isValidDialString(digits)) {
        return makeError(errors::INVALID_ADDRESS,
                         "a dial string holds only digits, * # , W P ! @ and blanks");
    }
    if (m_state == LineState::Dialing || m_state == LineState::Connected) {
        return makeError(errors::INVALID_CALL_STATE, "a call is running");
    }
    if (auto opened = open(); !opened) {
        return opened.error();
    }
    m_lastCommand = "ATDT" + std::string(digits);
    if (auto sent = send(m_lastCommand + "\r"); !sent) {
        return sent.error();
    }
    // Set only once the command is written, so a failed send keeps the former state. On a redial
    // it also makes a second BUSY a change again, which is reported.
    setState(LineState::Dialing, m_lastCommand);
    return waitForResult(waitMs);
}

// Lines that are skipped, an OK among them, do not extend the wait. On a timeout the state stays
// as it was.
Result<LineState> ModemLine::waitForResult(int waitMs) {
    if (m_fd < 0) {
        return m_state;
    }
    const long long deadline = nowMs() + waitMs;
    for (;;) {
        auto line = readLine(static_cast<int>(std::max(0LL, deadline - nowMs())));
        if (!line) {
            return line.error();
        }
        if (line->empty()) {
            return m_state;
        }
        const ResultCode* code = resultCodeOf(*line);
        if (code != nullptr && !code->isOk) {
            setState(code->state, *line);
            return m_state;
        }
    }
}

// Closes the device even when a command cannot be sent; the returned status tells of failed sends,
// not of a missing OK. With a connected but silent modem the waits add up to 1100 + 1100 + 3000 +
// 3000 ms, about 8.2 s.
Status ModemLine::hangUp() {
    if (m_fd < 0) {
        m_state = LineState::Idle;
        return {};
    }
    Status outcome;
    // A connected modem passes what it receives on as data, ATH0 included, until the escape brings
    // it back to command mode.
    if (m_state == LineState::Connected) {
        // Back to command mode: guard time, "+++", guard time (the modem answers OK).
        std::this_thread::sleep_for(std::chrono::milliseconds(GUARD_MS));
        m_lastCommand = "+++";
        outcome = send("+++");
        std::this_thread::sleep_for(std::chrono::milliseconds(GUARD_MS));
        (void)readLine(HANGUP_REPLY_MS); // the modem's OK for the escape
    } else if (m_state == LineState::Dialing) {
        outcome = send("\r"); // any character stops the dialling
    }
    m_lastCommand = "ATH0";
    if (auto sent = send("ATH0\r"); !sent) {
        outcome = sent;
    } else {
        const long long deadline = nowMs() + HANGUP_REPLY_MS;
        while (auto line = readLine(static_cast<int>(std::max(0LL, deadline - nowMs())))) {
            const ResultCode* code = line->empty() ? nullptr : resultCodeOf(*line);
            if (line->empty() || (code != nullptr && code->isOk)) {
                break;
            }
        }
    }
    // Dropping DTR hangs up too (AT&D2); a device without modem lines ignores it.
    int dtr = TIOCM_DTR;
    ::ioctl(m_fd, TIOCMBIC, &dtr);
    closeDevice();
    // Comes after the close, so the callback finds device() empty.
    setState(LineState::Idle, "hung up");
    return outcome;
}

} // namespace platform::telephony
