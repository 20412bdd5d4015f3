/*
 * Checks how both kinds of event keep or clear their state, mostly with waits of 0 ms on one
 * thread, and then a wake-up across threads.
 */
#include "platform/sync/event.h"

#include <gtest/gtest.h>
#include <thread>

namespace platform::sync {
namespace {

TEST(EventTest, AutoResetLetsOneWaitThroughPerSet) {
    Event event(EventReset::Auto, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)) << "the wait that saw the event cleared it";
    EXPECT_FALSE(event.Wait(20)) << "a bounded wait on an unset event gives up";
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)) << "two sets before a wait count once";
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
    Event event(EventReset::Manual);
    EXPECT_FALSE(event.IsSet());
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

// The setter may run before or after the wait begins; both orders must succeed, because the flag
// remembers an early Set.
TEST(EventTest, WaitWakesWhenAnotherThreadSets) {
    Event event;
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(60000)) << "the time-out is only a hang guard";
    setter.join();
    EXPECT_FALSE(event.IsSet());
}

} // namespace
} // namespace platform::sync
