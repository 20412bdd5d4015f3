#pragma once
// Test support: plays a server's lines to a provider client and records what it did.

#include "mail-server/link/client_output.h"

#include <string>
#include <vector>

namespace mail {

using Lines = std::vector<std::string>;

// The marker line that stands for a line past the client's limit.
inline constexpr const char* TOO_LONG_LINE = "<too long>";

struct Transcript {
    Lines sent; // as the client sent them, line ends included
    Lines log;
    bool closed = false;
};

template <typename Client> Transcript talk(Client& client, const Lines& lines) {
    Transcript t;
    for (const auto& line : lines) {
        const ClientOutput out = line == TOO_LONG_LINE ? client.onLineTooLong() : client.onLine(line);
        t.sent.insert(t.sent.end(), out.send.begin(), out.send.end());
        t.log.insert(t.log.end(), out.log.begin(), out.log.end());
        t.closed = t.closed || out.close;
    }
    return t;
}

// Command lines with their CR LF.
inline Lines withCrLf(Lines lines) {
    for (auto& line : lines) {
        line += "\r\n";
    }
    return lines;
}

} // namespace mail
