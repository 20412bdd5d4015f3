// The registry class on a private registry folder: paths, listings, the three value types, and
// every failure as its error.

#include "mail-server/administration/easy_registry.h"
#include "platform/core/test_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace mail {
namespace {

namespace reg = platform::registry;
using platform::data::Variant;

// Each test starts from the same small tree: HKEY_CURRENT_USER\Software\Tarvex with the keys Mail
// (three values, one of each type) and Other (one value). The expected listings below depend on
// exactly this content.
class EasyRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path folder = platform::test::runtimeFolder() / "easy-registry";
        // Emptied first, because keys and values left by an earlier test or run would change the
        // counts the listings are checked against.
        std::filesystem::remove_all(folder);
        ::setenv("REGISTRY_DIR", folder.c_str(), 1);
        // The writing order matters: the DirValue test expects Name, Ten and Bytes at indexes 0, 1
        // and 2. ASSERT ends the setup at the first failed write.
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Tarvex\\Mail", "Name", "tarvex"));
        ASSERT_TRUE(reg::writeDword(reg::HKEY_CURRENT_USER, "Software\\Tarvex\\Mail", "Ten", 10));
        // The length 3 is needed because the middle byte is zero; built from the literal alone,
        // the string would stop after 0x0A.
        ASSERT_TRUE(reg::writeBinary(reg::HKEY_CURRENT_USER, "Software\\Tarvex\\Mail", "Bytes", std::string("\x0a\x00\xff", 3)));
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Tarvex\\Other", "x", "y"));
    }
    // Turns a status into one number, 0 for success and otherwise the error's code, so that
    // accepted and rejected calls can be compared in the same way.
    static long code(const platform::Status& s) { return s ? 0 : s.error().code; }
};

TEST_F(EasyRegistryTest, PathsMoveThroughTheTreeInUpperCase) {
    clsEasyRegistry r;
    EXPECT_EQ(r.CurrentKey(), "");
    EXPECT_TRUE(r.Cd("\\"));
    EXPECT_EQ(r.CurrentKey(), "");
    EXPECT_EQ(code(r.Cd("..")), EASY_REGISTRY_CLASS_ERROR + 1);
    auto roots = r.DirKey();
    ASSERT_TRUE(roots && *roots);
    EXPECT_EQ((**roots)[2], "HKEY_LOCAL_MACHINE");
    EXPECT_EQ((**roots).size(), 6u);

    EXPECT_EQ(code(r.Cd("\\HKEY_CURRENT\\Software")), EASY_REGISTRY_CLASS_ERROR + 2) << "no shortened root";
    // An absolute path also works without its leading backslash, in lower case and with a trailing
    // one; the current key comes out in one normal form.
    EXPECT_TRUE(r.Cd("hkey_current_user\\software\\"));
    EXPECT_EQ(r.CurrentKey(), "\\HKEY_CURRENT_USER\\SOFTWARE");
    EXPECT_TRUE(r.Cd("Tarvex"));
    auto keys = r.DirKey();
    ASSERT_TRUE(keys && *keys);
    // Subkey names keep the case they were written in, although CurrentKey gives the path in upper
    // case.
    EXPECT_EQ(**keys, (std::vector<std::string>{"Mail", "Other"}));
    const auto missing = r.Cd("Nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, EASY_REGISTRY_API_ERROR);
    EXPECT_EQ(missing.error().message, "Key/Value does not exist.");
    EXPECT_EQ(r.CurrentKey(), "\\HKEY_CURRENT_USER\\SOFTWARE\\TARVEX") << "a failed relative change stays";
    EXPECT_TRUE(r.Cd(".."));
    EXPECT_EQ(r.CurrentKey(), "\\HKEY_CURRENT_USER\\SOFTWARE");
    EXPECT_TRUE(r.Cd("\\HKEY_CURRENT_USER"));
    // Going up from a root key leads to the top level, where the current key is "" again; one more
    // step up would be class error 1, as checked above.
    EXPECT_TRUE(r.Cd(".."));
    EXPECT_EQ(r.CurrentKey(), "");
}

TEST_F(EasyRegistryTest, ValuesAreListedReadAndWrittenByType) {
    clsEasyRegistry r;
    ASSERT_TRUE(r.Cd("\\HKEY_CURRENT_USER\\Software\\Tarvex\\Mail"));
    auto listed = r.DirValue();
    ASSERT_TRUE(listed && *listed);
    ASSERT_EQ((**listed).size(), 3u);
    EXPECT_EQ((**listed)[0], (std::array<std::string, 3>{"Name", "tarvex", "0"}));
    // The listing adds the decimal value, padded to ten digits and grouped, after the hex digits;
    // ValueOf below returns the hex digits alone for the same value.
    EXPECT_EQ((**listed)[1], (std::array<std::string, 3>{"Ten", "0000000A (0,000,000,010)", "2"}));
    // Bytes are written without leading zeros, so 0x0A becomes "A" and 0x00 becomes "0".
    EXPECT_EQ((**listed)[2], (std::array<std::string, 3>{"Bytes", "A 0 FF", "1"}));

    auto ten = r.ValueOf("Ten");
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->text, "0000000A");
    EXPECT_EQ(ten->number, 10);
    EXPECT_EQ(ten->typeCode, 2);
    auto name = r.ValueOf("Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text, "tarvex");
    EXPECT_EQ(name->data.size(), 6u) << "text without its final zero";

    // The rows run in order on one value name, so the last accepted row decides what is read back
    // afterwards. The DWORD rows test both sides of the limit: 4294967295 fits, 4294967296 does
    // not. The 7L row is in range but fails because it is a Long, not a Double.
    struct Write {
        int type;
        Variant value;
        long error;
    } writes[] = {
        {2, Variant(4294967295.0), 0},
        {2, Variant(-1.0), EASY_REGISTRY_CLASS_ERROR + 3},
        {2, Variant(1.5), EASY_REGISTRY_CLASS_ERROR + 3},
        {2, Variant(4294967296.0), EASY_REGISTRY_CLASS_ERROR + 3},
        {2, Variant(7L), EASY_REGISTRY_CLASS_ERROR + 3},
        {0, Variant(3.0), EASY_REGISTRY_CLASS_ERROR + 3},
        {1, Variant("text"), EASY_REGISTRY_CLASS_ERROR + 3},
        {3, Variant("text"), EASY_REGISTRY_CLASS_ERROR + 4},
        {1, Variant::binary({1, 2}), 0},
        {0, Variant("new text"), 0},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.type);
        EXPECT_EQ(code(r.setValueOf("Written", w.type, w.value)), w.error);
    }
    EXPECT_EQ(r.ValueOf("Written")->text, "new text");
    // Creates a nested key relative to the current one; the next line checks that the current key
    // has not moved into it.
    EXPECT_TRUE(r.MakeKey("Sub\\Deeper"));
    EXPECT_EQ(r.CurrentKey(), "\\HKEY_CURRENT_USER\\SOFTWARE\\TARVEX\\MAIL");
    EXPECT_TRUE(r.DeleteKey("Sub\\Deeper"));
    EXPECT_TRUE(r.DeleteValue("Written"));
    EXPECT_EQ(r.ValueOf("Written").error().message, "Key/Value does not exist.");

    clsEasyRegistry top;
    // Writing needs a current key and fails without one, whereas listing values at the top level
    // succeeds with an empty optional.
    EXPECT_EQ(code(top.setValueOf("x", 0, Variant("y"))), EASY_REGISTRY_API_ERROR) << "no current key";
    auto none = top.DirValue();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(EasyRegistryTest, AKeyTheUserMayOnlyReadCanBeVisitedAndRead) {
    ::setenv("REGISTRY_READONLY", "HKEY_CURRENT_USER", 1);
    clsEasyRegistry r;
    // All three results are collected while the read-only setting is in force and checked only
    // after it is removed, so a failing ASSERT cannot leave it set for later tests.
    const auto entered = r.Cd("\\HKEY_CURRENT_USER\\Software\\Tarvex\\Mail");
    const auto read = r.ValueOf("Name");
    const auto written = r.setValueOf("Name", 0, Variant("changed"));
    ::unsetenv("REGISTRY_READONLY");
    EXPECT_TRUE(entered);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "tarvex");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Access to Registry Denied.");
}

} // namespace
} // namespace mail
