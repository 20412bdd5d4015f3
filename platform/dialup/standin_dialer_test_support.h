#pragma once
// For tests that dial: a private phonebook served by the stand-in dialler of testdata/, and
// checks on the processes it starts.

#include "platform/dialup/dialup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::dialup::testing {

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// True once the process has ended (gone or a zombie).
inline bool processGone(long pid) {
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// Makes an empty phonebook folder under folder and points the settings and the stand-in at it.
inline std::filesystem::path useStandinDialer(const std::filesystem::path& folder, DialerSettings& settings) {
    std::filesystem::remove_all(folder);
    const std::filesystem::path peers = folder / "peers";
    std::filesystem::create_directories(peers);
    ::setenv("DIALUP_STANDIN_PEERS", peers.c_str(), 1);
    settings.phonebookFolder = peers.string();
    settings.dialerProgram =
        (std::filesystem::path(std::getenv("SUITE_SOURCE_DIR")) / "platform/dialup/testdata/standin_dialer.sh").string();
    return peers;
}

// Adds an entry that the stand-in answers as mode says, accepting only password.
inline void addStandinEntry(const std::filesystem::path& peers, const std::string& name, const std::string& mode,
                            const std::string& password) {
    std::ofstream(peers / name) << "mode " << mode << "\npassword " << password << "\n";
}

} // namespace platform::dialup::testing
