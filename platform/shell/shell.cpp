#include "platform/shell/shell.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace platform::shell {

namespace {

std::mutex g_mutex;
Opener* g_opener = nullptr;
std::string g_helpFile;

Opener& opener() {
    static XdgOpener xdg;
    std::lock_guard lock(g_mutex);
    return g_opener ? *g_opener : xdg;
}

} // namespace

platform::Status startProgram(const std::string& program, const std::vector<std::string>& arguments) {
    if (program.empty()) {
        return platform::makeError(EINVAL, "No program to start.");
    }
    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : owned) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // A name without a slash is looked up in PATH; a path is taken as it stands.
    const bool search = program.find('/') == std::string::npos;
    const int result = search ? ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                              : ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        return platform::makeError(result, "Cannot start " + program + ": " + std::strerror(result));
    }
    // Not waited for by the caller; a helper thread collects the exit so no zombie remains.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

platform::Status XdgOpener::open(const std::string& target) {
    if (target.empty()) {
        return platform::makeError(EINVAL, "Nothing to open.");
    }
    // A relative file name that starts with '-' would read as an option.
    const std::string argument = target[0] == '-' ? "./" + target : target;
    return startProgram("xdg-open", {argument});
}

void setOpener(Opener* replacement) {
    std::lock_guard lock(g_mutex);
    g_opener = replacement;
}

platform::Status openDocument(const std::string& target) {
    if (target.empty()) {
        return platform::makeError(EINVAL, "Nothing to open.");
    }
    return opener().open(target);
}

void setHelpFile(const std::string& path) {
    std::lock_guard lock(g_mutex);
    g_helpFile = path;
}

std::string helpFile() {
    std::lock_guard lock(g_mutex);
    return g_helpFile;
}

platform::Status showHelp() {
    const std::string path = helpFile();
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return platform::makeError(ENOENT, "The help file " + path + " cannot be found.");
    }
    return opener().open(path);
}

} // namespace platform::shell
