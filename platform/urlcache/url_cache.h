#pragma once
// The URL cache's cookie entries over the cookie stores of the browsers people use on Linux:
// Firefox's cookies.sqlite and Chromium's Cookies. Every (host, path) pair that holds cookies in
// any store is one entry named "Cookie:USER@host/path" (the host without its leading dot). An
// enumeration walks a snapshot of all stores taken when it starts; deleting an entry deletes that
// host and path's rows in every store that holds them, one transaction per store, and never a
// store file. A store whose browser is running (its profile or singleton lock is held) or whose
// database is locked is left untouched. Each entry has a view file in a private folder (mode 0700)
// that is written only when asked for; Chromium's values are encrypted and stay so.

#include "platform/core/error_codes.h"
#include "platform/core/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::urlcache {

// Win32 error numbers the calls report.
inline constexpr long ERROR_FILE_NOT_FOUND = 2;
inline constexpr long ERROR_ACCESS_DENIED = 5;
inline constexpr long ERROR_SHARING_VIOLATION = 32;
using platform::ERROR_INVALID_PARAMETER;
inline constexpr long ERROR_NO_MORE_ITEMS = 259;

// Limits on what the stores and the profile list may hand us.
inline constexpr std::size_t URLCACHE_MAX_STORES = 64;            // stores looked at
inline constexpr std::size_t URLCACHE_MAX_ENTRIES = 100000;       // entries of one enumeration
inline constexpr std::size_t URLCACHE_MAX_ROWS = 200000;          // cookie rows read from one store
inline constexpr std::size_t URLCACHE_MAX_NAME = 1900;            // bytes of an entry name; longer rows are passed over
inline constexpr std::size_t URLCACHE_MAX_VIEW_VALUE = 4096;      // bytes of one value in a view file
inline constexpr std::size_t URLCACHE_MAX_PROFILES_INI = 65536;   // bytes of Firefox's profiles.ini

enum class BrowserKind { Firefox, Chromium, Unknown };

// One cookie entry as an enumeration returns it.
struct UrlCacheEntryInfo {
    std::string sourceUrlName; // "Cookie:USER@host/path"
    std::string localFileName; // the entry's view file (written by retrieveUrlCacheEntryFile)
};

// Where the cookies come from and where view files go.
struct UrlCacheConfig {
    std::vector<std::string> stores; // cookie store files (kind told by their tables)
    std::string viewFolder;          // private folder of the view files
    std::string userName;            // USER of the entry names
};

// The configuration of the current user: the stores listed in $URLCACHE_STORES (file names
// separated by ':'), else every Firefox profile of profiles.ini (~/.mozilla/firefox, then
// $XDG_CONFIG_HOME/mozilla/firefox) and Chromium's Default and "Profile N" folders
// ($XDG_CONFIG_HOME/chromium); view files in $URLCACHE_VIEW_DIR, else
// $XDG_RUNTIME_DIR/urlcache-view, else /tmp/urlcache-view-UID.
UrlCacheConfig currentUserConfig();

// The stores found for a home folder and a config folder (the second part of the above).
std::vector<std::string> browserStores(const std::string& home, const std::string& configHome);

// True when the browser that owns the store file is running: Firefox's profile lock
// (.parentlock held, or a "lock" link naming a live process), Chromium's SingletonLock link
// naming a live process.
bool storeInUse(const std::string& storePath);

// A store a deletion left alone: its browser runs, or another program holds its database locked.
struct StoreInUse {
    std::string store;
    BrowserKind kind; // told by the lock that is held, else by the store's tables or file name
};

// What deleting several entries did.
struct DeletionReport {
    std::vector<Status> results;         // one per name, as deleteUrlCacheEntry gives it
    std::vector<StoreInUse> storesInUse; // the stores that held listed entries and were left alone
};

// A store that could not be read (cut short, empty, no database, or a read that failed): its
// cookies are unknown, and nothing is written into it.
struct UnreadableStore {
    std::string store;
    std::string why;
};

class UrlCacheFind;

class UrlCache final {
public:
    explicit UrlCache(UrlCacheConfig config);
    ~UrlCache();
    UrlCache(const UrlCache&) = delete;
    UrlCache& operator=(const UrlCache&) = delete;

    // Starts an enumeration of the entries whose names begin with pattern (ignoring case; empty:
    // all) and gives the first. ERROR_NO_MORE_ITEMS when there is none.
    Result<std::unique_ptr<UrlCacheFind>> findFirstUrlCacheEntry(std::string_view pattern, UrlCacheEntryInfo& entry);
    // The next entry; ERROR_NO_MORE_ITEMS at the end.
    Status findNextUrlCacheEntry(UrlCacheFind& find, UrlCacheEntryInfo& entry);

    // Deletes the entry's rows from every store that holds them (name compared ignoring case).
    // ERROR_FILE_NOT_FOUND when no store holds it; ERROR_SHARING_VIOLATION when a store that
    // holds it is in use (nothing is deleted from that store; the others lose their rows).
    Status deleteUrlCacheEntry(std::string_view name);
    // The same for many entries at once: every store is read once, whether it is in use is
    // decided once, and each store loses all its listed rows in one transaction. A store whose
    // journal was not a write-ahead log is left with a rollback journal again.
    DeletionReport deleteUrlCacheEntries(const std::vector<std::string>& names);

    // Writes the entry's view file from the stores as they are now and returns its name.
    Result<std::string> retrieveUrlCacheEntryFile(std::string_view name);

    // Removes a view file. Refuses (ERROR_ACCESS_DENIED) any file outside the view folder.
    Status deleteViewFile(std::string_view path);

    const UrlCacheConfig& config() const { return m_config; }

    // The stores the last enumeration or deletion could not read, in the order of the config.
    const std::vector<UnreadableStore>& unreadableStores() const { return m_unreadable; }

private:
    UrlCacheConfig m_config;
    std::vector<UnreadableStore> m_unreadable;
};

// An enumeration in progress (FindFirstUrlCacheEntry's handle); closes when destroyed.
class UrlCacheFind final {
public:
    ~UrlCacheFind();

private:
    friend class UrlCache;
    UrlCacheFind() = default;
    std::vector<UrlCacheEntryInfo> m_entries;
    std::size_t m_next = 0;
};

} // namespace platform::urlcache
