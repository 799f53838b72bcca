// Work that the shell's other threads hand to its main thread, where GTK, the
// bridge and the server plug-ins live. Tasks run in the order they were posted:
// from GLib's main loop, or while the main thread waits for another thread in
// RunUntil (so a thread that waits for the main thread, an alert shown for it,
// never deadlocks against a main thread that waits for that thread).
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nerlo::shell {

class MainThreadInbox {
  public:
    using Task = std::function<void()>;

    // Made on the main thread, which it then serves.
    MainThreadInbox();
    // Tasks still queued are dropped.
    ~MainThreadInbox();
    MainThreadInbox(const MainThreadInbox&) = delete;
    MainThreadInbox& operator=(const MainThreadInbox&) = delete;

    // Any thread; never waits.
    void Post(Task task);
    // Runs task on the main thread and returns once it ran (at once on the main thread itself).
    void RunAndWait(const Task& task);
    // Main thread: runs posted tasks until done() holds. done is asked under the
    // inbox's lock after every task, so state it reads must change before the
    // post that follows the change.
    void RunUntil(const std::function<bool()>& done);
    // Main thread: runs the tasks posted so far (once no thread posts any more).
    void RunPending();
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  private:
    static gboolean OnDrain(gpointer data);

    const std::thread::id mainThread_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> tasks_;
    guint source_ = 0;  // the main loop's drain, scheduled while tasks wait
};

}  // namespace nerlo::shell
