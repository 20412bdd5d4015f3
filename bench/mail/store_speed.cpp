// bench-mail-store-speed: the mail store alone, without sockets: how long storing and removing
// messages takes through the same backends the SMTP and POP3 sessions use, in a fresh database.
//
//   bench-mail-store-speed FOLDER [--size OCTETS] [--messages N] [--batch B] [--keep]
//
// Stores N messages of SIZE octets for one local user, B at a time (B messages handed over
// before the store runs, as B sessions finishing their DATA in one turn of the event loop would),
// then lists, reads and removes them as a POP3 session would (B messages a session). Prints the
// milliseconds per message of each part.

#include "mail-server/core/mail_database.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/store_backends.h"
#include "platform/data/database.h"
#include "platform/ui/application.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
    std::fprintf(stderr, "bench-mail-store-speed: %s\n", what.c_str());
    return 1;
}

// Builds a message of exactly size octets, provided the header fits. For size 1024 and n 0 the
// header takes 52 octets, twelve lines of 76 bring it to 964, and 60 x's fill the rest.
std::string messageOf(std::size_t size, std::size_t n) {
    std::string text = "From: a@bench.test\r\nTo: u@bench.test\r\nSubject: " + std::to_string(n) + "\r\n\r\n";
    const std::string line = "The quick brown fox jumps over the lazy dog and keeps going on. 0123456789\r\n";
    while (text.size() + line.size() <= size) {
        text += line;
    }
    // The test comes before the subtraction because the sizes are unsigned: a size of 10 would
    // otherwise wrap to a huge count. Such a message is just its header, longer than asked.
    text.append(size > text.size() ? size - text.size() : 0, 'x');
    return text;
}

// The mean over n messages, not the time of any single one, since messages of a batch overlap.
double msSince(Clock::time_point start, std::size_t n) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / static_cast<double>(n);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return fail("usage: bench-mail-store-speed FOLDER [--size OCTETS] [--messages N] [--batch B] [--keep]");
    }
    const std::filesystem::path folder = argv[1];
    std::size_t size = 1024, messages = 200, batch = 1;
    bool keep = false;
    // Advances by one because --keep takes no value; the other options step over theirs with ++i.
    // One of those given last without a value ends up as an unknown option.
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--keep") {
            keep = true;
        } else if (i + 1 < argc && name == "--size") {
            size = std::strtoul(argv[++i], nullptr, 10);
        } else if (i + 1 < argc && name == "--messages") {
            messages = std::strtoul(argv[++i], nullptr, 10);
        } else if (i + 1 < argc && name == "--batch") {
            // At least 1, because a batch of 0 would store nothing per round and the store loop
            // would never end.
            batch = std::max<std::size_t>(1, std::strtoul(argv[++i], nullptr, 10));
        } else {
            return fail("unknown option " + name);
        }
    }
    // Everything already in FOLDER is deleted, so it must not be a folder with content worth
    // keeping.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    platform::ui::Application application(argc, argv, platform::ui::WithoutDisplay::RunHeadless);
    {
        // The block ends the creating workspace before the database is opened for the run. Both
        // calls must use the same password.
        platform::data::Workspace creator;
        mail::DeliveredOptions options;
        options.adminName = "admin";
        options.adminPasswordHash = "unused";
        if (auto made = mail::createMailDatabase(creator, (folder / mail::MAIL_DB_FILE).string(), "bench", options);
            !made) {
            return fail(made.error().message);
        }
    }
    mail::ServerContext ctx;
    if (auto opened = mail::openMailDb(ctx.dbs, folder.string(), "bench"); !opened) {
        return fail(opened.error().message);
    }
    ctx.installation.hostName = "bench.test";
    using platform::data::Variant;
    (void)ctx.dbs.mailDb.execute("INSERT INTO Users (User_Name, User_Email) VALUES ('u', 'u@bench.test')");

    // Built before the clock starts, so composing the texts is not timed. The same transactions
    // are handed over again in each round, so subjects run from 0 to batch - 1.
    std::vector<mail::SmtpTransaction> transactions(batch);
    for (std::size_t i = 0; i < batch; ++i) {
        transactions[i].sender = "a@bench.test";
        // The second value is the mailbox name. It matches the user inserted above and the one the
        // retrieval part reads.
        transactions[i].localRecipients = {{"u@bench.test", "u"}};
        transactions[i].traceField = "Received: from bench ([127.0.0.1])\r\n\tby bench.test with SMTP\r\n";
        transactions[i].text = messageOf(size, i);
    }

    mail::SmtpStoreBackend smtp(ctx);
    std::size_t failed = 0;
    const auto storeStart = Clock::now();
    for (std::size_t done = 0; done < messages;) {
        // The last round may be smaller: 200 messages in batches of 64 go as 64, 64, 64 and 8.
        const std::size_t n = std::min(batch, messages - done);
        std::size_t answered = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The callback refers to answered, which is local to this round, so the round must not
            // end before every callback has run.
            smtp.storeMessageLater(transactions[i], [&](platform::Status s) {
                failed += s ? 0 : 1;
                ++answered;
            });
        }
        // The answers arrive through the event loop, so it has to be turned here. Each message
        // must be answered once, failed or not, for the wait to end.
        while (answered < n) {
            platform::ui::DoEvents();
        }
        done += n;
    }
    const double storeMs = msSince(storeStart, messages);

    mail::Pop3StoreBackend pop3(ctx);
    std::size_t read = 0;
    const auto popStart = Clock::now();
    // Each round lists the mailbox afresh, takes the first messages up to batch and removes them,
    // so the listing shrinks until it is empty. 200 messages in batches of 64 need four such
    // rounds and a fifth listing that finds nothing.
    for (;;) {
        auto listing = pop3.listMailbox("u");
        if (!listing) {
            return fail(listing.error().message);
        }
        if (listing->empty()) {
            break;
        }
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < listing->size() && i < batch; ++i) {
            // Compares the length with the listed size; the content itself is not compared.
            auto text = pop3.readMessage("u", (*listing)[i].id);
            if (!text || text->size() != (*listing)[i].size) {
                return fail("a stored message reads back wrong");
            }
            ids.push_back((*listing)[i].id);
            ++read;
        }
        if (auto removed = pop3.removeMessages("u", ids); !removed) {
            return fail(removed.error().message);
        }
    }
    // Divided by the messages actually read, which can be fewer than were asked for if some stores
    // failed.
    const double popMs = msSince(popStart, read);
    // The rates are derived from the means: 0.5 ms per message prints as 2000/s.
    std::printf("size %zu, %zu messages, batch %zu: store %.3f ms/message (%.0f/s), retrieve+remove %.3f "
                "ms/message (%.0f/s)%s\n",
                size, messages, batch, storeMs, 1000.0 / storeMs, popMs, 1000.0 / popMs,
                failed ? " SOME STORES FAILED" : "");
    // Closed before the folder is removed, so the database files are no longer in use.
    mail::CloseDatabases(ctx.dbs);
    if (!keep) {
        std::filesystem::remove_all(folder);
    }
    // A failed store does not stop the run; the times are still printed and the failure shows in
    // the exit status.
    return failed ? 1 : 0;
}
