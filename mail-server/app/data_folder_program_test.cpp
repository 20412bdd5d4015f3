// The programs and their data folder as an attacker or a careless set-up would leave it: a
// folder of another user with links planted to the running user's files, settings that cannot be
// read, an open umask, and set-ups that fail.

#include "mail-server/app/process_test_support.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using mail::test::Process;

constexpr uid_t NOBODY = 65534;

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777U;
}

class DataFolderProgramTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = mail::test::programTestFolder(); }
    void TearDown() override { fs::remove_all(m_dir); }

    struct Run {
        std::optional<int> status;
        std::string errors;
        std::string output;
    };
    Run run(const char* program, const std::vector<std::string>& args) {
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        Process process(command, m_dir / "program.err");
        Run result;
        result.status = process.wait();
        result.errors = process.errorText();
        result.output = process.outputText();
        return result;
    }
    Run makeDatabase(const fs::path& data) {
        return run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--admin", "admin", "--admin-password-file",
                                      (m_dir / "admin-password").string()});
    }
    Run startServer(const fs::path& data) {
        return run(TARVEXMAIL, {"--folder", data.string(), "--pop3-port", std::to_string(mail::test::freePort()),
                                "--smtp-port", std::to_string(mail::test::freePort()), "--listen-address",
                                "127.0.0.1", "-platform", "offscreen"});
    }

    fs::path m_dir;
};

// Everything in a folder, name -> contents, to show that nothing in it changed.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        all[entry.path().filename().string()] = Process::readAll(entry.path());
    }
    return all;
}

// Run as root on a folder that another user owns, neither program touches what that user's links
// lead to; once the folder is root's again, the links planted meanwhile still stop them. As
// another user than root the foreign folder is the root folder itself.
TEST_F(DataFolderProgramTest, LinksPlantedInTheDataFolderNeverReachTheRunningUsersFiles) {
    const bool root = ::geteuid() == 0;
    const fs::path victim = m_dir / "victim";
    fs::create_directories(victim);
    std::ofstream(victim / "letter") << "the running user's own letter\n";
    std::ofstream(victim / "ledger") << "the running user's own ledger\n";
    const auto before = contentsOf(victim);

    const fs::path data = m_dir / "data";
    ASSERT_EQ(makeDatabase(data).status, 0);
    fs::remove_all(data / mail::BODIES_FOLDER);
    fs::remove(data / "tarvexmail.reserve");
    fs::create_directory_symlink(victim, data / mail::BODIES_FOLDER);
    fs::create_symlink(victim / "letter", data / "tarvexmail.reserve");
    fs::create_symlink(victim / "ledger", data / (std::string(mail::MAIL_DB_FILE) + "-wal"));

    fs::path foreign = "/";
    if (root) {
        foreign = data;
        for (const auto& entry : fs::recursive_directory_iterator(data)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), NOBODY, NOBODY), 0) << entry.path();
        }
        ASSERT_EQ(::chown(data.c_str(), NOBODY, NOBODY), 0);
    }
    const std::vector<std::pair<const char*, std::vector<std::string>>> uses = {
        {TARVEXMAIL, {}},
        {TARVEXMAIL_SETUP, {"--folder", foreign.string(), "--users", (m_dir / "users").string()}},
        {TARVEXMAIL_SETUP, {"--folder", foreign.string(), "--show-recovery-key"}},
    };
    for (const auto& [program, args] : uses) {
        SCOPED_TRACE(std::string(program) + " on a folder of another user");
        const Run result = args.empty() ? startServer(foreign) : run(program, args);
        EXPECT_EQ(result.status, 1) << result.errors;
        EXPECT_NE(result.errors.find("belongs to " + std::string(root ? "nobody" : "root")), std::string::npos)
            << result.errors;
        EXPECT_NE(result.errors.find("chown -R"), std::string::npos) << result.errors;
        EXPECT_EQ(result.output.find("Recovery key"), std::string::npos) << result.output;
        EXPECT_EQ(contentsOf(victim), before);
    }

    // The folder given back to its user still holds the links: they are refused, not followed.
    if (root) {
        ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
    }
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "the server" : "the set-up");
        const Run result = server ? startServer(data)
                                  : run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--users", (m_dir / "users").string()});
        EXPECT_EQ(result.status, 1) << result.errors;
        EXPECT_NE(result.errors.find("is a symbolic link"), std::string::npos) << result.errors;
        EXPECT_EQ(contentsOf(victim), before);
    }
    EXPECT_FALSE(fs::exists(data / "tarvexmail.lock"));
}

TEST_F(DataFolderProgramTest, AFolderOthersCanWriteIsRefused) {
    const fs::path data = m_dir / "data";
    ASSERT_EQ(makeDatabase(data).status, 0);
    ::chmod(data.c_str(), 0777);
    for (const bool server : {true, false}) {
        SCOPED_TRACE(server ? "the server" : "the set-up");
        const Run result = server ? startServer(data)
                                  : run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--show-recovery-key"});
        EXPECT_EQ(result.status, 1) << result.errors;
        EXPECT_NE(result.errors.find("can be written by other users (mode 0777)"), std::string::npos) << result.errors;
        EXPECT_NE(result.errors.find("chmod 700"), std::string::npos) << result.errors;
    }
}

TEST_F(DataFolderProgramTest, AnOpenUmaskStillMakesAPrivateInstallation) {
    const fs::path data = m_dir / "data";
    const mode_t old = ::umask(0);
    const Run made = makeDatabase(data);
    ::umask(old);
    ASSERT_EQ(made.status, 0) << made.errors;
    EXPECT_EQ(modeOf(data), 0700U);
    for (const auto& entry : fs::directory_iterator(data)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(modeOf(entry.path()) & 077U, 0U) << "nothing of the installation is open to others";
    }
}

// The recovery key is the installation's key or an error; the delivered key is shown only where
// the settings hold none, and then named as such.
TEST_F(DataFolderProgramTest, TheRecoveryKeyIsTheKeyOrAnError) {
    const fs::path data = m_dir / "data";
    const Run made = makeDatabase(data);
    ASSERT_EQ(made.status, 0) << made.errors;
    const Run shown = run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--show-recovery-key"});
    ASSERT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(shown.output, made.output) << "the key printed at the making";
    EXPECT_EQ(shown.output.find(mail::DEFAULT_DATABASE_PASSWORD), std::string::npos);

    const fs::path ini = data / "tarvexmail.ini";
    fs::remove(ini);
    fs::create_directory(ini);
    const Run unreadable = run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--show-recovery-key"});
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.output, "") << "no key, and above all not the delivered one";
    EXPECT_NE(unreadable.errors.find("tarvexmail.ini cannot be read"), std::string::npos) << unreadable.errors;
    const Run server = startServer(data);
    EXPECT_EQ(server.status, 1);
    EXPECT_NE(server.errors.find("tarvexmail.ini cannot be read"), std::string::npos) << server.errors;

    fs::remove(ini);
    std::ofstream(ini) << "[Server]\nHostName=mail.example.org\n";
    const Run delivered = run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--show-recovery-key"});
    EXPECT_EQ(delivered.status, 0) << delivered.errors;
    EXPECT_NE(delivered.output.find("delivered default key"), std::string::npos) << delivered.output;
    EXPECT_NE(delivered.output.find(mail::DEFAULT_DATABASE_PASSWORD), std::string::npos) << delivered.output;
    EXPECT_EQ(delivered.output.find("Recovery key of this installation"), std::string::npos) << delivered.output;
}

// Set-ups and starts that fail leave nothing they made.
TEST_F(DataFolderProgramTest, AFailedSetupOrStartLeavesNothingBehind) {
    // A bare set-up without a database to work on: no default folder, no key.
    const fs::path home = m_dir / "home";
    fs::create_directories(home);
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    const Run bare = run(TARVEXMAIL_SETUP, {});
    ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(bare.status, 1);
    EXPECT_NE(bare.errors.find("give --admin (or --create)"), std::string::npos) << bare.errors;
    EXPECT_TRUE(fs::is_empty(home)) << "no data folder made";
    EXPECT_FALSE(fs::exists(m_dir / "secrets")) << "no secrets key made";

    // --create is a database without an administrator: with --admin it is refused.
    const fs::path data = m_dir / "data";
    const Run both = run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--create", "--admin", "admin",
                                            "--admin-password-file", (m_dir / "admin-password").string()});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.errors.find("not both"), std::string::npos) << both.errors;
    EXPECT_FALSE(fs::exists(data));

    // A new installation refused half-way (a user the rules refuse) leaves no folder.
    std::ofstream(m_dir / "bad-users") << "bob\tno-address\tbobpw\n";
    const Run refused = run(TARVEXMAIL_SETUP, {"--folder", data.string(), "--admin", "admin", "--admin-password-file",
                                               (m_dir / "admin-password").string(), "--users",
                                               (m_dir / "bad-users").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(fs::exists(data));

    // The server on a folder without a database: no lock file left.
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
    const Run server = startServer(data);
    EXPECT_EQ(server.status, 1);
    EXPECT_NE(server.errors.find("There is no mail database in " + data.string()), std::string::npos) << server.errors;
    EXPECT_TRUE(fs::is_empty(data));

    // A disk too full for the database: neither a new folder nor the database's side files stay.
    const fs::path small = m_dir / "small";
    fs::create_directories(small);
    const std::string setupOn = std::string(TARVEXMAIL_SETUP) + " --admin admin --admin-password-file '" +
                                (m_dir / "admin-password").string() + "' --folder '" + small.string();
    const std::string script = "mount -t tmpfs -o size=128k tmpfs '" + small.string() + "' && (head -c 1M /dev/zero > '" +
                               small.string() + "/filler' 2>/dev/null; mkdir -m 700 '" + small.string() +
                               "/existing') && { " + setupOn + "/new'; echo \"new=$?\"; " + setupOn +
                               "/existing'; echo \"existing=$?\"; ls -A '" + small.string() + "' '" +
                               small.string() + "/existing'; }";
    Process full({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}, m_dir / "full.err");
    ASSERT_EQ(full.wait(), 0) << full.errorText();
    EXPECT_NE(full.outputText().find("new=1\n"), std::string::npos) << full.outputText() << full.errorText();
    EXPECT_NE(full.outputText().find("existing=1\n"), std::string::npos) << full.outputText() << full.errorText();
    EXPECT_NE(full.outputText().find(":\nexisting\nfiller\n"), std::string::npos) << "no new folder left";
    EXPECT_EQ(full.outputText().substr(full.outputText().rfind("existing:\n")), "existing:\n")
        << "nothing left in the existing folder: " << full.outputText();

    // A folder that cannot be written says so (root writes anywhere: a read-only place stands in).
    if (::geteuid() != 0) {
        ::chmod(data.c_str(), 0500);
        const Run denied = makeDatabase(data);
        ::chmod(data.c_str(), 0700);
        EXPECT_EQ(denied.status, 1);
        EXPECT_NE(denied.errors.find("Permission denied"), std::string::npos) << denied.errors;
        EXPECT_TRUE(fs::is_empty(data));
    }
}

} // namespace
