// A repeating timer on the calling thread's loop: OnTimer() runs every period
// (real time, as the loop's other waits) until Stop() or destruction, one call
// at a time on the thread that started it. What the callback does with the tick
// count is its own business, so tests move the test clock and get the next call.
#pragma once

#include <cstdint>

namespace nerlo {

class IntervalTimer {
  public:
    IntervalTimer() = default;
    virtual ~IntervalTimer();
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    // (Re)starts the timer on the calling thread; false when the system gives no
    // timer (then it stays stopped).
    bool Start(uint32_t periodMs);
    void Stop();
    bool Running() const { return fd_ >= 0; }

  protected:
    virtual void OnTimer() = 0;

  private:
    static void Dispatch(void* context, uint32_t events);

    int fd_ = -1;
    uint64_t watch_ = 0;
};

}  // namespace nerlo
