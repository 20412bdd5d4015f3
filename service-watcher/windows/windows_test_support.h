#pragma once
// What the window tests share: an application object, and a fresh registry store and secrets
// folder per test.

#include "service-watcher/core/watcher_profile.h"
#include "platform/net/peer_test_support.h"
#include "platform/ui/test_application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace watcher::windows::support {

class ProfileFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = platform::net::test::freshFolder("watcher-windows");
        setenv("REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
        setenv("SECRETS_DIR", (m_folder / "secrets").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("REGISTRY_DIR");
        unsetenv("SECRETS_DIR");
    }
    // A profile over this test's store.
    WatcherProfile& profile() {
        if (!m_profile) {
            m_profile = std::make_unique<WatcherProfile>();
        }
        return *m_profile;
    }
    std::filesystem::path m_folder;
    std::unique_ptr<WatcherProfile> m_profile;
};

} // namespace watcher::windows::support
