/*
 * Checks the profile calls against a registry kept in a temporary directory of its own for each
 * test. One test follows values through writing, reading, type mismatches and removal. The other
 * counts file renames to show that a large batch of writes ends in one rewrite.
 */
#include "platform/registry/profile.h"

#include "platform/files/atomic_file.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::registry;

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // directory.
        m_dir = fs::temp_directory_path() / ("profile-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted earlier run with the same process id may have left behind.
        fs::remove_all(m_dir);
        ::setenv("REGISTRY_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    // Constructed before SetUp sets REGISTRY_DIR, which works because the constructor merely
    // builds a path and reads nothing.
    Profile m_profile{"Pelwick", "Pingrel"};
};

TEST_F(ProfileTest, ValuesLiveUnderTheApplicationsKey) {
    ASSERT_TRUE(m_profile.WriteProfileInt("SETTINGS", "INTERVAL", 30).ok());
    ASSERT_TRUE(m_profile.WriteProfileInt("SETTINGS", "OFFSET", -5).ok());
    ASSERT_TRUE(m_profile.WriteProfileString("SETTINGS", "SERVER", std::string_view("mail.home.lan")).ok());
    // The explicit length is needed because the literal starts with a NUL and would otherwise give
    // an empty string.
    ASSERT_TRUE(m_profile.WriteProfileBinary("SETTINGS", "PLACE", std::string("\0\1\2", 3)).ok());

    EXPECT_EQ(readDword(HKEY_CURRENT_USER, "Software\\Pelwick\\Pingrel\\SETTINGS", "INTERVAL").valueOr(0), 30u);
    // Other letter case than in the write: lookups must ignore case in section and entry names.
    EXPECT_EQ(m_profile.GetProfileInt("settings", "interval", 7), 30u);
    EXPECT_EQ(static_cast<int>(m_profile.GetProfileInt("SETTINGS", "OFFSET", 0)), -5);
    EXPECT_EQ(m_profile.GetProfileString("SETTINGS", "SERVER", "none"), "mail.home.lan");
    EXPECT_EQ(m_profile.GetProfileBinary("SETTINGS", "PLACE"), std::string("\0\1\2", 3));

    // Missing values and values of another type give the fallback.
    EXPECT_EQ(m_profile.GetProfileInt("SETTINGS", "SERVER", 7), 7u);
    // Here the section itself is missing, not just the entry.
    EXPECT_EQ(m_profile.GetProfileInt("NOWHERE", "X", 9), 9u);
    EXPECT_EQ(m_profile.GetProfileString("SETTINGS", "INTERVAL", "fallback"), "fallback");
    EXPECT_EQ(m_profile.GetProfileBinary("SETTINGS", "SERVER"), std::nullopt);

    // No value removes the entry, no entry the section; removing what is gone is no error.
    ASSERT_TRUE(m_profile.WriteProfileString("SETTINGS", std::string_view("SERVER"), std::nullopt).ok());
    EXPECT_EQ(m_profile.GetProfileString("SETTINGS", "SERVER", "gone"), "gone");
    ASSERT_TRUE(m_profile.WriteProfileString("SETTINGS", std::string_view("SERVER"), std::nullopt).ok());
    ASSERT_TRUE(m_profile.WriteProfileString("SETTINGS", std::nullopt, std::nullopt).ok());
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "Software\\Pelwick\\Pingrel\\SETTINGS"));
    ASSERT_TRUE(m_profile.WriteProfileString("SETTINGS", std::nullopt, std::nullopt).ok());
}

TEST_F(ProfileTest, SavingATableInABatchRewritesTheHiveOnce) {
    int rewrites = 0;
    // Each rename that puts a new file in place counts as one rewrite.
    platform::files::setBeforeRenameHook([&](const std::string&) { ++rewrites; });
    {
        WriteBatch batch;
        for (int row = 0; row < 1000; ++row) {
            // The backslash makes every row a subkey of HOSTS, which the count of 1000 subkeys at
            // the end relies on.
            const std::string section = "HOSTS\\" + std::to_string(row);
            for (int column = 0; column < 20; ++column) {
                ASSERT_TRUE(m_profile.WriteProfileString(section, "COL" + std::to_string(column),
                                                         std::to_string(row * column))
                                .ok());
            }
        }
        ASSERT_TRUE(batch.commit().ok());
    }
    // The hook holds a reference to the local counter, so it must be cleared before the test
    // returns.
    platform::files::setBeforeRenameHook({});
    EXPECT_EQ(rewrites, 1);
    EXPECT_EQ(m_profile.GetProfileString("HOSTS\\999", "COL19", ""), std::to_string(999 * 19));
    EXPECT_EQ(subKeyNames(HKEY_CURRENT_USER, "Software\\Pelwick\\Pingrel\\HOSTS").valueOr({}).size(), 1000u);
}

} // namespace
