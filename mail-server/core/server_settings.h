#pragma once
// The server's copy of the one Options row, read once at start, and the settings of the
// installation that live outside the database.

#include "platform/core/result.h"

#include <string>
#include <vector>

namespace platform::data {
class Database;
}

namespace mail {

inline constexpr long DEFAULT_MAX_SIZE = 800000;
// DialInterval when the stored value cannot be used (reported at load): no repeating dial.
inline constexpr int DIAL_INTERVAL_UNUSABLE = -1;

struct ServerSettings {
    std::string AdminName;
    std::string AdminPassword; // the stored hash
    std::string DunName;
    std::string DunUserName;
    std::string DunPassword;
    std::string DunScheduleType = "0";
    std::string SmtpServer;
    int DialInterval = 0; // minutes, or DIAL_INTERVAL_UNUSABLE
    bool DialOnStartup = false;
    int DunMaxRetries = 0;
    int SendReceive = 1;
    int BatchSize = 0;
    long MaxSize = DEFAULT_MAX_SIZE;

    // Link settings, provider account and administrator are all set.
    bool configured() const;
};

struct LoadedSettings {
    ServerSettings settings;
    // Values that were out of range and replaced, one line each for the event log.
    std::vector<std::string> warnings;
};

// Reads the Options row. Fails without a row or when a stored number does not fit its setting;
// an out-of-range dial interval is replaced by 0 (no repeating dial) with a warning instead.
platform::Result<LoadedSettings> loadServerSettings(platform::data::Database& db);

// Whole numbers from stored numbers: to the nearest, halves to the even neighbour.
long roundHalfEven(double value);

// Settings of the installation kept in "tarvexmail.ini" beside the database (the database
// password is the key of the database file; it may be stored protected for the user).
struct InstallationSettings {
    std::string databasePassword = "mlokvu";
    std::string hostName;                 // the server's own domain; empty: the machine's name
    std::string autoResponderSetAddress = "autoresponder-set@localhost";
    std::string autoResponderRemoveAddress = "autoresponder-remove@localhost";
    std::string fallbackSenderAddress = "postmaster@localhost";
    std::string supportUrl = "https://tarvex.example/support";
    // Networks from which mail for outside addresses is accepted, as "address/prefix" texts;
    // loopback and the machine's own subnets are always trusted.
    std::vector<std::string> trustedNetworks;
    long maxMessageSize = 20L * 1024 * 1024;
    // Sessions of one service that one client address may hold while the server is not busy;
    // 0: the server's own limit.
    int maxConnectionsPerAddress = 0;
};

} // namespace mail
