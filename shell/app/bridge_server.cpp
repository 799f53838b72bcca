/*
 * Serves the shell's end of the page connections. A read watch leads through OnReadable and Serve
 * to HandleInput, which cuts complete frames out of the buffered input and passes them to the
 * request handler. Replies come back through Send, and Flush writes what the socket takes and
 * leaves the rest to a write watch. Serve marks a connection busy while its handler runs, so a
 * Close or a failed send in that time only sets closing, and the connection is dropped after the
 * handler returns. Nothing here is locked, so all calls belong on one thread.
 */
#include "shell/app/bridge_server.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/text/utf.h"
#include "shell/bridge/spin.h"

namespace nerlo::shell {
namespace {

// After answering, the shell polls the connection for the page's next call
// (BridgeSpin) before it goes back to the main loop. The longest stretch of calls served without returning to the main
// loop.
constexpr auto kServeBudget = std::chrono::milliseconds(4);

}  // namespace

struct BridgeServer::Connection {
    BridgeServer* server = nullptr;
    uint64_t id = 0;
    int fd = -1;
    bool closing = false;
    bool busy = false;
    std::string input;
    size_t inputStart = 0;
    std::string output;
    guint readWatch = 0;
    guint writeWatch = 0;

    // The watches hold a raw pointer to this object and watch fd, so they go before the descriptor
    // is closed.
    ~Connection() {
        if (readWatch) g_source_remove(readWatch);
        if (writeWatch) g_source_remove(writeWatch);
        if (fd >= 0) ::close(fd);
    }
};

BridgeServer::BridgeServer(RequestHandler onRequest, ClosedHandler onClosed)
    : onRequest_(std::move(onRequest)), onClosed_(std::move(onClosed)) {}

// Defined here because Connection is complete only in this file. Connections still open are closed
// by their own destructors, without a call to the closed handler.
BridgeServer::~BridgeServer() = default;

uint64_t BridgeServer::Adopt(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto connection = std::make_unique<Connection>();
    connection->server = this;
    connection->id = nextId_++;
    connection->fd = fd;
    // The watch keeps the raw pointer. It stays valid when the unique_ptr moves into the map,
    // since the Connection itself does not move.
    connection->readWatch = g_unix_fd_add(fd, G_IO_IN, &BridgeServer::OnReadable, connection.get());
    const uint64_t id = connection->id;
    connections_.emplace(id, std::move(connection));
    return id;
}

void BridgeServer::Close(uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    // A connection busy in its own request handler is dropped once it returns.
    if (found->second->busy) {
        found->second->closing = true;
        return;
    }
    Drop(id);
}

gboolean BridgeServer::OnReadable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    BridgeServer* self = connection->server;
    if (connection->busy) return G_SOURCE_CONTINUE;
    // A deadline of now means no polling at first: Serve reads what is there and spins only after
    // a frame was answered.
    if (self->Serve(*connection, std::chrono::steady_clock::now())) return G_SOURCE_CONTINUE;
    // The return value ends this source, so its id is cleared first to keep the destructor from
    // removing it too.
    connection->readWatch = 0;
    self->Drop(connection->id);
    return G_SOURCE_REMOVE;
}

bool BridgeServer::Serve(Connection& connection, std::chrono::steady_clock::time_point spinEnd) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::string& input = connection.input;
        if (connection.inputStart > 0 && connection.inputStart == input.size()) {
            input.clear();
            connection.inputStart = 0;
        }
        // Read into a buffer of its own: growing the input by a chunk each time
        // would clear the chunk on every poll of the spin.
        const ssize_t n = ::recv(connection.fd, readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
        if (n > 0) input.append(readBuffer_.data(), static_cast<size_t>(n));
        // Zero means the peer closed its end. EAGAIN and EINTR only mean nothing was read this
        // time, and the loop polls on until spinEnd.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
        if (n > 0) {
            answered_ = false;
            connection.busy = true;
            const bool open = HandleInput(connection);
            connection.busy = false;
            if (!open || connection.closing) return false;
            // Without a reply there is no next call to expect at once, so the main loop takes over
            // and the read watch reports later input.
            if (!answered_) return true;
            spinEnd = std::chrono::steady_clock::now() + BridgeSpin();
            // Measured from the start of Serve: if BridgeSpin() gave 1 ms, a reply finished after
            // 3.5 ms would put the deadline at 4.5 ms, past the budget of 4, and the loop would
            // end.
            if (spinEnd - start > kServeBudget) return true;
        } else if (std::chrono::steady_clock::now() >= spinEnd) {
            return true;
        }
    }
}

void BridgeServer::SendEvent(uint64_t id, std::string_view frame) {
    Send(id, frame);
    awaiting_.insert(id);
}

void BridgeServer::ServeAnswers() {
    // Taken out first, because handlers run below may call SendEvent; those ids then wait for the
    // next ServeAnswers instead of changing the set being walked.
    const std::set<uint64_t> awaiting = std::move(awaiting_);
    awaiting_.clear();
    for (const uint64_t id : awaiting) {
        auto found = connections_.find(id);
        // Looked up afresh, as a handler run for an earlier id may have closed this one. A busy
        // connection is already being served further up the stack.
        if (found == connections_.end() || found->second->busy) continue;
        if (!Serve(*found->second, std::chrono::steady_clock::now() + BridgeSpin())) Drop(id);
    }
}

bool BridgeServer::HandleInput(Connection& connection) {
    for (;;) {
        std::string_view payload;
        size_t consumed = 0;
        const auto status =
            wire::NextFrame(std::string_view(connection.input).substr(connection.inputStart), payload, consumed);
        if (status == wire::FrameStatus::TooLarge) return false;
        if (status == wire::FrameStatus::Incomplete) return true;
        auto request = wire::DecodeRequest(payload);
        // Moves past the frame before the handler runs. With 30 bytes buffered and 12 consumed,
        // the next pass starts at 12; Serve clears the string once all of it is used.
        connection.inputStart += consumed;
        if (!request) return false;
        onRequest_(connection.id, *request);
        if (connection.closing) return false;
    }
}

void BridgeServer::Send(uint64_t id, std::string_view frame) {
    auto found = connections_.find(id);
    if (found == connections_.end() || found->second->closing) return;
    Connection& connection = *found->second;
    connection.output.append(frame);
    answered_ = true;
    Flush(connection);
}

void BridgeServer::Flush(Connection& connection) {
    size_t done = 0;
    while (done < connection.output.size()) {
        const ssize_t n = ::send(connection.fd, connection.output.data() + done, connection.output.size() - done,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // Only marked here: Serve and OnWritable still use the connection after Flush returns,
            // so erasing it now would leave them with a dangling reference.
            connection.closing = true;
            connection.output.clear();
            return;
        }
        done += static_cast<size_t>(n);
    }
    // If 60 of 100 queued bytes went out, the other 40 stay in order, and a later Send appends
    // behind them.
    connection.output.erase(0, done);
    if (!connection.output.empty() && !connection.writeWatch) {
        connection.writeWatch = g_unix_fd_add(connection.fd, G_IO_OUT, &BridgeServer::OnWritable, &connection);
    }
}

gboolean BridgeServer::OnWritable(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->server->Flush(*connection);
    if (connection->output.empty() || connection->closing) {
        // Cleared so that Flush can add a new watch the next time output is left over.
        connection->writeWatch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void BridgeServer::Drop(uint64_t id) {
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    // Erased before the handler is told, so a Send or Close it makes for this id finds nothing,
    // and a repeated Drop does not report the same connection twice.
    connections_.erase(found);
    onClosed_(id);
}

}  // namespace nerlo::shell
