/*
 * Runs ModemLine against a ScriptedModem on a pseudo-terminal and compares both the states it
 * reports and the exact commands the modem heard. The tests cover dial results, refused dial
 * strings, the choice of device, and the hang-up on destruction. Each modem is declared before the
 * lines that use it, so a line's destructor can still hang up while the modem answers.
 */
#include "platform/telephony/modem_line.h"
#include "platform/telephony/scripted_modem_test_support.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace platform::telephony {
namespace {

using test::ScriptedModem;

constexpr const char* DIGITS = "555 1234,,42#";

// An empty dialResult leaves the dial command out of the script: the modem records it but sends no
// result, and the line stays in Dialing.
std::map<std::string, std::string> script(const std::string& dialResult) {
    std::map<std::string, std::string> s = {
        {"ATZ", "\r\nOK\r\n"}, {"ATH0", "\r\nOK\r\n"}, {"+++", "\r\nOK\r\n"}};
    if (!dialResult.empty()) {
        s[std::string("ATDT") + DIGITS] = dialResult;
    }
    return s;
}

TEST(ModemLine, ResultCodesBecomeLineStates) {
    struct Case {
        const char* reply;
        bool echo;
        LineState state;
        // An empty string here is the bare CR that stops the dialling.
        std::vector<std::string> hangUp; // what the modem hears after the dial command
    };
    const Case cases[] = {
        {"\r\nCONNECT 9600\r\n", true, LineState::Connected, {"+++", "ATH0"}},
        {"\r\nBUSY\r\n", true, LineState::Busy, {"ATH0"}},
        {"\r\nNO CARRIER\r\n", true, LineState::NoCarrier, {"ATH0"}},
        {"\r\nNO DIALTONE\r\n", true, LineState::NoDialtone, {"ATH0"}},
        {"\r\nNO DIAL TONE\r\n", false, LineState::NoDialtone, {"ATH0"}},
        {"\r\nNO ANSWER\r\n", true, LineState::NoAnswer, {"ATH0"}},
        {"\r\nERROR\r\n", true, LineState::Error, {"ATH0"}},
        {"7\r", false, LineState::Busy, {"ATH0"}},    // numeric result codes (ATV0)
        {"", true, LineState::Dialing, {"", "ATH0"}}, // no result yet: dialling is stopped first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedModem modem(script(c.reply), c.echo);
        ModemLine line({modem.device});
        std::vector<LineState> seen;
        line.onStateChange = [&seen](LineState s, const std::string&) { seen.push_back(s); };
        // The silent case waits its full time, hence only 200 ms; for the others 5000 ms is just
        // an upper limit.
        auto state = line.dial(DIGITS, c.reply[0] != '\0' ? 5000 : 200);
        ASSERT_TRUE(state) << state.error().message;
        EXPECT_EQ(*state, c.state);
        EXPECT_EQ(line.state(), c.state);
        ASSERT_TRUE(line.hangUp());
        EXPECT_EQ(line.state(), LineState::Idle);
        std::vector<std::string> heard = {"ATZ", std::string("ATDT") + DIGITS};
        heard.insert(heard.end(), c.hangUp.begin(), c.hangUp.end());
        // hangUp() has waited for the OK to ATH0, and the modem records a command before
        // answering, so the list is complete by now.
        EXPECT_EQ(modem.commands(), heard);
        // No Idle at the front: the line starts in that state, and the OK to ATZ changes nothing.
        const std::vector<LineState> states = c.state == LineState::Dialing
                                                  ? std::vector{LineState::Dialing, LineState::Idle}
                                                  : std::vector{LineState::Dialing, c.state, LineState::Idle};
        EXPECT_EQ(seen, states);
        EXPECT_TRUE(line.hangUp()); // again: harmless
    }
}

// The strings fail for being empty, for a character outside the set, or for length (38 digits
// against a limit of 36). dial() refuses them before opening the device, so not even ATZ is heard.
TEST(ModemLine, DialStringsHoldOnlyDialCharacters) {
    ScriptedModem modem(script("\r\nBUSY\r\n"), true);
    for (const char* digits :
         {"", "555;ATH1", "5551234\rATDT900", "+++", "call me", "12345678901234567890123456789012345678"}) {
        SCOPED_TRACE(digits);
        ModemLine line({modem.device});
        auto state = line.dial(digits, 1000);
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().code, errors::INVALID_ADDRESS);
    }
    EXPECT_TRUE(modem.commands().empty()) << "nothing reached the modem";
    EXPECT_TRUE(isValidDialString("0123456789*#,WwPp!@ "));
}

// The entries fail in turn at opening, at the terminal check and at the ATZ answer; the fourth
// works. The setting mixes both separators and stray blanks to exercise the parser too.
TEST(ModemLine, TheFirstDeviceWithAModemIsUsed) {
    ScriptedModem silent({}, false);
    ScriptedModem modem(script("\r\nBUSY\r\n"), true);
    const auto notATerminal = std::filesystem::temp_directory_path() / "modem-line-not-a-terminal";
    std::ofstream(notATerminal) << "ATZ\r";
    const std::string setting =
        " /dev/no-such-modem ; " + notATerminal.string() + "," + silent.device + " ; " + modem.device + " ";
    const auto devices = parseDeviceList(setting);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices.front(), "/dev/no-such-modem");

    ModemLine line(devices);
    // The silent modem uses up its own 300 ms before the next device is tried.
    ASSERT_TRUE(line.open(300));
    EXPECT_EQ(line.device(), modem.device);
    EXPECT_EQ(silent.commands(), std::vector<std::string>{"ATZ"});
    EXPECT_EQ(*line.dial(DIGITS, 5000), LineState::Busy);

    ModemLine none({"/dev/no-such-modem", notATerminal.string(), silent.device});
    const Status opened = none.open(200);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, errors::NO_DEVICE);
    // dial() opens the line itself and passes on the error from open().
    EXPECT_EQ(ModemLine({"/dev/no-such-modem"}).dial(DIGITS, 100).error().code, errors::NO_DEVICE);
    EXPECT_EQ(ModemLine({}).open().error().code, errors::NO_DEVICE);
    std::filesystem::remove(notATerminal);
}

TEST(ModemLine, OneCallAtATimeAndHangUpOnDestruction) {
    ScriptedModem modem(script(""), true);
    {
        ModemLine line({modem.device});
        EXPECT_EQ(*line.dial(DIGITS, 100), LineState::Dialing);
        EXPECT_EQ(line.dial(DIGITS, 100).error().code, errors::INVALID_CALL_STATE);
        // A wait that runs out is no error; it returns the unchanged state.
        EXPECT_EQ(*line.waitForResult(50), LineState::Dialing);
    }
    // Read after the scope has ended, so the destructor's hang-up is in the list.
    const auto heard = modem.commands();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "ATH0");
}

} // namespace
} // namespace platform::telephony
