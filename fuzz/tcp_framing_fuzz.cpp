// The length-prefixed message assembler fed arbitrary peer bytes in arbitrary
// receive sizes, with any field width and either inclusion rule. Whatever it
// reads, it must never deliver more bytes than were received, every message
// must have a length above zero, and it must never read past what it asked for.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz/capped_blocks.h"
#include "fuzz/fuzz_chunks.h"
#include "platform/support/async_socket.h"
#include "server_core/log_writer.h"
#include "server_core/receive_step.h"
#include "server_core/session_log.h"
#include "tcp_server/message_assembler.h"

namespace {

class PeerStream final : public nerlo::ReceivePort {
  public:
    PeerStream(std::string_view bytes, size_t chunk) : m_bytes(bytes), m_chunk(chunk) {}

    int32_t Receive(void* buffer, int32_t length) override {
        if (length <= 0) std::abort();  // the assembler always asks for something
        if (m_bytes.empty()) return -1;
        const size_t n = std::min({m_chunk, m_bytes.size(), static_cast<size_t>(length)});
        std::memcpy(buffer, m_bytes.data(), n);
        m_bytes.remove_prefix(n);
        return static_cast<int>(n);
    }
    int32_t LastError() const override { return nerlo::kWouldBlock; }
    void HandOverMessage(int32_t length, const uint8_t* bytes) override {
        if (length <= 0 || bytes == nullptr) std::abort();
        m_delivered += static_cast<size_t>(length);
    }

    bool Exhausted() const { return m_bytes.empty(); }
    size_t Delivered() const { return m_delivered; }

  private:
    std::string_view m_bytes;
    size_t m_chunk;
    size_t m_delivered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nerlo::fuzzing::UseCappedBlocks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t width = data[0] % 12 + 1;
    const int32_t includesField = data[0] >= 128 ? 1 : 0;
    const auto input = nerlo::fuzzing::SplitInput(data + 1, size - 1);

    nerlo::CMyLog log;  // never configured: writes nothing
    const std::u16string address = u"127.0.0.1";
    const uint32_t port = 1;
    PeerStream peer(input.bytes, input.chunk);
    nerlo::MessageAssembler assembler(peer, nerlo::SessionLog(log, address, port), width, includesField);
    while (!peer.Exhausted()) {
        if (assembler.RecvEventProcess() == nerlo::AssemblyOutcome::CloseSession) break;
    }
    assembler.ReleaseBuffers();
    if (peer.Delivered() > input.bytes.size()) std::abort();
    return 0;
}
