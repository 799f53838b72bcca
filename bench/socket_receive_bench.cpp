// Small reads through the socket's read-ahead against one recv(2) per read (the
// baseline), the pattern of frame headers and length fields. Both read the same
// stream from a writer thread over loopback through non-blocking descriptors.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/support/async_socket.h"
#include "tests/support/loopback.h"

namespace {

constexpr size_t kTotal = 16 << 20;
constexpr int kReadSize = 6;

// Drains kTotal bytes with read() while a second thread writes them to client.
double NanosecondsPerByte(int client, const std::function<int(char*, int)>& read) {
    std::thread writer([client] {
        std::string chunk(64 * 1024, 'x');
        for (size_t sent = 0; sent < kTotal;) {
            ssize_t n = send(client, chunk.data(), chunk.size(), 0);
            if (n > 0) sent += static_cast<size_t>(n);
        }
    });
    char buffer[kReadSize];
    auto start = std::chrono::steady_clock::now();
    for (size_t got = 0; got < kTotal;) {
        int n = read(buffer, kReadSize);
        if (n > 0) got += static_cast<size_t>(n);
    }
    std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    writer.join();
    close(client);
    return elapsed.count() / kTotal;
}

double RawRecv() {
    uint32_t port = 0;
    int listener = nerlo::test::ListenOnLoopback(port);
    int client = nerlo::test::ConnectLoopback(port);
    int session = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    double result = NanosecondsPerByte(client, [session](char* buffer, int size) {
        return static_cast<int>(recv(session, buffer, static_cast<size_t>(size), 0));
    });
    close(session);
    close(listener);
    return result;
}

double ReadAhead() {
    nerlo::AsyncSocket listener;
    listener.Create();
    listener.Bind(0);
    listener.Listen(1);
    std::u16string host;
    uint32_t port = 0;
    listener.GetSockName(host, port);
    int client = nerlo::test::ConnectLoopback(port);
    nerlo::AsyncSocket session;
    while (!listener.Accept(session)) std::this_thread::yield();
    return NanosecondsPerByte(client, [&session](char* buffer, int size) { return session.Receive(buffer, size); });
}

}  // namespace

int main() {
    double baseline = RawRecv();
    double readAhead = ReadAhead();
    std::printf("%d-byte reads of %zu MiB: recv(2) per read %.2f ns/byte, read-ahead %.2f ns/byte, ratio %.3f\n",
                kReadSize, kTotal >> 20, baseline, readAhead, readAhead / baseline);
    return 0;
}
