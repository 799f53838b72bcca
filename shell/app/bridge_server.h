// The shell's end of the script bridge. There is no socket to connect to: for
// each new main-frame document the web process makes a socket pair and hands
// one end to the web view in a WebKit message; the shell adopts it only when the
// view's committed URI is admitted (shell_app.cpp). Each connection is one
// document; its frames are handed to the request handler on GTK's main loop.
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

    BridgeServer(RequestHandler onRequest, ClosedHandler onClosed);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Takes a connected socket as a new connection; returns its id.
    uint64_t Adopt(int fd);
    // Closes a connection (its document ended); the closed handler runs for it.
    void Close(uint64_t id);

    // Queues a whole frame for the connection; never waits for the peer.
    void Send(uint64_t id, std::string_view frame);
    // Sends an event frame; ServeAnswers then polls for the page's answer to it.
    void SendEvent(uint64_t id, std::string_view frame);
    // Serves the calls that the pages sent events make at once (a handler that
    // answers its client), without waiting for the main loop to wake.
    void ServeAnswers();

  private:
    struct Connection;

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
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    bool answered_ = false;        // a reply went out while handling the current input
    std::set<uint64_t> awaiting_;  // connections sent events since the last ServeAnswers
    std::array<char, 64 * 1024> readBuffer_{};
};

}  // namespace nerlo::shell
