// One thread of the load generator: its own epoll loop over its share of the
// connections, and the counters the main thread reads while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bench/load/load_options.h"
#include "bench/load/message_set.h"

namespace nerlo::bench {

// Set by the main thread, read by every worker.
struct RunControl {
    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
};

// Written by one worker; the atomics are read by the main thread meanwhile,
// the latencies only after the worker has ended.
struct alignas(64) WorkerCounters {
    std::atomic<uint64_t> completed{0};      // echoes received whole and correct
    std::atomic<uint64_t> resolved{0};       // connections ready or failed
    std::atomic<uint64_t> connectErrors{0};  // refused, failed or not ready in time
    std::atomic<uint64_t> mismatches{0};     // echoes that differed from what was sent
    std::atomic<uint64_t> dropped{0};        // ready sessions the server ended
    std::atomic<uint64_t> churned{0};        // sessions opened, upgraded and closed (churn mode)
    std::atomic<int64_t> slowestConnectNs{0};
    std::vector<int64_t> latenciesNs;  // round trips completed in the measured window
};

// Shared by a worker and its connections.
struct WorkerContext {
    const LoadOptions& options;
    const MessageSet& messages;
    const RunControl& control;
    WorkerCounters& counters;
    int epollFd = -1;
    std::vector<uint8_t> scratch;  // receive buffer
};

// Runs connections first, first + step, ... below options.connections until control.stop.
void RunWorker(const LoadOptions& options, const MessageSet& messages, const RunControl& control,
               WorkerCounters& counters, int first, int step);

int64_t NowNs();

}  // namespace nerlo::bench
