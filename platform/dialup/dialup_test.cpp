#include "platform/core/test_folder.h"
#include "platform/dialup/dialup.h"
#include "platform/dialup/standin_dialer_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace platform::dialup {
namespace {

namespace fs = std::filesystem;

// The space and the quote would break a password that passed through a shell or was split into
// words.
constexpr const char* PASSWORD = "Pw-7f3c!e9 x'q";

// Process and timer events need an application object, made here before the first test and
// destroyed after the last. QCoreApplication keeps references to argc and argv, so both are
// members that outlive it.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { app = std::make_unique<QCoreApplication>(argc, argv); }
    void TearDown() override { app.reset(); }
    std::unique_ptr<QCoreApplication> app;
    int argc = 1;
    char name[12] = "dialup_test";
    char* argv[2] = {name, nullptr};
};
// Runs during static initialization, before the tests start; googletest takes ownership of the
// object.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs events until the condition holds; the deadline is only a safety net against a hang.
bool spinUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired()) {
        // Each round handles events for at most about 20 ms, so the condition and the deadline are
        // looked at often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return condition();
}

using testing::processGone;
using testing::readWholeFile;

class DialupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the test, so tests do not see each other's entries.
        m_folder = platform::test::runtimeFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_peers = testing::useStandinDialer(m_folder, m_dial.Settings);
        m_dial.Settings.interfaceFolder = "/sys/class/net";
        m_dial.UserName = "dialuser";
        m_dial.Password = PASSWORD;
        m_dial.onDialComplete = [this](long result) { m_results.push_back(result); };
    }
    // Ends a link that a test left up, so that its dialler does not outlive the test.
    void TearDown() override { m_dial.HangUp(); }

    void addEntry(const std::string& name, const std::string& mode) {
        testing::addStandinEntry(m_peers, name, mode, PASSWORD);
    }
    // Dials and waits for the outcome.
    std::optional<long> dialOnce() {
        // Results of an earlier dial are dropped, so front() below belongs to this one.
        m_results.clear();
        auto started = m_dial.Dial();
        EXPECT_TRUE(started) << started.error().message;
        if (!started) {
            // No result follows a refused start, so waiting would run into the deadline. The empty
            // optional equals no error number, which makes the caller's comparison fail too.
            return std::nullopt;
        }
        EXPECT_TRUE(spinUntil([this] { return !m_results.empty(); }));
        return m_results.empty() ? std::nullopt : std::optional<long>(m_results.front());
    }

    fs::path m_folder;
    fs::path m_peers;
    RasDial m_dial;
    std::vector<long> m_results;
};

TEST_F(DialupTest, PhonebookListsPlainEntriesOnly) {
    // Two of the five files are entries; the others are hidden, an editor backup and a package
    // backup. The expected list is in sorted order, not in the order of writing.
    for (const char* name : {"provider", "backup-line", ".hidden", "provider~", "provider.dpkg-old"}) {
        std::ofstream(m_peers / name) << "mode connect\n";
    }
    fs::create_directories(m_peers / "folder");
    auto entries = RasEnumEntries(m_dial.Settings);
    ASSERT_TRUE(entries) << entries.error().message;
    EXPECT_EQ(*entries, (std::vector<std::string>{"backup-line", "provider"}));

    DialerSettings missing;
    missing.phonebookFolder = (m_folder / "no-such-folder").string();
    auto none = RasEnumEntries(missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, errors::CANNOT_OPEN_PHONEBOOK);
}

TEST_F(DialupTest, EntryNamesThatCouldNameAnotherFileAreRefused) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"provider", true}, {"my isp", true}, {"", false}, {"../shadow", false}, {"a/b", false},
        {".hidden", false}, {"-option", false}, {"line\nbreak", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidEntryName(c.name), c.valid);
    }
}

TEST_F(DialupTest, DialOutcomesBecomeErrorNumbers) {
    struct Case {
        const char* mode;
        const char* password;
        long result;
        long state;
    } cases[] = {
        {"connect", PASSWORD, 0, states::CONNECTED},
        {"busy", PASSWORD, errors::PORT_ALREADY_OPEN, states::DISCONNECTED},
        {"fail", PASSWORD, errors::NO_ANSWER, states::DISCONNECTED},
        {"connect", "wrong password", errors::AUTHENTICATION_FAILURE, states::DISCONNECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.password);
        // Writing the entry again truncates it, so each case has just its own mode.
        addEntry("provider", c.mode);
        m_dial.EntryName = "provider";
        m_dial.Password = c.password;
        EXPECT_EQ(dialOnce(), c.result);
        EXPECT_EQ(m_dial.ConnectState(), c.state);
        // Needed between cases: a link left up would make the next Dial fail with
        // DIAL_ALREADY_IN_PROGRESS.
        m_dial.HangUp();
        EXPECT_EQ(m_dial.ConnectState(), states::DISCONNECTED);
    }
}

TEST_F(DialupTest, BadEntryOrCredentialsFailAtOnceWithoutStartingTheDialler) {
    addEntry("provider", "connect");
    struct Case {
        const char* entry;
        const char* user;
        long code;
    } cases[] = {
        {"absent", "dialuser", errors::CANNOT_FIND_ENTRY},
        {"../peers/provider", "dialuser", errors::CANNOT_FIND_ENTRY},
        {"provider", "user\nplugin evil.so", errors::AUTHENTICATION_FAILURE},
        {"provider", "-option", errors::AUTHENTICATION_FAILURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        m_dial.EntryName = c.entry;
        m_dial.UserName = c.user;
        auto status = m_dial.Dial();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().code, c.code);
        // Zero shows that the refusal came before any process was started.
        EXPECT_EQ(m_dial.ProcessId(), 0);
    }
    // Entry and user name are valid again, so the dial passes the earlier checks and fails at the
    // start of the program.
    m_dial.Settings.dialerProgram = (m_folder / "no-dialler").string();
    m_dial.EntryName = "provider";
    m_dial.UserName = "dialuser";
    auto status = m_dial.Dial();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, errors::CANNOT_START_DIALER);
    EXPECT_TRUE(m_results.empty());
}

TEST_F(DialupTest, FailuresAreCountedPerDialUntilTheLinkComes) {
    addEntry("provider", "fail-then 2");
    m_dial.EntryName = "provider";
    EXPECT_EQ(dialOnce(), errors::NO_ANSWER);
    EXPECT_EQ(dialOnce(), errors::NO_ANSWER);
    EXPECT_EQ(dialOnce(), 0);
    EXPECT_EQ(m_dial.ConnectState(), states::CONNECTED);
    // An established link blocks a new dial just as a running one does.
    auto second = m_dial.Dial();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, errors::DIAL_ALREADY_IN_PROGRESS);
}

TEST_F(DialupTest, HangUpEndsTheDiallerAndReportsNothingMore) {
    struct Case {
        const char* mode;
        bool waitForLink;
    } cases[] = {{"connect", true}, {"silent", false}};
    // One dialler brings its link up, the other stays quiet, so HangUp is tried in both states.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        addEntry("provider", c.mode);
        m_dial.EntryName = "provider";
        m_results.clear();
        ASSERT_TRUE(m_dial.Dial());
        // Must be read before HangUp, after which ProcessId gives 0.
        const long pid = m_dial.ProcessId();
        ASSERT_GT(pid, 0);
        if (c.waitForLink) {
            ASSERT_TRUE(spinUntil([this] { return m_dial.ConnectState() == states::CONNECTED; }));
        } else {
            EXPECT_EQ(m_dial.ConnectState(), states::CONNECTING);
        }
        // One result for the connected case and none for the silent one; HangUp must add nothing
        // to either.
        const std::size_t reported = m_results.size();
        m_dial.HangUp();
        EXPECT_EQ(m_dial.ConnectState(), states::DISCONNECTED);
        // HangUp returns before the dialler has ended. Events must keep running so that Qt can
        // notice the end, or kill it after the grace time.
        EXPECT_TRUE(spinUntil([pid] { return processGone(pid); }));
        EXPECT_EQ(m_results.size(), reported);
    }
}

TEST_F(DialupTest, DialThatNeverComesUpTimesOutAndEndsTheDialler) {
    addEntry("provider", "silent");
    m_dial.EntryName = "provider";
    // Set before Dial, which reads the time-out when it starts the timer.
    m_dial.Settings.dialTimeoutMs = 200;
    m_results.clear();
    ASSERT_TRUE(m_dial.Dial());
    const long pid = m_dial.ProcessId();
    ASSERT_TRUE(spinUntil([this] { return !m_results.empty(); }));
    EXPECT_EQ(m_results.front(), errors::PPP_TIMEOUT);
    // The time-out must also stop the process, not just report the error.
    EXPECT_TRUE(spinUntil([pid] { return processGone(pid); }));
}

TEST_F(DialupTest, PasswordIsOnNoCommandLineAndInNoFileLeftBehind) {
    addEntry("provider", "connect");
    m_dial.EntryName = "provider";
    const auto before = fs::file_time_type::clock::now();
    ASSERT_EQ(dialOnce(), 0); // the stand-in only connects when it read the right password
    const long pid = m_dial.ProcessId();
    const std::string own = readWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    // Shows that the command line was really read and belongs to the dialler; on an empty text the
    // search for the password below would prove nothing.
    EXPECT_NE(own.find("passwordfd"), std::string::npos);
    EXPECT_NE(own.find("dialuser"), std::string::npos);
    for (const auto& proc : fs::directory_iterator("/proc")) {
        // A process that ends during the walk reads as empty text, which does no harm to the
        // check.
        const std::string cmdline = readWholeFile(proc.path() / "cmdline");
        EXPECT_EQ(cmdline.find(PASSWORD), std::string::npos) << proc.path();
    }
    // Files written since the dial started, in the places a dialler could leave one.
    const fs::path entryFile = m_peers / "provider";
    for (const fs::path& root : {platform::test::runtimeFolder(), fs::temp_directory_path(), fs::current_path()}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code fileEc;
            if (it->path() == entryFile || !it->is_regular_file(fileEc) || it->file_size(fileEc) > (1 << 20) ||
                it->last_write_time(fileEc) < before) {
                continue;
            }
            EXPECT_EQ(readWholeFile(it->path()).find(PASSWORD), std::string::npos) << it->path();
        }
    }
}

} // namespace
} // namespace platform::dialup
