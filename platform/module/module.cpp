#include "platform/module/module.h"

#include "platform/core/error_codes.h"
#include "platform/core/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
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

Result<Module> load(const std::string& path, Unloading unloading, Trust trust) {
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
    ::dlerror();
    if (::dlclose(toHandle(module)) != 0) {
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
    return map->l_name;
}

std::string fileNameOfAddress(const void* address) {
    Dl_info info {};
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        return {};
    }
    std::string name = info.dli_fname;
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
