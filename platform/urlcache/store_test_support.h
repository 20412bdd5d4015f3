#pragma once
// Test support: small cookie stores with the tables Firefox and Chromium write, made and read
// with the sqlcipher command (a plain SQLite file needs no key), and a lock held by another
// process as a running browser holds its profile.

#include "platform/net/peer_test_support.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform::urlcache::test {

namespace fs = std::filesystem;
using platform::net::test::freshFolder;
using platform::net::test::readFile;
using platform::net::test::runProgram;
using platform::net::test::writeFile;

inline constexpr const char* SQLCIPHER = "/usr/bin/sqlcipher";

// The tables as Firefox ESR and Chromium on Debian 12 write them.
inline constexpr const char* FIREFOX_SCHEMA =
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT, "
    "value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER, isSecure "
    "INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, schemeMap "
    "INTEGER DEFAULT 0, isPartitionedAttributeSet INTEGER DEFAULT 0, updateTime INTEGER, CONSTRAINT "
    "moz_uniqueid UNIQUE (name, host, path, originAttributes)); PRAGMA journal_mode = WAL;";
inline constexpr const char* CHROMIUM_SCHEMA =
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL,host_key TEXT NOT NULL,top_frame_site_key TEXT NOT "
    "NULL,name TEXT NOT NULL,value TEXT NOT NULL,encrypted_value BLOB NOT NULL,path TEXT NOT NULL,expires_utc "
    "INTEGER NOT NULL,is_secure INTEGER NOT NULL,is_httponly INTEGER NOT NULL,last_access_utc INTEGER NOT "
    "NULL,has_expires INTEGER NOT NULL,is_persistent INTEGER NOT NULL,priority INTEGER NOT NULL,samesite "
    "INTEGER NOT NULL,source_scheme INTEGER NOT NULL,source_port INTEGER NOT NULL,last_update_utc INTEGER NOT "
    "NULL,source_type INTEGER NOT NULL,has_cross_site_ancestor INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, "
    "has_cross_site_ancestor, name, path, source_scheme, source_port);";

struct Cookie {
    std::string host; // as the browser stores it (".example.com" for a domain cookie)
    std::string path;
    std::string name;
    std::string value; // Chromium: the bytes of encrypted_value
};

inline std::string sqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

inline std::string sqlHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "X'";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "'";
}

inline bool runSql(const fs::path& store, const std::string& sql) {
    return runProgram({SQLCIPHER, store.string(), sql}) == 0;
}

// The rows a query gives, one line each, columns joined by '|'.
inline std::vector<std::string> queryRows(const fs::path& store, const std::string& sql) {
    const fs::path out = fs::path(store).replace_extension(".query");
    fs::remove(out);
    runProgram({SQLCIPHER, "-batch", store.string(), sql}, out);
    std::vector<std::string> rows;
    std::string text = readFile(out);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        rows.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    fs::remove(out);
    return rows;
}

inline bool makeFirefoxStore(const fs::path& store, const std::vector<Cookie>& cookies) {
    fs::create_directories(store.parent_path());
    // One transaction: a store of thousands of rows is written with one sync.
    std::string sql = std::string(FIREFOX_SCHEMA) + "BEGIN;";
    for (const auto& c : cookies) {
        sql += "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, isHttpOnly) VALUES (" +
               sqlText(c.name) + "," + sqlText(c.value) + "," + sqlText(c.host) + "," + sqlText(c.path) +
               ", 1900000000, 0, 0);";
    }
    return runSql(store, sql + "COMMIT;");
}

inline bool makeChromiumStore(const fs::path& store, const std::vector<Cookie>& cookies) {
    fs::create_directories(store.parent_path());
    std::string sql = std::string(CHROMIUM_SCHEMA) + "BEGIN;";
    for (const auto& c : cookies) {
        sql += "INSERT INTO cookies VALUES (13400000000000000," + sqlText(c.host) + ",''," + sqlText(c.name) +
               ",''," + sqlHex(c.value) + "," + sqlText(c.path) +
               ",13500000000000000,0,0,13400000000000000,1,1,1,-1,1,80,13400000000000000,0,0);";
    }
    return runSql(store, sql + "COMMIT;");
}

// A child process that holds a write lock (fcntl) on a file until it is ended, as a running
// Firefox holds its profile's .parentlock. fcntl locks belong to a process, so the test process
// itself would not see its own.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char ok = 0;
        m_locked = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};

} // namespace platform::urlcache::test
