/*
 * Provides the shared equipment of the server tests: message pumping, readers for binary message
 * blocks, a line-splitting session, a controllable clock and a server of either library.
 * TestServer hands the server a factory that counts the sessions it makes, and Connect pumps until
 * that count rises, so a test gets its client back once the accept has run. What the server posts
 * to the host window is collected there, and Blocks picks it out by message number for the Read
 * functions to decode. The clock works through process-wide hooks, which its destructor resets.
 */
#include "tests/server_core/test_support.h"

#include <gtest/gtest.h>

#include "platform/text/utf.h"
#include "tcp_server/tcp_session.h"
#include "websocket_server/websocket_session.h"

namespace nerlo::test {

// Five rounds give messages that are queued while earlier ones are handled a turn as well. No
// condition is checked, so PumpUntil is the choice where there is something to wait for.
void PumpBriefly() {
    for (int i = 0; i < 5; ++i) np_PumpMessages(0);
}

// Reads little-endian by starting at the highest byte: 01 02 00 00 gives 0x201, or 513. A block
// that is too short makes at() throw instead of reading past the end.
uint32_t ReadU32(const std::vector<unsigned char>& block, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | block.at(offset + static_cast<size_t>(i));
    return value;
}

int32_t ReadI32(const std::vector<unsigned char>& block, size_t offset) {
    return static_cast<int32_t>(ReadU32(block, offset));
}

uint64_t ReadU64(const std::vector<unsigned char>& block, size_t offset) {
    return (static_cast<uint64_t>(ReadU32(block, offset + 4)) << 32) | ReadU32(block, offset);
}

// The offset counts bytes but the length counts two-byte units. Reading stops at the first zero
// unit or after the full field, so a missing terminator goes unnoticed here; TailIsZero checks for
// it.
std::string ReadText(const std::vector<unsigned char>& block, size_t offset, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
        auto unit = static_cast<char16_t>(block.at(offset + 2 * i) | (block.at(offset + 2 * i + 1) << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return Utf16ToUtf8(text);
}

// A field of four units holding 'A', 0, 0, 0 passes; 'A', 0, 'B', 0 fails because of what is left
// behind the terminator.
bool TailIsZero(const std::vector<unsigned char>& block, size_t offset, size_t units) {
    size_t i = 0;
    while (i < units && (block.at(offset + 2 * i) | block.at(offset + 2 * i + 1)) != 0) ++i;
    if (i == units) return false;  // no terminator at all
    for (size_t byte = offset + 2 * i; byte < offset + 2 * units; ++byte) {
        if (block.at(byte) != 0) return false;
    }
    return true;
}

// Messages end at a newline, which is not passed on. With "ab\ncd" the handler gets "ab", and "cd"
// stays in line_ until a later read completes it.
void CountingSession::OnReceive(int) {
    char buffer[4096];
    int n = Receive(buffer, sizeof buffer);
    if (n <= 0) return;
    receivedBytes_ += static_cast<size_t>(n);
    line_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = line_.find('\n')) != std::string::npos) {
        std::string message = line_.substr(0, end);
        // The line leaves the buffer before the handler runs, and the handler works on a separate
        // copy.
        line_.erase(0, end + 1);
        m_pSvr->HandleRecvDataEvent(m_strRemoteIpAddr, m_nRemotePortNo, *this, static_cast<int32_t>(message.size()),
                                    message.data());
    }
}

// A partial send counts as failure: 0 means that every byte was taken, 1 anything less.
int32_t CountingSession::SendData(const char16_t* pSendData) {
    std::string bytes = Utf16ToUtf8(Utf16View(pSendData));
    return Send(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) ? 0 : 1;
}

TestClock::~TestClock() {
    npx_SetLocalTimeForTesting(nullptr);
    npx_SetTickOffsetForTesting(0);
}

void TestClock::SetLocalTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                             uint16_t second, uint16_t ms) {
    NPX_SYSTEMTIME time{year, month, 0, day, hour, minute, second, ms};
    npx_SetLocalTimeForTesting(&time);
}

void TestClock::SetTickNear(uint32_t tick) {
    npx_SetTickOffsetForTesting(0);
    // The offset is cleared first so that this reads the real count. The signed 64-bit difference
    // allows going back: a real count of 1000 and a target of 100 give -900.
    const uint32_t real = npx_GetTickCount();
    npx_SetTickOffsetForTesting(static_cast<int64_t>(tick) - static_cast<int64_t>(real));
}

const char* LibraryName(Library library) {
    return library == Library::WebSocket ? "WebSocket" : "Tcp";
}

void PrintTo(Library library, std::ostream* os) {
    *os << LibraryName(library);
}

// The result of initialization is stored, not asserted, so a test can also examine a server that
// failed to start up.
TestServer::TestServer(Library library, const TestServerOptions& options) : library_(library), port_(FreePort()) {
    const NP_HWND hwnd = options.withWindow ? host_.hwnd() : 0;
    SessionFactory factory = [made = sessionsMade_, library, own = options.protocolSessions](
                                 CNTcpSvrSocket& listener) -> std::unique_ptr<CNTcpCltSocket> {
        ++*made;
        if (!own) return std::make_unique<CountingSession>(listener);
        return library == Library::WebSocket ? MakeWebSockSession(listener) : MakeTcpSession(listener);
    };
    const std::u16string logPath = dir_.Path16();
    if (library == Library::WebSocket) {
        auto svr = std::make_unique<CNerloWebSockSvr>(options.name.c_str(), hwnd, factory);
        initResult_ = svr->InitNerloWebSockSvr(static_cast<int32_t>(port_), options.sendTimeout, options.logFlag,
                                               logPath.c_str(), u"svr", options.logLevel, 0);
        svr_ = std::move(svr);
    } else {
        auto svr = std::make_unique<CNerloTcpSvr>(options.name.c_str(), hwnd, factory);
        initResult_ = svr->InitNerloTcpSvr(static_cast<int32_t>(port_), options.sendTimeout, options.utf8Flag, 4, 0,
                                           options.logFlag, logPath.c_str(), u"svr", options.logLevel, 0);
        svr_ = std::move(svr);
    }
}

TestServer::~TestServer() {
    // The server goes first, while the window still exists to receive what its shutdown posts.
    svr_.reset();
    PumpBriefly();  // drop what is still queued for the window
}

std::unique_ptr<Client> TestServer::Connect(const char* host, uint32_t localPort) {
    // Taken before connecting, so that only a session made from now on ends the wait.
    const int before = *sessionsMade_;
    auto client = std::make_unique<Client>(port_, host, localPort);
    EXPECT_TRUE(client->Connected());
    // The accept registers the session in the same notification that made it.
    PumpUntil([&] { return *sessionsMade_ > before; });
    return client;
}

// The client's local port is the remote port the server knows it by. The cast is valid only for
// servers built without protocolSessions, whose factory makes CountingSession objects.
CountingSession* TestServer::SessionOf(const Client& client) {
    return static_cast<CountingSession*>(
        listener().GetTcpCltSocket(u"127.0.0.1", static_cast<int32_t>(client.LocalPort())));
}

std::vector<std::vector<unsigned char>> TestServer::Blocks(uint32_t message) const {
    std::vector<std::vector<unsigned char>> blocks;
    for (const HostMessage& m : host_.messages()) {
        if (m.message == message) blocks.push_back(m.block);
    }
    return blocks;
}

}  // namespace nerlo::test
