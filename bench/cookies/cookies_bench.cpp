// Times the deletion of N listed cookies spread over a Firefox and a Chromium store of N + 100
// cookies each (made with the sqlcipher command in a private folder): all names in one
// deleteUrlCacheEntries call (each store read once, one transaction per store), and, for
// comparison, the first K names one deleteUrlCacheEntry call each (every call reads every store).
// Prints seconds; nothing passes or fails.
//
//   bench-cookies [N [K]]      (defaults 1500 and 150)

#include "platform/urlcache/url_cache.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace uc = platform::urlcache;

double seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the statements on the store with the sqlcipher command, read from a file beside it (a
// long script does not fit one argument).
bool runSql(const fs::path& store, const std::string& sql) {
    const fs::path script = fs::path(store).replace_extension(".sql");
    if (std::FILE* file = std::fopen(script.c_str(), "w")) {
        const bool written = std::fwrite(sql.data(), 1, sql.size(), file) == sql.size();
        if (std::fclose(file) != 0 || !written) {
            return false;
        }
    } else {
        return false;
    }
    std::string command = "/usr/bin/sqlcipher", database = store.string(), read = ".read " + script.string();
    char* args[] = {command.data(), database.data(), read.data(), nullptr};
    // What the command prints (the journal mode it set) is not the benchmark's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    fs::remove(script);
    return ok;
}

// Host i of a store: "site<i>.<tag>.test".
std::string host(int i, const char* tag) { return "site" + std::to_string(i) + "." + tag + ".test"; }

bool makeStores(const fs::path& firefox, const fs::path& chromium, int count) {
    fs::create_directories(firefox.parent_path());
    fs::create_directories(chromium.parent_path());
    std::string ff = "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT);"
                     "PRAGMA journal_mode = WAL; BEGIN;";
    std::string cr = "CREATE TABLE cookies (host_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL, "
                     "encrypted_value BLOB NOT NULL, path TEXT NOT NULL); BEGIN;";
    for (int i = 0; i < count; ++i) {
        ff += "INSERT INTO moz_cookies (name, value, host, path) VALUES ('id', 'v', '" + host(i, "ff") + "', '/');";
        cr += "INSERT INTO cookies VALUES ('" + host(i, "cr") + "', 'id', '', X'763130', '/');";
    }
    return runSql(firefox, ff + "COMMIT;") && runSql(chromium, cr + "COMMIT;");
}

} // namespace

int main(int argc, char** argv) {
    const int listed = argc > 1 ? std::atoi(argv[1]) : 1500;
    const int oneByOne = argc > 2 ? std::atoi(argv[2]) : 150;
    const fs::path folder = fs::temp_directory_path() / ("bench-cookies-" + std::to_string(::getpid()));
    const fs::path firefox = folder / "ff" / "cookies.sqlite";
    const fs::path chromium = folder / "cr" / "Cookies";
    const int perStore = listed / 2 + 100;
    if (!makeStores(firefox, chromium, perStore)) {
        std::fprintf(stderr, "the stores could not be made (is sqlcipher installed?)\n");
        fs::remove_all(folder);
        return 1;
    }
    uc::UrlCache cache({{firefox.string(), chromium.string()}, (folder / "view").string(), "bench"});
    std::vector<std::string> names;
    for (int i = 0; i < listed; ++i) {
        names.push_back("Cookie:bench@" + host(i / 2, i % 2 == 0 ? "ff" : "cr") + "/");
    }

    auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < oneByOne && i < listed; ++i) {
        failed += cache.deleteUrlCacheEntry(names[static_cast<std::size_t>(i)]).ok() ? 0 : 1;
    }
    const double single = seconds(start);

    start = std::chrono::steady_clock::now();
    const uc::DeletionReport report = cache.deleteUrlCacheEntries(names);
    const double batched = seconds(start);
    for (std::size_t i = static_cast<std::size_t>(oneByOne); i < report.results.size(); ++i) {
        failed += report.results[i].ok() ? 0 : 1;
    }
    fs::remove_all(folder);
    std::printf("%d cookies one call each: %.3f s; %d listed cookies in one call: %.3f s; %d failed\n", oneByOne,
                single, listed, batched, failed);
    return failed == 0 ? 0 : 1;
}
