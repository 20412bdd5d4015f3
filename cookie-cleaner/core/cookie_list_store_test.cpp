/*
 * Runs CookieListStore against a registry kept in a fresh folder for each test, and checks what it
 * writes by reading the registry directly instead of through the store. The fixture registers the
 * strings and sets REGISTRY_DIR before a test body touches the registry. Loads are judged by the
 * names that end up in the CookieList, saves by pairs of value name and text.
 */
#include "cookie-cleaner/core/cookie_list_store.h"

#include "cookie-cleaner/core/biscotel_strings.h"
#include "platform/net/peer_test_support.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

namespace biscotel {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* KEY = "Software\\Quorsoft\\Biscotel";

class CookieListStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store looks up its key and subkey names by string id, so the strings must be
        // registered before the first load or save.
        registerBiscotelStrings();
        m_folder = platform::net::test::freshFolder("biscotel-registry");
        ::setenv("REGISTRY_DIR", m_folder.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // A missing subkey gives the same empty result as one without values, which is why the first
    // test also asks keyExists. c_str() ends the text at the first zero byte and so keeps the
    // terminator out of the comparison.
    static std::vector<std::string> stored(const std::string& subkey) {
        std::vector<std::string> out;
        auto values = reg::values(reg::HKEY_CURRENT_USER, std::string(KEY) + "\\" + subkey);
        if (values) {
            for (const auto& v : *values) {
                out.push_back(v.name + "=" + std::string(v.data.c_str()));
            }
        }
        return out;
    }
    static std::vector<std::string> names(const CookieList& list) {
        std::vector<std::string> out;
        for (const auto& e : list.entries()) {
            out.push_back(e.name);
        }
        return out;
    }

    fs::path m_folder;
};

TEST_F(CookieListStoreTest, FirstRunLoadsNothingAndOkCreatesBothSubkeys) {
    CookieListStore store;
    CookieList keep, remove;
    store.loadDeleteList(remove);
    store.loadKeepList(keep);
    EXPECT_TRUE(keep.empty());
    EXPECT_TRUE(remove.empty());
    remove.add("me@ads.test/");
    store.saveLists(remove, keep);
    EXPECT_TRUE(reg::keyExists(reg::HKEY_CURRENT_USER, std::string(KEY) + "\\Conserver"));
    EXPECT_TRUE(stored("Conserver").empty());
    EXPECT_EQ(stored("Supprimer"), std::vector<std::string>{"0=me@ads.test/"});
}

TEST_F(CookieListStoreTest, SavingReplacesEveryOldValue) {
    const std::string sub = std::string(KEY) + "\\Supprimer";
    for (const char* name : {"0", "1", "2"}) {
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, name, std::string("old") + name));
    }
    // A value too long for a cookie name goes too, and does not end the clearing.
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, std::string(300, 'n'), "x"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, "7", "stale"));
    CookieList remove, keep;
    remove.add("me@b.test/");
    // Added as k2, then K1, but expected as values 1 and 0: the stored positions follow the sorted
    // list, not the order of adding.
    keep.add("me@k2.test/");
    keep.add("me@K1.test/");
    CookieListStore().saveLists(remove, keep);
    EXPECT_EQ(stored("Supprimer"), std::vector<std::string>{"0=me@b.test/"});
    EXPECT_EQ(stored("Conserver"), (std::vector<std::string>{"0=me@K1.test/", "1=me@k2.test/"}));
}

TEST_F(CookieListStoreTest, LoadsEveryFittingValueAsText) {
    const std::string sub = std::string(KEY) + "\\Conserver";
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, "0", "me@one.test/"));
    // The 13 bytes are 12 characters and a zero byte, which loading must cut off although the
    // value is binary.
    ASSERT_TRUE(reg::writeBinary(reg::HKEY_CURRENT_USER, sub, "1", std::string("me@two.test/\0", 13)));
    // 2000 characters fill the data buffer and leave no room for a terminator.
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, "2", std::string(LIST_VALUE_DATA_MAX, 'x')));
    // 256 characters, one more than the name buffer holds beside its terminator.
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, std::string(LIST_VALUE_NAME_MAX + 1, 'n'), "me@long.test/"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, sub, "3", "me@three.test/"));
    CookieList keep;
    CookieListStore().loadKeepList(keep);
    // Values too long for the buffers are passed over; the ones after them still load.
    EXPECT_EQ(names(keep), (std::vector<std::string>{"me@one.test/", "me@three.test/", "me@two.test/"}));
}

} // namespace
} // namespace biscotel
