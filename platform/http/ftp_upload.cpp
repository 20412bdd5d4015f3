#include "platform/http/ftp_upload.h"

#include "platform/core/text.h"
#include "platform/files/atomic_file.h"
#include "platform/http/curl_support.h"
#include "platform/net/socket_errors.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>

namespace platform::http {
namespace {

namespace errors = platform::net::errors;
using platform::net::socketError;

struct DefaultPort {
    const char* scheme;
    int port;
};

constexpr DefaultPort DEFAULT_PORTS[] = {{"ftp", 21}, {"http", 80}, {"https", 443}};

// Longest URL accepted in a setting.
constexpr std::size_t MAX_URL = 2048;

// Bare LF becomes CR LF; CR LF stays as it is.
std::string toNetworkLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

struct Upload {
    std::string bytes;
    std::size_t sent = 0;
    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto* u = static_cast<Upload*>(self);
        const std::size_t n = std::min(size * count, u->bytes.size() - u->sent);
        std::memcpy(buffer, u->bytes.data() + u->sent, n);
        u->sent += n;
        return n;
    }
};

// A path text safe on the FTP control connection (RFC 959: commands end at CR LF).
bool safeOnTheWire(std::string_view text) {
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

std::string escaped(CURL* curl, std::string_view text) {
    char* e = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    std::string out = e != nullptr ? e : "";
    curl_free(e);
    return out;
}

} // namespace

Result<FtpTarget> parseFtpUrl(std::string_view url) {
    const auto bad = [&url](const std::string& why) {
        return socketError(errors::INVALID_ARGUMENT,
                           "cannot read the FTP address " + cleanLine(url, 100) + ": " + why);
    };
    if (url.size() > MAX_URL || !safeOnTheWire(url)) {
        return bad("too long or holds line ends");
    }
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        return bad("no scheme");
    }
    FtpTarget target;
    const std::string scheme = toLowerAscii(url.substr(0, sep));
    for (const DefaultPort& d : DEFAULT_PORTS) {
        if (scheme == d.scheme) {
            target.port = d.port;
        }
    }
    std::string_view rest = url.substr(sep + 3);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    target.folder = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (authority.find('@') != std::string_view::npos) {
        return socketError(
            errors::INVALID_ARGUMENT,
            "the FTP address holds a user name or password; they belong in their own settings");
    }
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return bad("unclosed '['");
        }
        target.host = std::string(host.substr(1, close - 1));
        host = host.substr(close + 1);
        if (!host.empty() && host.front() != ':') {
            return bad("text after ']'");
        }
    } else {
        target.host = std::string(host.substr(0, host.find(':')));
        host = host.find(':') == std::string_view::npos ? std::string_view() : host.substr(host.find(':'));
    }
    if (!host.empty()) {
        const std::string_view digits = host.substr(1);
        int port = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
            return bad("the port is not a number from 1 to 65535");
        }
        target.port = port;
    }
    if (target.host.empty()) {
        return bad("no server");
    }
    return target;
}

Status ftpPutFile(const FtpTarget& target, const std::string& localFile, std::string_view remoteName) {
    if (remoteName.empty() || remoteName.find('/') != std::string_view::npos || !safeOnTheWire(remoteName) ||
        !safeOnTheWire(target.folder) || !safeOnTheWire(target.host) || !safeOnTheWire(target.user) ||
        !safeOnTheWire(target.password)) {
        return socketError(errors::INVALID_ARGUMENT,
                           "an FTP name, folder or credential holds a path or line end");
    }
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(localFile, sizeError);
    if (!sizeError && size > MAX_FTP_UPLOAD_BYTES) {
        return socketError(errors::MESSAGE_TOO_LONG, "the file is larger than the upload limit");
    }
    auto contents = platform::files::readFile(localFile);
    if (!contents) {
        return contents.error();
    }
    if (!*contents) {
        return makeError(platform::files::ERROR_FILE_NOT_FOUND_CODE, "no such file: " + cleanLine(localFile));
    }
    detail::initCurl();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    Upload upload{toNetworkLines(**contents), 0};
    const bool ipv6 = target.host.find(':') != std::string::npos;
    const std::string url = "ftp://" + (ipv6 ? "[" + target.host + "]" : target.host) + ":" +
                            std::to_string(target.port) + "/" + escaped(curl.get(), remoteName);
    // The folder change is a command of its own, so any folder text (absolute or relative) is
    // sent to the server as it stands; the transfer itself then changes nothing.
    curl_slist* before = nullptr;
    if (!target.folder.empty()) {
        before = curl_slist_append(before, ("CWD " + target.folder).c_str());
    }
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> commands(before, curl_slist_free_all);
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, target.password.c_str());
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-"); // active: the control connection's own address
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 1L);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_QUOTE, commands.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Upload::read);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.bytes.size()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(target.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>((target.totalTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(target.totalTimeoutMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) {
        return {};
    }
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    Error error = detail::curlError(result, errorText);
    if (reply >= 400 && result != CURLE_OPERATION_TIMEDOUT) {
        error.code = reply;
    }
    return error;
}

} // namespace platform::http
