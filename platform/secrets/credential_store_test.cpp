/*
 * Runs the store against real files in temporary folders, each test with its own folder and
 * therefore its own key. Child processes show that entries persist and that simultaneous writers
 * do not lose each other's changes. Other tests search the raw files for readable secrets and
 * replace the store with broken content to see that errors leave it untouched.
 */
#include "platform/core/base64.h"
#include "platform/secrets/credential_store.h"
#include "platform/secrets/secrets_error.h"
#include "platform/secrets/secrets_test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace platform::secrets;
using secrets_test::fileMode;
using secrets_test::readFile;
using secrets_test::TempFolder;
using secrets_test::writeFile;

std::string secretOf(CredentialStore& store, const std::string& name) {
    auto got = store.get(name);
    EXPECT_TRUE(got.ok()) << got.error().message;
    return got.ok() && got->has_value() ? **got : std::string("<none>");
}

// Runs body in a child process and returns its exit code.
template <typename Body> int inChild(Body body) {
    // The child leaves through _exit, so it never returns into the test runner and does not run
    // the parent's exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no real exit code (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CredentialStore, SetGetAndEraseNamesOfAnyText) {
    TempFolder folder;
    CredentialStore store(folder.path());
    // Nothing has been written yet, so this is the missing-file path: success with an empty
    // optional.
    auto none = store.get("news.example");
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_FALSE(none->has_value());

    // The strings with a NUL inside are given explicit lengths, 8 and 10, since a plain literal
    // would end at the NUL. They show that the length-prefixed format does not depend on
    // terminators or separators.
    const struct Case {
        std::string name;
        std::string secret;
    } cases[] = {
        {"news.example", "pw1"},
        {"NEWS.EXAMPLE", "other case, other entry"},
        {"", "empty name"},
        {"with = and [brackets]\nand a line break", "x"},
        {std::string("nul\0name", 8), std::string("nul\0secret", 10)},
        {"empty secret", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.set(c.name, c.secret).ok());
    }
    // Read back only after all are stored, so a name that overwrote another, such as one differing
    // only in case, would show up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(secretOf(store, c.name), c.secret);
    }

    ASSERT_TRUE(store.set("news.example", "replaced").ok());
    EXPECT_EQ(secretOf(store, "news.example"), "replaced");
    EXPECT_EQ(secretOf(store, "NEWS.EXAMPLE"), "other case, other entry");

    ASSERT_TRUE(store.erase("news.example").ok());
    EXPECT_EQ(secretOf(store, "news.example"), "<none>");
    EXPECT_EQ(secretOf(store, "NEWS.EXAMPLE"), "other case, other entry");
    // Here the change reports false and update returns success without saving.
    EXPECT_TRUE(store.erase("never there").ok());
    EXPECT_EQ(fileMode(folder / "credentials"), 0600u);
}

TEST(CredentialStore, EntriesOutliveTheProcessAndWritersLoseNothing) {
    TempFolder folder;
    EXPECT_EQ(
        inChild([&] { return CredentialStore(folder.path()).set("from child", "c-secret").ok() ? 0 : 1; }),
        0);
    CredentialStore store(folder.path());
    // The parent's store was built after the child had exited, so the value can only have come
    // from the file.
    EXPECT_EQ(secretOf(store, "from child"), "c-secret");

    ASSERT_TRUE(store.set("from parent", "p-secret").ok());
    EXPECT_EQ(inChild([&] {
                  auto got = CredentialStore(folder.path()).get("from parent");
                  return got.ok() && got->has_value() && **got == "p-secret" ? 0 : 1;
              }),
              0);

    // Writers at the same time each read, change and rewrite the file: the lock keeps every entry.
    constexpr int WRITERS = 6;
    std::vector<pid_t> pids;
    // Six children store five names each, 30 entries in all. Each set rewrites the whole file, so
    // an update made from stale content would show up below as a missing name.
    for (int i = 0; i < WRITERS; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CredentialStore mine(folder.path());
            for (int round = 0; round < 5; ++round) {
                // Failure is reported through the exit code, because a gtest failure recorded in
                // the child would not reach the parent.
                if (!mine.set("writer " + std::to_string(i) + "/" + std::to_string(round), "v").ok()) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    // All writers must have finished before the entries are counted on; otherwise a name could be
    // missing merely because it was not written yet.
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < WRITERS; ++i) {
        for (int round = 0; round < 5; ++round) {
            EXPECT_EQ(secretOf(store, "writer " + std::to_string(i) + "/" + std::to_string(round)), "v");
        }
    }
    EXPECT_EQ(secretOf(store, "from child"), "c-secret");
}

TEST(CredentialStore, NoSecretOrNameAppearsInPlainTextInAnyFile) {
    TempFolder folder;
    CredentialStore store(folder.path());
    const std::string names[] = {"mail.provider.example", "ftp-upload-login"};
    const std::string secrets[] = {"Tr0ub4dor&3-provider", "correct horse battery staple"};
    ASSERT_TRUE(store.set(names[0], secrets[0]).ok());
    ASSERT_TRUE(store.set(names[1], secrets[1]).ok());
    // Stored and then erased, to show that no readable trace is left in the folder after the
    // rewrite.
    ASSERT_TRUE(store.set("erased-name", "erased-secret-value").ok());
    ASSERT_TRUE(store.erase("erased-name").ok());
    auto protectedValue = DataProtector(folder.path()).protect("registry-value-secret");
    ASSERT_TRUE(protectedValue.ok());

    const std::string bytes = secrets_test::allBytesUnder(folder.path());
    ASSERT_FALSE(bytes.empty());
    const std::string words[] = {names[0],
                                 names[1],
                                 secrets[0],
                                 secrets[1],
                                 "erased-name",
                                 "erased-secret-value",
                                 "registry-value-secret"};
    for (const auto& word : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(bytes.find(word), std::string::npos);
        // Plain base64 would hide a word from the search above, so its encoded start is looked for
        // too. Twelve characters cover the first nine bytes; the end is left out because it
        // changes with whatever follows the word. For "erased-name" the part searched stands for
        // "erased-na".
        EXPECT_EQ(bytes.find(platform::base64Encode(word).substr(0, 12)), std::string::npos);
    }
}

TEST(CredentialStore, ADamagedStoreIsAnErrorAndIsNotOverwritten) {
    TempFolder folder;
    CredentialStore store(folder.path());
    ASSERT_TRUE(store.set("kept", "value").ok());
    const std::string path = folder / "credentials";
    const std::string good = readFile(path);

    std::string flipped = good;
    // Swaps in 'A', or 'B' where an 'A' already stands, so the content surely changes while its
    // length stays the same.
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    // A second folder gets its own key, which makes its store well formed but impossible to open
    // with the first folder's key.
    TempFolder elsewhere;
    ASSERT_TRUE(CredentialStore(elsewhere.path()).set("kept", "value").ok());
    const std::string otherKey = readFile(elsewhere / "credentials");
    // An empty file counts as damaged, unlike a missing one, which reads as an empty store.
    const struct Case {
        const char* fault;
        std::string content;
        long code;
    } cases[] = {
        {"one character changed", flipped, SECRETS_NOT_AUTHENTIC},
        {"written under another key", otherKey, SECRETS_NOT_AUTHENTIC},
        {"cut short", good.substr(0, good.size() - 3), SECRETS_BAD_FORMAT},
        {"plain text", "kept=value\n", SECRETS_BAD_FORMAT},
        {"empty", "", SECRETS_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        writeFile(path, c.content);
        auto got = store.get("kept");
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().code, c.code) << got.error().message;
        // The load inside update fails before the change is applied, so save is never reached and
        // the file keeps its bytes.
        auto set = store.set("new", "x");
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(readFile(path), c.content) << "a failed change must leave the file as it was";
        EXPECT_FALSE(store.erase("kept").ok());
    }
    // With the original bytes back the secret opens again, so the failed calls did not replace the
    // key either.
    writeFile(path, good);
    EXPECT_EQ(secretOf(store, "kept"), "value");
}

TEST(CredentialStore, OversizedSecretsAreRefused) {
    TempFolder folder;
    CredentialStore store(folder.path());
    // One byte over the limit; set refuses it before it touches the folder.
    auto set = store.set("big", std::string(MAX_SECRET_BYTES + 1, 'x'));
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().code, SECRETS_TOO_LARGE);
    // 102400 bytes is 0x19000, so the length prefix is 00 01 90 00 and more than its lowest byte
    // has to survive the round trip.
    EXPECT_TRUE(store.set("fits", std::string(100 * 1024, 'x')).ok());
    EXPECT_EQ(secretOf(store, "fits").size(), 100u * 1024);
}

} // namespace
