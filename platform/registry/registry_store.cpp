// The hive files: where they are, reading and parsing them into the cache, writing them back
// under the registry folder's lock, and the write sessions of single changes and WriteBatch.

#include "platform/registry/registry_store.h"

#include "platform/files/atomic_file.h"
#include "platform/registry/reg_text.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {

using namespace detail;

namespace {

// Maps a registry root to one text file and keeps the parsed tree in g_cache, which is used with
// g_mutex held. A read goes through loadHive, which parses again only when the file's stamp
// differs from the cached one. A change first takes the folder's lock with lockFolder, then loads,
// so it works on the newest version, and leaves its root in the session's dirty list. writeDirty
// then formats those trees and replaces their files, at once for a single change or at the
// outermost commit for a WriteBatch, which shares its session through t_session.
LONG buildTree(HKEY root, const std::string& file, std::string_view bytes, Key& out) {
    auto parsed = parseRegText(bytes);
    if (!parsed.ok()) {
        return fail(ERROR_BADDB, file + ": " + parsed.error().message);
    }
    out = Key{};
    for (auto& section : parsed->keys) {
        if (rootByName(section.root) != root || section.remove) {
            return fail(ERROR_BADDB, file + ": line " + std::to_string(section.line) +
                                         ": the key does not belong to " + std::string(rootName(root)));
        }
        // createPath needs the flag, but here it makes no difference whether the key is new.
        bool created = false;
        // A section that repeats an earlier path gets the same key, so the two merge; for a value
        // name given twice, setValue keeps the first place and the last data.
        Key& key = createPath(out, section.path, created);
        for (auto& item : section.values) {
            if (!item.value) {
                return fail(ERROR_BADDB, file + ": line " + std::to_string(item.line) + ": a deletion in a registry file");
            }
            key.setValue(std::move(*item.value));
        }
    }
    return succeed();
}

std::string formatHive(HKEY root, const Key& tree) {
    std::string out = "REGEDIT4\n\n";
    std::vector<std::string> path;
    // With `always` false the root gets a section only if it holds values, so an empty hive is
    // just the header and a blank line.
    formatKey(out, rootName(root), path, tree, false);
    return out;
}

// Storage for the thread's outermost batch; nested batches and single changes reach it through
// t_session.
thread_local Session t_batchSession;

// The hive is written as it stands in memory; the cache then holds the new file open, so it is
// not read and parsed again.
LONG writeHive(HKEY root) {
    const std::string file = hivePath(root);
    CachedHive& entry = g_cache[file];
    // From here the file decides again what loadHive returns, whether or not the write succeeds.
    entry.pending = false;
    if (const auto written = files::replaceFile(file, formatHive(root, entry.root), 0600); !written.ok()) {
        entry.forget(); // the next read takes the file as it is
        return fail(written.error().code == files::ERROR_ACCESS_DENIED_CODE ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE,
                    written.error().message);
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        // The data is on file, so this still counts as success; without a stamp the cache cannot
        // be matched to the file, and the next loadHive parses it anew.
        entry.forget();
        return succeed();
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
    }
    entry.fd = fd;
    entry.exists = true;
    entry.stamp = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    return succeed();
}

} // namespace

namespace detail {

std::mutex g_mutex;
std::map<std::string, CachedHive> g_cache;
thread_local Session* t_session = nullptr;

// An empty path gives the root itself; the first part that is missing ends the walk with null.
Key* findPath(Key& root, const std::vector<std::string>& path) {
    Key* key = &root;
    for (const auto& part : path) {
        key = key->child(part);
        if (!key) {
            return nullptr;
        }
    }
    return key;
}

// `created` is only ever set to true, so the caller must start it at false; it then tells whether
// at least one part of the path was new.
Key& createPath(Key& root, const std::vector<std::string>& path, bool& created) {
    Key* key = &root;
    for (const auto& part : path) {
        key = &key->addChild(part, created);
    }
    return *key;
}

std::string hivePath(HKEY root) { return registryFolder() + "/" + std::string(rootFileName(root)); }

bool hiveReadOnly(HKEY root) {
    if (const char* env = std::getenv("REGISTRY_READONLY")) {
        std::string_view list(env);
        std::size_t start = 0;
        // For "HKEY_CLASSES_ROOT,hkey_local_machine" the first item ends at 17, the next starts at
        // 18 and runs to the end of the list. The `<=` lets a trailing separator yield one last
        // empty item.
        while (start <= list.size()) {
            const auto end = list.find_first_of(",;: ", start);
            const auto item = list.substr(start, end == std::string_view::npos ? end : end - start);
            if (equalsIgnoreCase(item, rootName(root))) {
                return true;
            }
            if (end == std::string_view::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // The owner's write bit counts even for a superuser, so a read-only file or folder is read-only.
    const std::string file = hivePath(root);
    struct stat st {};
    // A missing file does not make the hive read-only: the folder decides then, and a missing
    // folder passes too, since lockFolder creates it.
    if (::stat(file.c_str(), &st) == 0 && ((st.st_mode & S_IWUSR) == 0 || ::access(file.c_str(), W_OK) != 0)) {
        return true;
    }
    const std::string folder = registryFolder();
    if (::stat(folder.c_str(), &st) == 0 && ((st.st_mode & S_IWUSR) == 0 || ::access(folder.c_str(), W_OK) != 0)) {
        return true;
    }
    return false;
}

// A failure returns before the entry is touched, so the cached tree and its stamp still belong
// together; `hive` is then left unset.
LONG loadHive(HKEY root, CachedHive*& hive) {
    const std::string file = hivePath(root);
    CachedHive& entry = g_cache[file];
    if (entry.pending) {
        // The batch holding the lock has changed it; nobody else may have written the file meanwhile.
        hive = &entry;
        return succeed();
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return fail(ERROR_CANTREAD, "cannot read " + file + ": " + std::strerror(errno));
        }
        // No file means an empty hive, not an error; the first write creates it.
        entry.forget();
        hive = &entry;
        return succeed();
    }
    const Stamp now{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (entry.exists && entry.stamp == now) {
        hive = &entry;
        return succeed();
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(ERROR_CANTREAD, "cannot open " + file + ": " + std::strerror(errno));
    }
    // The stamp is taken from the open descriptor, because a writer may have renamed a new file in
    // place since the stat above, and it must describe the bytes parsed here.
    struct stat fst {};
    std::string bytes;
    if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
        ::close(fd);
        return fail(ERROR_CANTREAD, file + " is not a readable file");
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(ERROR_CANTREAD, "cannot read " + file + ": " + std::strerror(err));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after each piece, so memory use passes the limit by at most one buffer.
        if (bytes.size() > REG_TEXT_MAX_FILE) {
            ::close(fd);
            return fail(ERROR_BADDB, file + " is larger than the registry allows");
        }
    }
    Key tree;
    if (const LONG rc = buildTree(root, file, bytes, tree); rc != ERROR_SUCCESS) {
        ::close(fd);
        return rc;
    }
    if (entry.fd >= 0) {
        ::close(entry.fd);
    }
    entry.exists = true;
    entry.fd = fd;
    entry.stamp = Stamp{fst.st_dev, fst.st_ino, fst.st_size, fst.st_mtim.tv_sec, fst.st_mtim.tv_nsec};
    entry.root = std::move(tree);
    hive = &entry;
    return succeed();
}

void formatKey(std::string& out, std::string_view rootText, std::vector<std::string>& path, const Key& key,
               bool always) {
    if (always || !path.empty() || !key.values.empty()) {
        out += formatKeyLine(rootText, path);
        for (const auto& value : key.values) {
            out += formatValueLine(value);
        }
        out += "\n";
    }
    for (const auto& child : key.subkeys) {
        path.push_back(child->name);
        // Subkeys are written even without values, otherwise an empty key would be lost on the
        // next read.
        formatKey(out, rootText, path, *child, true);
        path.pop_back();
    }
}

LONG lockFolder(Session& session, std::unique_lock<std::mutex>& held) {
    if (session.lock) {
        return succeed();
    }
    const std::string folder = registryFolder();
    // Other threads may change or reload the cache from here on, so pointers into it must be
    // fetched after this call, as modifyHives does.
    held.unlock();
    auto made = files::makeFolders(folder);
    // A folder failure is carried along in `lock`, so no return happens before the mutex is held
    // again, as the caller expects.
    auto lock = made.ok() ? files::FileLock::acquireFolder(folder) : Result<files::FileLock>(made.error());
    held.lock();
    if (!made.ok()) {
        return fail(ERROR_CANTOPEN, made.error().message);
    }
    if (!lock.ok()) {
        return fail(ERROR_CANTWRITE, "the registry cannot be written: " + lock.error().message);
    }
    session.lock = std::move(*lock);
    return succeed();
}

LONG writeDirty(Session& session) {
    LONG result = ERROR_SUCCESS;
    for (HKEY root : session.dirty) {
        // A failed hive does not stop the rest from being written.
        if (const LONG rc = writeHive(root); rc != ERROR_SUCCESS && result == ERROR_SUCCESS) {
            result = rc;
        }
    }
    session.dirty.clear();
    return result == ERROR_SUCCESS ? succeed() : result;
}

} // namespace detail

// The environment is read on each call and an empty variable counts as unset. With only
// HOME=/home/u the result is /home/u/.config/registry; without HOME it is relative to the working
// directory.
std::string registryFolder() {
    if (const char* dir = std::getenv("REGISTRY_DIR"); dir && *dir) {
        return dir;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/registry";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/registry";
}

WriteBatch::WriteBatch() {
    if (t_session) {
        ++t_session->batchDepth;
        return;
    }
    m_outermost = true;
    t_batchSession = Session{};
    t_batchSession.batchDepth = 1;
    t_session = &t_batchSession;
}

// The result is lost here, so a caller who must know about a failed write calls commit itself.
WriteBatch::~WriteBatch() { (void)commit(); }

Status WriteBatch::commit() {
    if (m_done) {
        return {};
    }
    m_done = true;
    // A nested batch writes nothing and reports success; a write failure shows up only in the
    // outermost commit.
    if (!m_outermost) {
        --t_session->batchDepth;
        return {};
    }
    std::unique_lock lock(g_mutex);
    const LONG rc = writeDirty(t_batchSession);
    t_batchSession = Session{}; // lets go of the lock
    t_session = nullptr;
    if (rc != ERROR_SUCCESS) {
        return toError(rc, "cannot write the registry");
    }
    return {};
}

} // namespace platform::registry
