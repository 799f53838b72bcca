// bench_echo_instances: several echo instances of one server plug-in in one
// process, each on a thread of its own with its own loop and host window, on
// ports PORT, PORT+1, ... Thread i is pinned to the i-th CPU the process may
// use. Logs are off. Runs until SIGINT or SIGTERM.
//   bench_echo_instances --ws PORT | --tcp PORT [--instances N] [--width W]
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "client/events/notify_window.h"
#include "client/loader/plugins.h"
#include "client/services/echo_reply.h"
#include "client/services/server_instance.h"

namespace nerlo::bench {
namespace {

using host::ServerEvent;

struct Options {
    bool webSocket = true;
    // -1 marks arguments that cannot be used; Parse sets it again on an error, and main tests for
    // it.
    int port = -1;
    int instances = 1;
    int width = 8;
};

// Pins the calling thread to the index-th CPU of the process's set (wrapping).
void PinToCpu(int index) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Without the set of allowed CPUs the thread simply runs unpinned.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        // seen counts the allowed CPUs passed so far. With CPUs 2, 3 and 6 allowed, index 4 gives
        // 4 % 3 = 1, so the thread goes to CPU 3.
        if (seen++ == index % count) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            return;
        }
    }
}

// Runs one instance from creation to stop on the calling thread. create receives the window handle
// and returns the server, which is why the window has to exist first.
template <typename Server, typename Create>
void ServeOnThisThread(Create create, int index, std::atomic<int>& started) {
    PinToCpu(index);
    std::unique_ptr<Server> server;
    // The callback holds a reference to the still empty pointer above and dereferences it for an
    // event, so server must be set before events are handled. Being declared later, the window is
    // destroyed before the server it refers to.
    host::NotifyWindow window([&](const ServerEvent& event) { host::EchoReceivedMessage(*server, event); });
    server = create(window.Handle());
    server->Start();
    // Counted after Start has returned, because Run waits for this number before it prints the
    // ready line.
    ++started;
    host::PumpUntilStopped();
}

Options Parse(int argc, char** argv) {
    Options options;
    // Reads pairs of word and value; a word left over at the end is caught by the argc test below.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view word = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (word == "--ws" || word == "--tcp") {
            options.webSocket = word == "--ws";
            options.port = value;
        } else if (word == "--instances" && value >= 1 && value <= 64) {
            options.instances = value;
        } else if (word == "--width" && value >= 1 && value <= 31) {
            options.width = value;
        } else {
            // An unknown word or a count or width out of range rejects the whole command line.
            options.port = -1;
            break;
        }
    }
    // The last port is port + instances - 1 and may be at most 65535: port 65530 allows 6
    // instances, and a seventh is refused. Port 0 is refused too, since the instances need
    // consecutive known ports.
    if (argc % 2 == 0 || options.port < 1 || options.port + options.instances > 65536) options.port = -1;
    return options;
}

int Run(const Options& options) {
    host::CatchStopSignals();
    const std::string directory = host::PluginDirectory();
    const host::LogSettings noLog;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    auto wsPlugin = options.webSocket
                        ? std::make_unique<host::Plugin<host::WebSocketApi>>(host::LoadWebSocketPlugin(directory))
                        : nullptr;
    auto tcpPlugin =
        options.webSocket ? nullptr : std::make_unique<host::Plugin<host::TcpApi>>(host::LoadTcpPlugin(directory));
    for (int i = 0; i < options.instances; ++i) {
        const int port = options.port + i;
        // By value: the server threads run on while i moves on (and after the loop has ended).
        const std::u16string letter(1, static_cast<char16_t>(u'A' + i));
        if (wsPlugin) {
            auto create = [&wsPlugin, &noLog, port, letter](NP_HWND window) {
                return host::CreateWebSocketServer(wsPlugin->api, u"EchoWebSocket" + letter, window, port, noLog);
            };
            threads.emplace_back([=, &started] { ServeOnThisThread<host::WebSocketServer>(create, i, started); });
        } else {
            auto create = [&tcpPlugin, &noLog, &options, port, letter](NP_HWND window) {
                return host::CreateTcpServer(tcpPlugin->api, u"EchoTcp" + letter, window, port, options.width, noLog);
            };
            threads.emplace_back([=, &started] { ServeOnThisThread<host::TcpServer>(create, i, started); });
        }
    }
    while (started < options.instances) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::cout << "bench_echo_instances: " << options.instances << (options.webSocket ? " WebSocket" : " TCP")
              << " echo instances listening on ports " << options.port << " to " << options.port + options.instances - 1
              << std::endl;
    for (std::thread& thread : threads) thread.join();
    return 0;
}

}  // namespace
}  // namespace nerlo::bench

int main(int argc, char** argv) {
    const nerlo::bench::Options options = nerlo::bench::Parse(argc, argv);
    if (options.port < 0) {
        std::fputs("usage: bench_echo_instances --ws PORT | --tcp PORT [--instances N] [--width W]\n", stderr);
        return 64;
    }
    // Turns an exception that leaves Run into a message and exit status 1.
    try {
        return nerlo::bench::Run(options);
    } catch (const std::exception& error) {
        std::cerr << "bench_echo_instances: " << error.what() << '\n';
        return 1;
    }
}
