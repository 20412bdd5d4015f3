#pragma once
// Test helpers for running the mail server's programs as processes: a started program with its
// standard output and error in files, and a free port on the loopback address.

#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mail::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started program whose standard error and output go to files.
struct Process {
    pid_t pid = -1;
    fs::path errors;
    fs::path output;
    std::optional<int> status;

    Process(const std::vector<std::string>& command, fs::path errorFile, char** env = environ)
        : errors(std::move(errorFile)), output(errors.string() + ".out") {
        std::vector<char*> argv;
        for (const auto& part : command) {
            argv.push_back(const_cast<char*>(part.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (!status && pid > 0) {
            ::kill(pid, SIGKILL);
            wait(10s);
        }
    }
    // The exit code, or nothing when it still runs after the limit (a safety net).
    std::optional<int> wait(std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return status;
    }
    std::string errorText() const { return readAll(errors); }
    std::string outputText() const { return readAll(output); }
    static std::string readAll(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

inline int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// A fresh folder for the running test under the test's runtime folder, with the programs'
// secrets and registry inside it, and the administrator's password and one user in files there
// ("admin-password", "users").
inline fs::path programTestFolder() {
    const fs::path dir =
        platform::test::runtimeFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("SECRETS_DIR", (dir / "secrets").c_str(), 1);
    ::setenv("REGISTRY_DIR", (dir / "registry").c_str(), 1);
    std::ofstream(dir / "admin-password") << "adminpw\n";
    std::ofstream(dir / "users") << "alice\talice@example.org\talicepw\n";
    return dir;
}

} // namespace mail::test
