/*
 * Runs functions of a small test library through guarded() and checks what the report says about a
 * normal return, an exception and a processor fault. The functions are looked up by name through
 * TestModule, and their results come back through captured variables. The death test covers the
 * opposite case, a fault while no guarded call is active.
 */
#include "platform/module/guard.h"
#include "platform/module/module.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

using namespace platform::module;

namespace {

struct TestModule {
    Module handle = nullptr;
    TestModule() {
        auto loaded = load(MODULE_TEST_LIB, Unloading::AtExitOnly);
        EXPECT_TRUE(loaded);
        handle = loaded ? *loaded : nullptr;
    }
    template <typename Fn>
    Fn get(const char* name) {
        // The cast cannot check the signature, so Fn must match the function in the library
        // exactly. The tests check the pointers before they call them.
        return reinterpret_cast<Fn>(symbol(handle, name));
    }
};

TEST(Guard, CatchesExceptionsAndFaultsAndCallsAgain) {
    TestModule module;
    auto answer = module.get<int (*)()>("moduleAnswer");
    auto thrower = module.get<void (*)()>("moduleThrow");
    auto nullWrite = module.get<void (*)()>("moduleNullWrite");
    auto divide = module.get<int (*)(int, int)>("moduleDivide");
    ASSERT_TRUE(answer && thrower && nullWrite && divide);

    int result = 0;
    GuardReport report = guarded([&] { result = answer(); });
    EXPECT_EQ(report.outcome, GuardOutcome::Returned);
    EXPECT_EQ(result, 42);

    report = guarded([&] { thrower(); });
    EXPECT_EQ(report.outcome, GuardOutcome::Exception);
    EXPECT_EQ(report.what, "thrown by the module");

    report = guarded([&] { nullWrite(); });
    EXPECT_EQ(report.outcome, GuardOutcome::Fault);
    EXPECT_EQ(report.signal, SIGSEGV);

    report = guarded([&] { result = divide(1, 0); });
    EXPECT_EQ(report.outcome, GuardOutcome::Fault);
    EXPECT_EQ(report.signal, SIGFPE);

    // The guard is whole again for the next call, a fault twice in a row included.
    report = guarded([&] { nullWrite(); });
    // The signal is blocked while its handler runs, and the handler is left by a jump. Unless that
    // jump restored the signal mask, a second SIGSEGV would end the process.
    EXPECT_EQ(report.outcome, GuardOutcome::Fault);
    report = guarded([&] { result = answer() + 1; });
    EXPECT_EQ(report.outcome, GuardOutcome::Returned);
    EXPECT_EQ(result, 43);
}

// With the thread's own stack used up, the handler can run only on an alternate one, which belongs
// to a single thread. Hence the test on both a new thread and the main one.
TEST(Guard, CatchesStackOverflowOnEveryThread) {
    TestModule module;
    auto recurse = module.get<int (*)(int)>("moduleRecurse");
    ASSERT_NE(recurse, nullptr);
    GuardReport reports[2];
    auto overflow = [&](GuardReport& report) { report = guarded([&] { recurse(0); }); };
    std::thread worker(overflow, std::ref(reports[0]));
    worker.join();
    overflow(reports[1]);
    for (const GuardReport& report : reports) {
        EXPECT_EQ(report.outcome, GuardOutcome::Fault);
        EXPECT_EQ(report.signal, SIGSEGV);
    }
}

TEST(GuardDeathTest, FaultOutsideAGuardedCallKeepsItsDefaultAction) {
    TestModule module;
    auto nullWrite = module.get<void (*)()>("moduleNullWrite");
    ASSERT_NE(nullWrite, nullptr);
    // The statement runs in a child process, which is expected to die. The empty guarded call has
    // left no active frame, so the handler restores the default action and raises the signal
    // again.
    EXPECT_EXIT(
        {
            guarded([] {}); // the handlers are installed from here on
            nullWrite();
        },
        testing::KilledBySignal(SIGSEGV), "");
}

} // namespace
