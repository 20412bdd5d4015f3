// bench-mail-store: reads the mail server's stored mail for the benchmark, over the same
// database layer the server uses.
//
//   bench-mail-store count FOLDER          prints the number of InMail rows
//   bench-mail-store dump FOLDER OUTDIR    writes each InMail row's text to OUTDIR/<user>.<id>.eml
//   bench-mail-store users FOLDER          prints each user's name and stored password hash (TAB between)
//   bench-mail-store hash-checks           checks the hash and password of each line of the input (TAB
//                                          between) on as many check processes as the server's log-in
//                                          pool has (one per core), all at once; prints the seconds until
//                                          the last check was done
//
// The database password is the installation's (tarvexmail.ini) unless BENCH_DB_PASSWORD names another.

#include "mail-server/core/installation_settings.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/message_bodies.h"
#include "mail-server/core/password_checks.h"
#include "platform/data/database.h"
#include "platform/secrets/password_hash.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "bench-mail-store: %s\n", what.c_str());
    return 1;
}

int count(platform::data::Database& db) {
    auto rs = db.openRecordset("SELECT COUNT(*) FROM InMail", platform::data::RecordsetType::Snapshot);
    if (!rs) {
        return fail(rs.error().message);
    }
    auto n = rs->field(0);
    if (!n) {
        return fail(n.error().message);
    }
    std::printf("%ld\n", n->toLong());
    return 0;
}

int dump(platform::data::Database& db, const std::filesystem::path& out) {
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        return fail(out.string() + ": " + ec.message());
    }
    auto rs = db.openRecordset("SELECT InMailID, User_Name, Data, Msg_Uid FROM InMail ORDER BY InMailID",
                               platform::data::RecordsetType::Snapshot);
    if (!rs) {
        return fail(rs.error().message);
    }
    long rows = 0;
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto id = rs->field(0);
        auto user = rs->field(1);
        auto data = rs->field(2);
        auto uid = rs->field(3);
        if (!id || !user || !data || !uid) {
            return fail("a row of InMail cannot be read");
        }
        auto text = mail::messageText(db, data->toText(), uid->toText());
        if (!text) {
            return fail(text.error().message);
        }
        const auto file = out / (user->toText() + "." + std::to_string(id->toLong()) + ".eml");
        std::ofstream stream(file, std::ios::binary | std::ios::trunc);
        stream.write(text->data(), static_cast<std::streamsize>(text->size()));
        if (!stream) {
            return fail("cannot write " + file.string());
        }
        ++rows;
    }
    std::printf("%ld\n", rows);
    return 0;
}

// The reference POP3 server is given the very same hashes, so both sides pay the same for a log-in.
int users(platform::data::Database& db) {
    auto rs = db.openRecordset("SELECT User_Name, User_Password FROM Users ORDER BY User_Name",
                               platform::data::RecordsetType::Snapshot);
    if (!rs) {
        return fail(rs.error().message);
    }
    for (; !rs->eof(); (void)rs->moveNext()) {
        auto name = rs->field(0);
        auto hash = rs->field(1);
        if (!name || !hash) {
            return fail("a row of Users cannot be read");
        }
        std::printf("%s\t%s\n", name->toText().c_str(), hash->toText().c_str());
    }
    return 0;
}

// What the machine needs for these log-ins' hash checks alone, done as the server does them (see
// PasswordCheckPool): one check process per core, each fed from one queue by a thread of its own,
// processes and threads at the same priority below the caller's. The processes are made and have
// answered once before the clock starts, as the server's are made when it starts. So the time of
// simultaneous log-ins can be held against it.
int hashChecks() {
    std::vector<std::pair<std::string, std::string>> checks;
    for (std::string line; std::getline(std::cin, line);) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) {
            return fail("an input line without a TAB");
        }
        checks.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    int nice = mail::PasswordCheckProcess::NO_NICE_CHANGE;
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno == 0) {
        nice = std::min(own + mail::PASSWORD_CHECK_LOWER_PRIORITY, 19);
    }
    std::vector<std::unique_ptr<mail::PasswordCheckProcess>> processes;
    for (unsigned i = 0; i < threads; ++i) {
        processes.push_back(std::make_unique<mail::PasswordCheckProcess>(nice));
        if (!processes.back()->verify("", "")) {
            return fail("a check process does not answer");
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> mismatches{0};
    std::atomic<std::size_t> unchecked{0};
    const auto started = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (unsigned i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                if (nice != mail::PasswordCheckProcess::NO_NICE_CHANGE) {
                    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
                }
                for (std::size_t k = next++; k < checks.size(); k = next++) {
                    const auto matched = processes[i]->verify(checks[k].first, checks[k].second);
                    if (!matched) {
                        ++unchecked;
                    } else if (!*matched) {
                        ++mismatches;
                    }
                }
            });
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (unchecked != 0) {
        return fail(std::to_string(unchecked.load()) + " checks were not made");
    }
    if (mismatches != 0) {
        return fail(std::to_string(mismatches.load()) + " passwords did not match their hashes");
    }
    std::printf("%.6f %u\n", took.count(), threads);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hash-checks" && argc == 2) {
        return hashChecks();
    }
    if (!((command == "count" && argc == 3) || (command == "users" && argc == 3) || (command == "dump" && argc == 4))) {
        std::fprintf(stderr, "usage: bench-mail-store count FOLDER | users FOLDER | dump FOLDER OUTDIR | hash-checks\n");
        return 2;
    }
    const char* password = std::getenv("BENCH_DB_PASSWORD");
    mail::MailDatabases dbs;
    auto installation = mail::loadInstallationSettings(argv[2]);
    if (!password && !installation) {
        return fail(installation.error().message);
    }
    if (auto opened = mail::openMailDb(dbs, argv[2], password ? password : installation->databasePassword); !opened) {
        return fail(opened.error().message);
    }
    const int status = command == "count"   ? count(dbs.mailDb)
                       : command == "users" ? users(dbs.mailDb)
                                            : dump(dbs.mailDb, argv[3]);
    mail::CloseDatabases(dbs);
    return status;
}
