// The thread of one database instance: the page's asynchronous calls on the
// instance run there one after another, in the order the page made them, so
// the library's handle is only ever used by one thread at a time. Each job
// returns what the main thread does with its outcome; that goes to the inbox
// after the job counts as done, so Idle() holds when its completion runs.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell/app/main_thread_inbox.h"

namespace nerlo::shell {

class DatabaseWorker {
  public:
    using Completion = std::function<void()>;
    using Job = std::function<Completion()>;

    explicit DatabaseWorker(MainThreadInbox& inbox);
    // Runs the jobs still queued, then ends the thread.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    void Post(Job job);
    // No job queued or running.
    bool Idle() const;

  private:
    void Run();

    MainThreadInbox& inbox_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    size_t unfinished_ = 0;  // queued and running
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace nerlo::shell
