// The shell's end of the script bridge: a Unix socket in a private folder that
// only the shell's web processes are told about (its path and a random token
// reach them with the extension's start-up data). Each connection is one web
// process; its frames are handed to the request handler on GTK's main loop.
#pragma once

#include <glib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "shell/bridge/wire.h"

namespace nerlo::shell {

class BridgeServer {
  public:
    using RequestHandler = std::function<void(uint64_t connection, wire::Request& request)>;
    using ClosedHandler = std::function<void(uint64_t connection)>;

    // std::runtime_error when the folder or the socket cannot be made.
    BridgeServer(RequestHandler onRequest, ClosedHandler onClosed);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    const std::string& Folder() const { return folder_; }
    const std::string& SocketPath() const { return socketPath_; }
    const std::string& Token() const { return token_; }

    // Queues a whole frame for the connection; never waits for the peer.
    void Send(uint64_t id, std::string_view frame);
    // Sends an event frame; ServeAnswers then polls for the page's answer to it.
    void SendEvent(uint64_t id, std::string_view frame);
    // Serves the calls that the pages sent events make at once (a handler that
    // answers its client), without waiting for the main loop to wake.
    void ServeAnswers();

  private:
    struct Connection;

    static gboolean OnAccept(gint fd, GIOCondition, gpointer data);
    static gboolean OnReadable(gint, GIOCondition, gpointer data);
    static gboolean OnWritable(gint, GIOCondition, gpointer data);

    // Reads and handles the connection's frames, polling for more until
    // spinEnd and for as long as each frame was answered; false when the
    // connection must close.
    bool Serve(Connection& connection, std::chrono::steady_clock::time_point spinEnd);
    // Handles every complete frame; false when the connection must close.
    bool HandleInput(Connection& connection);
    void Flush(Connection& connection);
    void Drop(uint64_t id);

    RequestHandler onRequest_;
    ClosedHandler onClosed_;
    std::string folder_;
    std::string socketPath_;
    std::string token_;
    int listenFd_ = -1;
    guint acceptWatch_ = 0;
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    bool answered_ = false;        // a reply went out while handling the current input
    std::set<uint64_t> awaiting_;  // connections sent events since the last ServeAnswers
    std::array<char, 64 * 1024> readBuffer_{};
};

}  // namespace nerlo::shell
