#pragma once
// Settings that a test or a benchmark saves before it starts the scanner on a private news
// server: that one server on 127.0.0.1 chosen, no automatic scans, and only 1 MB of free disk
// asked for.

#include "news-scanner/scanner/scanner_settings.h"

#include <filesystem>
#include <string>

namespace scanner::test {

inline void SaveLocalServerSettings(const std::string& data, int port, int timeoutSeconds) {
    std::filesystem::create_directories(data);
    CScannerSettings settings(data, nullptr);
    settings.Load();
    ServerInfo server;
    setField(server.szName, "127.0.0.1");
    server.nPort = port;
    server.nTimeout = timeoutSeconds;
    settings.servers = {server};
    settings.options.nServerIndex = 0;
    settings.options.nMinFreeMB = 1;
    settings.options.bAutoScan = 0;
    settings.Save();
}

} // namespace scanner::test
