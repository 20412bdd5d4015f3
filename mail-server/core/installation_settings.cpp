/*
 * Loads the installation's settings from its ini file and writes the database password back in
 * protected form. Loading starts from the defaults of InstallationSettings, replaces those the
 * file names and stops at the first value it cannot use, so a caller gets a complete set or an
 * error, not a half-read mixture.
 */
#include "mail-server/core/installation_settings.h"

#include "mail-server/core/server_context.h"
#include "platform/core/text.h"
#include "platform/ini/ini_file.h"
#include "platform/net/networks.h"
#include "platform/secrets/data_protection.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace mail {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

constexpr const char* DATABASE = "Database";
constexpr const char* SERVER = "Server";
constexpr long BAD_SETTING = 13; // type mismatch: a value of the wrong form

// The argument why continues the sentence and brings no full stop of its own: Setting
// MaxMessageSize in <path> is "big", not a positive whole number of bytes.
Error badSetting(const std::string& path, const char* key, const std::string& why) {
    return Error{BAD_SETTING, std::string("Setting ") + key + " in " + path + " " + why + "."};
}

std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // std::min turns "no comma found" into the end of the text. For "a,b" start goes 0, 2, 4, and
    // 4 is past the size of 3, which ends the loop. An empty text makes one pass whose empty item
    // is dropped.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string item(platform::trim(text.substr(start, comma - start)));
        if (!item.empty()) {
            items.push_back(std::move(item));
        }
        start = comma + 1;
    }
    return items;
}

// "address/prefix" or a single address.
bool isNetworkText(const std::string& network) {
    const auto slash = network.find('/');
    const std::string address = network.substr(0, slash);
    return platform::net::addressInNetwork(address, network);
}

} // namespace

std::string installationFilePath(const std::string& folder) {
    return (std::filesystem::path(folder) / INSTALLATION_FILE).string();
}

Result<InstallationSettings> loadInstallationSettings(const std::string& folder) {
    const std::string path = installationFilePath(folder);
    // Settings that exist but cannot be read are an error: the defaults (the delivered database
    // key among them) must never stand in for them.
    auto loaded = platform::ini::IniFile(path).load();
    if (!loaded) {
        return Error{loaded.error().code, "The settings of the installation cannot be read: " +
                                              loaded.error().message + "."};
    }
    const platform::ini::IniText& ini = *loaded;
    const auto readString = [&ini](const char* section, const char* key, const std::string& fallback) {
        return ini.read(section, key).value_or(fallback);
    };
    InstallationSettings s;

    const std::string storedPassword = readString(DATABASE, "Password", "");
    if (!storedPassword.empty()) {
        // Plain values go through here too and come back unchanged, so both forms of the password
        // share one path. An absent or empty password skips this and keeps the default.
        auto plain = platform::secrets::unprotect(storedPassword);
        if (!plain) {
            return badSetting(path, "Password", "cannot be read: " + plain.error().message);
        }
        s.databasePassword = std::move(*plain);
    }

    // The current value of each target is also its fallback, so a key missing from the file leaves
    // the default in place.
    const std::pair<const char*, std::string*> texts[] = {
        {"HostName", &s.hostName},
        {"AutoResponderSetAddress", &s.autoResponderSetAddress},
        {"AutoResponderRemoveAddress", &s.autoResponderRemoveAddress},
        {"FallbackSenderAddress", &s.fallbackSenderAddress},
        {"SupportUrl", &s.supportUrl},
    };
    for (const auto& [key, target] : texts) {
        *target = readString(SERVER, key, *target);
    }

    s.trustedNetworks = commaList(readString(SERVER, "TrustedNetworks", ""));
    for (const auto& network : s.trustedNetworks) {
        if (!isNetworkText(network)) {
            return badSetting(path, "TrustedNetworks", "names \"" + network + "\", which is no address/prefix");
        }
    }

    // Leaves value untouched when the key is missing or empty; the caller must therefore pass a
    // variable that already holds the default.
    const auto positive = [&](const char* key, const char* unit, long& value) -> Status {
        const std::string text = readString(SERVER, key, "");
        if (text.empty()) {
            return {};
        }
        long read = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), read);
        // The number must fill the whole text: "10MB" reads as 10 but stops at the M and is
        // refused. A number too large for long sets ec, and "-5" reads well but fails the last
        // test.
        if (ec != std::errc() || end != text.data() + text.size() || read <= 0) {
            return badSetting(path, key, "is \"" + text + "\", not a positive whole number" + unit);
        }
        value = read;
        return {};
    };
    if (auto read = positive("MaxMessageSize", " of bytes", s.maxMessageSize); !read) {
        return read.error();
    }
    // positive() writes a long while the setting is an int, so the value takes a detour through
    // this variable.
    long perAddress = s.maxConnectionsPerAddress;
    if (auto read = positive("MaxConnectionsPerAddress", "", perAddress); !read) {
        return read.error();
    }
    // The cap comes before the cast, so a number beyond the range of int cannot wrap round.
    s.maxConnectionsPerAddress = static_cast<int>(std::min<long>(perAddress, MAX_SESSIONS));
    return s;
}

// The password is sealed first; if that fails, the settings file has not been touched. Only this
// one key is written.
Status storeDatabasePassword(const std::string& folder, const std::string& password) {
    auto sealed = platform::secrets::protect(password);
    if (!sealed) {
        return sealed.error();
    }
    return platform::ini::IniFile(installationFilePath(folder)).writeString(DATABASE, "Password", *sealed);
}

} // namespace mail
