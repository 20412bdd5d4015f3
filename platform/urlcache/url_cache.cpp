#include "platform/urlcache/url_cache.h"

#include "platform/core/text.h"
#include "platform/data/database.h"
#include "platform/files/atomic_file.h"
#include "platform/ini/ini_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::urlcache {

namespace fs = std::filesystem;

namespace {

constexpr DomainErrors makeError{ErrorDomain::Win32};

constexpr std::string_view COOKIE_PREFIX = "Cookie:";

// How each browser keeps its cookies: the table that tells the kind, the rows to read and the
// statement that deletes one host and path.
struct StoreSchema {
    BrowserKind kind;
    const char* table;
    const char* selectRows; // host, path, name, plain value, encrypted value
    const char* deleteRows; // host, path
};

constexpr StoreSchema SCHEMAS[] = {
    {BrowserKind::Firefox, "moz_cookies", "SELECT host, path, name, value, NULL FROM moz_cookies",
     "DELETE FROM moz_cookies WHERE host = ? AND path = ?"},
    {BrowserKind::Chromium, "cookies", "SELECT host_key, path, name, value, encrypted_value FROM cookies",
     "DELETE FROM cookies WHERE host_key = ? AND path = ?"},
};

struct CookieRow {
    std::string name;
    std::string value;
    std::size_t encryptedBytes = 0; // a Chromium value that stays encrypted
};

// One entry as read from the stores: which stores hold it under which raw host names.
struct EntryRows {
    std::string host; // without the leading dot, lower case
    std::string path;
    std::map<std::string, std::set<std::string>> rawHostsByStore;
    std::vector<CookieRow> cookies;
};

std::string entryName(const std::string& user, const std::string& host, const std::string& path) {
    return std::string(COOKIE_PREFIX) + user + "@" + host + path;
}

std::string normalHost(std::string_view raw) {
    if (!raw.empty() && raw.front() == '.') {
        raw.remove_prefix(1);
    }
    return toLowerAscii(raw);
}

const StoreSchema* schemaOf(data::Database& db) {
    for (const auto& schema : SCHEMAS) {
        if (db.tableExists(schema.table)) {
            return &schema;
        }
    }
    return nullptr;
}

std::uint32_t bigEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Why a store file cannot be read, told from its size and header alone (nothing is opened through
// the database, so nothing is made beside it or written into it); empty when it may be read.
std::string damageOf(const std::string& store) {
    const int fd = ::open(store.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? std::string() : "it cannot be opened";
    }
    struct stat st {};
    unsigned char header[100] = {};
    const bool statted = ::fstat(fd, &st) == 0;
    const ssize_t got = statted ? ::pread(fd, header, sizeof header, 0) : -1;
    ::close(fd);
    if (got < 0) {
        return "it cannot be opened";
    }
    if (got == 0) {
        return "the file is empty";
    }
    static constexpr char MAGIC[] = "SQLite format 3"; // with its zero, 16 bytes
    if (std::memcmp(header, MAGIC, std::min<std::size_t>(static_cast<std::size_t>(got), sizeof MAGIC)) != 0) {
        return "the file is no database";
    }
    if (got != static_cast<ssize_t>(sizeof header)) {
        return "the file is cut short";
    }
    // The page size (1 stands for 65536) and, when the header's count is current, the page count
    // (https://www.sqlite.org/fileformat.html, section 1.3).
    std::uint32_t pageSize = bigEndian(header + 16, 2);
    pageSize = pageSize == 1 ? 65536 : pageSize;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        return "the file's header is damaged";
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t pages = bigEndian(header + 28, 4);
    const bool countCurrent = pages != 0 && bigEndian(header + 92, 4) == bigEndian(header + 24, 4);
    if (size % pageSize != 0 || (countCurrent && size < pages * pageSize)) {
        return "the file is cut short";
    }
    return {};
}

// The log and shared-memory files SQLite makes beside a store it opens: those that were not there
// before are removed afterwards when the log is empty (it then holds nothing of the store's), so
// reading a store that is not in use leaves nothing beside it.
class LeftoverGuard final {
public:
    explicit LeftoverGuard(std::string store) : m_store(std::move(store)) {
        for (std::size_t i = 0; i < SUFFIXES.size(); ++i) {
            std::error_code ec;
            m_existed[i] = fs::exists(fs::symlink_status(m_store + SUFFIXES[i], ec));
        }
    }
    ~LeftoverGuard() {
        std::error_code ec;
        const std::string log = m_store + SUFFIXES[0];
        if (m_existed[0] || (fs::exists(log, ec) && fs::file_size(log, ec) != 0) || storeInUse(m_store)) {
            return;
        }
        for (std::size_t i = 0; i < SUFFIXES.size(); ++i) {
            if (!m_existed[i]) {
                fs::remove(m_store + SUFFIXES[i], ec);
            }
        }
    }
    LeftoverGuard(const LeftoverGuard&) = delete;
    LeftoverGuard& operator=(const LeftoverGuard&) = delete;

private:
    static constexpr std::array<const char*, 2> SUFFIXES{"-wal", "-shm"};
    std::string m_store;
    std::array<bool, 2> m_existed{};
};

// What reading the stores found besides their cookies.
struct ReadProblems {
    std::vector<std::string> locked;       // another program holds the database locked
    std::vector<UnreadableStore> unreadable; // damaged, or failed to read
};

enum class StoreRead { Read, Locked, Unreadable };

// Reads every cookie row of one store into the entries (keyed by host and path), all or nothing:
// a store that cannot be read whole adds nothing. A missing file, or one without a browser's
// tables, is read as empty.
StoreRead readStore(const std::string& store, std::map<std::pair<std::string, std::string>, EntryRows>& entries,
                    std::string& why) {
    const bool inUse = storeInUse(store);
    if (!inUse) {
        // While a browser writes its store the header may run ahead of the file; judged only when none does.
        why = damageOf(store);
        if (!why.empty()) {
            return StoreRead::Unreadable;
        }
    }
    const LeftoverGuard leftovers(store);
    data::Workspace workspace;
    auto db = workspace.openDatabase(store, data::OpenMode::Shared, data::Access::ReadOnly);
    if (!db) {
        if (db.error().code == data::jet::FILE_IN_USE) {
            return StoreRead::Locked;
        }
        if (db.error().code == data::jet::FILE_NOT_FOUND) {
            return StoreRead::Read;
        }
        why = db.error().message;
        return StoreRead::Unreadable;
    }
    const StoreSchema* schema = schemaOf(*db);
    if (schema == nullptr) {
        return StoreRead::Read;
    }
    auto rows = db->openRecordset(schema->selectRows, data::RecordsetType::Snapshot);
    if (!rows) {
        // A browser that took its store for itself after the open is as much a lock as one
        // that held it before: the store's cookies are unknown, not absent.
        if (rows.error().code == data::jet::RECORD_LOCKED || rows.error().code == data::jet::FILE_IN_USE) {
            return StoreRead::Locked;
        }
        why = rows.error().message;
        return StoreRead::Unreadable;
    }
    std::map<std::pair<std::string, std::string>, EntryRows> found;
    std::size_t count = 0;
    Status step = rows->moveFirst();
    for (; step && !rows->eof() && count < URLCACHE_MAX_ROWS; step = rows->moveNext(), ++count) {
        auto rawHost = rows->field(0);
        auto path = rows->field(1);
        auto name = rows->field(2);
        auto value = rows->field(3);
        auto encrypted = rows->field(4);
        if (!rawHost || !path || !name || !value || !encrypted) {
            continue;
        }
        const std::string raw = rawHost->toText();
        const std::string host = normalHost(raw);
        const std::string p = path->toText();
        if (host.empty() || p.empty() || p.front() != '/' || host.size() + p.size() > URLCACHE_MAX_NAME) {
            continue;
        }
        auto& entry = found[{host, p}];
        entry.host = host;
        entry.path = p;
        entry.rawHostsByStore[store].insert(raw);
        CookieRow row;
        row.name = name->toText();
        row.value = value->toText();
        if (row.value.empty() && !encrypted->isNull()) {
            row.encryptedBytes = encrypted->bytes().size();
        }
        entry.cookies.push_back(std::move(row));
    }
    if (!step) {
        why = step.error().message;
        return StoreRead::Unreadable;
    }
    for (auto& [key, rowsOfEntry] : found) {
        auto& entry = entries[key];
        entry.host = rowsOfEntry.host;
        entry.path = rowsOfEntry.path;
        for (auto& [name, raws] : rowsOfEntry.rawHostsByStore) {
            entry.rawHostsByStore[name].insert(raws.begin(), raws.end());
        }
        std::move(rowsOfEntry.cookies.begin(), rowsOfEntry.cookies.end(), std::back_inserter(entry.cookies));
    }
    return StoreRead::Read;
}

// Reads every store once, noting those another program holds locked and those that cannot be read.
std::map<std::pair<std::string, std::string>, EntryRows> readStores(const std::vector<std::string>& stores,
                                                                    ReadProblems& problems) {
    std::map<std::pair<std::string, std::string>, EntryRows> entries;
    for (const auto& store : stores) {
        std::string why;
        switch (readStore(store, entries, why)) {
        case StoreRead::Read:
            break;
        case StoreRead::Locked:
            problems.locked.push_back(store);
            break;
        case StoreRead::Unreadable:
            problems.unreadable.push_back({store, cleanLine(why)});
            break;
        }
    }
    return entries;
}

// SQLite keeps "write-ahead log" in the file's header (bytes 18 and 19 are 2); a rollback
// journal's kind is the opener's choice and is not kept.
bool usesWriteAheadLog(const std::string& store) {
    std::FILE* file = std::fopen(store.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char header[20] = {};
    const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    return read && header[18] == 2 && header[19] == 2;
}

// The kind of a store whose tables could not be read: told by the browsers' file names.
BrowserKind kindByName(const std::string& store) {
    const std::string name = fs::path(store).filename().string();
    return name == "cookies.sqlite" ? BrowserKind::Firefox : name == "Cookies" ? BrowserKind::Chromium
                                                                                : BrowserKind::Unknown;
}

std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h = (h ^ c) * 16777619u;
    }
    return h;
}

std::string viewFileName(const std::string& folder, const std::string& host, const std::string& path) {
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", fnv1a(host + path));
    return folder + "/" + safeFileName(host + path, 120) + "-" + hash + ".txt";
}

// Makes the view folder, or checks that the existing one is a folder of ours that nobody else
// may enter.
Status ensurePrivateFolder(const std::string& folder) {
    if (folder.empty()) {
        return makeError(ERROR_INVALID_PARAMETER, "No folder for the cookie view files.");
    }
    std::error_code ec;
    fs::create_directories(fs::path(folder).parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return makeError(ERROR_ACCESS_DENIED, "Cannot make the folder " + cleanLine(folder) + ".");
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return makeError(ERROR_ACCESS_DENIED, "The folder " + cleanLine(folder) + " is not a private folder of this user.");
    }
    return {};
}

std::string viewText(const std::string& name, const EntryRows& entry) {
    std::string text = name + "\n\n";
    for (const auto& cookie : entry.cookies) {
        text += cleanLine(cookie.name, URLCACHE_MAX_VIEW_VALUE) + "=";
        if (cookie.encryptedBytes > 0) {
            text += "(encrypted, " + std::to_string(cookie.encryptedBytes) + " bytes)";
        } else {
            text += cleanLine(cookie.value, URLCACHE_MAX_VIEW_VALUE);
        }
        text += "\n";
    }
    return text;
}

bool pidAlive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The process id at the end of a lock link's target ("127.0.0.1:+1234", "host-1234"); 0 if none.
long pidOfLink(const fs::path& link, char separator) {
    std::error_code ec;
    const std::string target = fs::read_symlink(link, ec).string();
    if (ec) {
        return 0;
    }
    const auto at = target.rfind(separator);
    if (at == std::string::npos) {
        return 0;
    }
    std::string digits = target.substr(at + 1);
    if (!digits.empty() && digits.front() == '+') {
        digits.erase(0, 1);
    }
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
        return 0;
    }
    return std::stol(digits);
}

bool fcntlLockHeld(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string userName() {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
        return pw->pw_name;
    }
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') {
        return user;
    }
    return "user";
}

void addFirefoxStores(const fs::path& folder, std::vector<std::string>& stores) {
    const fs::path ini = folder / "profiles.ini";
    std::error_code ec;
    const auto size = fs::file_size(ini, ec);
    if (ec || size > URLCACHE_MAX_PROFILES_INI) {
        return;
    }
    const ini::IniFile profiles(ini.string());
    for (const auto& section : profiles.readSections()) {
        if (section.rfind("Profile", 0) != 0) {
            continue;
        }
        const std::string path = profiles.readString(section, "Path", "");
        if (path.empty()) {
            continue;
        }
        const bool relative = profiles.readInteger(section, "IsRelative", 1) != 0;
        const fs::path store = (relative ? folder / path : fs::path(path)) / "cookies.sqlite";
        if (fs::is_regular_file(store, ec)) {
            stores.push_back(store.lexically_normal().string());
        }
    }
}

void addChromiumStores(const fs::path& folder, std::vector<std::string>& stores) {
    std::error_code ec;
    std::vector<fs::path> profiles;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == "Default" || name.rfind("Profile ", 0) == 0) {
            profiles.push_back(it->path());
        }
    }
    std::sort(profiles.begin(), profiles.end());
    for (const auto& profile : profiles) {
        // Newer versions keep the store under Network/; an older copy beside it is stale.
        for (const fs::path& store : {profile / "Network" / "Cookies", profile / "Cookies"}) {
            if (fs::is_regular_file(store, ec)) {
                stores.push_back(store.string());
                break;
            }
        }
    }
}

} // namespace

std::vector<std::string> browserStores(const std::string& home, const std::string& configHome) {
    std::vector<std::string> stores;
    addFirefoxStores(fs::path(home) / ".mozilla" / "firefox", stores);
    addFirefoxStores(fs::path(configHome) / "mozilla" / "firefox", stores);
    addChromiumStores(fs::path(configHome) / "chromium", stores);
    std::vector<std::string> unique;
    for (auto& store : stores) {
        if (std::find(unique.begin(), unique.end(), store) == unique.end() && unique.size() < URLCACHE_MAX_STORES) {
            unique.push_back(std::move(store));
        }
    }
    return unique;
}

UrlCacheConfig currentUserConfig() {
    UrlCacheConfig config;
    config.userName = userName();
    if (const char* listed = std::getenv("URLCACHE_STORES"); listed != nullptr) {
        std::string_view rest = listed;
        while (!rest.empty() && config.stores.size() < URLCACHE_MAX_STORES) {
            const auto colon = rest.find(':');
            const std::string_view one = rest.substr(0, colon);
            if (!one.empty()) {
                config.stores.emplace_back(one);
            }
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    } else {
        const std::string home = homeFolder();
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        config.stores = browserStores(home, xdg != nullptr && *xdg == '/' ? std::string(xdg) : home + "/.config");
    }
    if (const char* view = std::getenv("URLCACHE_VIEW_DIR"); view != nullptr && *view == '/') {
        config.viewFolder = view;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        config.viewFolder = std::string(runtime) + "/urlcache-view";
    } else {
        config.viewFolder = "/tmp/urlcache-view-" + std::to_string(::getuid());
    }
    return config;
}

namespace {

// The browser whose lock on the store's profile is held, if any.
std::optional<BrowserKind> runningBrowser(const std::string& storePath) {
    const fs::path folder = fs::path(storePath).parent_path();
    // Firefox: the profile folder holds the store.
    if (fcntlLockHeld(folder / ".parentlock") || pidAlive(pidOfLink(folder / "lock", ':'))) {
        return BrowserKind::Firefox;
    }
    // Chromium: the user data folder is one or two levels above (Default/Cookies,
    // Default/Network/Cookies).
    fs::path up = folder;
    for (int level = 0; level < 3 && !up.empty(); ++level, up = up.parent_path()) {
        if (pidAlive(pidOfLink(up / "SingletonLock", '-'))) {
            return BrowserKind::Chromium;
        }
        if (up == up.root_path()) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace

bool storeInUse(const std::string& storePath) { return runningBrowser(storePath).has_value(); }

UrlCacheFind::~UrlCacheFind() = default;

UrlCache::UrlCache(UrlCacheConfig config) : m_config(std::move(config)) {}
UrlCache::~UrlCache() = default;

Result<std::unique_ptr<UrlCacheFind>> UrlCache::findFirstUrlCacheEntry(std::string_view pattern,
                                                                        UrlCacheEntryInfo& entry) {
    std::unique_ptr<UrlCacheFind> find(new UrlCacheFind);
    ReadProblems problems;
    const auto entries = readStores(m_config.stores, problems);
    m_unreadable = std::move(problems.unreadable);
    for (const auto& [key, rows] : entries) {
        const std::string name = entryName(m_config.userName, rows.host, rows.path);
        if (name.size() < pattern.size() || !equalsIgnoreCase(std::string_view(name).substr(0, pattern.size()), pattern)) {
            continue;
        }
        if (find->m_entries.size() >= URLCACHE_MAX_ENTRIES) {
            break;
        }
        find->m_entries.push_back({name, viewFileName(m_config.viewFolder, rows.host, rows.path)});
    }
    if (find->m_entries.empty()) {
        return makeError(ERROR_NO_MORE_ITEMS, "No cookie entry in the cache.");
    }
    entry = find->m_entries[find->m_next++];
    return find;
}

Status UrlCache::findNextUrlCacheEntry(UrlCacheFind& find, UrlCacheEntryInfo& entry) {
    if (find.m_next >= find.m_entries.size()) {
        return makeError(ERROR_NO_MORE_ITEMS, "No more cookie entries.");
    }
    entry = find.m_entries[find.m_next++];
    return {};
}

Status UrlCache::deleteUrlCacheEntry(std::string_view name) {
    return deleteUrlCacheEntries({std::string(name)}).results.front();
}

DeletionReport UrlCache::deleteUrlCacheEntries(const std::vector<std::string>& names) {
    DeletionReport report;
    report.results.resize(names.size());
    std::map<std::string, std::vector<std::size_t>> wanted; // lower-case name -> its places in names
    for (std::size_t i = 0; i < names.size(); ++i) {
        wanted[toLowerAscii(names[i])].push_back(i);
    }

    // Each store's rows to delete (raw host, path) and the names they belong to.
    struct StorePlan {
        std::set<std::pair<std::string, std::string>> rows;
        std::set<std::size_t> names;
    };
    ReadProblems problems;
    const auto entries = readStores(m_config.stores, problems);
    const std::vector<std::string>& locked = problems.locked;
    m_unreadable = std::move(problems.unreadable);
    std::map<std::string, StorePlan> plans;
    std::vector<bool> found(names.size(), false);
    for (const auto& [key, rows] : entries) {
        const auto it = wanted.find(toLowerAscii(entryName(m_config.userName, rows.host, rows.path)));
        if (it == wanted.end()) {
            continue;
        }
        for (const auto& [store, rawHosts] : rows.rawHostsByStore) {
            StorePlan& plan = plans[store];
            for (const auto& raw : rawHosts) {
                plan.rows.insert({raw, rows.path});
            }
            for (std::size_t i : it->second) {
                plan.names.insert(i);
                found[i] = true;
            }
        }
    }

    std::vector<bool> kept(names.size(), false);
    for (const auto& [store, plan] : plans) {
        // Decided once per store: a running browser's store is not written.
        std::optional<BrowserKind> running = runningBrowser(store);
        const bool wal = usesWriteAheadLog(store);
        if (!running) {
            const LeftoverGuard leftovers(store);
            data::Workspace workspace;
            auto db = workspace.openDatabase(store, data::OpenMode::Exclusive);
            const StoreSchema* schema = db ? schemaOf(*db) : nullptr;
            bool ok = schema != nullptr && workspace.beginTrans().ok();
            for (auto row = plan.rows.begin(); ok && row != plan.rows.end(); ++row) {
                ok = db->execute(schema->deleteRows, {data::Variant(row->first), data::Variant(row->second)}).ok();
            }
            if (ok && workspace.commitTrans()) {
                // The browser's own journal comes back: opening for writing made it a log.
                if (!wal) {
                    (void)db->openRecordset("PRAGMA journal_mode = DELETE", data::RecordsetType::Snapshot);
                }
                continue;
            }
            if (schema != nullptr) {
                (void)workspace.rollback();
            }
            running = schema != nullptr ? schema->kind : kindByName(store);
        }
        report.storesInUse.push_back({store, *running});
        for (std::size_t i : plan.names) {
            kept[i] = true;
        }
    }
    for (const auto& store : locked) {
        report.storesInUse.push_back({store, kindByName(store)});
    }

    // A store that could not be read may hold any of the names as well: each is then in use,
    // neither missing nor wholly deleted (what the readable stores held is gone all the same).
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!locked.empty() && !kept[i]) {
            report.results[i] = makeError(ERROR_SHARING_VIOLATION, "A browser that may hold " + cleanLine(names[i]) +
                                                                      " is running or its store is locked.");
        } else if (!found[i]) {
            report.results[i] = makeError(ERROR_FILE_NOT_FOUND, "The cache holds no entry " + cleanLine(names[i]) + ".");
        } else if (kept[i]) {
            report.results[i] = makeError(ERROR_SHARING_VIOLATION, "A browser that holds " + cleanLine(names[i]) +
                                                                      " is running or its store is locked.");
        }
    }
    return report;
}

Result<std::string> UrlCache::retrieveUrlCacheEntryFile(std::string_view name) {
    ReadProblems problems;
    for (const auto& [key, rows] : readStores(m_config.stores, problems)) {
        const std::string entry = entryName(m_config.userName, rows.host, rows.path);
        if (!equalsIgnoreCase(entry, name)) {
            continue;
        }
        if (auto s = ensurePrivateFolder(m_config.viewFolder); !s) {
            return s.error();
        }
        const std::string file = viewFileName(m_config.viewFolder, rows.host, rows.path);
        if (auto s = files::replaceFile(file, viewText(entry, rows), 0600); !s) {
            return s.error();
        }
        return file;
    }
    return makeError(ERROR_FILE_NOT_FOUND, "The cache holds no entry " + cleanLine(name) + ".");
}

Status UrlCache::deleteViewFile(std::string_view path) {
    const fs::path file = fs::path(path).lexically_normal();
    if (m_config.viewFolder.empty() || file.parent_path() != fs::path(m_config.viewFolder).lexically_normal() ||
        !file.has_filename()) {
        return makeError(ERROR_ACCESS_DENIED, "Only view files of the cookie cache are removed here.");
    }
    if (::unlink(file.c_str()) != 0) {
        return makeError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED,
                         "Cannot remove " + cleanLine(file.string()) + ".");
    }
    return {};
}

} // namespace platform::urlcache
