// The Pager Test button's call against a scripted modem on a pseudo-terminal: it runs off the
// event loop and reports how the call went.

#include "service-watcher/core/pager.h"
#include "service-watcher/windows/host_wizard.h"
#include "platform/telephony/scripted_modem_test_support.h"
#include "platform/ui/message_box.h"
#include "service-watcher/windows/windows_test_support.h"

#include <gtest/gtest.h>

namespace watcher::windows {
namespace {

namespace ui = platform::ui;

// Registered while globals are initialised, so it is in place before the first test runs;
// googletest owns and deletes the object.
auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ui::testing::ApplicationEnvironment);

using PagerTest = support::ProfileFolderTest;

// Only the reply to the dial command differs between the cases. A connected call is dialled once,
// while a busy line or a lost carrier is dialled PAGER_ATTEMPTS times before the failure is
// reported.
TEST_F(PagerTest, PagerTestReportsTheCallsOutcome) {
    constexpr const char* SEQUENCE = "5551234,,42#";
    struct Case {
        const char* reply;
        std::string box;
        int dials;
    } cases[] = {
        {"\r\nCONNECT 9600\r\n", "The pager test called 5551234,,42#.", 1},
        {"\r\nBUSY\r\n", "The pager test failed", PAGER_ATTEMPTS},
        {"\r\nNO CARRIER\r\n", "The pager test failed", PAGER_ATTEMPTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        platform::telephony::test::ScriptedModem modem(
            {{"ATZ", "\r\nOK\r\n"}, {"ATH0", "\r\nOK\r\n"}, {"+++", "\r\nOK\r\n"}, {std::string("ATDT") + SEQUENCE, c.reply}},
            true);
        // The call has to find this case's pseudo-terminal through the profile, so the device is
        // stored before the tests are made and run.
        ASSERT_TRUE(profile().WriteProfileString("ConfigPager", "DEVICES", modem.device));
        Notifications notifications;
        const NotificationTests tests = MakeNotificationTests(notifications, profile());
        ui::ScriptedResponder boxes;
        ui::ScopedResponder scoped(boxes);
        tests.pagerTest(SEQUENCE);
        // One box for the whole run: failed attempts that are followed by another dial show
        // nothing of their own.
        ASSERT_EQ(boxes.boxes().size(), 1u);
        // rfind from position 0 matches only at the start, so the text may go on after the
        // expected words.
        EXPECT_EQ(boxes.boxes()[0].text.rfind(c.box, 0), 0u) << boxes.boxes()[0].text;
        int dials = 0;
        for (const std::string& command : modem.commands()) {
            // Reset, escape and hang-up commands also reach the modem; only those starting with
            // ATDT count as dials.
            dials += command.rfind("ATDT", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(dials, c.dials);
    }
}

} // namespace
} // namespace watcher::windows
