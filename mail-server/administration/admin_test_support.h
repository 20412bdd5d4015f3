#pragma once
// Test support for the administration windows: the mail fixture with the windows' table around
// its context, a way to act inside a modal window once it runs, and pictures of the windows.

#include "mail-server/administration/admin_windows.h"
#include "mail-server/core/session_test_support.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/testing_windows.h"

#include <functional>
#include <memory>

namespace mail::test {

// Runs an action from the event loop: posted before a modal Show, it runs inside that window's
// loop, as a person working in the window would.
class Later final {
public:
    explicit Later(std::function<void()> action)
        : m_action(std::move(action)), m_receiver([this](unsigned, std::uintptr_t, std::intptr_t) {
              auto action = std::move(m_action);
              action();
          }) {
        m_receiver.PostMessage(platform::ui::WM_USER);
    }

private:
    std::function<void()> m_action;
    platform::ui::MessageReceiver m_receiver;
};

class AdminFixture : public MailFixture {
protected:
    void SetUp() override {
        MailFixture::SetUp();
        ctx.settings.AdminName = "admin";
        windows = std::make_unique<AdminWindows>(ctx);
        windows->endProgram = [this] { ++programEnds; };
    }
    void TearDown() override {
        windows.reset();
        MailFixture::TearDown();
    }

    void addAlias(const std::string& user, const std::string& address) {
        ASSERT_TRUE(ctx.dbs.mailDb.execute("INSERT INTO AliasEMails (User_Name, Alias_Email) VALUES (?, ?)",
                                           {Variant(user), Variant(address)}));
    }

    // The texts of the boxes shown so far.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : answers.boxes()) {
            texts.push_back(box.text);
        }
        return texts;
    }
    std::string lastBox() const { return answers.boxes().empty() ? "" : answers.boxes().back().text; }

    // Saves a picture of the window beside the build's other pictures.
    static void savePicture(platform::ui::Form& form, const std::string& name) {
        const fs::path png = platform::ui::testing::picturePath("mail_admin_" + name + ".png");
        ASSERT_TRUE(platform::ui::saveFormPicture(form, png.string()));
        EXPECT_GT(fs::file_size(png), 500u);
        // Every window reads fully: nothing cut, overlapping or off the window.
        EXPECT_EQ(platform::ui::testing::layoutFaults(form), std::vector<std::string>{}) << name;
    }

    platform::ui::ScriptedResponder answers;
    platform::ui::ScopedResponder scoped{answers};
    std::unique_ptr<AdminWindows> windows;
    int programEnds = 0;
};

} // namespace mail::test
