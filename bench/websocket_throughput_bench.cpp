// Text messages through the WebSocket plug-in (frame reading, unmasking, the
// data event, GetData) against the baseline of draining the same bytes from a
// plain loopback socket in the same loop. A writer thread sends masked frames;
// the main thread pumps the platform loop as a host does.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "nerlo/platform.h"
#include "nerlo/websocket_server.h"
#include "platform/runtime/npx.h"
#include "tests/support/loopback.h"

namespace {

constexpr size_t kTotalBytes = 64u << 20;

// Builds a complete client frame with the shortest length form that fits n, in network byte order.
// For n = 4096 the header is 81 FE 10 00 plus the four key bytes, so the frame takes 4104 bytes.
std::string MaskedTextFrame(size_t n) {
    std::string frame = {static_cast<char>(0x81)};
    if (n > 65535) {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
    } else if (n > 125) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n));
    } else {
        frame.push_back(static_cast<char>(0x80 | n));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    // The key index restarts at the first payload byte; the header is not masked.
    for (size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(('a' + i % 26) ^ mask[i % 4]));
    return frame;
}

// send may accept only part of the bytes, so each round continues from the count already sent.
void SendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
    }
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Baseline: the frames' bytes drained with recv(2) on a readiness watch of the loop.
struct Drain {
    int fd;
    size_t got = 0;
    // Takes at most 64 KiB per call and leaves the rest for a later one. MSG_DONTWAIT keeps a
    // wake-up without data from blocking the loop.
    static void OnReady(void* context, uint32_t) {
        auto* self = static_cast<Drain*>(context);
        char buffer[64 * 1024];
        const ssize_t n = recv(self->fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) self->got += static_cast<size_t>(n);
    }
};

double BaselineSeconds(const std::string& frame, size_t count) {
    uint32_t port = 0;
    const int listener = nerlo::test::ListenOnLoopback(port);
    const int client = nerlo::test::ConnectLoopback(port);
    Drain drain{accept(listener, nullptr, nullptr)};
    // The watch keeps the address of drain, which must stay in place until npx_UnwatchFd.
    const uint64_t watch = npx_WatchFd(drain.fd, &Drain::OnReady, &drain);

    const auto start = std::chrono::steady_clock::now();
    // Writing needs its own thread: once the socket buffers are full, send blocks until this
    // thread drains them in the pump.
    std::thread writer([&] {
        for (size_t i = 0; i < count; ++i) SendAll(client, frame);
    });
    while (drain.got < frame.size() * count) np_PumpMessages(100);
    const double seconds = Seconds(start);
    writer.join();
    // Unwatched before the close, so the loop does not hold a descriptor number that the system
    // may hand out again.
    npx_UnwatchFd(watch);
    close(drain.fd);
    close(client);
    close(listener);
    return seconds;
}

struct Host {
    void* server = nullptr;
    std::atomic<size_t> messages{0};
    // Treats lParam of every message as a block it owns and frees. The data key lies inside the
    // block, so GetData has to come before np_FreeBlock.
    static void Proc(NP_HWND, uint32_t msg, uintptr_t, intptr_t lParam, void* context) {
        auto* self = static_cast<Host*>(context);
        auto* block = reinterpret_cast<void*>(lParam);
        if (msg == WM_NWS_RECV_DATA) {
            np_SysFreeString(nws_GetData(self->server, static_cast<RecvDataEventBlock*>(block)->szDataKey));
            // Counted after the payload has been fetched and released, so the measured time
            // includes that work for the last message as well.
            ++self->messages;
        }
        np_FreeBlock(block);
    }
};

double WebSocketSeconds(const std::string& frame, size_t count) {
    Host host;
    const NP_HWND window = np_CreateWindow(&Host::Proc, &host);
    const uint32_t port = nerlo::test::FreePort();
    host.server =
        nws_InitNerloWebSockSvr(u"bench", window, static_cast<int32_t>(port), 5000, 0, nullptr, nullptr, nullptr, 0);
    // host.server has to be set before the start, since Proc uses it as soon as data arrives.
    nws_StartNerloWebSockSvr(host.server, 0);

    const int client = nerlo::test::ConnectLoopback(port);
    SendAll(client,
            "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // The loop ends only when the buffer is full, so its size must match the length of the
    // handshake reply: a shorter reply would leave it waiting. The reads do not block, so the
    // platform loop keeps being pumped meanwhile.
    char response[129];
    for (size_t got = 0; got < sizeof response;) {
        np_PumpMessages(10);
        const ssize_t n = recv(client, response + got, sizeof response - got, MSG_DONTWAIT);
        if (n > 0) got += static_cast<size_t>(n);
    }

    // The clock starts after the handshake, so connection setup is not part of the result.
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (size_t i = 0; i < count; ++i) SendAll(client, frame);
    });
    while (host.messages < count) np_PumpMessages(100);
    const double seconds = Seconds(start);
    writer.join();
    close(client);
    // The server goes before the window it notifies.
    nws_Destroy(host.server);
    np_DestroyWindow(window);
    return seconds;
}

}  // namespace

int main() {
    std::printf("%-10s %14s %15s %8s\n", "message", "baseline MB/s", "websocket MB/s", "ratio");
    // The sizes cover all three length forms: 125 fits the 7-bit one, 4096 takes 16 bits, and
    // 65536 is just past the 16-bit limit and takes 64.
    for (size_t size : {size_t{125}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
        const std::string frame = MaskedTextFrame(size);
        const size_t count = kTotalBytes / size;
        const double baseline = BaselineSeconds(frame, count);
        const double websocket = WebSocketSeconds(frame, count);
        // count is rounded down (64 MiB in 125-byte messages is 536870), so the volume is computed
        // again from it. It counts payload only, for both rates, though the baseline also drains
        // the headers.
        const double megabytes = static_cast<double>(size * count) / (1 << 20);
        // The last column is a ratio of times: 2.00 means the plug-in took twice as long as the
        // plain drain.
        std::printf("%-10zu %14.0f %15.0f %8.2f\n", size, megabytes / baseline, megabytes / websocket,
                    websocket / baseline);
    }
    return 0;
}
