#include "platform/module/module.h"

#include "platform/core/error_codes.h"
#include "platform/core/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::module {

namespace {
// Errors made here carry Win32 numbers.
[[maybe_unused]] constexpr DomainErrors makeError{ErrorDomain::Win32};
} // namespace

namespace {

void* toHandle(Module module) { return static_cast<void*>(module); }

std::string loaderText() {
    const char* text = ::dlerror();
    return text ? text : "unknown reason";
}

// Checks one file or folder by its status; "" when it may be trusted.
std::string untrustedReason(const std::string& path, const char* what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::string(what) + " " + path + " cannot be examined: " + std::strerror(errno);
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        return std::string(what) + " " + path + " belongs to another user";
    }
    // A sticky folder (as /tmp) lets nobody rename or replace another user's entries, and a file
    // another user puts there is refused by its owner.
    bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
    if (!sticky && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        return std::string(what) + " " + path + " may be changed by other users";
    }
    return {};
}

// Modules loaded from private copies: the loader knows them as "/proc/self/fd/N" of a sealed
// memory file, kept open (so no other copy gets the name) while the module is loaded.
struct PrivateCopy {
    std::string path;   // the file the copy was made of
    std::string loaded; // the name the loader knows
    int fd;
    int loads;          // load() calls not yet matched by unload()
    bool kept;          // mapped until exit: the copy and its name stay for good
};
std::mutex g_copiesLock;
std::map<void*, PrivateCopy> g_copies; // by the loader's handle

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A sealed memory file holding the bytes of `path`; -1 with errno set on failure.
int copyToMemory(const std::string& path) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return -1;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    int out = ::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    char buffer[65536];
    for (ssize_t n = 0; out >= 0 && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(out);
            out = -1;
            break;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ::close(out);
                out = -1;
                break;
            }
            written += w;
        }
    }
    const int saved = errno;
    ::close(in);
    if (out >= 0) {
        ::fcntl(out, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    }
    errno = saved;
    return out;
}

// The file a private copy was made of for a name the loader knows; the name itself otherwise.
std::string originalName(const std::string& loaded) {
    std::lock_guard lock(g_copiesLock);
    for (const auto& [handle, copy] : g_copies) {
        if (copy.loaded == loaded) {
            return copy.path;
        }
    }
    return loaded;
}

Result<Module> loadPrivateCopy(const std::string& path, int flags) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        return makeError(126, cleanLine(path + ": " + std::strerror(errno), 400));
    }
    const std::string file = resolved;
    std::lock_guard lock(g_copiesLock);
    for (auto& [handle, copy] : g_copies) {
        if (copy.path == file) {
            ::dlopen(copy.loaded.c_str(), flags); // the same module: the loader counts the reference
            ++copy.loads;
            return static_cast<Module>(handle);
        }
    }
    const int fd = copyToMemory(file);
    if (fd < 0) {
        return makeError(126, cleanLine(file + ": cannot be read: " + std::strerror(errno), 400));
    }
    const std::string loaded = "/proc/self/fd/" + std::to_string(fd);
    ::dlerror();
    void* handle = ::dlopen(loaded.c_str(), flags);
    if (!handle) {
        const std::string reason = replaceAll(loaderText(), loaded, file);
        ::close(fd);
        return makeError(126, cleanLine(reason, 400));
    }
    g_copies[handle] = PrivateCopy {file, loaded, fd, 1, (flags & RTLD_NODELETE) != 0};
    return static_cast<Module>(handle);
}

} // namespace

Status checkTrusted(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        return makeError(2, "The module " + cleanLine(path) + " cannot be found: " + std::strerror(errno));
    }
    std::string file = resolved;
    std::string folder = file.substr(0, file.find_last_of('/'));
    if (folder.empty()) {
        folder = "/";
    }
    // The folder as named and the folder the file really lies in (a link may point elsewhere).
    std::string namedFolder = path.substr(0, path.find_last_of('/'));
    if (namedFolder.empty()) {
        namedFolder = "/";
    }
    for (const auto& [item, what] : {std::pair{file, "The module"}, std::pair{folder, "The folder"},
                                     std::pair{namedFolder, "The folder"}}) {
        std::string reason = untrustedReason(item, what);
        if (!reason.empty()) {
            return makeError(5, cleanLine(reason, 400));
        }
    }
    return {};
}

Result<Module> load(const std::string& path, Unloading unloading, Trust trust, Mapping mapping) {
    if (path.empty() || path[0] != '/') {
        return makeError(ERROR_INVALID_PARAMETER, "The module \"" + cleanLine(path) + "\" is not named by an absolute path.");
    }
    if (trust == Trust::OwnerOnly) {
        if (Status trusted = checkTrusted(path); !trusted) {
            return trusted.error();
        }
    }
    int flags = RTLD_NOW | RTLD_LOCAL;
    if (unloading == Unloading::AtExitOnly) {
        flags |= RTLD_NODELETE;
    }
    if (mapping == Mapping::PrivateCopy) {
        return loadPrivateCopy(path, flags);
    }
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), flags);
    if (!handle) {
        // ERROR_MOD_NOT_FOUND, as the programs know it.
        return makeError(126, cleanLine(loaderText(), 400));
    }
    return static_cast<Module>(handle);
}

void* symbol(Module module, const char* name) {
    if (!module || !name) {
        return nullptr;
    }
    return ::dlsym(toHandle(module), name);
}

Status unload(Module module) {
    if (!module) {
        return makeError(6, "No module to unload.");
    }
    int copyToClose = -1;
    {
        std::lock_guard lock(g_copiesLock);
        if (auto it = g_copies.find(toHandle(module));
            it != g_copies.end() && --it->second.loads == 0 && !it->second.kept) {
            copyToClose = it->second.fd;
            g_copies.erase(it);
        }
    }
    ::dlerror();
    const int closed = ::dlclose(toHandle(module));
    // The memory file goes once the loader let go of the name (a module kept mapped to the end
    // keeps its pages by the mapping).
    if (copyToClose >= 0) {
        ::close(copyToClose);
    }
    if (closed != 0) {
        return makeError(6, cleanLine(loaderText(), 400));
    }
    return {};
}

std::string fileName(Module module) {
    if (!module) {
        return programFileName();
    }
    struct link_map* map = nullptr;
    if (::dlinfo(toHandle(module), RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
        return {};
    }
    return originalName(map->l_name);
}

std::string fileNameOfAddress(const void* address) {
    Dl_info info {};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return {};
    }
    std::string name = originalName(info.dli_fname);
    if (name[0] != '/') {
        // The program itself is reported by the name it was started with.
        std::string program = programFileName();
        return program;
    }
    return name;
}

std::string programFileName() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace platform::module
