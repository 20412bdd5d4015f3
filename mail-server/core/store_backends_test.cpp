/*
 * Drives the SMTP and POP3 store backends over the fixture's mail database and checks the outcome
 * by reading the tables back with SQL. Messages enter through storeMessage, storeMessageLater or
 * the row helpers; POP3 tests then list a mailbox first, because reading and removing accept only
 * ids of the last listing. Where work belongs on another thread, a test expects no answer when the
 * call returns and then waits with spinUntil for the callback. The password check pool is tested
 * here as well, down to the priority, descriptors and end of its child processes.
 */
#include "mail-server/core/store_backends.h"

#include "mail-server/core/message_bodies.h"
#include "mail-server/core/message_commits.h"
#include "mail-server/core/password_checks.h"
#include "mail-server/core/session_test_support.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace mail::test {
namespace {

// googletest owns the environment and sets it up before the first test; the variable exists only
// so that the registration runs during static initialisation.
auto* const g_application = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Each test gets a fixture of its own, so rows, counters and held mailboxes of one test never
// reach the next.
class StoreBackendsTest : public MailFixture {
protected:
    // Everything but the recipients is fixed, so tests can compare stored rows with known values.
    // With both lists empty it is the start of an autoresponder change, which is addressed to
    // nobody.
    SmtpTransaction transaction(std::vector<LocalRecipient> locals, std::vector<std::string> remotes) {
        SmtpTransaction t;
        t.sender = "alice@home.test";
        t.localRecipients = std::move(locals);
        t.remoteRecipients = std::move(remotes);
        t.traceField = "Received: from client ([127.0.0.1])\r\n\tby mail.home.test with SMTP; now\r\n";
        t.text = "Subject: hello\r\n\r\nbody line\r\n";
        return t;
    }
    // Runs a password check through the worker pool to its end.
    AuthenticationResult check(Pop3StoreBackend& backend, const std::string& user, const std::string& password) {
        // Empty means not answered yet, which a default AuthenticationResult could not tell from a
        // refused log-in.
        std::optional<AuthenticationResult> result;
        backend.authenticate(user, password, [&](AuthenticationResult r) { result = std::move(r); });
        // An answer already there at this point would mean that the slow hash was computed inside
        // the call, holding up every other session.
        EXPECT_FALSE(result) << "the check ran on the event loop";
        EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
        return result.value_or(AuthenticationResult{});
    }
    // The last number given out under this name. at() throws when the row is missing, so a lost
    // counter ends the test instead of reading as 0.
    long counter(const char* name) {
        return std::stol(rows("SELECT LastId FROM IdNos WHERE IdName = ?", {Variant(name)}).at(0).at(0));
    }
};

// One message for two local users and one outside address must become two mailbox rows and one
// outbox row, all with the same text.
TEST_F(StoreBackendsTest, MessageGoesToEveryMailboxAndTheOutboxWithBareAddresses) {
    SmtpStoreBackend backend(ctx);
    const auto t = transaction({{"alice@home.test", "alice"}, {"bob@home.test", "bob"}}, {"far@outside.test"});
    ASSERT_TRUE(backend.storeMessage(t));
    // The expected text comes from the transaction itself, so the test does not repeat how trace
    // field and text are joined.
    const auto stored = t.storedMessage();
    const auto inMail = rows("SELECT User_Name, Data, [Size], Deleted, Msg_Uid FROM InMail ORDER BY InMailID");
    ASSERT_EQ(inMail.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(inMail[i][0], i == 0 ? "alice" : "bob");
        EXPECT_EQ(inMail[i][1], stored);
        EXPECT_EQ(inMail[i][2], std::to_string(stored.size()));
        EXPECT_FALSE(inMail[i][4].empty());
    }
    // The unique id belongs to the row, not to the message: two copies of one mail must still
    // differ.
    EXPECT_NE(inMail[0][4], inMail[1][4]);
    const auto outMail = rows("SELECT [To], [From], Data FROM OutMail");
    ASSERT_EQ(outMail.size(), 1U);
    // Both addresses are expected bare, without angle brackets or a display name.
    EXPECT_EQ(outMail[0], (std::vector<std::string>{"far@outside.test", "alice@home.test", stored}));
}

TEST_F(StoreBackendsTest, FailedWriteStoresNothing) {
    SmtpStoreBackend backend(ctx);
    // The outbox counter is gone: the mailbox rows written before must not stay.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM IdNos WHERE IdName = 'OUTMAIL'"));
    // Read before the attempt, because bob's row draws a number from this counter before the
    // outbox row fails.
    const long before = counter("INMAIL");
    EXPECT_FALSE(backend.storeMessage(transaction({{"bob@home.test", "bob"}}, {"far@outside.test"})));
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail").empty());
    EXPECT_TRUE(rows("SELECT OutMailID FROM OutMail").empty());
    // The counter is rolled back with the rows, so a failed message uses up no number.
    EXPECT_EQ(counter("INMAIL"), before);
    // The failure must also be reported as an event, not only returned to the caller.
    EXPECT_NE(ctx.lastEventText.find("SMTP Server Error"), std::string::npos);
}

TEST_F(StoreBackendsTest, AutoResponderIsSetFromTheTextAndRemoved) {
    SmtpStoreBackend backend(ctx);
    auto set = transaction({}, {});
    set.autoResponder = AutoResponderChange::Set;
    set.autoResponderOwner = "alice";
    // Blanks before the first header and empty lines after the body are there to be trimmed; the
    // empty line between header and body has to survive.
    set.text = "  Subject: away\r\n\r\nBack on Monday.\r\n\r\n";
    ASSERT_TRUE(backend.storeMessage(set));
    // The user's row links to the text by this id, and 0 means no autoresponder.
    const auto id = rows("SELECT User_AutoResp_ID FROM Users WHERE User_Name = 'alice'").at(0).at(0);
    EXPECT_NE(id, "0");
    const auto text = rows("SELECT Data, User_Name FROM AutoResponder WHERE AutoResp_Id = ?", {Variant(std::stol(id))});
    ASSERT_EQ(text.size(), 1U);
    EXPECT_EQ(text[0][0], "Subject: away\r\n\r\nBack on Monday.");
    EXPECT_EQ(text[0][1], "alice");
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail").empty()); // the message itself is stored nowhere

    auto remove = transaction({}, {});
    remove.autoResponder = AutoResponderChange::Remove;
    remove.autoResponderOwner = "alice";
    ASSERT_TRUE(backend.storeMessage(remove));
    // Removal has two halves: the link goes back to 0 and the text's row is deleted. With only one
    // of them done, a link without a text or a text without a user would be left.
    EXPECT_EQ(rows("SELECT User_AutoResp_ID FROM Users WHERE User_Name = 'alice'").at(0).at(0), "0");
    EXPECT_TRUE(rows("SELECT AutoResp_Id FROM AutoResponder").empty());
}

TEST_F(StoreBackendsTest, LocalUsersAreFoundByAddressIgnoringCase) {
    SmtpStoreBackend backend(ctx);
    EXPECT_EQ(backend.findLocalUser("bob@home.test"), "bob");
    EXPECT_EQ(backend.findLocalUser("ALICE@HOME.TEST"), "alice");
    EXPECT_EQ(backend.findLocalUser("carol@home.test"), std::nullopt);
    // The quote has to reach the query as a plain value. Pasted into the SQL it would make the
    // condition true for every row and find some user.
    EXPECT_EQ(backend.findLocalUser("' OR 1=1 --"), std::nullopt);
    // An empty address must match nobody, not a user whose address is empty.
    EXPECT_EQ(backend.findLocalUser(""), std::nullopt);
}

TEST_F(StoreBackendsTest, TrustedPeersAreLoopbackOwnSubnetsAndConfiguredNetworks) {
    // The blanks around the second entry must be trimmed, and the third, which is no network at
    // all, must be passed over without spoiling the others.
    ctx.installation.trustedNetworks = {"203.0.113.0/24", " 2001:db8::/32 ", "garbage"};
    SmtpStoreBackend backend(ctx);
    struct Case {
        const char* peer;
        bool trusted;
    } cases[] = {
        {"127.0.0.1", true}, {"::1", true},           {"203.0.113.77", true}, {"2001:db8::9", true},
        {"198.51.100.1", false}, {"203.0.114.1", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(backend.isTrustedPeer(c.peer), c.trusted);
    }
}

// Calls isTrustedAddress directly with made-up networks, so the outcome does not depend on the
// interfaces of the machine running the test.
TEST(TrustedPeers, OnlyPrivateOwnSubnetsAndConfiguredNetworksMayRelay) {
    // A hosted machine: a public subnet, a container bridge, a home network, IPv6 unique-local and
    // link-local subnets, and an interface whose prefix is wider than any private range.
    const std::vector<platform::net::NetworkPrefix> own = {
        {"127.0.0.1", 8},     {"203.0.113.10", 24}, {"172.17.0.1", 16}, {"192.168.1.5", 24},
        {"fd12:3456::1", 64}, {"fe80::1", 64},      {"10.1.2.3", 4},    {"2001:db8::5", 64},
    };
    // The blanks are part of the test: an entry is trimmed before it is parsed.
    const std::vector<std::string> configured = {" 198.51.100.0/24 "};
    struct Case {
        const char* peer;
        bool trusted;
    } cases[] = {
        {"127.0.0.1", true},      {"::1", true},
        {"203.0.113.77", false},  // the machine's public subnet
        {"2001:db8::9", false},
        {"172.17.0.2", true},     {"192.168.1.200", true}, {"::ffff:192.168.1.9", true},
        {"fd12:3456::99", true},  {"fe80::2", true},
        {"10.9.9.9", false},      {"12.0.0.1", false},     // 10.1.2.3/4 reaches past 10/8
        {"198.51.100.20", true},  // configured
        {"192.168.2.1", false},   {"8.8.8.8", false},      {"not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        EXPECT_EQ(isTrustedAddress(c.peer, own, configured), c.trusted);
    }
}

TEST_F(StoreBackendsTest, PostmasterAtOurDomainsIsTheAdministrator) {
    addUser("admin", Variant("x"), "admin@localhost");
    SmtpStoreBackend backend(ctx);
    // Without a configured administrator the name leads nowhere, rather than to some default user.
    EXPECT_EQ(backend.findLocalUser("postmaster"), std::nullopt) << "no administrator set yet";
    // Set after the backend was made: the setting is read at each lookup, not kept from
    // construction.
    ctx.settings.AdminName = "admin";
    // "postmasters" guards against comparing only the beginning of the name, and the foreign
    // domain against accepting postmaster anywhere. The last row shows that ordinary lookups are
    // unaffected by the administrator rule.
    struct Case {
        const char* address;
        std::optional<std::string> user;
    } cases[] = {
        {"postmaster", "admin"},
        {"PostMaster@HOME.test", "admin"},       // the domain of a user's address
        {"postmaster@mail.home.test", "admin"},  // the host name
        {"postmaster@localhost", "admin"},
        {"postmaster@elsewhere.example", std::nullopt},
        {"postmasters@home.test", std::nullopt},
        {"ALICE@home.test", "alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(backend.findLocalUser(c.address), c.user);
    }
    // A user whose own address is postmaster@... keeps it.
    addUser("pm", Variant("x"), "postmaster@home.test");
    // A user's own address is looked up before the postmaster rule, so pm wins over admin here;
    // this must hold in any letter case.
    EXPECT_EQ(backend.findLocalUser("Postmaster@home.test"), "pm");
}

TEST_F(StoreBackendsTest, DailyCountersAreAddedToTodaysRow) {
    SmtpStoreBackend smtp(ctx);
    Pop3StoreBackend pop3(ctx);
    // Sent mails are counted as each message is stored, not again at QUIT.
    ASSERT_TRUE(smtp.storeMessage(transaction({{"alice@home.test", "alice"}}, {})));
    // Two recipients, but one message: the three messages have four recipients between them, and
    // the expected count is 3.
    ASSERT_TRUE(smtp.storeMessage(transaction({{"bob@home.test", "bob"}}, {"far@outside.test"})));
    ASSERT_TRUE(smtp.storeMessage(transaction({}, {"far@outside.test"})));
    // Must add nothing. If it counted as well, the total below would be 6.
    smtp.recordSentMails(3);
    pop3.recordRetrievedMails(4); // written with the next group, without a commit of its own
    // The retrieved count is written by the commit thread, so the row may be read only once that
    // thread has nothing left to do.
    ASSERT_TRUE(spinUntil([&] { return ctx.messageCommits->idle(); }));
    const auto usage = rows("SELECT Total_Mails_Sent, Total_Mails_Received FROM ServerUsage");
    // Sent and received share the day's row: whichever counter comes second has to update it
    // instead of inserting another.
    ASSERT_EQ(usage.size(), 1U);
    EXPECT_EQ(usage[0], (std::vector<std::string>{"3", "4"}));
}

TEST_F(StoreBackendsTest, PasswordsAreCheckedAgainstHashesAndOldPlainOnesUpgraded) {
    // carol's password is stored in clear, as an older version left it; dave has Null in its
    // place, which must not match the empty password.
    addUser("carol", Variant("Plain-Pw"), "carol@home.test");
    addUser("dave", Variant(), "dave@home.test");
    Pop3StoreBackend backend(ctx);
    // The order matters for carol. Her wrong-case attempt must come while the plain password is
    // still stored; her first success replaces it by a hash, and the second success is then
    // checked against that hash.
    struct Case {
        const char* user;
        const char* password;
        std::optional<std::string> owner;
    } cases[] = {
        {"alice", "alice-pw", "alice"},
        {"ALICE", "alice-pw", "alice"},
        {"bob", "b0b pw", "bob"},
        {"alice", "ALICE-PW", std::nullopt}, // hashes compare exactly
        {"alice", "", std::nullopt},
        {"nobody", "alice-pw", std::nullopt},
        {"dave", "", std::nullopt},          // no password stored: no login
        {"carol", "plain-pw", std::nullopt},
        {"carol", "Plain-Pw", "carol"},      // an old plain password, then its hash
        {"carol", "Plain-Pw", "carol"},
        {"alice' OR '1'='1", "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        EXPECT_EQ(check(backend, c.user, c.password).owner, c.owner);
    }
    // Read only after the loop: the row changes with the first right password, not with the failed
    // attempt before it.
    const auto stored = rows("SELECT User_Password FROM Users WHERE User_Name = 'carol'").at(0).at(0);
    EXPECT_TRUE(platform::secrets::isPasswordHash(stored));
    EXPECT_TRUE(platform::secrets::verifyPassword(stored, "Plain-Pw"));
}

// The delays are read from the results and compared with the table of steps; each check finishes
// before the next begins, so the failures are counted in order.
TEST_F(StoreBackendsTest, FailedLoginsDelayTheirPeerMoreAndMore) {
    Pop3StoreBackend guesser(ctx);
    guesser.setPeerAddress("192.0.2.7");
    Pop3StoreBackend other(ctx);
    other.setPeerAddress("192.0.2.8");
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 3; ++i) {
        delays.push_back(check(guesser, "alice", "guess").replyDelay);
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{LOGIN_FAILURE_DELAYS[0], LOGIN_FAILURE_DELAYS[1],
                                                              LOGIN_FAILURE_DELAYS[2]}));
    // Another peer starts at the first step; a success forgets the peer's failures.
    EXPECT_EQ(check(other, "bob", "guess").replyDelay, LOGIN_FAILURE_DELAYS[0]);
    EXPECT_EQ(check(guesser, "alice", "alice-pw").owner, "alice");
    // Back at step 0 instead of step 3, because the success in between cleared the count.
    EXPECT_EQ(check(guesser, "alice", "guess").replyDelay, LOGIN_FAILURE_DELAYS[0]);
}

// The time is passed in with each failure, so hours can go by without the test waiting.
TEST(PasswordCheckPool, RemembersFailuresForAWhileAndForAFewPeers) {
    PasswordCheckPool pool(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.noteFailure("a", start), LOGIN_FAILURE_DELAYS[0]);
    // With n steps, i runs to n + 1, two past the last index: the delay climbs to the last step
    // and stays there instead of reading past the table.
    for (std::size_t i = 1; i < std::size(LOGIN_FAILURE_DELAYS) + 2; ++i) {
        EXPECT_EQ(pool.noteFailure("a", start), LOGIN_FAILURE_DELAYS[std::min(i, std::size(LOGIN_FAILURE_DELAYS) - 1)]);
    }
    // One second beyond the memory the earlier failures no longer count, however many there were.
    EXPECT_EQ(pool.noteFailure("a", start + LOGIN_FAILURE_MEMORY + std::chrono::seconds(1)), LOGIN_FAILURE_DELAYS[0]);
    // Past the peer limit the oldest peer is forgotten, never the newest.
    for (std::size_t i = 0; i < LOGIN_FAILURE_PEERS + 1; ++i) {
        // One peer more than the limit, each a millisecond younger than the one before, so there
        // is no doubt which of them is the oldest.
        pool.noteFailure("peer" + std::to_string(i), start + std::chrono::seconds(2) + std::chrono::milliseconds(i));
    }
    // The first step again shows that peer0 was forgotten; a remembered peer would be at its
    // second failure.
    EXPECT_EQ(pool.noteFailure("peer0", start + std::chrono::seconds(9)), LOGIN_FAILURE_DELAYS[0]);
    // The second step shows that the newest peer was kept, even though asking about peer0 has just
    // added another entry.
    EXPECT_EQ(pool.noteFailure("peer" + std::to_string(LOGIN_FAILURE_PEERS), start + std::chrono::seconds(9)),
              LOGIN_FAILURE_DELAYS[1]);
}

TEST(PasswordCheckPool, HashWorkersRunBelowTheEventLoopsPriority) {
    // Read back by the threads themselves: every check notes the nice value it runs at.
    errno = 0;
    // On Linux the nice value belongs to a thread, hence gettid. -1 is a valid nice value as well
    // as the error result, so errno is cleared before each call and decides afterwards.
    const int loopNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    constexpr int WORKERS = 3;
    PasswordCheckPool pool(WORKERS);
    // One slot per check, written by different workers and read by the test's thread, hence
    // atomic.
    std::array<std::atomic<int>, WORKERS> nices{};
    std::atomic<int> running{0};
    int answered = 0;
    for (int i = 0; i < WORKERS; ++i) {
        // The first function runs on a worker with that worker's hasher; the second receives its
        // answer.
        pool.submit(
            [&running, &nices](PasswordHasher&) -> std::optional<bool> {
                // Holds its worker until every check runs, so that each reads a thread of its own.
                const int slot = running++;
                // The deadline keeps a pool with too few workers from hanging the test.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (running < WORKERS && std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
                errno = 0;
                const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
                // -100 lies outside the nice range of -20 to 19, so a failed read can never equal
                // the expected value.
                nices[static_cast<std::size_t>(slot)] = errno == 0 ? nice : -100;
                return true;
            },
            [&answered](std::optional<bool>) { ++answered; });
    }
    ASSERT_TRUE(spinUntil([&] { return answered == WORKERS; }));
    for (const auto& nice : nices) {
        // 19 is the lowest priority there is: when the test itself already runs at 19, the workers
        // are expected at 19 too.
        EXPECT_EQ(nice, std::min(19, loopNice + PASSWORD_CHECK_LOWER_PRIORITY));
    }
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), loopNice) << "the event loop's own stays";
    // The check processes, which do the hash work, run at the workers' priority as well.
    const auto processes = pool.processIds();
    // One process per worker. Checked before the loop, which would pass without testing anything
    // if the list were empty.
    ASSERT_EQ(processes.size(), static_cast<std::size_t>(WORKERS));
    for (const pid_t process : processes) {
        errno = 0;
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(process)), std::min(19, loopNice + PASSWORD_CHECK_LOWER_PRIORITY));
    }
}

namespace {

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
// ESRCH means that the process has ended and was reaped too.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The state letter of /proc/PID/stat ('Z' once it ended and waits to be reaped); ' ' when gone.
char processState(pid_t pid) {
    // If the process is gone the file does not open, the text stays empty and the result is ' '.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold blanks or a ')', so the last
    // one is sought. In "42 (a) b) S 1" it is the one after b, and the state letter S follows two
    // characters later.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? ' ' : text[close + 2];
}

} // namespace

TEST(PasswordCheckPool, ACheckProcessThatDiesFailsItsCheckAndIsReplacedAndNoneOutlivesThePool) {
    const auto hash = platform::secrets::hashPassword("right");
    ASSERT_TRUE(hash);
    // A single worker, so that every check goes to the same child process and the one killed below
    // is the one that would have answered.
    auto pool = std::make_unique<PasswordCheckPool>(1);
    const auto check = [&pool, &hash](const std::string& password) {
        // Two layers: the outer is empty until the callback has run, the inner is empty when the
        // process gave no answer.
        std::optional<std::optional<bool>> answer;
        pool->submit([&hash, password](PasswordHasher& hasher) { return hasher.verify(*hash, password); },
                     [&answer](std::optional<bool> matched) { answer = matched; });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        // A check that never came back becomes false, so it cannot be taken for the empty answer
        // expected after the kill.
        return answer.value_or(std::optional<bool>(false));
    };
    const auto first = pool->processIds();
    ASSERT_EQ(first.size(), 1u);
    // A pid of 0 or below would make the kill further down signal a whole process group.
    ASSERT_GT(first[0], 0);
    // Besides testing the answer, this makes sure the child is fully set up before its descriptors
    // are counted.
    EXPECT_EQ(check("right"), std::optional<bool>(true));
    EXPECT_EQ(check("wrong"), std::optional<bool>(false));
    // Once it answered, the child keeps only its channel (and the standard three): none of the
    // server's sockets, which would otherwise stay open as long as the child runs.
    std::size_t descriptors = 0;
    // The entries are named after the descriptor numbers: 0 to 2 are the standard ones and 3 is
    // the channel, so any higher number was inherited from the server.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(first[0]) + "/fd")) {
        EXPECT_LE(std::stoi(entry.path().filename().string()), 3) << entry.path();
        ++descriptors;
    }
    // An empty folder would pass the loop unnoticed; the channel at least has to be there.
    EXPECT_GE(descriptors, 1u);

    ASSERT_EQ(kill(first[0], SIGKILL), 0);
    EXPECT_EQ(check("right"), std::nullopt) << "a check its process did not answer is not a wrong password";
    EXPECT_TRUE(processGone(first[0])) << "the dead process is reaped, not left a zombie";
    // The very next check must succeed: losing a process costs one answer, and the worker carries
    // on with a new one.
    EXPECT_EQ(check("right"), std::optional<bool>(true));
    EXPECT_EQ(check("wrong"), std::optional<bool>(false));
    const auto second = pool->processIds();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_GT(second[0], 0);
    EXPECT_NE(second[0], first[0]);

    // Destroying the pool has to end and reap its children before it returns, so the next line
    // checks at once without waiting.
    pool.reset();
    EXPECT_TRUE(processGone(second[0]));
}

// Here the process is made without a pool, on a thread that ends while the process object lives
// on.
TEST(PasswordCheckPool, ACheckProcessEndsWhenTheThreadThatMadeItEnds) {
    // The server's threads end when it is killed; its check processes must not stay behind.
    std::unique_ptr<PasswordCheckProcess> process;
    std::optional<bool> answered;
    std::thread([&process, &answered] {
        process = std::make_unique<PasswordCheckProcess>();
        // An answer: the child is set up, so it learns of the thread's end.
        answered = process->verify("not a hash", "pw");
    }).join();
    // false is an answer, given for a hash that cannot be parsed; an empty optional would mean
    // that the child never replied.
    ASSERT_EQ(answered, std::optional<bool>(false));
    const pid_t pid = process->pid();
    ASSERT_GT(pid, 0);
    // The test is still the child's parent and has not reaped it, so the ended child stays a
    // zombie. processGone would be false here, hence the look at its state.
    EXPECT_TRUE(spinUntil([pid] { return processState(pid) == 'Z'; }));
    // With the child dead, a check gives no answer at all, rather than false, which would read as
    // a wrong password.
    EXPECT_EQ(process->verify("$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaA", "pw"), std::nullopt);
    // The destructor collects the zombie, and only then is the pid gone.
    process.reset();
    EXPECT_TRUE(processGone(pid));
}

TEST_F(StoreBackendsTest, MailboxListsLiveRowsInOrderAndReadsOnlyWhatItListed) {
    // Puts a message straight into the table and returns its id. The deletion mark is set by a
    // second statement, so the row stays in the table and only the listing may hide it.
    const auto add = [this](const std::string& owner, const std::string& text, bool deleted) {
        InMailRow row;
        row.data = text;
        row.userName = Variant(owner);
        row.size = static_cast<long>(text.size());
        auto id = addInMail(ctx.dbs.mailDb, row);
        EXPECT_TRUE(id);
        if (deleted) {
            EXPECT_TRUE(ctx.dbs.mailDb.execute("UPDATE InMail SET Deleted = True WHERE InMailID = ?", {Variant(*id)}));
        }
        return *id;
    };
    // alice's live messages are mixed with one of bob's and a deleted one of her own, so the
    // listing has to filter on both and still keep the order.
    const long first = add("alice", "one\r\n", false);
    add("bob", "not hers\r\n", false);
    add("alice", "gone\r\n", true);
    const long third = add("alice", "three\r\n", false);
    Pop3StoreBackend backend(ctx);
    // Besides returning the entries, the listing notes each one's unique id, against which the
    // later reads are checked.
    auto list = backend.listMailbox("alice");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ((*list)[0].id, first);
    // Three letters and CRLF make 5 bytes.
    EXPECT_EQ((*list)[0].size, 5U);
    EXPECT_EQ((*list)[1].id, third);
    EXPECT_EQ(*backend.readMessage("alice", third), "three\r\n");
    // The id was listed, but for alice: asked for under another owner it is refused.
    EXPECT_FALSE(backend.readMessage("bob", third));

    // A renumbering gives the id to another message: it is refused, not sent in its place.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("UPDATE InMail SET InMailID = InMailID + 100"));
    // The shift by 100 has freed the old ids, so third's can go to the first message. With 1 and
    // 4, row 1 becomes 101 and then 4, and a read of 4 by id alone would return "one".
    ASSERT_TRUE(ctx.dbs.mailDb.execute("UPDATE InMail SET InMailID = ? WHERE InMailID = ?",
                                       {Variant(third), Variant(first + 100)}));
    EXPECT_FALSE(backend.readMessage("alice", third));

    ASSERT_TRUE(backend.lockMailbox("alice"));
    // Mailbox names are compared without regard to case, so "Alice" is already held, even for the
    // same session.
    EXPECT_FALSE(backend.lockMailbox("Alice"));
    backend.unlockMailbox("alice");
    EXPECT_TRUE(backend.lockMailbox("ALICE"));
}

TEST_F(StoreBackendsTest, MessageRowsAreReadOnWorkersAndNeverFromADatabaseClosedMeanwhile) {
    InMailRow inRow;
    // Long, but stored in the row itself, in contrast to the message below whose text lies in a
    // body file.
    inRow.data = "Subject: long\r\n\r\n" + std::string(30000, 'x') + "\r\n";
    inRow.userName = Variant("alice");
    auto id = addInMail(ctx.dbs.mailDb, inRow);
    ASSERT_TRUE(id);
    auto body = writeBodyFile(m_folder.string(), "Subject: in a file\r\n\r\nbody\r\n");
    ASSERT_TRUE(body);
    auto fileId = addInMailWithBody(ctx.dbs.mailDb, *body, 30, Variant(platform::data::oleNow()), Variant("alice"));
    ASSERT_TRUE(fileId);
    const auto uid = [this](long messageId) {
        return rows("SELECT Msg_Uid FROM InMail WHERE InMailID = ?", {Variant(messageId)}).at(0).at(0);
    };
    using Read = std::optional<platform::Result<MessageRowText>>;
    const auto read = [this](const std::string& owner, long messageId, const std::string& uniqueId) {
        // Empty until the callback runs; the result inside it then tells success from failure.
        Read got;
        messageReads(ctx).read(owner, messageId, uniqueId, [&got](platform::Result<MessageRowText> r) {
            got = std::move(r);
        });
        EXPECT_FALSE(got) << "answered inside the call";
        EXPECT_TRUE(spinUntil([&] { return got.has_value(); }));
        return got;
    };
    {
        // A read asked for before the databases close (a compaction, the end) fails rather than
        // open the file again behind the closing code's back.
        HeldReads held;
        Read got;
        messageReads(ctx).read("alice", *id, uid(*id), [&got](platform::Result<MessageRowText> r) { got = std::move(r); });
        // The worker must have taken up the read before the databases close, or the test would
        // cover only a request still waiting in the queue.
        ASSERT_TRUE(spinUntil([&] { return held.entered() == 1; }));
        closeConnectionsAlongside(ctx.dbs);
        held.release();
        ASSERT_TRUE(spinUntil([&] { return got.has_value(); }));
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error().code, platform::data::jet::OBJECT_CLOSED);
    }
    // Reads asked for afterwards open their connections again.
    auto text = read("alice", *id, uid(*id));
    // Two questions in one: whether an answer came, and whether it is a row and not an error.
    ASSERT_TRUE(text && *text);
    EXPECT_EQ((*text)->text, inRow.data);
    // A text in the row comes without a file; for the other message the file's path and key come
    // back, and the caller has to open it.
    EXPECT_FALSE((*text)->file);
    auto file = read("alice", *fileId, uid(*fileId));
    ASSERT_TRUE(file && *file);
    ASSERT_TRUE((*file)->file);
    EXPECT_EQ(fs::path((*file)->file->path).filename(), body->name);
    EXPECT_EQ((*file)->file->key, body->key);
    // Only the owner's row with the unique id of the listing.
    for (const auto& [owner, uniqueId] : {std::pair<std::string, std::string>{"bob", uid(*id)},
                                          std::pair<std::string, std::string>{"alice", uid(*fileId)}}) {
        // Both attempts ask for the same id and get one thing wrong each: first the owner, then
        // the unique id. Either must be enough to find no row.
        auto none = read(owner, *id, uniqueId);
        ASSERT_TRUE(none);
        ASSERT_FALSE(*none) << owner;
        EXPECT_EQ(none->error().code, platform::data::jet::NO_CURRENT_RECORD) << owner;
    }
}

TEST_F(StoreBackendsTest, RemovalTakesOnlyTheOwnersListedMessages) {
    for (const char* owner : {"alice", "alice", "bob"}) {
        InMailRow row;
        row.data = "text\r\n";
        row.userName = Variant(owner);
        ASSERT_TRUE(addInMail(ctx.dbs.mailDb, row));
    }
    Pop3StoreBackend backend(ctx);
    auto list = backend.listMailbox("alice");
    ASSERT_TRUE(list);
    // The ids have to come from this backend's listing, which is why listMailbox was called first.
    ASSERT_TRUE(backend.removeMessages("alice", {(*list)[0].id}));
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").size(), 1U);
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'bob'").size(), 1U);
    // An id it never listed (bob's) makes the whole removal fail and keep everything.
    EXPECT_FALSE(backend.removeMessages("alice", {(*list)[1].id, 3}));
    // What remains is alice's second message and bob's. The listed id in the failed request must
    // not have been removed before the foreign one was noticed.
    EXPECT_EQ(rows("SELECT InMailID FROM InMail").size(), 2U);
}

TEST_F(StoreBackendsTest, RemovalAtQuitCommitsOffTheEventLoopAndThenFreesTheMailbox) {
    for (const char* owner : {"alice", "alice"}) {
        InMailRow row;
        row.data = "text\r\n";
        row.userName = Variant(owner);
        ASSERT_TRUE(addInMail(ctx.dbs.mailDb, row));
    }
    Pop3StoreBackend backend(ctx);
    // Held as in a session, since the removal is also what gives the mailbox back.
    ASSERT_TRUE(backend.lockMailbox("alice"));
    auto list = backend.listMailbox("alice");
    ASSERT_TRUE(list);
    std::optional<platform::Status> removed;
    backend.removeMessagesLater("alice", {(*list)[0].id}, [&](platform::Status s) {
        // The mailbox is free again by the time the session answers.
        EXPECT_TRUE(ctx.heldMailboxes.empty());
        removed = std::move(s);
    });
    // Checked before the event loop turns again: the removal must still be pending and the mailbox
    // still held, or another session could list messages that are about to go.
    EXPECT_FALSE(removed) << "the removal was committed on the event loop";
    EXPECT_FALSE(backend.lockMailbox("alice")) << "the mailbox was free before its messages were removed";
    ASSERT_TRUE(spinUntil([&] { return removed.has_value(); }));
    EXPECT_TRUE(removed->ok());
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").size(), 1U);

    // One it never listed fails the whole removal at once; the mailbox is given back all the same.
    ASSERT_TRUE(backend.lockMailbox("alice"));
    // Cleared, so that a value found after the next call can only come from that call.
    removed.reset();
    backend.removeMessagesLater("alice", {(*list)[1].id, 99}, [&](platform::Status s) { removed = std::move(s); });
    // No waiting here: a request with an unlisted id is refused inside the call, before anything
    // is handed to the commit thread.
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->ok());
    EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").size(), 1U);
    // Without this release a failed QUIT would lock the user out of the mailbox.
    EXPECT_TRUE(backend.lockMailbox("alice"));
}

TEST_F(StoreBackendsTest, RemovedTextIsInNeitherTheDatabaseFileNorItsLogInClear) {
    // A text long enough to need pages of its own beside its row, which the removal frees.
    std::string text = "Subject: private\r\n\r\n";
    while (text.size() < 40000) {
        text += "the combination of the safe is 4-8-15-16\r\n";
    }
    InMailRow row;
    row.data = text;
    row.userName = Variant("alice");
    ASSERT_TRUE(addInMail(ctx.dbs.mailDb, row));
    Pop3StoreBackend backend(ctx);
    ASSERT_TRUE(backend.lockMailbox("alice"));
    auto list = backend.listMailbox("alice");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1U);
    std::optional<platform::Status> removed;
    backend.removeMessagesLater("alice", {(*list)[0].id}, [&](platform::Status s) { removed = std::move(s); });
    ASSERT_TRUE(spinUntil([&] { return removed.has_value(); }));
    ASSERT_TRUE(removed->ok());
    EXPECT_TRUE(rows("SELECT InMailID FROM InMail WHERE User_Name = 'alice'").empty());
    // SQLite keeps recent changes in the -wal file beside the database, so a removed text could
    // linger in either of the two.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(ctx.dbs.mailDbPath + suffix, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The phrase stands in every line of the body, so even one leftover page of the text would
        // show it.
        EXPECT_EQ(bytes.find("combination of the safe"), std::string::npos) << "in the file" << suffix;
    }
}

TEST_F(StoreBackendsTest, AutoResponderOfALocalRecipientAnswersTheLocalSenderOnceStored) {
    // The same id 7 is put in the user's row and in the autoresponder's, since the link is
    // followed from the recipient to the text.
    ASSERT_TRUE(ctx.dbs.mailDb.execute("UPDATE Users SET User_AutoResp_ID = 7 WHERE User_Name = 'bob'"));
    ASSERT_TRUE(ctx.dbs.mailDb.execute(
        "INSERT INTO AutoResponder (AutoResp_Id, Data, User_Name) VALUES (7, ?, 'bob')",
        {Variant("Subject: Away\r\n\r\nBack on Monday.")}));
    SmtpStoreBackend backend(ctx);
    // Stored at once, and as a session stores it (answered later).
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "later" : "at once");
        if (later) {
            // As a session does: the recipient was looked up at RCPT.
            ASSERT_EQ(backend.findLocalUser("bob@home.test"), "bob");
            std::optional<platform::Status> stored;
            backend.storeMessageLater(transaction({{"bob@home.test", "bob"}}, {}), [&](platform::Status s) { stored = s; });
            // A message that calls for a reply may be answered inside the call already; waiting
            // this way accepts both.
            ASSERT_TRUE(spinUntil([&] { return stored.has_value(); }));
            ASSERT_TRUE(*stored) << stored->error().message;
        } else {
            ASSERT_TRUE(backend.storeMessage(transaction({{"bob@home.test", "bob"}}, {})));
        }
        // alice is the sender of the test message and a local user, so the reply lands in her
        // mailbox and not in the outbox.
        const auto replies = rows("SELECT Data FROM InMail WHERE User_Name = 'alice'");
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_NE(replies[0][0].find("Back on Monday."), std::string::npos);
        // The standard mark of an automatic answer, by which other responders know not to answer
        // it in turn.
        EXPECT_NE(replies[0][0].find("Auto-Submitted: auto-replied"), std::string::npos);
        EXPECT_EQ(rows("SELECT InMailID FROM InMail WHERE User_Name = 'bob'").size(), 1U);
        // Empties the mailboxes so that the second round again finds exactly one reply and one
        // message.
        ASSERT_TRUE(ctx.dbs.mailDb.execute("DELETE FROM InMail"));
    }
}

} // namespace
} // namespace mail::test
