// bench_load: the load generator of the benchmarks. Several threads, each with
// its own epoll loop over its share of the connections, keep N messages in
// flight per connection, check every echoed byte and count connect errors.
// Prints one line of key=value results; exits 1 when an echo differed (and,
// with --strict, when a connection failed or nothing was echoed).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/load_options.h"
#include "bench/load/load_worker.h"
#include "bench/load/message_set.h"
#include "bench/load/process_sample.h"

namespace nerlo::bench {
namespace {

// Drives a load run from start to finish: main parses the options, and Run starts the worker
// threads, gives each its own element of counters and follows them by polling the sums. The mode
// picks one of three paths: churn waits for a number of finished sessions, idle holds the ready
// ones and samples server memory, and echo measures a window between two snapshots. Workers are
// steered only through the shared RunControl, whose measuring flag brackets the window and whose
// stop flag ends them. Every path calls finish before it returns, and latencies are read only
// after that join.
struct Totals {
    uint64_t completed = 0, resolved = 0, connectErrors = 0, mismatches = 0, dropped = 0, churned = 0;
    int64_t slowestConnectNs = 0;
};

// Counts are added up while slowestConnectNs takes the maximum. Each load is relaxed, so a sum
// taken while workers run is not one consistent instant across counters; after the threads are
// joined it is exact.
Totals Sum(const std::vector<WorkerCounters>& counters) {
    Totals totals;
    for (const WorkerCounters& c : counters) {
        totals.completed += c.completed.load(std::memory_order_relaxed);
        totals.resolved += c.resolved.load(std::memory_order_relaxed);
        totals.connectErrors += c.connectErrors.load(std::memory_order_relaxed);
        totals.mismatches += c.mismatches.load(std::memory_order_relaxed);
        totals.dropped += c.dropped.load(std::memory_order_relaxed);
        totals.churned += c.churned.load(std::memory_order_relaxed);
        totals.slowestConnectNs = std::max(totals.slowestConnectNs, c.slowestConnectNs.load(std::memory_order_relaxed));
    }
    return totals;
}

void SleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Runs command through the shell and waits for it; false when it could not start or failed.
bool RunCommand(const std::string& command) {
    pid_t child = 0;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    waitpid(child, &status, 0);
    // A shell ended by a signal counts as failed too, not just one with a nonzero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until done() or the time is up.
template <typename Done>
void WaitFor(Done done, double seconds) {
    // Running out of time is not reported, so callers go on with whatever the counters hold by
    // then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) SleepSeconds(0.005);
}

// Nanoseconds in, microseconds out; 0 when there are no samples. With 5 values, 0.50 gives index
// 2, the third smallest, and 1.0 gives 5, which is clamped to 4, the largest. nth_element reorders
// the caller's vector but keeps its contents, so repeated calls on it stay correct.
double Percentile(std::vector<int64_t>& values, double fraction) {
    if (values.empty()) return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
    return static_cast<double>(values[index]) / 1000.0;
}

const char* ProtocolName(const LoadOptions& options) {
    return options.protocol == Protocol::kWebSocket ? "ws" : "tcp";
}

int Run(const LoadOptions& options) {
    const MessageSet messages(options.protocol, options.size, options.width);
    RunControl control;
    // Sized once and never resized, because the workers hold references to the elements.
    std::vector<WorkerCounters> counters(static_cast<size_t>(options.threads));
    // Sampled before any worker starts, so the later memory difference includes what the
    // connections cost the server.
    const ProcessSample before = SampleProcesses(options.serverPids);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(options.threads));
    for (int t = 0; t < options.threads; ++t)
        threads.emplace_back(RunWorker, std::cref(options), std::cref(messages), std::cref(control),
                             std::ref(counters[static_cast<size_t>(t)]), t, options.threads);
    // Must run before threads goes out of scope, since destroying a joinable std::thread
    // terminates the program.
    auto finish = [&] {
        control.stop = true;
        for (std::thread& thread : threads) thread.join();
    };
    const uint64_t wanted = static_cast<uint64_t>(options.connections);
    // One second beyond the connect time-out: 5000 ms gives 6.0 s.
    const double connectWindow = options.connectTimeoutMs / 1000.0 + 1.0;

    if (options.mode == Mode::kChurn) {
        WaitFor(
            [&] {
                Totals t = Sum(counters);
                // Failed connects count towards the goal, otherwise a single error would hold the
                // run until the 600 s limit.
                return t.churned + t.connectErrors >= wanted;
            },
            600);
        // Taken before the pause below, so the pause does not lengthen the reported time.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        SleepSeconds(0.3);
        const ProcessSample after = SampleProcesses(options.serverPids);
        finish();
        const Totals t = Sum(counters);
        // Growth of 2048 KiB over 1000 sessions gives about 2097 bytes each; no sessions gives 0
        // rather than a division by zero.
        const double perSession =
            t.churned ? static_cast<double>(after.rssKb - before.rssKb) * 1024.0 / static_cast<double>(t.churned) : 0;
        std::printf(
            "mode=churn protocol=%s sessions=%llu seconds=%.3f connect_errors=%llu rss_before_kb=%ld "
            "rss_after_kb=%ld bytes_per_closed_session=%.0f\n",
            ProtocolName(options), static_cast<unsigned long long>(t.churned), seconds,
            static_cast<unsigned long long>(t.connectErrors), before.rssKb, after.rssKb, perSession);
        return options.strict && t.connectErrors ? 1 : 0;
    }

    WaitFor([&] { return Sum(counters).resolved >= wanted; }, connectWindow);
    if (options.mode == Mode::kIdle) {
        SleepSeconds(0.5);
        // Sampled before finish, while the workers still hold their sessions open.
        const ProcessSample after = SampleProcesses(options.serverPids);
        finish();
        const Totals t = Sum(counters);
        // resolved includes the failed connects, so they are taken off here.
        const uint64_t ready = t.resolved - t.connectErrors;
        const double perSession =
            ready ? static_cast<double>(after.rssKb - before.rssKb) * 1024.0 / static_cast<double>(ready) : 0;
        std::printf(
            "mode=idle protocol=%s sessions=%llu connect_errors=%llu connect_ms=%.1f rss_before_kb=%ld "
            "rss_after_kb=%ld bytes_per_session=%.0f\n",
            ProtocolName(options), static_cast<unsigned long long>(ready),
            static_cast<unsigned long long>(t.connectErrors), static_cast<double>(t.slowestConnectNs) / 1e6,
            before.rssKb, after.rssKb, perSession);
        return options.strict && t.connectErrors ? 1 : 0;
    }

    SleepSeconds(options.warmup);
    // Echoes completed during the warm-up are in this snapshot and drop out when it is subtracted
    // from end.
    const Totals start = Sum(counters);
    const ProcessSample cpuStart = SampleProcesses(options.serverPids);
    const auto windowStart = std::chrono::steady_clock::now();
    control.measuring = true;
    bool duringOk = true;
    // With a command given, the window lasts as long as the command runs and options.seconds is
    // not used.
    if (options.during.empty())
        SleepSeconds(options.seconds);
    else
        duringOk = RunCommand(options.during);
    control.measuring = false;
    // The measured length, not the requested one, is what the rates are divided by.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    const Totals end = Sum(counters);
    // Taken before finish so that closing the connections does not add to the server's CPU time.
    const ProcessSample cpuEnd = SampleProcesses(options.serverPids);
    finish();

    std::vector<int64_t> latencies;
    for (WorkerCounters& c : counters) latencies.insert(latencies.end(), c.latenciesNs.begin(), c.latenciesNs.end());
    // Errors, mismatches and drops cover the whole run, warm-up included, while messagesDone
    // covers the window alone.
    const Totals t = Sum(counters);
    const double messagesDone = static_cast<double>(end.completed - start.completed);
    const double rate = seconds > 0 ? messagesDone / seconds : 0;
    // Percent of one CPU: 3 CPU seconds in a 2 s window give 150. -1 marks a missing sample.
    const double cpu = cpuStart.valid && cpuEnd.valid && seconds > 0
                           ? 100.0 * (cpuEnd.cpuSeconds - cpuStart.cpuSeconds) / seconds
                           : -1;
    const double p50 = Percentile(latencies, 0.50);
    const double p99 = Percentile(latencies, 0.99);
    const double slowest = Percentile(latencies, 1.0);
    std::printf(
        "mode=echo protocol=%s conns=%d ready=%llu size=%zu inflight=%d seconds=%.3f messages=%.0f msgs_per_s=%.1f "
        "mb_per_s=%.3f p50_us=%.1f p99_us=%.1f max_us=%.1f connect_errors=%llu connect_ms=%.1f mismatches=%llu "
        "dropped=%llu "
        "server_cpu=%.1f server_rss_kb=%ld\n",
        ProtocolName(options), options.connections, static_cast<unsigned long long>(t.resolved - t.connectErrors),
        options.size, options.inFlight, seconds, messagesDone, rate, rate * static_cast<double>(options.size) / 1e6,
        p50, p99, slowest, static_cast<unsigned long long>(t.connectErrors),
        static_cast<double>(t.slowestConnectNs) / 1e6, static_cast<unsigned long long>(t.mismatches),
        static_cast<unsigned long long>(t.dropped), cpu, cpuEnd.rssKb);
    if (!duringOk) std::fprintf(stderr, "bench_load: the --during command failed\n");
    // Fails the run even without strict.
    if (t.mismatches) return 1;
    if (options.strict && (t.connectErrors || t.dropped || messagesDone == 0 || !duringOk)) return 1;
    return 0;
}

}  // namespace
}  // namespace nerlo::bench

int main(int argc, char** argv) {
    try {
        return nerlo::bench::Run(nerlo::bench::ParseLoadOptions(argc, argv));
    } catch (const std::invalid_argument& error) {
        // Exit code 64 sets bad usage apart from the 1 of a failed run.
        std::fprintf(stderr, "bench_load: %s\n%s", error.what(), nerlo::bench::kLoadUsage);
        return 64;
    }
}
