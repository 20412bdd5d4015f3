#pragma once
// Helpers the scanner tests share: a private folder per test with its own registry store and
// credential store, whole-file reads and writes, and running a program to its end.

#include "platform/core/test_requirement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace scanner::test {

namespace fs = std::filesystem;

// Whether a private INN can be started here: it is installed and the test runs as root.
inline bool innUsable() { return fs::exists("/usr/lib/news/bin/innd") && ::geteuid() == 0; }

// A fresh folder for one test, used as the data folder and holding the registry and secrets.
class TestFolder {
public:
    TestFolder() {
        std::string pattern = (fs::temp_directory_path() / "scanner-test-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
        fs::create_directories(m_path + "/registry");
        fs::create_directories(m_path + "/secrets");
        ::setenv("REGISTRY_DIR", (m_path + "/registry").c_str(), 1);
        ::setenv("SECRETS_DIR", (m_path + "/secrets").c_str(), 1);
    }
    ~TestFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that compress to nothing, the same for the same seed.
inline std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (char& c : out) {
        c = static_cast<char>(random() & 0xFF);
    }
    return out;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a program (argument vector, no shell) to its end; its exit status, or -1.
inline int runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a program is on PATH; under CI a missing one is a failure, never a skip.
inline bool haveProgram(const std::string& name) { return !platform::test::findProgram(name).empty(); }

} // namespace scanner::test
