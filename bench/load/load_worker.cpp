#include "bench/load/load_worker.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "bench/load/client_connection.h"

namespace nerlo::bench {
namespace {

constexpr size_t kScratchBytes = 256 * 1024;
constexpr int kChurnSlots = 16;

using State = ClientConnection::State;

bool Pending(const ClientConnection& connection) {
    return connection.GetState() == State::kConnecting || connection.GetState() == State::kUpgrading;
}

// Opens this thread's connections, at most limit of them pending at once, and
// keeps them until the run stops.
void HoldConnections(WorkerContext& context, const std::vector<int>& ids, size_t limit) {
    const LoadOptions& options = context.options;
    std::vector<std::unique_ptr<ClientConnection>> connections;
    connections.reserve(ids.size());
    for (int id : ids) connections.push_back(std::make_unique<ClientConnection>(context, static_cast<uint32_t>(id)));
    std::vector<ClientConnection*> pending;
    size_t next = 0;
    epoll_event events[256];
    while (!context.control.stop.load(std::memory_order_relaxed)) {
        const int64_t now = NowNs();
        size_t kept = 0;
        for (ClientConnection* connection : pending)
            if (!connection->ExpireIfLate(now) && Pending(*connection)) pending[kept++] = connection;
        pending.resize(kept);
        while (next < connections.size() && pending.size() < limit) {
            ClientConnection& connection = *connections[next];
            connection.Open(options.ports[static_cast<size_t>(ids[next]) % options.ports.size()]);
            if (Pending(connection)) pending.push_back(&connection);
            ++next;
        }
        const int n = epoll_wait(context.epollFd, events, 256, pending.empty() ? 100 : 10);
        for (int i = 0; i < n; ++i) static_cast<ClientConnection*>(events[i].data.ptr)->OnEvent(events[i].events);
    }
}

// Opens, upgrades and closes sessions, slots of them at a time, until there
// have been as many as this thread's share.
void ChurnSessions(WorkerContext& context, size_t total) {
    const LoadOptions& options = context.options;
    const size_t slots = options.connectConcurrency > 0 ? static_cast<size_t>(options.connectConcurrency) : kChurnSlots;
    std::vector<std::unique_ptr<ClientConnection>> connections;
    size_t opened = 0;
    // Opens no more slots than there are sessions: a share of 5 uses 5 of the 16.
    for (size_t i = 0; i < slots && opened < total; ++i, ++opened) {
        connections.push_back(std::make_unique<ClientConnection>(context, static_cast<uint32_t>(i)));
        connections.back()->Open(options.ports[i % options.ports.size()]);
    }
    epoll_event events[256];
    while (!context.control.stop.load(std::memory_order_relaxed)) {
        const int64_t now = NowNs();
        bool busy = false;
        for (size_t i = 0; i < connections.size(); ++i) {
            ClientConnection& connection = *connections[i];
            connection.ExpireIfLate(now);
            if (connection.GetState() == State::kReady) {
                connection.Close();
                ++context.counters.churned;
            }
            // Failed attempts arrive here too and use up part of the share, which is why the main
            // thread waits for churned plus connectErrors.
            if (connection.GetState() == State::kClosed && opened < total) {
                connection.Open(options.ports[opened % options.ports.size()]);
                ++opened;
            }
            busy = busy || connection.GetState() != State::kClosed;
        }
        if (!busy) break;
        const int n = epoll_wait(context.epollFd, events, 256, 10);
        for (int i = 0; i < n; ++i) static_cast<ClientConnection*>(events[i].data.ptr)->OnEvent(events[i].events);
    }
}

}  // namespace

int64_t NowNs() {
    // The monotonic clock does not jump when the system time is set; its values are good only for
    // differences.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void RunWorker(const LoadOptions& options, const MessageSet& messages, const RunControl& control,
               WorkerCounters& counters, int first, int step) {
    WorkerContext context{
        options, messages, control, counters, epoll_create1(EPOLL_CLOEXEC), std::vector<uint8_t>(kScratchBytes)};
    std::vector<int> ids;
    // Of 10 connections on 4 threads, the worker with first 1 gets 1, 5 and 9.
    for (int id = first; id < options.connections; id += step) ids.push_back(id);
    if (options.mode == Mode::kChurn) {
        ChurnSessions(context, ids.size());
    } else {
        const size_t limit =
            options.connectConcurrency > 0 ? static_cast<size_t>(options.connectConcurrency) : ids.size();
        HoldConnections(context, ids, limit);
    }
    // The connections were destroyed, and so closed, when the loop function returned; they need
    // the epoll descriptor no longer.
    close(context.epollFd);
}

}  // namespace nerlo::bench
