/*
 * Exercises RegistryKey against registry data kept in a temporary folder, mostly with the user and
 * machine roots in opposite read and write roles. Values are planted and checked through the
 * platform::registry functions, so the effect of a call is seen from outside the class. Where a
 * test needs the user's read key, it plants a value there before calling pair(), because that key
 * is only opened, not created, for reading.
 */
#include "news-scanner/plugins/registry_key.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace pixhaul;

namespace {

// The process id and the test name make the folder unique, so tests running at the same time do
// not see each other's keys.
class RegistryKeyTest : public testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("pixhaul_regkey_" + std::to_string(::getpid()) + "_" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        ::setenv("REGISTRY_DIR", m_folder.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    // Reads try the user's key and then the machine's; writes try the machine's and then the
    // user's. The first place read is thus the fallback for writing, the case in which SetValue
    // has to delete the old copy.
    static std::unique_ptr<RegistryKey> pair() {
        return std::make_unique<RegistryKey>(reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE, reg::HKEY_LOCAL_MACHINE,
                                             reg::HKEY_CURRENT_USER, "Software\\Test");
    }
    fs::path m_folder;
};

TEST_F(RegistryKeyTest, ReadsFromTheReadKeyFirstThenTheFallback) {
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Test", "both", "user"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, "Software\\Test", "both", "machine"));
    ASSERT_TRUE(reg::writeString(reg::HKEY_LOCAL_MACHINE, "Software\\Test", "machineOnly", "longer value"));
    auto key = pair();

    char buffer[64] = {};
    DWORD size = sizeof buffer;
    EXPECT_EQ(key->QueryValue("both", reinterpret_cast<BYTE*>(buffer), &size, nullptr), 0);
    EXPECT_STREQ(buffer, "user");
    size = sizeof buffer;
    EXPECT_EQ(key->QueryValue("machineOnly", reinterpret_cast<BYTE*>(buffer), &size, nullptr), 0);
    EXPECT_STREQ(buffer, "longer value");
    // Twelve characters and the terminator.
    EXPECT_EQ(size, 13u);

    // Too small for the read key's value: no look at the fallback.
    size = 2;
    EXPECT_EQ(key->QueryValue("both", reinterpret_cast<BYTE*>(buffer), &size, nullptr), reg::ERROR_MORE_DATA);
    // A size query succeeds.
    size = 0;
    EXPECT_EQ(key->QueryValue("machineOnly", nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 13u);
    size = sizeof buffer;
    EXPECT_EQ(key->QueryValue("absent", reinterpret_cast<BYTE*>(buffer), &size, nullptr), reg::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key->ReadDword("absent", 77), 77u);

    std::vector<BYTE> whole;
    EXPECT_TRUE(key->QueryValueAlloc("machineOnly", whole));
    EXPECT_EQ(whole.size(), 13u);
    EXPECT_FALSE(key->QueryValueAlloc("absent", whole));
}

// After SetDword the user's copy is gone, so the last ReadDword of 5 misses in the read key and is
// answered by the fallback read key, the machine's.
TEST_F(RegistryKeyTest, WritesGoToTheMachineKeyAndRemoveTheUsersCopy) {
    ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Test", "v", "old user copy"));
    auto key = pair();
    EXPECT_EQ(key->SetDword("v", 5), 0);
    EXPECT_EQ(reg::readDword(reg::HKEY_LOCAL_MACHINE, "Software\\Test", "v").valueOr(0), 5u);
    EXPECT_FALSE(reg::readValue(reg::HKEY_CURRENT_USER, "Software\\Test", "v"));
    EXPECT_EQ(key->ReadDword("v", 0), 5u);

    // The literal adds its own zero after the written ones, which supplies the empty string that
    // ends the block: 2 + 3 + 1 = 6 bytes.
    EXPECT_EQ(key->SetMultiString("multi", "a\0bc\0"), 0);
    EXPECT_EQ(reg::readBinary(reg::HKEY_LOCAL_MACHINE, "Software\\Test", "multi").valueOr("").size(), 6u);

    StringList names;
    names.AddCopy("one");
    names.AddCopy("two");
    EXPECT_EQ(key->SetStringList("list", names), 0);
    StringList back;
    EXPECT_EQ(key->GetStringList("list", back), 0);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_STREQ(back.GetAt(1), "two");

    EXPECT_EQ(key->DeleteValue("v"), 0);
    EXPECT_EQ(key->ReadDword("v", 9), 9u);
}

// With the machine root read-only, SetValue turns to the user's key. The single key has no
// fallback write key, so there the error comes back to the caller. The checks are EXPECT, which go
// on after a failure, so the variable is still unset at the end.
TEST_F(RegistryKeyTest, ReadOnlyMachineKeyFallsBackToTheUser) {
    ::setenv("REGISTRY_READONLY", "HKEY_LOCAL_MACHINE", 1);
    {
        auto key = pair();
        EXPECT_EQ(key->SetString("s", "kept per user"), 0);
        EXPECT_EQ(reg::readString(reg::HKEY_CURRENT_USER, "Software\\Test", "s").valueOr(""), "kept per user");
        RegistryKey single(reg::HKEY_LOCAL_MACHINE, "Software\\Single");
        EXPECT_NE(single.SetDword("x", 1), 0);
        EXPECT_FALSE(reg::readValue(reg::HKEY_LOCAL_MACHINE, "Software\\Single", "x"));
    }
    ::unsetenv("REGISTRY_READONLY");
}

TEST_F(RegistryKeyTest, ChildKeysEnumerationAndTreeDeletion) {
    // Nothing exists yet, so this object gets no read key for the user's root, although its
    // fallback write key then creates the subkey there. That is why the enumeration below uses a
    // second pair, opened once the user's key exists.
    auto key = pair();
    RegistryKey child(*key, "InfoCache\\IDP");
    EXPECT_EQ(child.SetBinary("/x/a.qvx", "\x01\x02", 2), 0);
    EXPECT_TRUE(reg::readBinary(reg::HKEY_LOCAL_MACHINE, "Software\\Test\\InfoCache\\IDP", "/x/a.qvx"));

    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, "Software\\Test\\UserOnly", "x", 1));
    ASSERT_TRUE(reg::writeDword(reg::HKEY_LOCAL_MACHINE, "Software\\Test\\MachineOnly", "x", 1));
    // The read key (the user's) has one subkey: only that one is listed.
    auto fresh = pair();
    StringList names;
    EXPECT_EQ(fresh->EnumSubKeys(names), 0);
    // (The child above was made under both write keys.)
    ASSERT_EQ(names.GetCount(), 2);
    // MachineOnly is missing from the names because the fallback read key is listed only when the
    // read key gives nothing.
    EXPECT_STREQ(names.GetAt(0), "InfoCache");
    EXPECT_STREQ(names.GetAt(1), "UserOnly");

    ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, "Software\\Deep\\One\\Two\\Three", "v", 3));
    EXPECT_EQ(DeleteRegistryTree(reg::HKEY_CURRENT_USER, "Software\\Deep"), 0);
    EXPECT_FALSE(reg::keyExists(reg::HKEY_CURRENT_USER, "Software\\Deep"));
}

} // namespace
