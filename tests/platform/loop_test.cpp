// The per-thread loop and host windows: ordering, batches, destroyed windows, loop fd.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nerlo/platform.h"
#include "platform/runtime/npx.h"
#include "tests/support/pump.h"

namespace {

// Exercises the platform's per-thread message loop through windows and watched pipes. Received
// collects what RecordingProc is called with, and its onMessage hook lets a test act from inside a
// delivery, for example post, pump again or quit. Window and WatchedPipe tie a handle or a watch
// to a scope, and the tests then pump and compare the order and the number of deliveries. Each
// callback gets a raw pointer to its test's object, so that object has to outlive the window or
// watch.
struct Received {
    std::vector<uint32_t> messages;
    std::vector<uintptr_t> wParams;
    std::function<void(uint32_t)> onMessage;
};

void RecordingProc(NP_HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context) {
    auto* received = static_cast<Received*>(context);
    received->messages.push_back(msg);
    received->wParams.push_back(wParam);
    // Message 2 is the tests' own convention for a post that carries a block in lParam. Once
    // delivered, the block is the receiver's to free.
    if (msg == 2) np_FreeBlock(reinterpret_cast<void*>(lParam));
    // Runs after the message is recorded, so deliveries made by a nested pump are listed behind
    // the one that caused them.
    if (received->onMessage) received->onMessage(msg);
}

// Declare it after its Received: locals are destroyed in reverse order, so the window is gone
// before the object it points to.
class Window {
  public:
    explicit Window(Received& received) : hwnd_(np_CreateWindow(RecordingProc, &received)) {}
    ~Window() { np_DestroyWindow(hwnd_); }
    NP_HWND get() const { return hwnd_; }

  private:
    NP_HWND hwnd_;
};

using nerlo::test::PumpUntil;

TEST(Windows, HandlesAreNeverReusedAndUnknownValuesAreSafe) {
    Received received;
    NP_HWND first = np_CreateWindow(RecordingProc, &received);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(np_IsWindow(first), 1);
    EXPECT_EQ(np_DestroyWindow(first), 1);
    EXPECT_EQ(np_IsWindow(first), 0);
    EXPECT_EQ(np_DestroyWindow(first), 0);
    NP_HWND second = np_CreateWindow(RecordingProc, &received);
    EXPECT_NE(second, first);
    np_DestroyWindow(second);
    // Zero, a small number, the highest value and a destroyed handle stand for what a caller might
    // hold by mistake. Each has to be refused with 0.
    for (NP_HWND value : {NP_HWND{0}, NP_HWND{1}, ~NP_HWND{0}, first}) {
        EXPECT_EQ(np_IsWindow(value), 0);
        EXPECT_EQ(np_PostMessage(value, 1, 0, 0), 0);
    }
    EXPECT_EQ(np_CreateWindow(nullptr, nullptr), 0u);
}

TEST(Windows, PostsFromAnotherThreadArriveInOrder) {
    Received received;
    Window window(received);
    constexpr uintptr_t kCount = 2000;
    std::thread poster([&] {
        // The running number travels in wParam, so a lost, doubled or swapped message shows up at
        // its index.
        for (uintptr_t i = 0; i < kCount; ++i) ASSERT_EQ(np_PostMessage(window.get(), 1, i, 0), 1);
    });
    PumpUntil([&] { return received.wParams.size() == kCount; });
    // The thread uses the window and the counter by reference, so it has to end before they go out
    // of scope.
    poster.join();
    ASSERT_EQ(received.wParams.size(), kCount);
    for (uintptr_t i = 0; i < kCount; ++i) ASSERT_EQ(received.wParams[i], i);
}

TEST(Windows, BlocksThatCannotBeDeliveredAreFreed) {
    // Checked for leaks under LeakSanitizer: each block below is freed by the platform.
    EXPECT_EQ(np_PostBlock(0, 2, 16, np_AllocBlock(16)), 0);
    Received received;
    NP_HWND hwnd = np_CreateWindow(RecordingProc, &received);
    EXPECT_EQ(np_PostBlock(hwnd, 2, 64, np_AllocBlock(64)), 1);
    EXPECT_EQ(np_PostBlock(hwnd, 2, 64, np_AllocBlock(64)), 1);
    np_DestroyWindow(hwnd);
    // Both posts were accepted while the window lived, but it was destroyed before the pump, so
    // neither may reach the procedure.
    np_PumpMessages(0);
    EXPECT_TRUE(received.messages.empty());
    EXPECT_EQ(np_PostBlock(hwnd, 2, 8, np_AllocBlock(8)), 0);
}

TEST(Windows, BlocksQueuedForAThreadThatEndsAreFreed) {
    NP_HWND hwnd = 0;
    std::thread owner([&] {
        // Static because the window still exists after this thread's function has returned, and it
        // keeps the pointer.
        static Received received;
        hwnd = np_CreateWindow(RecordingProc, &received);
    });
    // The join also makes the value written to hwnd by the other thread visible here.
    owner.join();
    // The window outlives its thread's loop: posting fails and frees the block.
    EXPECT_EQ(np_PostBlock(hwnd, 2, 32, np_AllocBlock(32)), 0);
    np_DestroyWindow(hwnd);
}

TEST(Windows, AllocBlockIsZeroFilled) {
    auto* block = static_cast<unsigned char*>(np_AllocBlock(664));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 664; ++i) ASSERT_EQ(block[i], 0);
    np_FreeBlock(block);
    np_FreeBlock(nullptr);
}

TEST(Loop, MessagesPostedByAHandlerWaitForTheNextPump) {
    Received received;
    Window window(received);
    received.onMessage = [&](uint32_t msg) {
        if (msg == 1) np_PostMessage(window.get(), 3, 0, 0);
    };
    np_PostMessage(window.get(), 1, 0, 0);
    // The return value counts deliveries. Message 3 is posted during this pump and left for the
    // next, so handlers that keep posting cannot hold one pump for ever.
    EXPECT_EQ(np_PumpMessages(0), 1);
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{1}));
    EXPECT_EQ(np_PumpMessages(0), 1);
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(np_PumpMessages(0), 0);
}

TEST(Loop, PumpingInsideAHandlerKeepsPostingOrder) {
    Received received;
    Window window(received);
    received.onMessage = [&](uint32_t msg) {
        // The nested pump delivers 4 and 5 while 1 is still being handled. The outer pump has
        // taken up the same batch and must not deliver them again or ahead of their turn.
        if (msg == 1) np_PumpMessages(0);  // as a modal dialog would
    };
    for (uint32_t msg : {1u, 4u, 5u}) np_PostMessage(window.get(), msg, 0, 0);
    np_PumpMessages(0);
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{1, 4, 5}));
}

TEST(Loop, RunMessageLoopEndsAtQuit) {
    Received received;
    Window window(received);
    received.onMessage = [&](uint32_t msg) {
        if (msg == 9) np_PostQuitMessage();
    };
    np_PostMessage(window.get(), 1, 0, 0);
    np_PostMessage(window.get(), 9, 0, 0);
    // Returns because the handler of message 9 asks for the end; nothing else in this test would
    // stop it.
    np_RunMessageLoop();
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{1, 9}));
}

TEST(Loop, AQuitOutsideRunMessageLoopLeavesLaterPumpsWaiting) {
    Received received;
    Window window(received);
    // The request must not stick: if it did, the later waiting pump would return 0 at once instead
    // of 1.
    np_PostQuitMessage();  // a host that pumps by itself, with no loop running
    np_PumpMessages(0);
    std::thread poster([&] {
        usleep(20000);  // the pump below is waiting by then (it waits either way)
        np_PostMessage(window.get(), 7, 0, 0);
    });
    EXPECT_EQ(np_PumpMessages(-1), 1);  // waited for the message instead of returning at once
    poster.join();
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{7}));
}

TEST(Loop, LoopFdPollsReadableWhileWorkWaits) {
    Received received;
    Window window(received);
    int fd = np_GetLoopFd();
    ASSERT_GE(fd, 0);
    // Clears work left on this thread, so that the descriptor starts out quiet.
    np_PumpMessages(0);
    pollfd idle{fd, POLLIN, 0};
    EXPECT_EQ(poll(&idle, 1, 0), 0);

    std::thread poster([&] { np_PostMessage(window.get(), 7, 0, 0); });
    pollfd ready{fd, POLLIN, 0};
    // Waits up to five seconds for the post from the other thread. The poll consumes nothing, so
    // the message is still there for the pump.
    EXPECT_EQ(poll(&ready, 1, 5000), 1);
    poster.join();
    EXPECT_EQ(np_PumpMessages(0), 1);
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{7}));
}

// A pipe whose read end is watched; each notification runs `onEvent`.
class WatchedPipe {
  public:
    // Registers its own address as the callback context, so the object must stay where it was
    // built.
    explicit WatchedPipe(std::function<void(uint32_t)> onEvent) : onEvent_(std::move(onEvent)) {
        EXPECT_EQ(pipe(fds_), 0);
        id_ = npx_WatchFd(fds_[0], &WatchedPipe::Proc, this);
    }
    // The watch goes first: a closed descriptor number can be given out again, and the loop would
    // then watch a stranger's file.
    ~WatchedPipe() {
        npx_UnwatchFd(id_);
        close(fds_[0]);
        close(fds_[1]);
    }
    uint64_t id() const { return id_; }
    void MakeReadable() { EXPECT_EQ(write(fds_[1], "x", 1), 1); }
    // Takes the one byte MakeReadable wrote. Without it the pipe stays readable and is reported
    // again.
    void Drain() {
        char byte;
        EXPECT_EQ(read(fds_[0], &byte, 1), 1);
    }

  private:
    static void Proc(void* context, uint32_t events) { static_cast<WatchedPipe*>(context)->onEvent_(events); }
    std::function<void(uint32_t)> onEvent_;
    int fds_[2] = {-1, -1};
    uint64_t id_ = 0;
};

// A zero timeout asks for the present state without waiting and without using up any work.
bool LoopFdReadable() {
    pollfd fd{np_GetLoopFd(), POLLIN, 0};
    return poll(&fd, 1, 0) == 1;
}

TEST(Loop, WorkMadeByWatchHandlersIsDoneInTheSamePumpWithoutAWake) {
    Received received;
    Window window(received);
    std::vector<uint32_t> events;
    // Filled in after construction, because the handler needs the id and the pipe that the
    // constructor has yet to produce.
    uint64_t id = 0;
    WatchedPipe* pipe = nullptr;
    WatchedPipe watched([&](uint32_t bits) {
        events.push_back(bits);
        if (events.size() == 1) pipe->Drain();      // kept in a buffer of its own
        // Calls one and two each ask for another turn and call three posts instead, so the watch
        // runs exactly three times.
        if (events.size() < 3) npx_SetPending(id);  // more buffered input to offer
        if (events.size() == 3) np_PostMessage(window.get(), 5, 0, 0);
    });
    id = watched.id();
    pipe = &watched;
    np_PumpMessages(0);
    ASSERT_FALSE(LoopFdReadable());
    watched.MakeReadable();
    // Three watch calls and one window message make 4, all within one pump although three of them
    // were created while it ran.
    EXPECT_EQ(np_PumpMessages(1000), 4);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0] & NPX_READABLE);
    EXPECT_EQ(events[1], NPX_PENDING);
    EXPECT_EQ(received.messages, (std::vector<uint32_t>{5}));
    EXPECT_FALSE(LoopFdReadable()) << "nothing is left for a host polling the loop fd";
}

// A flush asked for during a pump comes once, alone, after the pump delivered
// its posts; outside a pump, for an unknown watch or a removed one, none comes.
TEST(Loop, AFlushComesOnceAfterThePumpDeliveredItsPosts) {
    Received received;
    Window window(received);
    std::vector<std::string> order;
    received.onMessage = [&](uint32_t) { order.push_back("post"); };
    uint64_t id = 0;
    WatchedPipe* pipe = nullptr;
    WatchedPipe watched([&](uint32_t bits) {
        // Compared for equality, not tested as a bit, so a flush mixed with other events would not
        // count as one.
        if (bits == NPX_FLUSH) {
            order.push_back("flush");
            return;
        }
        pipe->Drain();
        EXPECT_EQ(npx_FlushAfterDispatch(id), 1);
        EXPECT_EQ(npx_FlushAfterDispatch(id), 1);  // asked twice, comes once
        EXPECT_EQ(npx_FlushAfterDispatch(id + 1000), 0);
        np_PostMessage(window.get(), 5, 0, 0);
    });
    id = watched.id();
    pipe = &watched;
    // The result tells whether a flush was booked: 0 here outside a pump and for the unknown id
    // above, 1 for a live watch during dispatch.
    EXPECT_EQ(npx_FlushAfterDispatch(id), 0) << "no pump is dispatching";
    watched.MakeReadable();
    EXPECT_TRUE(PumpUntil([&] { return !order.empty(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"post", "flush"}));
    // One more pump would bring out a second flush if the double request had been stored twice.
    np_PumpMessages(0);
    EXPECT_EQ(order.size(), 2u);

    order.clear();
    // Declared apart from its creation because the handler refers to it.
    std::unique_ptr<WatchedPipe> removed;
    removed = std::make_unique<WatchedPipe>([&](uint32_t bits) {
        order.push_back(bits == NPX_FLUSH ? "flush" : "removed");
        if (bits == NPX_FLUSH) return;
        npx_FlushAfterDispatch(removed->id());
        np_PostMessage(window.get(), 6, 0, 0);
    });
    // Destroys the watch in the window message, after the flush was asked for but before it is
    // due, so the order list must end without one.
    received.onMessage = [&](uint32_t) { removed.reset(); };
    removed->MakeReadable();
    EXPECT_TRUE(PumpUntil([&] { return removed == nullptr; }));
    np_PumpMessages(0);
    EXPECT_EQ(order, std::vector<std::string>{"removed"});
}

// A pump nested in a handler (a modal wait) first delivers the flushes the
// outer round asked for so far, then waits; the outer pump has none left.
TEST(Loop, APumpNestedInAHandlerDeliversTheFlushesAskedForBeforeItWaits) {
    std::vector<std::string> order;
    uint64_t id = 0;
    WatchedPipe* pipe = nullptr;
    WatchedPipe watched([&](uint32_t bits) {
        if (bits == NPX_FLUSH) {
            order.push_back("flush");
            return;
        }
        pipe->Drain();
        EXPECT_EQ(npx_FlushAfterDispatch(id), 1);
        np_PumpMessages(0);
        order.push_back("nested pump returned");
    });
    id = watched.id();
    pipe = &watched;
    watched.MakeReadable();
    EXPECT_TRUE(PumpUntil([&] { return order.size() >= 2; }));
    np_PumpMessages(0);
    EXPECT_EQ(order, (std::vector<std::string>{"flush", "nested pump returned"}));
}

// A deadline comes once, alone, when the tick count has reached it: moved there
// by the test clock at the next pump, or by real time through the loop's timer
// (the loop fd turns readable). A cleared deadline never comes.
TEST(Loop, ADeadlineComesOnceWhenTheTickCountReachesIt) {
    std::vector<uint32_t> events;
    WatchedPipe watched([&](uint32_t bits) { events.push_back(bits); });
    npx_SetDeadline(watched.id(), npx_GetTickCount() + 60000);
    np_PumpMessages(0);
    EXPECT_TRUE(events.empty());
    npx_SetTickOffsetForTesting(60001);
    np_PumpMessages(0);
    np_PumpMessages(0);
    npx_SetTickOffsetForTesting(0);
    EXPECT_EQ(events, (std::vector<uint32_t>{NPX_DEADLINE}));

    events.clear();
    npx_SetDeadline(watched.id(), npx_GetTickCount() + 60000);
    npx_ClearDeadline(watched.id());
    npx_SetTickOffsetForTesting(60001);
    np_PumpMessages(0);
    npx_SetTickOffsetForTesting(0);
    EXPECT_TRUE(events.empty()) << "cleared";

    npx_SetDeadline(watched.id(), npx_GetTickCount() + 20);
    pollfd fd{np_GetLoopFd(), POLLIN, 0};
    EXPECT_EQ(poll(&fd, 1, 10000), 1) << "the loop's timer wakes a host polling the loop fd";
    EXPECT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events, (std::vector<uint32_t>{NPX_DEADLINE}));
}

TEST(Loop, AWatchPendingForEverLetsThePumpReturnAndKeepsTheLoopFdReadable) {
    int calls = 0;
    uint64_t id = 0;
    WatchedPipe watched([&](uint32_t) {
        ++calls;
        // Every call renews the request, so the pump itself has to set a limit on its rounds. More
        // than one dispatch shows that it does repeat before giving up.
        npx_SetPending(id);
    });
    id = watched.id();
    npx_SetPending(id);
    const int dispatched = np_PumpMessages(0);
    EXPECT_GT(dispatched, 1);
    EXPECT_EQ(dispatched, calls);
    EXPECT_TRUE(LoopFdReadable()) << "the pending watch waits for the next pump";
    EXPECT_GT(np_PumpMessages(-1), 0) << "and that pump does not wait";
    // Removing the watch drops its open request as well, and the descriptor turns quiet again.
    npx_UnwatchFd(id);
    np_PumpMessages(0);
    EXPECT_FALSE(LoopFdReadable());
}

// Holds every descriptor a low RLIMIT_NOFILE leaves, giving them back on request.
class DescriptorsTaken {
  public:
    DescriptorsTaken() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    }
    ~DescriptorsTaken() {
        GiveBack(held_.size());
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    size_t Held() const { return held_.size(); }
    void GiveBack(size_t count) {
        for (; count > 0 && !held_.empty(); --count) {
            close(held_.back());
            held_.pop_back();
        }
    }

  private:
    rlimit saved_{};
    std::vector<int> held_;
};

// What the calling thread's loop gives, seen from the exports.
struct LoopState {
    int loopFd = -1;
    int loopFdErrno = 0;
    bool window = false;
    uint64_t watch = 0;
    int watchErrno = 0;
    bool postArrived = false;
};

void NoEvents(void*, uint32_t) {}

LoopState LoopOfANewThread() {
    LoopState state;
    std::thread([&] {
        errno = 0;
        state.loopFd = np_GetLoopFd();
        state.loopFdErrno = errno;
        Received received;
        NP_HWND hwnd = np_CreateWindow(RecordingProc, &received);
        state.window = hwnd != 0;
        int ends[2] = {-1, -1};
        (void)!pipe(ends);  // fails too while no descriptor is left: a loop-less watch fails first
        errno = 0;
        state.watch = npx_WatchFd(ends[0], NoEvents, nullptr);
        state.watchErrno = errno;
        if (state.watch) npx_UnwatchFd(state.watch);
        for (int end : ends)
            if (end >= 0) close(end);
        if (hwnd) {
            np_PostMessage(hwnd, 7, 0, 0);
            np_PumpMessages(0);
            state.postArrived = received.messages == std::vector<uint32_t>{7};
            np_DestroyWindow(hwnd);
        }
    }).join();
    return state;
}

TEST(Loop, AThreadOutOfDescriptorsGetsNoLoopUntilSomeAreFree) {
    // UBSan checks a dynamic type it has not seen yet through a pipe, and with no
    // descriptor left it takes valid objects for invalid ones: one loop while
    // descriptors are plenty lets it learn the types the cases below use.
    LoopOfANewThread();
    DescriptorsTaken taken;
    ASSERT_GE(taken.Held(), 5u) << "the test needs a loop's three descriptors and a pipe below the lowered limit";

    const LoopState none = LoopOfANewThread();
    EXPECT_EQ(none.loopFd, -1);
    EXPECT_EQ(none.loopFdErrno, EMFILE);
    EXPECT_FALSE(none.window);
    EXPECT_EQ(none.watch, 0u);
    EXPECT_EQ(none.watchErrno, EMFILE);

    // Room for the epoll set and the eventfd but not the timerfd: still no loop,
    // and the two that were made are closed again.
    taken.GiveBack(2);
    EXPECT_EQ(LoopOfANewThread().loopFd, -1);
    const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    close(first);
    close(second);

    taken.GiveBack(3);  // the loop's third descriptor and a pipe to watch
    const LoopState loop = LoopOfANewThread();
    EXPECT_GE(loop.loopFd, 0);
    EXPECT_TRUE(loop.window);
    EXPECT_NE(loop.watch, 0u);
    EXPECT_TRUE(loop.postArrived);
}

TEST(CountedStrings, LayoutIsByteCountUnitsAndNul) {
    const char16_t text[] = u"a\0b\xD55C";
    // The length is passed because the text has a NUL at its second unit, which must be kept and
    // not taken for the end.
    NP_BSTR str = np_SysAllocStringLen(text, 4);
    ASSERT_NE(str, nullptr);
    uint32_t byteCount;
    // The count lies in the four bytes before the pointer and is in bytes: four units give 8,
    // while np_SysStringLen reports 4. The closing NUL is in neither number.
    std::memcpy(&byteCount, reinterpret_cast<char*>(str) - 4, 4);
    EXPECT_EQ(byteCount, 8u);
    EXPECT_EQ(np_SysStringLen(str), 4u);
    EXPECT_EQ(std::u16string(str, 4), std::u16string(text, 4));
    EXPECT_EQ(str[4], 0);
    np_SysFreeString(str);

    // An empty string is still a real allocation with a terminator that can be read, unlike null,
    // whose length is also 0.
    NP_BSTR empty = np_SysAllocStringLen(nullptr, 0);
    EXPECT_EQ(np_SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    np_SysFreeString(empty);
    EXPECT_EQ(np_SysStringLen(nullptr), 0u);
    np_SysFreeString(nullptr);
}

}  // namespace
