#include "shell/app/main_thread_inbox.h"

#include <utility>

namespace nerlo::shell {

MainThreadInbox::MainThreadInbox() : mainThread_(std::this_thread::get_id()) {}

MainThreadInbox::~MainThreadInbox() {
    std::lock_guard lock(mutex_);
    if (source_) g_source_remove(source_);
}

void MainThreadInbox::Post(Task task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // At the main loop's default priority: an idle source would starve while
    // clients keep the servers busy.
    if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadInbox::OnDrain, this, nullptr);
    posted_.notify_all();
}

gboolean MainThreadInbox::OnDrain(gpointer data) {
    auto* self = static_cast<MainThreadInbox*>(data);
    // One task at a time off the shared queue, so that RunUntil inside a task
    // keeps the order; no more than were waiting, so that posts cannot hold the loop.
    std::unique_lock lock(self->mutex_);
    for (size_t left = self->tasks_.size(); left > 0 && !self->tasks_.empty(); --left) {
        Task task = std::move(self->tasks_.front());
        self->tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    if (!self->tasks_.empty()) return G_SOURCE_CONTINUE;
    self->source_ = 0;
    return G_SOURCE_REMOVE;
}

void MainThreadInbox::RunAndWait(const Task& task) {
    if (OnMainThread()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    Post([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void MainThreadInbox::RunUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    while (!done()) {
        if (tasks_.empty()) {
            posted_.wait(lock);
            continue;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

void MainThreadInbox::RunPending() {
    std::unique_lock lock(mutex_);
    while (!tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace nerlo::shell
