/*
 * Moves the scanner's settings between memory and the registry, with remembered passwords going to
 * the credential store. Load starts from defaults and lays over them what the product key holds,
 * then reads the servers and the preview flags from their subkeys. Save goes the other way and
 * gathers its writes into one batch. The public fields are the working copy that both sides share,
 * so a change lasts beyond the run only once it is saved. Failures go to the report callback and
 * leave the object usable.
 */
#include "news-scanner/scanner/scanner_settings.h"

#include "news-scanner/scanner/newsgroup_list.h"
#include "platform/registry/registry.h"

#include <cstdio>

namespace scanner {

namespace reg = platform::registry;

namespace {

constexpr const char* LOAD_ERROR = "Error getting settings from registry.";
constexpr const char* SAVE_ERROR = "Error saving to registry.";

// Opens or creates the key; whether it existed before comes back in `existed`.
reg::HKEY openOrCreate(const std::string& path, bool& existed) {
    reg::HKEY key = nullptr;
    reg::DWORD disposition = 0;
    if (reg::RegCreateKeyEx(reg::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, reg::REG_OPTION_NON_VOLATILE,
                            reg::KEY_ALL_ACCESS, nullptr, &key, &disposition) != reg::ERROR_SUCCESS) {
        return nullptr;
    }
    // Written only on success, so callers start it at false and test the key first.
    existed = disposition == reg::REG_OPENED_EXISTING_KEY;
    return key;
}

} // namespace

// The two subkey paths are built from m_productKey, which therefore has to stay declared ahead of
// them: members are initialised in the order of their declaration, not of this list.
CScannerSettings::CScannerSettings(std::string dataFolder, ReportError report,
                                   platform::secrets::CredentialStore credentials)
    : m_dataFolder(std::move(dataFolder)),
      m_report(std::move(report)),
      m_credentials(std::move(credentials)),
      m_productKey(PRODUCT_KEY),
      m_serversKey(m_productKey + "\\Servers"),
      m_previewKey(m_productKey + "\\Preview") {
    // A default ScanOptions has bar rectangles that are not empty. They stay zeroed here until
    // LoadDefaults, or Load through it, replaces the whole block.
    options.rcProgressBar = {};
    options.rcNewsgroupBar = {};
}

// Built from the name alone, so records with the same server name share one stored password, and a
// renamed server looks under a new entry.
std::string CScannerSettings::CredentialName(const std::string& serverName) { return "Pixhaul server " + serverName; }

// Resets the options block and the article limit only; the server list and the preview flags are
// reset by their own loaders.
void CScannerSettings::LoadDefaults() {
    options = ScanOptions{};
    setField(options.szDownloadFolder, DefaultDownloadFolder());
    nMaxArticleMB = DEFAULT_MAX_ARTICLE_MB;
}

void CScannerSettings::Load() {
    LoadDefaults();
    bool existed = false;
    reg::HKEY key = openOrCreate(m_productKey, existed);
    if (key == nullptr) {
        m_report(LOAD_ERROR, ERROR_CAPTION);
        return;
    }
    // A key created a moment ago holds no values, so the defaults stand.
    if (existed) {
        unsigned char buffer[SCAN_OPTIONS_SIZE];
        reg::DWORD size = sizeof buffer;
        reg::DWORD type = 0;
        const reg::LONG rc = reg::RegQueryValueEx(key, "Options", nullptr, &type, buffer, &size);
        if (rc == reg::ERROR_SUCCESS || rc == reg::ERROR_MORE_DATA) {
            if (rc == reg::ERROR_MORE_DATA) {
                // Longer than the block: its first 356 bytes count.
                if (auto whole = reg::readBinary(key, "", "Options")) {
                    decodeOptions(std::string_view(*whole).substr(0, SCAN_OPTIONS_SIZE), options);
                }
            } else {
                // A value shorter than the block is passed with its real size, so fields beyond
                // its end keep the defaults set above.
                decodeOptions(std::string_view(reinterpret_cast<const char*>(buffer), size), options);
            }
        }
        // Zero is refused along with a missing or differently typed value, leaving
        // DEFAULT_MAX_ARTICLE_MB in force.
        reg::DWORD limit = 0;
        size = sizeof limit;
        if (reg::RegQueryValueEx(key, "MaxArticleMB", nullptr, &type, reinterpret_cast<reg::BYTE*>(&limit), &size) ==
                reg::ERROR_SUCCESS &&
            type == reg::REG_DWORD && limit > 0) {
            nMaxArticleMB = limit;
        }
    }
    reg::RegCloseKey(key);
    // An empty text stands for the data folder's own download folder; Save writes it that way.
    if (options.szDownloadFolder[0] == '\0') {
        setField(options.szDownloadFolder, DefaultDownloadFolder());
    }
    LoadServers();
    // Has to follow LoadServers, because the index can be judged only against the list just read.
    // An index of 2 with two servers becomes -1.
    if (CurrentServer() == nullptr) {
        options.nServerIndex = -1;
    }
    LoadPreviewFlags();
}

// Rebuilds the list in the order the registry enumerates the values. If the key cannot be opened,
// the list in memory stays as it was.
void CScannerSettings::LoadServers() {
    bool existed = false;
    reg::HKEY key = openOrCreate(m_serversKey, existed);
    if (key == nullptr) {
        return;
    }
    servers.clear();
    for (reg::DWORD index = 0; existed; ++index) {
        char name[NAME_FIELD];
        // Both sizes are set afresh on each pass, since the call overwrites them with the lengths
        // it found.
        reg::DWORD nameSize = sizeof name;
        unsigned char data[SERVER_INFO_SIZE];
        reg::DWORD dataSize = sizeof data;
        reg::DWORD type = 0;
        const reg::LONG rc = reg::RegEnumValue(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (rc == reg::ERROR_NO_MORE_ITEMS) {
            break;
        }
        // Any other failure ends the reading but keeps the servers collected so far.
        if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_MORE_DATA) {
            break;
        }
        ServerInfo server{};
        if (rc == reg::ERROR_MORE_DATA) {
            // Longer than a record: its first 792 bytes count.
            const auto whole = reg::readBinary(key, "", std::string_view(name, nameSize));
            decodeServer(whole ? std::string_view(*whole) : std::string_view(), server);
        } else {
            decodeServer(std::string_view(reinterpret_cast<const char*>(data), dataSize), server);
        }
        // A password inside the record wins; the store is asked only when the record asks for
        // remembering and has none. The next Save then moves such a password to the store.
        if (server.bRememberPassword && server.szPassword[0] == '\0') {
            // Two layers are tested: whether the lookup worked, and whether it found a password.
            if (auto stored = m_credentials.get(CredentialName(fieldText(server.szName))); stored && *stored) {
                setField(server.szPassword, **stored);
            }
        }
        servers.push_back(server);
    }
    reg::RegCloseKey(key);
}

void CScannerSettings::LoadPreviewFlags() {
    bViewFullScreen = 0;
    bFitToWindow = 1;
    bool existed = false;
    reg::HKEY key = openOrCreate(m_previewKey, existed);
    if (key == nullptr) {
        m_report(LOAD_ERROR, ERROR_CAPTION);
        return;
    }
    if (existed) {
        for (auto [name, flag] : {std::pair{"bViewFullScreen", &bViewFullScreen}, std::pair{"bFitToWindow", &bFitToWindow}}) {
            std::int32_t value = 0;
            reg::DWORD size = sizeof value;
            // Only a value of exactly four bytes is taken; any other size leaves the flag at its
            // default.
            if (reg::RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<reg::BYTE*>(&value), &size) ==
                    reg::ERROR_SUCCESS &&
                size == sizeof value) {
                *flag = value;
            }
        }
    }
    reg::RegCloseKey(key);
}

void CScannerSettings::Save() {
    // Every value of the settings (a value per server among them) in one write of the registry.
    reg::WriteBatch batch;
    bool existed = false;
    reg::HKEY key = openOrCreate(m_productKey, existed);
    if (key == nullptr) {
        m_report(SAVE_ERROR, ERROR_CAPTION);
    } else {
        // The data folder's own download folder is stored as "": another data folder (another
        // --folder) then gets its own; a folder the user chose is stored as it is.
        ScanOptions stored = options;
        // The swap is made in a copy, so the options in memory keep the full path.
        if (fieldText(stored.szDownloadFolder) == DefaultDownloadFolder()) {
            setField(stored.szDownloadFolder, "");
        }
        const std::string block = encodeOptions(stored);
        const reg::DWORD limit = nMaxArticleMB;
        // The second write is skipped when the first fails, which gives one message for the pair.
        if (reg::RegSetValueEx(key, "Options", 0, reg::REG_NONE, reinterpret_cast<const reg::BYTE*>(block.data()),
                               static_cast<reg::DWORD>(block.size())) != reg::ERROR_SUCCESS ||
            reg::RegSetValueEx(key, "MaxArticleMB", 0, reg::REG_DWORD, reinterpret_cast<const reg::BYTE*>(&limit),
                               sizeof limit) != reg::ERROR_SUCCESS) {
            m_report(SAVE_ERROR, ERROR_CAPTION);
        }
        reg::RegCloseKey(key);
    }
    // Runs even if the product key could not be opened, so one failure does not hold back the
    // other parts.
    SaveServers();
    SavePreviewFlags();
    if (!batch.commit().ok()) {
        m_report(SAVE_ERROR, ERROR_CAPTION);
    }
}

// Clears the subkey before writing. Otherwise, after going from three servers to two, the old
// Server00002 would remain and come back at the next load.
void CScannerSettings::SaveServers() {
    (void)reg::deleteTree(reg::HKEY_CURRENT_USER, m_serversKey);
    bool existed = false;
    reg::HKEY key = openOrCreate(m_serversKey, existed);
    if (key == nullptr) {
        m_report(SAVE_ERROR, ERROR_CAPTION);
        return;
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // A copy, because the password is blanked before encoding while the one in memory must
        // stay usable for this run.
        ServerInfo stored = servers[i];
        const std::string name = fieldText(stored.szName);
        const std::string password = fieldText(stored.szPassword);
        // The password goes to the credential store, never into the record.
        if (stored.bRememberPassword && !password.empty()) {
            if (!m_credentials.set(CredentialName(name), password)) {
                m_report(SAVE_ERROR, ERROR_CAPTION);
            }
        } else {
            // Also reached when remembering is on but the password is empty, so clearing the
            // password removes the stored one.
            erasePassword(name);
        }
        setField(stored.szPassword, "");
        char valueName[16];
        // Zero padding makes name order agree with list order: Server00002 sorts before
        // Server00010, which plain numbers would not do.
        std::snprintf(valueName, sizeof valueName, "Server%05d", static_cast<int>(i));
        const std::string block = encodeServer(stored);
        if (reg::RegSetValueEx(key, valueName, 0, reg::REG_NONE, reinterpret_cast<const reg::BYTE*>(block.data()),
                               static_cast<reg::DWORD>(block.size())) != reg::ERROR_SUCCESS) {
            m_report(SAVE_ERROR, ERROR_CAPTION);
            break;
        }
    }
    reg::RegCloseKey(key);
}

void CScannerSettings::SavePreviewFlags() {
    bool existed = false;
    reg::HKEY key = openOrCreate(m_previewKey, existed);
    if (key == nullptr) {
        m_report(SAVE_ERROR, ERROR_CAPTION);
        return;
    }
    // The four bytes written are the size LoadPreviewFlags insists on.
    reg::RegSetValueEx(key, "bViewFullScreen", 0, reg::REG_BINARY, reinterpret_cast<const reg::BYTE*>(&bViewFullScreen), 4);
    reg::RegSetValueEx(key, "bFitToWindow", 0, reg::REG_BINARY, reinterpret_cast<const reg::BYTE*>(&bFitToWindow), 4);
    reg::RegCloseKey(key);
}

void CScannerSettings::GetOptions(ScanOptions* out) const {
    if (out != nullptr) {
        *out = options;
    }
}

void CScannerSettings::SetOptions(const ScanOptions* in) {
    if (in != nullptr) {
        options = *in;
    }
}

// A name that gives no path is passed over, and a file that does not exist is no error.
void CScannerSettings::DeleteServerListFile(const std::string& serverName) const {
    if (const auto path = ServerListPath(m_dataFolder, serverName)) {
        std::remove(path->c_str());
    }
}

// An index outside the list does nothing. The password goes first because its entry is found by
// the name in the record about to be erased. The registry record stays until the next save.
void CScannerSettings::RemoveServer(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= servers.size()) {
        return;
    }
    erasePassword(fieldText(servers[static_cast<std::size_t>(index)].szName));
    servers.erase(servers.begin() + index);
}

// Points into `servers`, so the result holds only until that list is changed or loaded again.
const ServerInfo* CScannerSettings::CurrentServer() const {
    const int index = options.nServerIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= servers.size()) {
        return nullptr;
    }
    return &servers[static_cast<std::size_t>(index)];
}

// The outcome is ignored because SaveServers calls this for servers that may have no stored
// password at all.
void CScannerSettings::erasePassword(const std::string& serverName) { (void)m_credentials.erase(CredentialName(serverName)); }

} // namespace scanner
