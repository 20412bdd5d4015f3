/*
 * Tests protection through the public functions, with real key files in temporary folders. The
 * fixture points SECRETS_DIR at a folder of its own, so each test starts without a key and the
 * first successful protect makes one. The cases cover round trips, damaged and foreign values,
 * older stored forms, the size limit, and the life of the key file, including several processes
 * creating it at once.
 */
#include "platform/core/base64.h"
#include "platform/secrets/data_protection.h"
#include "platform/secrets/secrets_error.h"
#include "platform/secrets/secrets_test_support.h"

#include <cstdlib>
#include <filesystem>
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

// Points the default folder at a private one for the free functions.
class DataProtection : public ::testing::Test {
protected:
    // This reaches the free functions because they read the variable at every call. Tests that
    // need a second key or a folder not yet made build a DataProtector themselves.
    void SetUp() override { ::setenv("SECRETS_DIR", m_folder.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("SECRETS_DIR"); }

    TempFolder m_folder;
};

std::string allBytes() {
    std::string bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    return bytes;
}

std::string largeSecret() {
    std::string bytes(100 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 131 is odd, so the pattern runs through all 256 byte values before it repeats (7, 138,
        // 13, ...), and zero bytes occur throughout the text.
        bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    return bytes;
}

TEST_F(DataProtection, RoundTripsAnySecretAsOneLineOfText) {
    const struct Case {
        const char* name;
        std::string plain;
    } cases[] = {
        {"empty", ""},
        {"password", "ftp-password"},
        {"unicode", "p\xc3\xa4sswort"},
        {"every byte value", allBytes()},
        {"100 KB", largeSecret()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = protect(c.plain);
        ASSERT_TRUE(stored.ok()) << stored.error().message;
        EXPECT_TRUE(stored->starts_with(PROTECTED_PREFIX));
        EXPECT_TRUE(isProtected(*stored));
        // Safe for a registry string or an ini line: printable ASCII, no blanks, no line breaks.
        for (const char ch : *stored) {
            // Bytes from 0x80 up fail as well: they are negative where char is signed and above
            // '~' where it is not.
            ASSERT_TRUE(ch > ' ' && ch <= '~') << "byte " << int(ch);
        }
        // The empty secret has to be left out, since find reports an empty text at position 0 of
        // any string.
        if (c.plain.size() >= 4) {
            EXPECT_EQ(stored->find(c.plain), std::string::npos);
        }
        auto back = unprotect(*stored);
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, c.plain);
    }
    // Equal secrets must give different stored texts, or a reader of the store could see which
    // entries share a password.
    auto again = protect("ftp-password");
    auto once = protect("ftp-password");
    ASSERT_TRUE(again.ok() && once.ok());
    EXPECT_NE(*again, *once) << "each value needs its own nonce";
}

TEST_F(DataProtection, TamperedOrDamagedValuesAreRefused) {
    auto stored = protect("the secret");
    ASSERT_TRUE(stored.ok());
    const std::string body = stored->substr(PROTECTED_PREFIX.size());
    auto box = platform::base64Decode(body);
    ASSERT_TRUE(box.ok());
    // Flips one bit of the decoded bytes and encodes them again. The result is still well-formed
    // Base64, so only the authentication can refuse it.
    auto flipped = [&](std::size_t at) {
        std::string bytes = *box;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return std::string(PROTECTED_PREFIX) + platform::base64Encode(bytes);
    };
    // The expected code shows how far a value gets. The nonce fills bytes 0 to 23 and the tag
    // starts at 24, so 40 bytes are the least that can be checked. "the secret" gives 50 bytes;
    // cut to 49 it still reaches the authentication and fails there, while 39 bytes are refused as
    // a bad format.
    const struct Case {
        const char* fault;
        std::string value;
        long code;
    } cases[] = {
        {"nonce changed", flipped(0), SECRETS_NOT_AUTHENTIC},
        {"last nonce byte changed", flipped(23), SECRETS_NOT_AUTHENTIC},
        {"tag changed", flipped(24), SECRETS_NOT_AUTHENTIC},
        {"cipher text changed", flipped(box->size() - 1), SECRETS_NOT_AUTHENTIC},
        {"cut by one byte",
         std::string(PROTECTED_PREFIX) + platform::base64Encode(box->substr(0, box->size() - 1)),
         SECRETS_NOT_AUTHENTIC},
        {"bytes added", std::string(PROTECTED_PREFIX) + platform::base64Encode(*box + "x"),
         SECRETS_NOT_AUTHENTIC},
        {"shorter than nonce and tag",
         std::string(PROTECTED_PREFIX) + platform::base64Encode(box->substr(0, 39)), SECRETS_BAD_FORMAT},
        {"prefix only", std::string(PROTECTED_PREFIX), SECRETS_BAD_FORMAT},
        {"not Base64", std::string(PROTECTED_PREFIX) + "@@@@" + body, SECRETS_BAD_FORMAT},
        {"Base64 cut", stored->substr(0, stored->size() - 1), SECRETS_BAD_FORMAT},
        {"newer form", "sbx2:" + body, SECRETS_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        auto back = unprotect(c.value);
        ASSERT_FALSE(back.ok()) << "gave " << back.value().size() << " bytes";
        EXPECT_EQ(back.error().code, c.code) << back.error().message;
        EXPECT_FALSE(back.error().message.empty());
        // The caller's choice of older form never turns a damaged protected value into bytes.
        EXPECT_FALSE(unprotectLegacyBase64(c.value).ok());
    }
}

TEST_F(DataProtection, AnotherUsersKeyCannotReadTheValue) {
    auto stored = protect("mine");
    ASSERT_TRUE(stored.ok());

    TempFolder other;
    const DataProtector theirs(other.path());
    // Without this call the folder would have no key, and the refusal below would come from the
    // missing key and not from the wrong one.
    ASSERT_TRUE(theirs.protect("theirs").ok()); // gives that folder a key of its own
    auto back = theirs.unprotect(*stored);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, SECRETS_NOT_AUTHENTIC);

    // Without any key nothing is read, and reading creates nothing.
    const DataProtector none(other / "never-made");
    // A missing key gives the same code as a wrong one, so a caller cannot tell the two apart by
    // the code.
    back = none.unprotect(*stored);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().code, SECRETS_NOT_AUTHENTIC);
    EXPECT_FALSE(std::filesystem::exists(other / "never-made"));
}

TEST_F(DataProtection, OlderPlainAndBase64ValuesAreRead) {
    auto current = protect("now protected");
    ASSERT_TRUE(current.ok());
    // The same stored text can mean two things: "cGFzc3dvcmQ=" comes back untouched as Plain and
    // as "password" as Base64. For a value with the current prefix the chosen form makes no
    // difference.
    const struct Case {
        const char* name;
        std::string stored;
        LegacyForm form;
        bool ok;
        std::string plain;
    } cases[] = {
        {"plain", "hunter2", LegacyForm::Plain, true, "hunter2"},
        {"empty plain", "", LegacyForm::Plain, true, ""},
        {"Base64 text read as plain", "cGFzc3dvcmQ=", LegacyForm::Plain, true, "cGFzc3dvcmQ="},
        {"Base64", "cGFzc3dvcmQ=", LegacyForm::Base64, true, "password"},
        {"empty Base64", "", LegacyForm::Base64, true, ""},
        {"Base64 of a user and password", "dXNlcjpwYXNz", LegacyForm::Base64, true, "user:pass"},
        {"not Base64", "plain pw!", LegacyForm::Base64, false, ""},
        {"protected, plain legacy", *current, LegacyForm::Plain, true, "now protected"},
        {"protected, Base64 legacy", *current, LegacyForm::Base64, true, "now protected"},
        {"looks like a prefix but is not", "sbx:abc", LegacyForm::Plain, true, "sbx:abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = unprotect(c.stored, c.form);
        ASSERT_EQ(back.ok(), c.ok) << (back.ok() ? *back : back.error().message);
        if (c.ok) {
            EXPECT_EQ(*back, c.plain);
        } else {
            EXPECT_EQ(back.error().code, SECRETS_BAD_FORMAT);
        }
    }
    EXPECT_FALSE(isProtected("hunter2"));
    EXPECT_FALSE(isProtected("cGFzc3dvcmQ="));
    // A form this version cannot open still counts as protected. Otherwise a caller would take the
    // value for an older plain one and protect it a second time.
    EXPECT_TRUE(isProtected("sbx7:AAAA"));
    auto helper = unprotectLegacyBase64("cGFzc3dvcmQ=");
    ASSERT_TRUE(helper.ok());
    EXPECT_EQ(*helper, "password");
}

TEST_F(DataProtection, SecretsPastTheLimitAreRefused) {
    // One byte over the limit. The text has no prefix, so the unprotect call below tests the limit
    // on older plain values.
    const std::string huge(MAX_SECRET_BYTES + 1, 'a');
    auto stored = protect(huge);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().code, SECRETS_TOO_LARGE);
    auto plain = unprotect(huge);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().code, SECRETS_TOO_LARGE);
    // No key exists yet, since the oversized protect was refused before it loaded one.
    // SECRETS_TOO_LARGE instead of a key error therefore shows that the length is checked first.
    auto sealed = unprotect(std::string(PROTECTED_PREFIX) + std::string(MAX_SECRET_BYTES * 2, 'A'));
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().code, SECRETS_TOO_LARGE);
    // The limit itself is still allowed.
    EXPECT_TRUE(protect(std::string(MAX_SECRET_BYTES, 'a')).ok());
}

TEST_F(DataProtection, KeyFileIsCreatedPrivateOnceAndReused) {
    // Neither level of this path exists, so protect has to create the parent folder too.
    const std::string folder = m_folder / "nested/secrets";
    const DataProtector protector(folder);
    auto first = protector.protect("one");
    ASSERT_TRUE(first.ok()) << first.error().message;
    const std::string keyPath = folder + "/key";
    EXPECT_EQ(fileMode(keyPath), 0600u);
    EXPECT_EQ(fileMode(folder), 0700u);
    const std::string key = readFile(keyPath);
    EXPECT_EQ(key.size(), 32u);
    struct stat before {};
    ASSERT_EQ(::stat(keyPath.c_str(), &before), 0);

    auto second = DataProtector(folder).protect("two");
    ASSERT_TRUE(second.ok());
    struct stat after {};
    ASSERT_EQ(::stat(keyPath.c_str(), &after), 0);
    // Equal inode numbers show that the file was left in place; comparing the contents alone would
    // miss a rewrite with the same bytes.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readFile(keyPath), key);
    EXPECT_EQ(*DataProtector(folder).unprotect(*first), "one");
    // Any other name here would be a temporary file left over from creating the key.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename(), "key") << "left behind: " << entry.path();
    }
}

// Replacing a key would make every value sealed with it unreadable for good, so a key file that
// cannot be used must give an error and keep its contents.
TEST_F(DataProtection, ADamagedOrExposedKeyIsNeverReplaced) {
    ASSERT_TRUE(protect("x").ok());
    const std::string keyPath = m_folder / "key";
    const std::string key = readFile(keyPath);

    ::chmod(keyPath.c_str(), 0644);
    auto exposed = protect("x");
    ASSERT_FALSE(exposed.ok());
    EXPECT_EQ(exposed.error().code, SECRETS_BAD_KEY);
    EXPECT_EQ(readFile(keyPath), key);

    ::chmod(keyPath.c_str(), 0600);
    // The mode is put right first, so this refusal is about the length: 16 bytes where 32 are
    // needed.
    writeFile(keyPath, key.substr(0, 16));
    auto shortKey = protect("x");
    ASSERT_FALSE(shortKey.ok());
    EXPECT_EQ(shortKey.error().code, SECRETS_BAD_KEY);
    EXPECT_EQ(readFile(keyPath), key.substr(0, 16));
}

TEST_F(DataProtection, ProcessesStartingAtOnceAgreeOnOneKey) {
    constexpr int CHILDREN = 8;
    const std::string folder = m_folder / "fresh";
    // The pipe is a starting gate. Each child blocks in read until every write end is closed, so
    // all of them are released together when the parent closes its own.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < CHILDREN; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes its copy of the write end, or the gate would never open. It leaves
        // through _exit, so it neither goes on with the test run nor removes the temporary folder
        // that the parent still uses.
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)!::read(gate[0], &byte, 1); // returns when the parent closes the gate
            auto stored = DataProtector(folder).protect("raced " + std::to_string(i));
            if (!stored.ok()) {
                ::_exit(1);
            }
            writeFile(m_folder / ("out" + std::to_string(i)), *stored);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One key has to open all eight values. Had two children sealed with different keys, at least
    // one value would fail here as not authentic.
    const DataProtector protector(folder);
    for (int i = 0; i < CHILDREN; ++i) {
        SCOPED_TRACE(i);
        auto back = protector.unprotect(readFile(m_folder / ("out" + std::to_string(i))));
        ASSERT_TRUE(back.ok()) << back.error().message;
        EXPECT_EQ(*back, "raced " + std::to_string(i));
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename(), "key") << "left behind: " << entry.path();
    }
}

TEST_F(DataProtection, RandomSecretsAreFreshHexText) {
    auto first = newRandomSecret();
    auto second = newRandomSecret();
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    // Each byte becomes two digits: the default 32 bytes give 64, and 4 bytes give 8.
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(newRandomSecret(4)->size(), 8u);
}

} // namespace
