#include "mail-server/core/installation_settings.h"

#include "platform/core/text.h"
#include "platform/ini/ini_file.h"
#include "platform/net/networks.h"
#include "platform/secrets/data_protection.h"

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

Error badSetting(const std::string& path, const char* key, const std::string& why) {
    return Error{BAD_SETTING, std::string("Setting ") + key + " in " + path + " " + why + "."};
}

std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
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
    const platform::ini::IniFile ini(path);
    InstallationSettings s;

    const std::string storedPassword = ini.readString(DATABASE, "Password", "");
    if (!storedPassword.empty()) {
        auto plain = platform::secrets::unprotect(storedPassword);
        if (!plain) {
            return badSetting(path, "Password", "cannot be read: " + plain.error().message);
        }
        s.databasePassword = std::move(*plain);
    }

    const std::pair<const char*, std::string*> texts[] = {
        {"HostName", &s.hostName},
        {"AutoResponderSetAddress", &s.autoResponderSetAddress},
        {"AutoResponderRemoveAddress", &s.autoResponderRemoveAddress},
        {"FallbackSenderAddress", &s.fallbackSenderAddress},
        {"SupportUrl", &s.supportUrl},
    };
    for (const auto& [key, target] : texts) {
        *target = ini.readString(SERVER, key, *target);
    }

    s.trustedNetworks = commaList(ini.readString(SERVER, "TrustedNetworks", ""));
    for (const auto& network : s.trustedNetworks) {
        if (!isNetworkText(network)) {
            return badSetting(path, "TrustedNetworks", "names \"" + network + "\", which is no address/prefix");
        }
    }

    const std::string size = ini.readString(SERVER, "MaxMessageSize", "");
    if (!size.empty()) {
        long value = 0;
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
        if (ec != std::errc() || end != size.data() + size.size() || value <= 0) {
            return badSetting(path, "MaxMessageSize", "is \"" + size + "\", not a positive whole number of bytes");
        }
        s.maxMessageSize = value;
    }
    return s;
}

Status storeDatabasePassword(const std::string& folder, const std::string& password) {
    auto sealed = platform::secrets::protect(password);
    if (!sealed) {
        return sealed.error();
    }
    return platform::ini::IniFile(installationFilePath(folder)).writeString(DATABASE, "Password", *sealed);
}

} // namespace mail
