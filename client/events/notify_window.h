// The host window the server plug-ins post their events to. Every event block
// is decoded, handed to the handler and released with np_FreeBlock.
#pragma once

#include <functional>

#include "client/events/server_event.h"
#include "nerlo/platform.h"

namespace nerlo::host {

class NotifyWindow {
  public:
    using Handler = std::function<void(const ServerEvent&)>;

    // Creates the window on the calling thread's loop; std::runtime_error when it cannot.
    explicit NotifyWindow(Handler handler);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    NP_HWND Handle() const { return hwnd_; }

  private:
    static void Proc(NP_HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context);

    Handler handler_;
    NP_HWND hwnd_ = 0;
};

// From now on SIGINT and SIGTERM ask PumpUntilStopped to return instead of ending the process.
void CatchStopSignals();

// Pumps the calling thread's loop until a stop signal has arrived or done() is true.
void PumpUntilStopped(const std::function<bool()>& done = {});

}  // namespace nerlo::host
