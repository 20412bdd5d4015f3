// bench-mail-host: the mail server's SMTP and POP3 sessions on 127.0.0.1 without its windows,
// for trying the benchmark's drivers on the session code alone. The benchmark itself runs the
// real server program.
//
//   bench-mail-host --folder DIR --smtp-port N --pop3-port N [--users FILE]
//
// Without a mail database in DIR it creates one with the users of FILE (name TAB e-mail TAB
// password a line), encrypted with the delivered password.

#include "mail-server/core/frm_pop3_server.h"
#include "mail-server/core/frm_smtp_server.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/password_checks.h"
#include "mail-server/core/server_context.h"
#include "platform/data/database.h"
#include "platform/net/winsock.h"
#include "platform/secrets/password_hash.h"
#include "platform/ui/application.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The extra element lets a slot number index the table directly. accept() treats slot 0 as "none
// free", so element 0 stays empty.
template <typename Session>
using Table = std::array<std::unique_ptr<Session>, mail::MAX_SESSIONS + 1>;

// Stays loaded so the event loop runs; sessions that ended are destroyed at the next accept.
struct Host final : platform::ui::Form {
    // Declared before the session tables, so it is destroyed after the sessions that were
    // constructed with it.
    mail::ServerContext ctx;
    platform::net::Winsock smtpListener;
    platform::net::Winsock pop3Listener;
    Table<mail::frmSMTPServer> smtp;
    Table<mail::frmPOP3Server> pop3;
    // Sessions of both protocols that have reported their unloading. They are parked here because
    // the report comes through a callback that the session itself owns, and destroying the session
    // inside it would destroy the running callback too.
    std::vector<std::shared_ptr<platform::ui::Form>> finished;

    // Serves both listeners. The table and the slots must belong to the same protocol, since the
    // number found in one indexes the other.
    template <typename Session>
    void accept(Table<Session>& table, mail::SessionSlots& slots, long requestId) {
        finished.clear();
        const int n = slots.firstFree();
        // With every slot in use, no session is made for this request.
        if (n == 0) {
            return;
        }
        table[n] = std::make_unique<Session>(ctx);
        Session& session = *table[n];
        // The request id, the slot number and the callback must be in place before Load() starts
        // the session.
        session.MyRequestId = requestId;
        session.MyIndex = n;
        // Moving the pointer out leaves table[slot] empty while the object lives on in finished:
        // when slot 3 ends, table[3] is null at once, but its session is freed later. The captured
        // table is a member of Host, so it lasts as long as the sessions in it.
        session.onUnloaded = [this, &table](int slot) {
            finished.push_back(std::shared_ptr<platform::ui::Form>(std::move(table[slot])));
        };
        // Taken before Load(), so that a request handled while the session loads cannot be given
        // the same number.
        slots.take(n);
        session.Load();
    }
};

int fail(const std::string& what) {
    std::fprintf(stderr, "bench-mail-host: %s\n", what.c_str());
    return 1;
}

// Creates the database file, then opens it through the same call the host uses and adds one row
// per line of usersFile. Returns the first error met.
platform::Status createDatabase(const std::string& folder, const std::string& usersFile) {
    platform::data::Workspace workspace;
    mail::DeliveredOptions options;
    options.adminName = "admin";
    options.adminPasswordHash = "unused";
    const std::string path = (std::filesystem::path(folder) / mail::MAIL_DB_FILE).string();
    if (auto made = mail::createMailDatabase(workspace, path, mail::DEFAULT_DATABASE_PASSWORD, options); !made) {
        return made;
    }
    mail::MailDatabases dbs;
    if (auto opened = mail::openMailDb(dbs, folder, mail::DEFAULT_DATABASE_PASSWORD); !opened) {
        return opened;
    }
    // Without --users the name is empty, the stream does not open and the loop below ends before
    // its first line, leaving the users table as it was created.
    std::ifstream in(usersFile);
    platform::Status status;
    // The status is tested before the next line is read, so a failed insert ends the loop.
    for (std::string line; status && std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, email, password;
        // The first two fields end at a TAB and the password takes the rest of the line, so a
        // password may itself contain TABs.
        std::getline(fields, name, '\t');
        std::getline(fields, email, '\t');
        std::getline(fields, password);
        auto hash = platform::secrets::hashPassword(password);
        if (!hash) {
            status = hash.error();
            break;
        }
        using platform::data::Variant;
        // The values are bound, so quotes in the file cannot break the statement. Their order is
        // name, hash, e-mail, unlike the file's name, e-mail, password.
        if (auto added = dbs.mailDb.execute("INSERT INTO Users (User_Name, User_Password, User_Email) VALUES (?, ?, ?)",
                                            {Variant(name), Variant(*hash), Variant(email)});
            !added) {
            status = added.error();
        }
    }
    // Errors inside the loop leave it rather than return, so the databases are closed on that path
    // too.
    mail::CloseDatabases(dbs);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder, usersFile;
    int smtpPort = 0, pop3Port = 0;
    // Options come in pairs of name and value: with argc 5, i takes the values 1 and 3.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--folder") {
            folder = argv[i + 1];
        } else if (name == "--users") {
            usersFile = argv[i + 1];
        } else if (name == "--smtp-port") {
            smtpPort = std::atoi(argv[i + 1]);
        } else if (name == "--pop3-port") {
            pop3Port = std::atoi(argv[i + 1]);
        } else {
            return fail("unknown option " + name);
        }
    }
    // atoi gives 0 for text that is not a number, so such a port is refused just like a missing
    // one.
    if (folder.empty() || smtpPort <= 0 || pop3Port <= 0) {
        return fail("usage: bench-mail-host --folder DIR --smtp-port N --pop3-port N [--users FILE]");
    }
    // An existing database is used as it is, and --users then has no effect.
    if (!std::filesystem::exists(std::filesystem::path(folder) / mail::MAIL_DB_FILE)) {
        if (auto made = createDatabase(folder, usersFile); !made) {
            return fail(made.error().message);
        }
    }
    // Constructed before host, so it is destroyed after the host's form and sockets.
    platform::ui::Application application(argc, argv, platform::ui::WithoutDisplay::RunHeadless);
    Host host;
    if (auto opened = mail::openMailDb(host.ctx.dbs, folder, mail::DEFAULT_DATABASE_PASSWORD); !opened) {
        return fail(opened.error().message);
    }
    host.ctx.serverBanner = mail::SERVER_BANNER;
    host.ctx.installation.hostName = "bench.test";
    // Every load comes from 127.0.0.1, as with the program's MaxConnectionsPerAddress in the bench.
    for (mail::SessionSlots* slots : {&host.ctx.pop3Slots, &host.ctx.smtpSlots}) {
        // Starts from the current limits so that only perPeer changes.
        mail::AdmissionLimits limits = slots->limits();
        limits.perPeer = 32;
        slots->setLimits(limits);
    }
    for (auto [listener, port] : {std::pair{&host.smtpListener, smtpPort}, std::pair{&host.pop3Listener, pop3Port}}) {
        listener->SetListenAddress("127.0.0.1");
        listener->SetLocalPort(port);
    }
    // Both handlers are set before either listener starts, so no request can arrive without one.
    // They hold a reference to host, which lives until run() has returned.
    host.smtpListener.onConnectionRequest = [&host](long id) { host.accept(host.smtp, host.ctx.smtpSlots, id); };
    host.pop3Listener.onConnectionRequest = [&host](long id) { host.accept(host.pop3, host.ctx.pop3Slots, id); };
    if (auto a = host.smtpListener.Listen(); !a) {
        return fail(a.error().message);
    }
    if (auto b = host.pop3Listener.Listen(); !b) {
        return fail(b.error().message);
    }
    // As the program does once it listens: the check processes start before the first log-in.
    host.ctx.passwordChecks = std::make_shared<mail::PasswordCheckPool>();
    host.Load();
    return application.run();
}
