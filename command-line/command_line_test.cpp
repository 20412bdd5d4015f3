// Every program of the suite, started through build/bin as a user starts it, follows the one
// command-line convention: usage on standard output for --help, one line and the usage on standard
// error with status 2 for a wrong command line, an error for a data folder that does not exist,
// and no file written by any of these runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
    std::optional<int> status; // nothing: it did not end in time and was killed
    std::string out;
    std::string err;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A private user: home, data, configuration, registry and current folder under one temporary
// folder, no display.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() /
                 ("suite-cli-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        for (const char* folder : {"home", "data", "config", "registry", "secrets", "cwd", "runtime", "cache", "output"}) {
            fs::create_directories(m_root / folder);
        }
        fs::permissions(m_root / "runtime", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // withRuntime false: no runtime folder, as under cron.
    Outcome run(const std::string& program, const std::vector<std::string>& args, bool withRuntime = true) {
        std::vector<std::string> command{std::string(SUITE_BIN_DIR) + "/" + program};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<std::string> environment{
            "HOME=" + (m_root / "home").string(),
            "XDG_DATA_HOME=" + (m_root / "data").string(),
            "XDG_CONFIG_HOME=" + (m_root / "config").string(),
            "XDG_RUNTIME_DIR=" + (m_root / "runtime").string(),
            "XDG_CACHE_HOME=" + (m_root / "cache").string(), // font caches are no data of ours
            "REGISTRY_DIR=" + (m_root / "registry").string(),
            "SECRETS_DIR=" + (m_root / "secrets").string(),
            "URLCACHE_STORES=" + (m_root / "no-browser.sqlite").string(),
            "PATH=/usr/bin:/bin",
        };
        if (!withRuntime) {
            std::erase_if(environment, [](const std::string& e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; });
        }
        std::vector<char*> argv;
        for (std::string& part : command) {
            argv.push_back(part.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& part : environment) {
            envp.push_back(part.data());
        }
        envp.push_back(nullptr);
        const fs::path out = m_root / "output" / "out";
        const fs::path err = m_root / "output" / "err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string cwd = (m_root / "cwd").string();
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Outcome result;
        if (spawned != 0) {
            result.err = "cannot start " + command[0];
            return result;
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        int raw = 0;
        while (::waitpid(pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &raw, 0);
                result.out = readAll(out);
                result.err = readAll(err);
                return result;
            }
            std::this_thread::sleep_for(10ms);
        }
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        result.out = readAll(out);
        result.err = readAll(err);
        return result;
    }

    // Files the runs left in the user's folders and the current folder.
    std::vector<std::string> filesWritten() const {
        std::vector<std::string> found;
        for (const char* folder : {"home", "data", "config", "registry", "secrets", "cwd"}) {
            for (const auto& entry : fs::recursive_directory_iterator(m_root / folder)) {
                found.push_back(fs::relative(entry.path(), m_root).string());
            }
        }
        return found;
    }

    // The checks every program shares; extra holds the program's own wrong command lines.
    struct Wrong {
        std::vector<std::string> args;
        std::string says; // the first line of standard error
    };
    void checkConvention(const std::string& program, const std::vector<Wrong>& extra, bool takesFolder) {
        SCOPED_TRACE(program);
        const Outcome help = run(program, {"--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_EQ(help.out.rfind("usage: " + program, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        std::vector<Wrong> wrong{{{"--no-such-option"}, program + ": unknown option --no-such-option"}};
        if (takesFolder) {
            wrong.push_back({{"--folder"}, program + ": option --folder needs a value"});
        }
        wrong.insert(wrong.end(), extra.begin(), extra.end());
        for (const Wrong& w : wrong) {
            SCOPED_TRACE(w.args.empty() ? std::string("(no arguments)") : w.args.front());
            const Outcome r = run(program, w.args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(firstLine(r.err), w.says) << r.err;
            EXPECT_NE(r.err.find("\nusage: " + program), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
        if (takesFolder) {
            const fs::path missing = m_root / "cwd-typo";
            const Outcome r = run(program, {"--folder", missing.string()});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("the folder " + missing.string() + " does not exist"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(missing));
            // A folder named like the help option is a folder, not a request for the usage.
            const Outcome named = run(program, {"--folder", "-h"});
            EXPECT_EQ(named.status, 1) << named.err;
            EXPECT_NE(named.err.find("the folder -h does not exist"), std::string::npos) << named.err;
            EXPECT_EQ(named.out, "");
        }
        EXPECT_EQ(filesWritten(), std::vector<std::string>{});
    }

    fs::path m_root;
};

TEST_F(CommandLine, MailServer) {
    checkConvention("tarvexmail", {{{"--pop3-port", "pop"}, "tarvexmail: option --pop3-port needs a port number from 0 to 65535, not \"pop\""}},
                    true);
}

TEST_F(CommandLine, MailServerSetUp) {
    checkConvention("tarvexmail-setup",
                    {{{"--admin", "admin"}, "tarvexmail-setup: --admin and --admin-password-file go together"}},
                    false);
    // The default folder is the server's default: the user's data folder.
    const Outcome r = run("tarvexmail-setup", {"--users", (m_root / "no-users").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(firstLine(r.err), "tarvexmail-setup: cannot read the users file " + (m_root / "no-users").string());
}

TEST_F(CommandLine, NewsScanner) {
    // Other words and Windows-style flags are ignored as before; a mistyped option is not.
    checkConvention("pixhaul", {{{"--scna"}, "pixhaul: unknown option --scna"}}, true);
}

TEST_F(CommandLine, PictureTool) {
    checkConvention("pixhaul-imaging",
                    {{{"--plugins"}, "pixhaul-imaging: option --plugins needs a value"},
                     {{}, "pixhaul-imaging: no command given"},
                     {{"decode", "x.jpg", "--size", "big"}, "pixhaul-imaging: --size needs WxH or N, not \"big\""}},
                    false);
}

TEST_F(CommandLine, ServiceWatcher) {
    checkConvention("pingrel", {{{"monitor"}, "pingrel: unexpected argument monitor"}}, true);
}

TEST_F(CommandLine, WebcamFetcher) {
    checkConvention("snapwell", {{{"Harbour Cam", "--fodler", "x"}, "snapwell: unknown option --fodler"}}, true);
}

TEST_F(CommandLine, CookieCleaner) {
    checkConvention("biscotel", {{{"keep", "--verbose"}, "biscotel: unknown option --verbose"}}, false);
}

TEST_F(CommandLine, SettingsConverter) {
    checkConvention("convert",
                    {{{"--folder"}, "convert: option --folder needs a value"},
                     {{"extra"}, "convert: unexpected argument extra"},
                     {{"--folder", "/tmp", "--folder", "/tmp"}, "convert: --folder is given twice"}},
                    false);
    // The converter reports a missing folder in its box, printed head-less on standard error.
    const fs::path missing = m_root / "cwd-typo";
    const Outcome r = run("convert", {"--folder", missing.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[Trafflo] the folder " + missing.string() + " does not exist\n");
    EXPECT_EQ(r.out, "");
    // A run with nothing to convert succeeds quietly in the user's data folder, also as cron
    // starts it (no runtime folder).
    const Outcome quiet = run("convert", {}, false);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(fs::is_directory(m_root / "data" / "trafflo"));
}

TEST_F(CommandLine, RegistryEditor) {
    checkConvention("regedit", {{{}, "regedit: no file given"}, {{"/e", "x.reg"}, "regedit: /e needs the file and the key"}},
                    false);
}

} // namespace
