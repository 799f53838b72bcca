// Two WebSocket and two TCP echo instances of the real plug-ins, each on a thread
// of its own with its own loop, windows and DEBUG log, while a client thread per
// instance talks to it and the main thread posts messages of its own to every
// server thread. What the instances share (the plug-ins' and the runtime's
// process-wide state, the log clock, the text converters) is used from four
// threads at once: the ThreadSanitizer stage of scripts/test.sh runs this test.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/events/notify_window.h"
#include "client/loader/plugins.h"
#include "client/services/echo_reply.h"
#include "client/services/server_instance.h"
#include "tests/support/client_frames.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace nerlo;

constexpr uint32_t kPing = 0x8001;  // a message of the host's own
constexpr uint32_t kQuit = 0x8002;
constexpr int kRounds = 200;

struct Instance {
    bool webSocket = false;
    std::u16string name;
    uint32_t port = 0;
    std::atomic<NP_HWND> control{0};  // set once the server listens
    std::atomic<int> pings{0};
    int echoed = 0;  // written by the client thread, read after it ended
};

void ControlProc(NP_HWND, uint32_t msg, uintptr_t, intptr_t, void* context) {
    auto* instance = static_cast<Instance*>(context);
    if (msg == kPing) ++instance->pings;
    if (msg == kQuit) np_PostQuitMessage();
}

template <typename Server, typename Create>
void Serve(Instance& instance, Create create) {
    std::unique_ptr<Server> server;
    host::NotifyWindow window([&](const host::ServerEvent& event) { host::EchoReceivedMessage(*server, event); });
    server = create(window.Handle());
    server->Start();
    const NP_HWND control = np_CreateWindow(&ControlProc, &instance);
    instance.control = control;
    np_RunMessageLoop();
    np_DestroyWindow(control);
}

std::string TcpMessage(const std::string& text) {
    const std::string length = std::to_string(text.size());
    return std::string(4 - length.size(), '0') + length + text;
}

// Each round one message and its echo, over one session.
void TalkTo(Instance& instance) {
    test::LoopbackClient client(instance.port, {.receiveTimeoutSeconds = 20});
    if (instance.webSocket) {
        client.Send(
            "GET / HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::string reply;
        while (reply.find("\r\n\r\n") == std::string::npos) {
            const std::string byte = client.Read(1);
            if (byte.empty()) return;
            reply += byte;
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        // Lengths that vary, so the ends of the texts fall everywhere in the converters' aligned blocks.
        const std::string text =
            "round " + std::to_string(round) + std::string(static_cast<size_t>(round % 37), 'x') + " \xED\x95\x9C";
        if (instance.webSocket) {
            client.Send(test::ClientFrame(0x1, text));
            if (client.Read(2 + text.size()) != std::string("\x81") + static_cast<char>(text.size()) + text) return;
        } else {
            client.Send(TcpMessage(text));
            if (client.Read(4 + text.size()) != TcpMessage(text)) return;
        }
        ++instance.echoed;
    }
}

TEST(ThreadedInstances, FourInstancesOnFourThreadsEchoAndTakePostsWithTheirLogs) {
    const std::string directory = host::PluginDirectory();
    const auto wsPlugin = host::LoadWebSocketPlugin(directory);
    const auto tcpPlugin = host::LoadTcpPlugin(directory);
    test::TempDir logs;
    const host::LogSettings log{logs.Path16(), u"DEBUG", false};

    std::vector<std::unique_ptr<Instance>> instances;
    for (const char16_t* name : {u"WsA", u"WsB", u"TcpA", u"TcpB"}) {
        auto instance = std::make_unique<Instance>();
        instance->webSocket = name[0] == u'W';
        instance->name = name;
        instance->port = test::FreePort();
        instances.push_back(std::move(instance));
    }
    std::vector<std::thread> servers;
    for (const auto& instance : instances) {
        Instance& one = *instance;
        if (one.webSocket) {
            servers.emplace_back([&] {
                Serve<host::WebSocketServer>(one, [&](NP_HWND window) {
                    return host::CreateWebSocketServer(wsPlugin.api, one.name, window, static_cast<int>(one.port), log);
                });
            });
        } else {
            servers.emplace_back([&] {
                Serve<host::TcpServer>(one, [&](NP_HWND window) {
                    return host::CreateTcpServer(tcpPlugin.api, one.name, window, static_cast<int>(one.port), 4, log);
                });
            });
        }
    }
    for (const auto& instance : instances) {
        while (instance->control == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<std::thread> clients;
    for (const auto& instance : instances) clients.emplace_back([&one = *instance] { TalkTo(one); });
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& instance : instances) EXPECT_EQ(np_PostMessage(instance->control, kPing, 0, 0), 1);
    }
    for (std::thread& client : clients) client.join();
    for (const auto& instance : instances) np_PostMessage(instance->control, kQuit, 0, 0);
    for (std::thread& server : servers) server.join();

    for (const auto& instance : instances) {
        SCOPED_TRACE(std::string(instance->name.begin(), instance->name.end()));
        EXPECT_EQ(instance->echoed, kRounds);
        EXPECT_EQ(instance->pings, kRounds);  // all posted before the quit, delivered in order
    }
    size_t logFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path())) {
        EXPECT_GT(entry.file_size(), 0u) << entry.path();
        ++logFiles;
    }
    EXPECT_EQ(logFiles, instances.size());
}

// The stop flag is set by the handler on whichever thread takes the signal and
// read by the pumps of all the others.
TEST(ThreadedInstances, AStopSignalEndsThePumpOfEveryThread) {
    host::CatchStopSignals();
    std::atomic<int> pumping{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            ++pumping;
            host::PumpUntilStopped();
        });
    }
    while (pumping < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
