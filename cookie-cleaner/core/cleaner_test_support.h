#pragma once
// Test support for the cookie cleaner: a host whose clock moves only when a wait pauses, whose
// Shift key is scripted, and which records the progress windows; a private registry folder and
// fixture cookie stores of both browsers.

#include "cookie-cleaner/core/cookie_cleaner.h"
#include "platform/urlcache/store_test_support.h"
#include "platform/registry/registry.h"
#include "platform/urlcache/url_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace biscotel::test {

namespace fs = std::filesystem;

class FakeHost final : public CleanerHost {
public:
    void showProgress(ProgressKind kind) override { events.push_back(std::string("show ") + name(kind)); }
    void closeProgress(ProgressKind kind) override {
        events.push_back(std::string("close ") + name(kind) + " after " + std::to_string(now - 1000) + "s");
    }
    bool shiftPressedSinceLastQuery() override {
        const bool pressed = shift;
        shift = false;
        return pressed;
    }
    long long nowSeconds() override { return now; }
    void pause() override {
        if (++ticks % 10 == 0) {
            ++now;
        }
    }

    void tell(const std::string& text) override { events.push_back("tell " + text); }

    static const char* name(ProgressKind kind) { return kind == ProgressKind::Gathering ? "gathering" : "deleting"; }

    long long now = 1000;
    long ticks = 0;
    bool shift = false;
    std::vector<std::string> events;
};

// Stores a list in the cleaner's registry key as the program writes it.
inline void storeList(const std::string& subkey, const std::vector<std::string>& entries) {
    namespace reg = platform::registry;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(reg::writeString(reg::HKEY_CURRENT_USER, "Software\\Quorsoft\\Biscotel\\" + subkey,
                                     std::to_string(i), entries[i]));
    }
}

// A private registry folder, view folder and two fixture stores.
class CleanerFixture {
public:
    CleanerFixture() {
        folder = platform::net::test::freshFolder("biscotel");
        ::setenv("REGISTRY_DIR", (folder / "registry").c_str(), 1);
        firefox = folder / "ff" / "p.default" / "cookies.sqlite";
        chromium = folder / "cr" / "Default" / "Cookies";
    }
    ~CleanerFixture() { fs::remove_all(folder); }

    platform::urlcache::UrlCacheConfig config() const {
        return {{firefox.string(), chromium.string()}, (folder / "view").string(), "me"};
    }

    fs::path folder, firefox, chromium;
};

} // namespace biscotel::test
