/*
 * Tests password hashing with the real cost settings: matching, salting, telling hashes from plain
 * values, and noticing hashes made with other costs. Altered hashes are made by editing the text
 * of a real one, so the tests rely on its "$"-separated layout.
 */
#include "platform/secrets/password_hash.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::secrets;

TEST(PasswordHash, TheRightPasswordMatchesAndOthersDoNot) {
    // The explicit length 10 keeps the part after the NUL; without it the string would end at
    // "nul".
    const std::string passwords[] = {
        "secret", "", "p\xc3\xa4ss w\xc3\xb6rd", std::string("nul\0inside", 10), std::string(1000, 'x'),
    };
    for (const auto& plain : passwords) {
        SCOPED_TRACE(plain.substr(0, 20));
        auto hash = hashPassword(plain);
        ASSERT_TRUE(hash.ok()) << hash.error().message;
        EXPECT_TRUE(isPasswordHash(*hash));
        EXPECT_FALSE(needsRehash(*hash));
        // An empty password would be found in any text, so a control character that no hash
        // contains stands in for it.
        EXPECT_EQ(hash->find(plain.empty() ? "\x01" : plain), std::string::npos)
            << "plain text inside the hash";
        EXPECT_TRUE(verifyPassword(*hash, plain));
        EXPECT_FALSE(verifyPassword(*hash, plain + "x"));
        EXPECT_FALSE(verifyPassword(*hash, plain.empty() ? std::string("x") : std::string()));
        if (!plain.empty()) {
            EXPECT_FALSE(verifyPassword(*hash, plain.substr(0, plain.size() - 1)));
        }
    }
}

TEST(PasswordHash, EachHashHasItsOwnSalt) {
    auto first = hashPassword("same");
    auto second = hashPassword("same");
    auto other = hashPassword("other");
    ASSERT_TRUE(first.ok() && second.ok() && other.ok());
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(verifyPassword(*first, "same"));
    EXPECT_TRUE(verifyPassword(*second, "same"));
    EXPECT_FALSE(verifyPassword(*other, "same"));
}

TEST(PasswordHash, PlainAndForeignValuesAreNoHashes) {
    auto real = hashPassword("pw");
    ASSERT_TRUE(real.ok());
    // Cutting at the last "$" leaves four separators where isPasswordHash asks for five.
    const std::string cut = real->substr(0, real->rfind('$'));
    std::string spaced = *real;
    spaced[spaced.size() / 2] = ' ';
    const std::string values[] = {
        "",
        "secret",
        "$argon2id$",
        cut,    // the hash part missing
        spaced, // not one token
        "$1$salt$md5cryptvalue",
        "{PLAIN}secret",
        "$argon2id$v=19$m=65536,t=2,p=1$" + std::string(200, 'A') + "$" + std::string(200, 'A'), // too long
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(isPasswordHash(value));
        EXPECT_TRUE(needsRehash(value));
        // A stored plain value never verifies through the hash check, not even against itself.
        EXPECT_FALSE(verifyPassword(value, value));
    }
}

TEST(PasswordHash, AHashMadeWithOtherCostsNeedsRehash) {
    auto hash = hashPassword("pw");
    ASSERT_TRUE(hash.ok());
    const auto costs = hash->find("t=");
    ASSERT_NE(costs, std::string::npos) << *hash;
    std::string older = *hash;
    // "t=2" becomes "t=1", which keeps the text a well-formed hash. The pass count goes into the
    // computation, so the right password then gives another result and no longer matches.
    older.replace(costs, 3, "t=1");
    ASSERT_NE(older, *hash);
    EXPECT_TRUE(isPasswordHash(older));
    EXPECT_TRUE(needsRehash(older));
    EXPECT_FALSE(verifyPassword(older, "pw")) << "changed costs must not verify";
}

} // namespace
