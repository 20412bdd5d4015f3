#pragma once
// The installation's own settings file, "tarvexmail.ini" in the program folder: the database
// password (kept protected for the user) and the server's addresses, support address, trusted
// networks and message size limit. A missing file or key gives the defaults of
// InstallationSettings.
//
//   [Database]
//   Password=sbx1:...            (or a plain value)
//   [Server]
//   HostName=mail.example.org
//   AutoResponderSetAddress=autoresponder-set@localhost
//   AutoResponderRemoveAddress=autoresponder-remove@localhost
//   FallbackSenderAddress=postmaster@localhost
//   SupportUrl=https://tarvex.example/support
//   TrustedNetworks=192.168.1.0/24, 10.0.0.0/8
//   MaxMessageSize=20971520
//   MaxConnectionsPerAddress=10

#include "mail-server/core/server_settings.h"
#include "platform/core/result.h"

#include <string>

namespace mail {

inline constexpr const char* INSTALLATION_FILE = "tarvexmail.ini";

std::string installationFilePath(const std::string& folder);

// Reads the settings file of the folder. Fails with a clear description when the file exists
// but cannot be read (the defaults never stand in for it), or when a value cannot be used: a protected password that does not open with the user's key, a size that is no positive
// whole number, a trusted network that is no "address/prefix".
platform::Result<InstallationSettings> loadInstallationSettings(const std::string& folder);

// Stores the database password protected for the user.
platform::Status storeDatabasePassword(const std::string& folder, const std::string& password);

} // namespace mail
