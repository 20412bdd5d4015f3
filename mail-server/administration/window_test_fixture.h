#pragma once
// Test support for the administration and link settings windows: a delivered database (an
// administrator and one more user) opened as the server opens it, the window table around it,
// scripted message boxes, a private secrets folder, and the program's end recorded instead of
// taken.

#include "mail-server/core/delivery.h"
#include "mail-server/core/mail_database.h"
#include "mail-server/core/mail_forms.h"
#include "mail-server/core/mail_main.h"
#include "mail-server/core/server_context.h"
#include "mail-server/core/server_settings.h"
#include "platform/core/test_folder.h"
#include "platform/data/database.h"
#include "platform/ui/application.h"
#include "platform/ui/form.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_frames.h"
#include "platform/ui/testing_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mail::testing {

inline constexpr const char* DATABASE_KEY = "window-test-key";
inline constexpr const char* ADMIN_PASSWORD = "Admin-Pw 1";
inline constexpr const char* ALICE_PASSWORD = "alice-pw";

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path runtime = platform::test::runtimeFolder();
        ::setenv("SECRETS_DIR", (runtime / "secrets").c_str(), 1);
        ::setenv("REGISTRY_DIR", (runtime / "registry").c_str(), 1);
        m_folder = runtime / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_folder);
        DeliveryRequest request;
        request.folder = m_folder.string();
        request.admin = UserEntry{"admin", "admin@home.example", ADMIN_PASSWORD};
        request.users = {{"alice", "alice@home.example", ALICE_PASSWORD}};
        request.databasePassword = DATABASE_KEY;
        ASSERT_TRUE(deliverDatabase(request));
        ASSERT_TRUE(openMailDb(ctx.dbs, m_folder.string(), DATABASE_KEY));
        auto loaded = loadServerSettings(ctx.dbs.mailDb);
        ASSERT_TRUE(loaded);
        ctx.settings = loaded->settings;
        setProgramEnd([this](int code) { endCodes.push_back(code); });
    }
    void TearDown() override {
        setProgramEnd(nullptr);
        platform::ui::DoEvents();
    }

    platform::data::Database& db() { return ctx.dbs.mailDb; }

    platform::data::Variant option(const char* field) {
        auto rs = db().openRecordset(std::string("SELECT ") + field + " FROM Options",
                                     platform::data::RecordsetType::Snapshot);
        EXPECT_TRUE(rs && !rs->eof());
        return rs && !rs->eof() ? rs->field(0).valueOr(platform::data::Variant()) : platform::data::Variant();
    }
    void setOption(const char* field, const platform::data::Variant& value) {
        ASSERT_TRUE(db().execute(std::string("UPDATE Options SET ") + field + " = ?", {value}));
    }

    // The texts of the boxes shown so far, and forgets them.
    std::vector<std::string> boxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : boxes.boxes()) {
            texts.push_back(box.text);
        }
        boxes = platform::ui::ScriptedResponder();
        return texts;
    }

    void savePicture(platform::ui::Form& form, const std::string& name) {
        ASSERT_TRUE(platform::ui::saveFormPicture(form, platform::ui::testing::picturePath(name + ".png")));
        // Every window reads fully: nothing cut, overlapping or off the window.
        EXPECT_EQ(platform::ui::testing::layoutFaults(form), std::vector<std::string>{}) << name;
    }

    // Runs action inside the next modal window's event loop (a person working that window).
    void duringModal(std::function<void()> action) {
        m_modalAction = std::move(action);
        m_receiver.PostMessage(platform::ui::WM_USER);
    }

    ServerContext ctx;
    MailForms forms{ctx};
    platform::ui::ScriptedResponder boxes;
    platform::ui::ScopedResponder scope{boxes};
    std::vector<int> endCodes;

private:
    std::filesystem::path m_folder;
    std::function<void()> m_modalAction;
    platform::ui::MessageReceiver m_receiver{[this](unsigned, std::uintptr_t, std::intptr_t) {
        if (auto action = std::exchange(m_modalAction, nullptr)) {
            action();
        }
    }};
};

} // namespace mail::testing
