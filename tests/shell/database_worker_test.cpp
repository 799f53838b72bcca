// The thread of a database instance and the main thread's inbox: outcomes come
// back to the main thread in order, a worker that waits for the main thread
// (an alert) is served while the main thread waits for that worker, and a
// worker that ends first runs what was handed to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/app/database_worker.h"
#include "shell/app/main_thread_inbox.h"

namespace nerlo::shell {
namespace {

TEST(DatabaseWorkerTest, OutcomesReachTheMainThreadInTheOrderOfTheCalls) {
    MainThreadInbox inbox;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<int> onWorker{0};
    {
        DatabaseWorker worker(inbox);
        for (int i = 0; i < 200; ++i) {
            worker.Post([&, i] {
                if (std::this_thread::get_id() != mainThread) ++onWorker;
                return DatabaseWorker::Completion([&, i] {
                    EXPECT_EQ(std::this_thread::get_id(), mainThread);
                    order.push_back(i);
                });
            });
        }
        inbox.RunUntil([&] { return worker.Idle(); });
    }
    inbox.RunPending();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(onWorker.load(), 200);
}

TEST(DatabaseWorkerTest, AWorkerWaitingForTheMainThreadIsServedWhileTheMainThreadWaitsForIt) {
    MainThreadInbox inbox;
    const auto mainThread = std::this_thread::get_id();
    DatabaseWorker worker(inbox);
    std::thread::id shownOn;
    bool afterAlert = false;
    worker.Post([&] {
        // As the library's alert: the worker waits until the main thread showed it.
        inbox.RunAndWait([&] { shownOn = std::this_thread::get_id(); });
        afterAlert = true;
        return DatabaseWorker::Completion{};
    });
    inbox.RunUntil([&] { return worker.Idle(); });
    EXPECT_EQ(shownOn, mainThread);
    EXPECT_TRUE(afterAlert);
}

TEST(DatabaseWorkerTest, TheMainLoopRunsOutcomesAndAWorkerEndsAfterItsQueuedCalls) {
    MainThreadInbox inbox;
    std::atomic<int> ran{0};
    int completed = 0;
    {
        DatabaseWorker worker(inbox);
        for (int i = 0; i < 50; ++i) {
            worker.Post([&] {
                ++ran;
                return DatabaseWorker::Completion([&] { ++completed; });
            });
        }
    }  // ends the thread once the 50 calls ran
    EXPECT_EQ(ran.load(), 50);
    // Without RunUntil: GLib's main loop drains the inbox.
    while (completed < 50) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(completed, 50);
}

}  // namespace
}  // namespace nerlo::shell
