/*
 * Runs the settings class against a registry kept under each test's own folder, mostly by saving
 * with one object and loading with a second, as two runs of the program would. Where the stored
 * form itself matters, the tests go round the class and read or write registry values, the
 * registry file and the credential store directly. The folder is made first in each test, before
 * anything touches the registry.
 */
#include "news-scanner/scanner/scanner_settings.h"

#include "news-scanner/scanner/scanner_test_support.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

namespace scanner {
namespace {

namespace reg = platform::registry;
using test::TestFolder;

// Collects error texts. The callback holds a pointer to this object, so it has to outlive the
// settings that use it.
struct Reported {
    std::vector<std::string> texts;
    ReportError sink() {
        return [this](const std::string& text, const std::string&) { texts.push_back(text); };
    }
};

// Builds a record in which login is on exactly when a user name is given.
ServerInfo server(const std::string& name, const std::string& user = "", const std::string& password = "",
                  bool remember = false) {
    ServerInfo s;
    setField(s.szName, name);
    setField(s.szUser, user);
    setField(s.szPassword, password);
    s.bLogin = user.empty() ? 0 : 1;
    s.bRememberPassword = remember ? 1 : 0;
    return s;
}

TEST(ScannerSettings, FirstRunGivesDefaultsAndCreatesTheKeys) {
    TestFolder folder;
    Reported reported;
    CScannerSettings settings(folder.path(), reported.sink());
    settings.Load();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(settings.options.nServerIndex, -1);
    EXPECT_EQ(settings.bFitToWindow, 1);
    EXPECT_EQ(settings.bViewFullScreen, 0);
    EXPECT_TRUE(settings.servers.empty());
    EXPECT_EQ(fieldText(settings.options.szDownloadFolder), folder.path() + "/Download");
    EXPECT_TRUE(reg::keyExists(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul\\Servers"));
    EXPECT_TRUE(reg::keyExists(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul\\Preview"));
}

TEST(ScannerSettings, EachDataFolderGetsItsOwnDownloadFolderUnlessOneWasChosen) {
    TestFolder folder;
    const std::string a = folder / "a";
    const std::string b = folder / "b";
    {
        // With an empty callback, a reported error would throw std::bad_function_call, so the test
        // also fails on an unexpected report.
        CScannerSettings settings(a, nullptr);
        settings.Load();
        settings.Save();
    }
    // Same registry, other data folder: the path of `a` was stored as an empty text, which now
    // resolves under `b`.
    CScannerSettings second(b, nullptr);
    second.Load();
    EXPECT_EQ(fieldText(second.options.szDownloadFolder), b + "/Download");
    // A folder the user chose holds for every data folder.
    setField(second.options.szDownloadFolder, folder / "chosen");
    second.Save();
    CScannerSettings third(a, nullptr);
    third.Load();
    EXPECT_EQ(fieldText(third.options.szDownloadFolder), folder / "chosen");
}

TEST(ScannerSettings, ServersComeBackInOrderAndRemovalLeavesNoGap) {
    TestFolder folder;
    Reported reported;
    {
        CScannerSettings settings(folder.path(), reported.sink());
        settings.Load();
        settings.servers = {server("alpha"), server("beta"), server("gamma")};
        // Names the last of three, so the removal further down leaves the index past the end.
        settings.options.nServerIndex = 2;
        settings.Save();
    }
    CScannerSettings settings(folder.path(), reported.sink());
    settings.Load();
    ASSERT_EQ(settings.servers.size(), 3u);
    EXPECT_EQ(fieldText(settings.servers[2].szName), "gamma");
    EXPECT_EQ(fieldText(settings.CurrentServer()->szName), "gamma");
    settings.RemoveServer(0);
    settings.Save();
    const auto values = reg::values(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul\\Servers");
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 2u);
    EXPECT_EQ((*values)[0].name, "Server00000");
    // The value is the whole fixed-size record; c_str() stops at the NUL that ends the name at its
    // start.
    EXPECT_EQ(std::string((*values)[0].data.c_str()), "beta");
    EXPECT_EQ((*values)[1].name, "Server00001");
    EXPECT_EQ(std::string((*values)[1].data.c_str()), "gamma");
    // The stored index now lies past the list: no current server.
    CScannerSettings again(folder.path(), reported.sink());
    again.Load();
    // Index 2 was saved with two servers left, and Load turned it into -1.
    EXPECT_EQ(again.options.nServerIndex, -1);
    EXPECT_TRUE(reported.texts.empty());
}

TEST(ScannerSettings, ShortOptionsValueKeepsTheDefaultsItLacks) {
    TestFolder folder;
    // Thirteen bytes hold the fields at offsets 4 and 8 whole but just one byte of the one at 12.
    // That field keeps its default of 100, so a field cut in half is not applied.
    std::string shortBlock(13, '\0');
    shortBlock[4] = 2;
    ASSERT_TRUE(reg::writeValue(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul",
                                reg::Value{"Options", reg::REG_NONE, shortBlock}));
    CScannerSettings settings(folder.path(), nullptr);
    settings.Load();
    EXPECT_EQ(settings.options.nThumbnailSize, 2);
    EXPECT_EQ(settings.options.nMinFreeMB, 100);
    EXPECT_EQ(settings.options.nFrameHeight, 600);
}

TEST(ScannerSettings, PasswordsLiveOnlyInTheCredentialStore) {
    TestFolder folder;
    {
        CScannerSettings settings(folder.path(), nullptr);
        settings.Load();
        settings.servers = {server("kept", "ann", "s3cret-pw", true), server("typed", "bob", "other-pw", false)};
        settings.Save();
    }
    // Searching the raw file catches a password left in any value, not just in the field meant for
    // it.
    const std::string registry = test::readFile(folder / "registry/user.reg");
    EXPECT_EQ(registry.find("s3cret"), std::string::npos);
    EXPECT_EQ(registry.find("other-pw"), std::string::npos);
    const auto stored = reg::readBinary(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul\\Servers", "Server00000");
    ASSERT_TRUE(stored);
    // The password field starts right after the remember flag at 529 and fills 260 bytes, all of
    // them zero.
    EXPECT_EQ(stored->substr(530, 260), std::string(260, '\0'));

    CScannerSettings settings(folder.path(), nullptr);
    settings.Load();
    EXPECT_EQ(fieldText(settings.servers[0].szPassword), "s3cret-pw");
    EXPECT_EQ(fieldText(settings.servers[1].szPassword), ""); // not remembered

    // Clearing "remember" erases the stored password; so does removing the server.
    settings.servers[0].bRememberPassword = 0;
    // With the flag off, SaveServers takes its erasing branch although the password is still in
    // memory.
    settings.Save();
    platform::secrets::CredentialStore store;
    EXPECT_FALSE(store.get(CScannerSettings::CredentialName("kept"))->has_value());
    settings.servers[1].bRememberPassword = 1;
    // The flag alone is not enough: this password came back empty, and saving an empty one erases
    // the entry.
    setField(settings.servers[1].szPassword, "other-pw");
    settings.Save();
    EXPECT_TRUE(store.get(CScannerSettings::CredentialName("typed"))->has_value());
    // No Save follows, as the removal erases the stored password at once.
    settings.RemoveServer(1);
    EXPECT_FALSE(store.get(CScannerSettings::CredentialName("typed"))->has_value());
}

TEST(ScannerSettings, AnOlderClearPasswordMovesToTheStore) {
    TestFolder folder;
    // encodeServer writes the password as it stands; blanking it is the work of SaveServers, which
    // this test goes round.
    ServerInfo old = server("legacy", "cat", "plain-pw", true);
    ASSERT_TRUE(reg::writeValue(reg::HKEY_CURRENT_USER, "Software\\Orvik Systems\\Pixhaul\\Servers",
                                reg::Value{"Server00000", reg::REG_NONE, encodeServer(old)}));
    CScannerSettings settings(folder.path(), nullptr);
    settings.Load();
    // Comes from the record itself, since the store has no entry yet; the Save below moves it
    // over.
    EXPECT_EQ(fieldText(settings.servers[0].szPassword), "plain-pw");
    settings.Save();
    EXPECT_EQ(test::readFile(folder / "registry/user.reg").find("plain-pw"), std::string::npos);
    EXPECT_EQ(**platform::secrets::CredentialStore().get(CScannerSettings::CredentialName("legacy")), "plain-pw");
}

} // namespace
} // namespace scanner
