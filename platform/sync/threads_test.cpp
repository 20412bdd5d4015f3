#include "platform/sync/messages.h"
#include "platform/sync/serial_jobs.h"
#include "platform/sync/worker_pool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::sync {
namespace {

// The event loop the receivers and pools of these tests post to.
class CoreApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { m_application = std::make_unique<QCoreApplication>(m_argc, m_argv); }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_application;
};

[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);

// Runs events until the condition holds; the deadline is only a safety net against a hang.
bool spinUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        std::this_thread::yield();
    }
    return condition();
}

TEST(ThreadsTest, MessagesPostedFromAnotherThreadRunOnTheReceiversThreadInOrder) {
    constexpr int COUNT = 200;
    std::vector<std::uintptr_t> received;
    bool allOnMainThread = true;
    const auto mainThread = std::this_thread::get_id();
    auto receiver = std::make_unique<MessageReceiver>([&](unsigned message, std::uintptr_t w, std::intptr_t l) {
        allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
        if (message == WM_USER + 5 && l == -static_cast<std::intptr_t>(w)) {
            received.push_back(w);
        }
    });
    const MessagePort port = receiver->port();
    std::thread worker([port] {
        for (int i = 0; i < COUNT; ++i) {
            port.PostMessage(WM_USER + 5, static_cast<std::uintptr_t>(i), -static_cast<std::intptr_t>(i));
        }
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return received.size() == COUNT; }));
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], static_cast<std::uintptr_t>(i));
    }
    receiver.reset();
    EXPECT_FALSE(port.PostMessage(WM_USER + 5)) << "a gone receiver takes no messages";
}

// A worker's result that counts how often it is freed.
struct CountedResult {
    explicit CountedResult(std::atomic<int>& freed, int value) : freed(freed), value(value) {}
    ~CountedResult() { ++freed; }
    std::atomic<int>& freed;
    int value;
};

TEST(ThreadsTest, OwnedPayloadsAreFreedWhetherDeliveredOrDropped) {
    std::atomic<int> freed{0};
    std::vector<int> seen;
    auto receiver = std::make_unique<MessageReceiver>([&](unsigned, std::uintptr_t, std::intptr_t l) {
        seen.push_back(reinterpret_cast<CountedResult*>(l)->value);
    });
    const MessagePort port = receiver->port();
    std::thread worker([&] {
        EXPECT_TRUE(port.PostMessage(WM_USER + 1, 0, std::make_unique<CountedResult>(freed, 7)));
        EXPECT_TRUE(port.PostMessage(WM_USER + 1, 0, std::make_unique<CountedResult>(freed, 8)));
    });
    worker.join();
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
    EXPECT_EQ(freed, 2); // freed once the handler returned

    // Posted, but the receiver goes before the message runs.
    EXPECT_TRUE(port.PostMessage(WM_USER + 1, 0, std::make_unique<CountedResult>(freed, 9)));
    receiver.reset();
    EXPECT_EQ(freed, 3);
    // Posted after the receiver went.
    EXPECT_FALSE(port.PostMessage(WM_USER + 1, 0, std::make_unique<CountedResult>(freed, 10)));
    EXPECT_EQ(freed, 4);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ThreadsTest, WorkerPoolRunsJobsOnWorkersAndTheirEndsOnTheEventLoop) {
    const auto uiThread = std::this_thread::get_id();
    constexpr int JOBS = 40;
    std::atomic<int> onUiThread{0};
    std::vector<int> finished;
    {
        WorkerPool pool(3);
        EXPECT_EQ(pool.workerCount(), 3u);
        for (int i = 0; i < JOBS; ++i) {
            pool.submit([&onUiThread, uiThread] { onUiThread += std::this_thread::get_id() == uiThread; },
                        [&finished, uiThread, i] {
                            EXPECT_EQ(std::this_thread::get_id(), uiThread);
                            finished.push_back(i);
                        });
        }
        EXPECT_TRUE(finished.empty()) << "no job's end runs inside submit";
        ASSERT_TRUE(spinUntil([&] { return finished.size() == JOBS; }));
    }
    EXPECT_EQ(onUiThread, 0);

    // Destroyed while its one worker is held in the first job (and, most likely, the others
    // still wait): the destructor waits for the running job, and no end runs afterwards.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    int ended = 0;
    auto pool = std::make_unique<WorkerPool>(1);
    for (int i = 0; i < 5; ++i) {
        pool->submit(
            [&] {
                ++started;
                while (!release) {
                    std::this_thread::yield();
                }
            },
            [&] { ++ended; });
    }
    ASSERT_TRUE(spinUntil([&] { return started == 1; }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    pool.reset();
    releaser.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 0);
}

TEST(ThreadsTest, WorkerPoolRunsItsWorkersAtTheLowerPriorityAskedFor) {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    // lowerPriority: the nice value each worker reads back for itself.
    const std::pair<int, int> cases[] = {{0, own}, {5, std::min(19, own + 5)}, {40, 19}};
    for (const auto& [lower, expected] : cases) {
        WorkerPool pool(1, lower);
        std::atomic<int> seen{-100};
        bool done = false;
        pool.submit([&seen] { seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }, [&done] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));
        EXPECT_EQ(seen, expected) << "lowered by " << lower;
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own) << "the making thread keeps its own";
}

TEST(ThreadsTest, SerialJobsRunOneAtATimeAndNeverCallAGoneOwnerBack) {
    struct State {
        std::vector<int> seen;
        std::atomic<bool> release{true};
    };
    auto pool = std::make_shared<WorkerPool>(4);
    auto state = std::make_shared<State>();
    {
        SerialJobs<State> jobs(pool, state);
        // Each done handler starts the next job: the jobs see the state in order, one at a time.
        int ended = 0;
        std::function<void()> next = [&] {
            ++ended;
            if (ended < 5) {
                EXPECT_FALSE(jobs.running());
                jobs.run([ended](State& s) { s.seen.push_back(ended); }, next);
            }
        };
        jobs.run([](State& s) { s.seen.push_back(0); }, next);
        EXPECT_TRUE(jobs.running());
        ASSERT_TRUE(spinUntil([&] { return ended == 5; }));
        EXPECT_EQ(jobs.state().seen, (std::vector<int>{0, 1, 2, 3, 4}));
    }

    // The owner goes while its job still runs: the job finishes on the state it holds, and its
    // done handler never runs.
    std::atomic<bool> started{false};
    bool called = false;
    auto jobs = std::make_unique<SerialJobs<State>>(pool, std::make_shared<State>());
    jobs->state().release = false;
    jobs->run(
        [&started](State& s) {
            started = true;
            while (!s.release) {
                std::this_thread::yield();
            }
            s.seen.push_back(1);
        },
        [&called] { called = true; });
    ASSERT_TRUE(spinUntil([&] { return started.load(); }));
    State& running = jobs->state();
    jobs.reset();
    running.release = true; // still alive: the worker holds it
    pool.reset();           // waits for the job
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace platform::sync
