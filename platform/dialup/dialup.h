#pragma once
// The dial-up control and the phonebook. The phonebook is the ppp peers folder: each file in it
// is one entry. Dialling an entry starts the ppp daemon for that peer with the user name on its
// command line and the password on an inherited pipe, never on a command line or in a file. The
// dial runs inside the program's event loop: Dial starts it and returns at once, onDialComplete
// reports its end. The link counts as up from the daemon's "local IP address" report while the
// daemon runs and its network interface exists. HangUp ends that daemon.

#include "platform/core/result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::dialup {

// Error numbers of the dial, as the programs compare them.
namespace errors {
constexpr long PORT_ALREADY_OPEN = 602;        // the device is busy (locked by another dialler)
constexpr long CANNOT_OPEN_PHONEBOOK = 621;     // the phonebook folder cannot be read
constexpr long CANNOT_FIND_ENTRY = 623;        // no such entry in the phonebook, or a name that cannot be one
constexpr long PORT_DISCONNECTED = 628;        // the link ended, or the dialler gave up for another reason
constexpr long USER_DISCONNECTION = 631;       // hung up from this side
constexpr long PORT_NOT_AVAILABLE = 633;       // the device cannot be opened
constexpr long NO_ANSWER = 678;                // the connect script failed (no answer, no carrier)
constexpr long AUTHENTICATION_FAILURE = 691;   // the provider refused user name or password
constexpr long PPP_TIMEOUT = 718;              // no link within the dial time-out
constexpr long DIAL_ALREADY_IN_PROGRESS = 756; // Dial while a dial or a link is running
constexpr long CANNOT_START_DIALER = 1;         // the dialler program could not be started
} // namespace errors

// Connection states, numbered as the programs read them.
namespace states {
constexpr long CONNECTING = 1;
constexpr long CONNECTED = 8192;
constexpr long DISCONNECTED = 8193;
} // namespace states

// Where the phonebook is and how the dialler is started. Defaults fit a Debian ppp installation;
// tests point them at a folder and a stand-in script of their own.
struct DialerSettings {
    std::string phonebookFolder = "/etc/ppp/peers";
    std::string dialerProgram = "/usr/sbin/pppd";
    // The pppd plugin that reads the password from a file descriptor.
    std::string passwordPlugin = "passwordfd.so";
    // Where the network interfaces of the system are listed (an interface is up while its
    // entry exists).
    std::string interfaceFolder = "/sys/class/net";
    // How long a dial may take before it is given up (PPP_TIMEOUT).
    int dialTimeoutMs = 120000;
    // How long a hung-up dialler may take to end before it is killed.
    int hangUpGraceMs = 10000;
};

// The entries of the phonebook, sorted; hidden files and editor or package backups are left out.
platform::Result<std::vector<std::string>> RasEnumEntries(const DialerSettings& settings);

// True for a name that can be a phonebook entry: a plain file name, no path, no option.
bool isValidEntryName(const std::string& name);

class RasDial final {
public:
    RasDial();
    ~RasDial(); // hangs up
    RasDial(const RasDial&) = delete;
    RasDial& operator=(const RasDial&) = delete;

    DialerSettings Settings;
    std::string EntryName;
    std::string UserName;
    std::string Password;

    // Starts dialling EntryName. Fails at once (with one of errors::) when the entry is not in
    // the phonebook, the user name cannot be passed, a dial is already running or the dialler
    // cannot be started; no onDialComplete follows then. Otherwise onDialComplete comes later,
    // once, in the event loop: 0 when the link is up, else an error number.
    platform::Status Dial();
    // CONNECTED while the link is up, CONNECTING while a dial runs, else DISCONNECTED.
    long ConnectState() const;
    // Cancels a running dial or ends the link: the dialler is asked to stop, and killed when it
    // has not ended after hangUpGraceMs. No onDialComplete follows. Harmless when idle.
    void HangUp();
    // The process id of the running dialler, 0 when none (for tests and diagnostics).
    long ProcessId() const;

    std::function<void(long result)> onDialComplete;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::dialup
