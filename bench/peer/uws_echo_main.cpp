// bench_uws_echo: the second peer of the WebSocket benchmark, an echo server
// built on uWebSockets from a checkout the user names (it is no Debian
// package; scripts/bench.sh --uws DIR). One thread, one loop, each message
// sent back with its own opcode as it arrives; the library writes the
// replies of one loop round together. Settings as the Beast peer's: no
// compression, no idle time-out or pings, messages up to 1 GiB, and no
// limit on queued replies (the library's default of 64 KiB drops replies
// once it is passed, which pipelined large messages would do).
//   bench_uws_echo PORT
#include <App.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

struct NoSessionData {};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_uws_echo PORT\n", stderr);
        return 64;
    }
    const int port = std::atoi(argv[1]);
    uWS::App()
        .ws<NoSessionData>("/*", {.compression = uWS::DISABLED,
                                  .maxPayloadLength = 1U << 30,
                                  .idleTimeout = 0,
                                  .maxBackpressure = 0,
                                  .closeOnBackpressureLimit = false,
                                  .resetIdleTimeoutOnSend = false,
                                  .sendPingsAutomatically = false,
                                  .message = [](auto* ws, std::string_view message,
                                                uWS::OpCode opCode) { ws->send(message, opCode); }})
        .listen(port,
                [port](us_listen_socket_t* listening) {
                    if (!listening) {
                        std::fprintf(stderr, "bench_uws_echo: cannot listen on port %d\n", port);
                        std::exit(1);
                    }
                    std::printf("bench_uws_echo: WebSocket echo listening on port %d\n", port);
                    std::fflush(stdout);
                })
        .run();
}
