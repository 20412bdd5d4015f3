#pragma once
// Test support for the session windows: a mail database with two users in a private folder, and a
// stand-in for the main window's accept side (listeners on 127.0.0.1, port 0, a slot table and
// deferred destruction of unloaded sessions).

#include "mail-server/core/frm_pop3_server.h"
#include "mail-server/core/frm_smtp_server.h"
#include "mail-server/core/message_commits.h"
#include "mail-server/core/message_reads.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/smtp_server_protocol.h"
#include "platform/core/test_folder.h"
#include "platform/data/database.h"
#include "platform/net/winsock.h"
#include "platform/secrets/password_hash.h"
#include "platform/ui/application.h"
#include "platform/ui/test_application.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mail::test {

namespace fs = std::filesystem;
using platform::data::RecordsetType;
using platform::data::Variant;

// Runs events until the condition holds; the limit is only a safety net against a hang.
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        platform::ui::DoEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs a shell command on a worker thread while this thread serves events; its exit status.
inline int runWhileServing(const std::string& command) {
    auto result = std::async(std::launch::async, [command] { return std::system(command.c_str()); });
    EXPECT_TRUE(spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
        << command;
    return result.get();
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct TestUser {
    const char* name;
    const char* password;
    const char* email;
};
inline constexpr TestUser ALICE{"alice", "alice-pw", "alice@home.test"};
inline constexpr TestUser BOB{"bob", "b0b pw", "Bob@Home.Test"};

// A fresh mail database in the test's own folder, opened in ctx, with alice and bob.
class MailFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_folder = platform::test::runtimeFolder() / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        DeliveredOptions options;
        options.adminName = "admin";
        options.adminPasswordHash = "unused";
        ASSERT_TRUE(createMailDatabase(ctx.dbs.workspace, (m_folder / MAIL_DB_FILE).string(), "secret", options));
        ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
        ctx.serverBanner = SERVER_BANNER;
        ctx.installation.hostName = "mail.home.test";
        for (const auto& user : {ALICE, BOB}) {
            auto hash = platform::secrets::hashPassword(user.password);
            ASSERT_TRUE(hash);
            addUser(user.name, Variant(*hash), user.email);
        }
    }
    void TearDown() override { CloseDatabases(ctx.dbs); }

    // In the copy of a test program that a crash test starts: opens the folder named by the
    // environment variable instead of making one; false in the test itself.
    bool openChildFolder(const char* variable) {
        const char* folder = std::getenv(variable);
        if (!folder) {
            return false;
        }
        m_folder = folder;
        EXPECT_TRUE(openMailDb(ctx.dbs, m_folder.string(), "secret"));
        return true;
    }

    // A message from outside for local recipients, as a session hands it to its backend.
    static SmtpTransaction receivedTransaction(std::string text,
                                               std::vector<LocalRecipient> locals = {{"alice@home.test", "alice"}}) {
        SmtpTransaction t;
        t.sender = "carol@outside.test";
        t.localRecipients = std::move(locals);
        t.traceField = "Received: from client ([127.0.0.1])\r\n\tby mail.home.test with SMTP; now\r\n";
        t.text = std::move(text);
        return t;
    }

    void addUser(const std::string& name, const Variant& password, const std::string& email) {
        ASSERT_TRUE(ctx.dbs.mailDb.execute("INSERT INTO Users (User_Name, User_Password, User_Email) VALUES (?, ?, ?)",
                                           {Variant(name), password, Variant(email)}));
    }

    // Every row of a query as texts, column by column.
    std::vector<std::vector<std::string>> rows(const std::string& sql, const std::vector<Variant>& params = {}) {
        std::vector<std::vector<std::string>> result;
        auto rs = ctx.dbs.mailDb.openRecordset(sql, RecordsetType::Snapshot, params);
        EXPECT_TRUE(rs) << sql;
        if (!rs) {
            return result;
        }
        for (; !rs->eof(); (void)rs->moveNext()) {
            std::vector<std::string> row;
            for (int i = 0; i < rs->fieldCount(); ++i) {
                row.push_back(rs->field(i)->toText());
            }
            result.push_back(std::move(row));
        }
        return result;
    }

    fs::path m_folder;
    ServerContext ctx;
};

// The accept side of the main window in small: a listener per service on 127.0.0.1, port 0; each
// request gets the lowest free slot and a session loaded on it; unloaded sessions are destroyed
// later, from the event loop of the test.
class SessionServer {
public:
    explicit SessionServer(ServerContext& ctx) : m_ctx(ctx) {
        listen(m_smtpListener, [this](long id) { accept(m_smtp, m_ctx.smtpSlots, id); });
        listen(m_pop3Listener, [this](long id) { accept(m_pop3, m_ctx.pop3Slots, id); });
    }
    ~SessionServer() {
        m_smtpListener.Close();
        m_pop3Listener.Close();
        for (int n = 1; n <= MAX_SESSIONS; ++n) {
            unloadIn(m_smtp, n);
            unloadIn(m_pop3, n);
        }
        m_finished.clear();
    }

    int smtpPort() const { return m_smtpListener.LocalPort(); }
    int pop3Port() const { return m_pop3Listener.LocalPort(); }
    // Sessions loaded now, of both kinds.
    int liveSessions() const {
        int live = 0;
        for (int n = 1; n <= MAX_SESSIONS; ++n) {
            live += (m_smtp[n] ? 1 : 0) + (m_pop3[n] ? 1 : 0);
        }
        return live;
    }
    // Runs events until every session has ended and been destroyed.
    bool settle() {
        return spinUntil([this] {
            m_finished.clear();
            // The sessions' rows are written by the group commits' thread: wait for them too.
            return liveSessions() == 0 && (!m_ctx.messageCommits || m_ctx.messageCommits->idle());
        });
    }

private:
    template <typename Session>
    using Table = std::array<std::unique_ptr<Session>, MAX_SESSIONS + 1>;

    void listen(platform::net::Winsock& listener, std::function<void(long)> handler) {
        listener.SetListenAddress("127.0.0.1");
        listener.SetLocalPort(0);
        listener.onConnectionRequest = std::move(handler);
        EXPECT_TRUE(listener.Listen());
    }

    template <typename Session>
    void accept(Table<Session>& table, SessionSlots& slots, long requestId) {
        const int n = slots.firstFree();
        if (n == 0) {
            return;
        }
        table[n] = std::make_unique<Session>(m_ctx);
        Session& session = *table[n];
        session.MyRequestId = requestId;
        session.MyIndex = n;
        session.onUnloaded = [this, &table](int slot) {
            // Destroyed later: the session is still running its own unload.
            m_finished.push_back(std::shared_ptr<platform::ui::Form>(std::move(table[slot])));
        };
        slots.take(n);
        session.Load();
    }

    template <typename Session>
    void unloadIn(Table<Session>& table, int n) {
        if (table[n]) {
            table[n]->Unload();
        }
    }

    ServerContext& m_ctx;
    platform::net::Winsock m_smtpListener;
    platform::net::Winsock m_pop3Listener;
    Table<frmSMTPServer> m_smtp;
    Table<frmPOP3Server> m_pop3;
    std::vector<std::shared_ptr<platform::ui::Form>> m_finished;
};

// Holds the reads of message rows on their workers until let go (also when a test ends early).
class HeldReads {
public:
    HeldReads() {
        setMessageReadHook([this] {
            ++m_entered;
            while (!m_released) {
                std::this_thread::yield();
            }
        });
    }
    ~HeldReads() {
        release();
        setMessageReadHook(nullptr);
    }
    int entered() const { return m_entered; }
    void release() { m_released = true; }

private:
    std::atomic<int> m_entered{0};
    std::atomic<bool> m_released{false};
};

// The application object every session window needs, one per test program.
using platform::ui::testing::ApplicationEnvironment;

} // namespace mail::test
