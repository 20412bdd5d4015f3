#pragma once
// Test support for runs of the real pixhaul binary: start it offscreen with its own runtime and
// temporary folders, wait for it within a bound, and the settings an earlier run would have left.

#include "news-scanner/scanner/newsgroup_list.h"
#include "news-scanner/scanner/scanner_test_support.h"
#include "news-scanner/scanner/testdata/local_server.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace pixhaul::test {

namespace fs = std::filesystem;
using scanner::test::readFile;
using scanner::test::TestFolder;

inline const char* const GROUP = "alt.binaries.pictures.test";

// A started copy of pixhaul; its standard error goes to a file of the test folder.
struct PixhaulProcess {
    pid_t pid = -1;
    std::string errorFile;
};

// Starts the command (a program and its arguments); extraEnv entries ("NAME=value") replace those
// of the test's environment. The child's runtime folder is the test folder's own by default.
inline PixhaulProcess startProgram(const TestFolder& folder, std::vector<std::string> argv,
                                   const std::vector<std::string>& extraEnv = {}, const std::string& errorName = "pixhaul.err") {
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    fs::create_directories(folder / "tmp");
    std::vector<std::string> env;
    std::vector<std::string> replaced = {"XDG_RUNTIME_DIR=", "TMPDIR="};
    for (const auto& extra : extraEnv) {
        replaced.push_back(extra.substr(0, extra.find('=') + 1));
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        for (const auto& name : replaced) {
            keep = keep && entry.rfind(name, 0) != 0;
        }
        if (keep) {
            env.push_back(entry);
        }
    }
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime"));
    env.push_back("TMPDIR=" + (folder / "tmp"));
    for (const auto& extra : extraEnv) {
        if (extra.rfind("XDG_RUNTIME_DIR=", 0) == 0 || extra.rfind("TMPDIR=", 0) == 0) {
            std::erase_if(env, [&](const std::string& e) { return e.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0; });
        }
        env.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    PixhaulProcess process;
    process.errorFile = folder / errorName;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, process.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&process.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        process.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return process;
}

// Starts pixhaul offscreen with the arguments, as startProgram.
inline PixhaulProcess startPixhaul(const TestFolder& folder, const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& extraEnv = {}, const std::string& errorName = "pixhaul.err") {
    std::vector<std::string> argv{PIXHAUL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.insert(argv.end(), {"-platform", "offscreen"});
    return startProgram(folder, std::move(argv), extraEnv, errorName);
}

// Waits for the copy to end; one still running after the limit is killed (status -1), so a hang
// shows as a failure instead of a test that never ends. Its exit status otherwise.
inline int waitPixhaul(const PixhaulProcess& process, std::string* errors,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (process.pid < 0) {
        return -1;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(process.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(process.pid, SIGKILL);
            ::waitpid(process.pid, &status, 0);
            *errors = readFile(process.errorFile);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *errors = readFile(process.errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a copy started on the test folder holds its locks: it then listens on its activation
// socket in the folder's runtime folder. Waits at most a minute.
inline bool waitUntilListening(const TestFolder& folder) {
    const auto listening = [&] {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "runtime", error)) {
            if (fs::is_socket(entry.status())) {
                return true;
            }
        }
        return false;
    };
    for (int attempt = 0; attempt < 1200 && !listening(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return listening();
}

// Runs pixhaul offscreen to its end; its exit status (-1 when it did not end normally).
inline int runPixhaul(const TestFolder& folder, const std::vector<std::string>& arguments, std::string* errors) {
    return waitPixhaul(startPixhaul(folder, arguments), errors);
}

// The server and the subscribed group, as an earlier run would have left them. adjust may change
// the settings before they are saved.
inline void seedSettings(const TestFolder& folder, int port, bool subscribe, int timeoutSeconds = 30,
                         const std::function<void(scanner::CScannerSettings&)>& adjust = nullptr) {
    const std::string data = folder / "data";
    scanner::test::SaveLocalServerSettings(data, port, timeoutSeconds);
    if (adjust) {
        scanner::CScannerSettings settings(data, nullptr);
        settings.Load();
        adjust(settings);
        settings.Save();
    }
    scanner::CNewsgroupList list(data, nullptr);
    ASSERT_TRUE(list.AddFromListLine(std::string(GROUP) + " 0 0 y"));
    if (subscribe) {
        ASSERT_NE(list.SetSubscribed(GROUP, true), nullptr);
    }
    list.Save("127.0.0.1");
}

// The group's stored last article in the list a run left ("" when the group is not listed).
inline std::string storedMark(const TestFolder& folder) {
    const std::string list = readFile(folder / "data/127.0.0.1.ngl");
    const std::string key = std::string("\n") + GROUP + " ";
    const auto at = list.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::string rest = list.substr(at + key.size());
    const std::string fields = rest.substr(0, rest.find('\n')); // "subscribed last [read-to]"
    const std::string last = fields.substr(fields.find(' ') + 1);
    return last.substr(0, last.find(' '));
}

} // namespace pixhaul::test
