#pragma once
// FTP upload of one local file, blocking the calling thread until it is done: active mode (the
// server connects back, PORT/EPRT), ASCII transfer (TYPE A, lines sent with CR LF as RFC 959
// section 3.1.1.1 asks), into a folder the upload first changes to. Credentials are options:
// they never appear in a URL, an error text or a log line.

#include "platform/core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::http {

// Largest file uploaded.
constexpr std::size_t MAX_FTP_UPLOAD_BYTES = 64u * 1024u * 1024u;

struct FtpTarget {
    std::string host;
    int port = 21;
    std::string folder; // changed to before the upload (CWD); empty: the login folder
    std::string user = "anonymous";
    std::string password;
    int connectTimeoutMs = 30000; // until the server's greeting
    int totalTimeoutMs = 120000;  // the whole upload
};

// Host, port and folder from "scheme://host[:port][/path]". The scheme only chooses the default
// port (ftp 21, http 80, https 443, anything else 21): the connection is FTP whatever it says.
// A URL without a path gives the folder "/". User names or passwords inside the URL are refused
// (errors::INVALID_ARGUMENT): they belong in the target's own fields.
Result<FtpTarget> parseFtpUrl(std::string_view url);

// Uploads localFile as remoteName (a plain name) into target.folder. Failures: the server's
// reply code when it refused (530 not logged in, 550 no such folder or no permission, 553 ...),
// socket numbers for the connection (refused 10061, time-out 10060, host not found 11001), a
// missing local file 2, one over MAX_FTP_UPLOAD_BYTES 10040, a remote name with a path or line
// end 10022.
platform::Status ftpPutFile(const FtpTarget& target, const std::string& localFile,
                            std::string_view remoteName);

} // namespace platform::http
