#pragma once
// Everything the scanner remembers between runs, kept in the current user's registry store under
// "Software\Orvik Systems\Pixhaul": the options block, one record per NNTP server (subkey
// "Servers") and the preview's two flags (subkey "Preview"). Remembered server passwords live in
// the per-user credential store, never in the registry: the stored record's password is empty.

#include "news-scanner/scanner/scan_records.h"
#include "news-scanner/scanner/scanner_report.h"
#include "platform/secrets/credential_store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scanner {

inline constexpr const char* PRODUCT_KEY = "Software\\Orvik Systems\\Pixhaul";
// The largest article taken whole, in MiB, when the registry names none (value "MaxArticleMB").
inline constexpr std::uint32_t DEFAULT_MAX_ARTICLE_MB = 64;

class CScannerSettings final {
public:
    // dataFolder: the program's data folder (download folder default, newsgroup list files).
    CScannerSettings(std::string dataFolder, ReportError report,
                     platform::secrets::CredentialStore credentials = platform::secrets::CredentialStore());

    void LoadDefaults();
    void Load();
    void LoadServers();
    void LoadPreviewFlags();
    void Save();
    void SaveServers();
    void SavePreviewFlags();

    // Whole-block copies; a null pointer does nothing. SetOptions writes nothing to the registry.
    void GetOptions(ScanOptions* out) const;
    void SetOptions(const ScanOptions* in);

    // Deletes the server's newsgroup list file (when its name can be a file name).
    void DeleteServerListFile(const std::string& serverName) const;
    // Removes the record (later ones move up) and erases its remembered password.
    void RemoveServer(int index);

    // The current server, or null when nServerIndex lies outside the list.
    const ServerInfo* CurrentServer() const;

    const std::string& DataFolder() const { return m_dataFolder; }
    // "Download" in the data folder, the download folder unless the user names another.
    std::string DefaultDownloadFolder() const { return m_dataFolder + "/Download"; }
    // The credential-store name of a server's remembered password.
    static std::string CredentialName(const std::string& serverName);

    ScanOptions options;
    std::vector<ServerInfo> servers;
    std::int32_t bViewFullScreen = 0;
    std::int32_t bFitToWindow = 1;
    std::uint32_t nMaxArticleMB = DEFAULT_MAX_ARTICLE_MB;

private:
    void erasePassword(const std::string& serverName);

    std::string m_dataFolder;
    ReportError m_report;
    platform::secrets::CredentialStore m_credentials;
    std::string m_productKey, m_serversKey, m_previewKey;
};

} // namespace scanner
