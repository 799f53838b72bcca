/*
 * Runs posted jobs one at a time, in order, on its own thread and posts each job's completion to
 * the main thread's inbox.
 */
#include "shell/app/database_worker.h"

#include <utility>

namespace nerlo::shell {

DatabaseWorker::DatabaseWorker(MainThreadInbox& inbox) : inbox_(inbox), thread_([this] { Run(); }) {}

DatabaseWorker::~DatabaseWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void DatabaseWorker::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++unfinished_;
    }
    wake_.notify_one();
}

bool DatabaseWorker::Idle() const {
    std::lock_guard lock(mutex_);
    return unfinished_ == 0;
}

void DatabaseWorker::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping alone does not end the loop: jobs still queued run first, and the destructor's
        // join waits for them.
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Completion completion = job();
        lock.lock();
        // Lowered only after the job has run, and before the post, so a main thread woken by it
        // already sees the new count.
        --unfinished_;
        lock.unlock();
        // Always a post: a main thread in RunUntil wakes on it to see Idle().
        inbox_.Post(completion ? std::move(completion) : Completion([] {}));
        lock.lock();
    }
}

}  // namespace nerlo::shell
