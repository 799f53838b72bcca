// bench_beast_echo: the peer of the WebSocket benchmark, an echo server built
// on Boost.Beast from Debian's packages, in its usual asynchronous form: one
// thread, one io_context, each session reading a whole message and writing it
// back before it reads the next.
//   bench_beast_echo PORT
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One connection, with at most one operation pending. Each handler holds a shared pointer to the
// session, so a handler that returns without starting another operation drops the last reference,
// and the socket closes with it.
class Session : public std::enable_shared_from_this<Session> {
  public:
    explicit Session(tcp::socket socket) : ws_(std::move(socket)) {}

    // Needs a session already owned by a shared_ptr, because shared_from_this fails without one;
    // this is why the work is not in the constructor.
    void Start() {
        ws_.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Each echo goes out as a single frame, whatever its size.
        ws_.auto_fragment(false);
        ws_.read_message_max(std::size_t{1} << 30);
        ws_.async_accept([self = shared_from_this()](beast::error_code error) {
            if (!error) self->Read();
        });
    }

  private:
    void Read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (!error) self->Write();
        });
    }

    void Write() {
        // Repeats the type of the message just read, so binary stays binary.
        ws_.text(ws_.got_text());
        ws_.async_write(buffer_.data(), [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            // The write reads straight from this buffer, so it may be emptied only now. Without
            // this the next read would append, and the next echo would carry the old message too.
            self->buffer_.consume(self->buffer_.size());
            self->Read();
        });
    }

    beast::websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
};

class Listener {
  public:
    Listener(asio::io_context& io, unsigned short port) : io_(io), acceptor_(io) {
        const tcp::endpoint endpoint(tcp::v4(), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
    }
    // Asks the socket rather than the argument, so port 0 reports the port the system picked.
    unsigned short Port() const { return acceptor_.local_endpoint().port(); }

    // Starts itself again after success and failure alike. The handler holds a plain this, so the
    // listener must outlive the running of io.
    void Accept() {
        acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
            if (!error) {
                socket.set_option(tcp::no_delay(true));
                std::make_shared<Session>(std::move(socket))->Start();
            }
            Accept();
        });
    }

  private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_beast_echo PORT\n", stderr);
        return 64;
    }
    asio::io_context io(1);
    Listener listener(io, static_cast<unsigned short>(std::atoi(argv[1])));
    listener.Accept();
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](beast::error_code, int) { io.stop(); });
    std::printf("bench_beast_echo: WebSocket echo listening on port %u\n", listener.Port());
    // run() blocks, and a piped stdout is buffered, so without the flush a waiting parent would
    // not see the line.
    std::fflush(stdout);
    io.run();
}
