/*
 * Starts other programs from argument vectors and passes documents and the help file to an opener.
 * Both ways of running a program go through spawn; they differ in who collects the exit, a
 * detached thread or the caller's own polling loop. The opener and the help path are process-wide
 * state behind one mutex, which is held only while they are read or set, not while a target is
 * opened.
 */
#include "platform/shell/shell.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>

// Handed to both spawn calls, so a started program inherits this process's environment.
extern char** environ;

namespace platform::shell {

namespace {

std::mutex g_mutex;
Opener* g_opener = nullptr;
std::string g_helpFile;

// The lock covers only the choice of opener. The reference is used after it is released, so an
// installed opener must outlive any call still using it.
Opener& opener() {
    static XdgOpener xdg;
    std::lock_guard lock(g_mutex);
    return g_opener ? *g_opener : xdg;
}

// The program's argument vector as posix_spawn wants it; the strings live in owned.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments,
                                  std::vector<std::string>& owned) {
    owned.reserve(arguments.size() + 1);
    owned.push_back(program);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only after the last string is in owned; a later insertion could move the
    // strings and leave argv dangling. The caller must keep owned unchanged until the spawn
    // returns.
    for (std::string& argument : owned) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// A name without a slash is looked up in PATH; a path is taken as it stands.
platform::Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                              const posix_spawn_file_actions_t* actions) {
    if (program.empty()) {
        return platform::makeError(platform::ErrorDomain::Errno, EINVAL, "No program to start.");
    }
    std::vector<std::string> owned;
    std::vector<char*> argv = argumentVector(program, arguments, owned);
    pid_t pid = 0;
    const bool search = program.find('/') == std::string::npos;
    // These calls return the error number instead of setting errno, so result is what goes into
    // the error.
    const int result = search ? ::posix_spawnp(&pid, program.c_str(), actions, nullptr, argv.data(), environ)
                              : ::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
    if (result != 0) {
        return platform::makeError(platform::ErrorDomain::Errno, result, "Cannot start " + program + ": " + std::strerror(result));
    }
    return pid;
}

} // namespace

platform::Status startProgram(const std::string& program, const std::vector<std::string>& arguments) {
    auto pid = spawn(program, arguments, nullptr);
    if (!pid) {
        return pid.error();
    }
    // Not waited for by the caller; a helper thread collects the exit so no zombie remains.
    std::thread([pid = *pid] {
        int status = 0;
        // A signal can interrupt the wait before the child has ended, so it is repeated; giving up
        // then would leave the zombie behind.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

platform::Result<int> runProgramAndWait(const std::string& program, const std::vector<std::string>& arguments,
                                        const RunOptions& options) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The action runs in the child before the program starts, so this process's own standard
    // output is untouched.
    if (!options.standardOutputFile.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutputFile.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    auto pid = spawn(program, arguments, &actions);
    ::posix_spawn_file_actions_destroy(&actions);
    if (!pid) {
        return pid.error();
    }
    // A child that cannot open its output file exits with 127 before it runs the program.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // The pause doubles from 1 ms up to 50 ms (1, 2, 4, 8, 16, 32, 50, 50), so short programs are
    // noticed quickly and long ones cost few wake-ups.
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        // With WNOHANG the result is 0 while the child still runs, and the loop goes on to the
        // deadline check.
        const pid_t done = ::waitpid(*pid, &status, WNOHANG);
        if (done == *pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return platform::makeError(platform::ErrorDomain::Errno, errno, "Cannot wait for " + program + ": " + std::strerror(errno));
        }
        // Checked after the wait, so a program that has already ended counts as finished even when
        // the deadline has passed or the time-out is zero.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(*pid, SIGKILL);
            // The killed child must still be collected, or it would stay a zombie.
            while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
            }
            return platform::makeError(platform::ErrorDomain::Errno, ETIMEDOUT, program + " did not finish in time and was stopped.");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (WIFSIGNALED(status)) {
        return platform::makeError(platform::ErrorDomain::Errno, EINTR, program + " was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
    }
    // A non-zero status is still a successful result here; callers have to look at the value to
    // learn whether the program did its work.
    return WEXITSTATUS(status);
}

platform::Status XdgOpener::open(const std::string& target) {
    if (target.empty()) {
        return platform::makeError(platform::ErrorDomain::Errno, EINVAL, "Nothing to open.");
    }
    // A relative file name that starts with '-' would read as an option.
    const std::string argument = target[0] == '-' ? "./" + target : target;
    // Success means only that xdg-open started; whether it found a program for the target is not
    // reported.
    return startProgram("xdg-open", {argument});
}

void setOpener(Opener* replacement) {
    std::lock_guard lock(g_mutex);
    g_opener = replacement;
}

platform::Status openDocument(const std::string& target) {
    if (target.empty()) {
        return platform::makeError(platform::ErrorDomain::Errno, EINVAL, "Nothing to open.");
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
    // Works on a copy of the path. helpFile and opener each take g_mutex, which is not recursive,
    // so this function must not hold it while calling them.
    const std::string path = helpFile();
    struct stat info {};
    // A path that was never set, a missing file and a folder all end in the same ENOENT error, and
    // the opener is not called.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return platform::makeError(platform::ErrorDomain::Errno, ENOENT, "The help file " + path + " cannot be found.");
    }
    return opener().open(path);
}

} // namespace platform::shell
