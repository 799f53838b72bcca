/*
 * Gives TCP server tests a window that decodes event blocks, a blocking loopback client, a free
 * port, a temporary folder and log readers. The window procedure turns each block into a HostEvent
 * and appends it to one list, which the waiting methods query between pump rounds. Events arrive
 * only while the test pumps, so a test that blocks in a client read handles no server events
 * during that time.
 */
#include "tcp_test_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "nerlo/server_events.h"
#include "text/utf.h"

namespace nerlo::test {
namespace {

// Block strings are fixed arrays; the scan ends at the first zero or at the capacity, so a
// completely filled array is read without running past it.
std::u16string Units(const NP_WCHAR* text, size_t capacity) {
    size_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return std::u16string(text, n);
}

// The fields the session and the data blocks share.
template <class Block>
void CopySessionFields(const Block& block, HostEvent& event) {
    // The two block types have no common base here; the template relies only on their using the
    // same field names.
    event.hServer = block.hServer;
    event.svrName = Units(block.szSvrName, NERLO_SVR_NAME_UNITS);
    event.remoteIpAddr = Units(block.szRemoteIpAddr, NERLO_IP_ADDR_UNITS);
    event.remotePortNo = block.nRemotePortNo;
    event.socketKey = block.nSocketKey;
}

sockaddr_in Loopback(uint32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// The window keeps this pointer as the context of Proc, so the host must stay at the same address
// while the window exists.
TestHost::TestHost() : window_(np_CreateWindow(&TestHost::Proc, this)) {}

TestHost::~TestHost() { np_DestroyWindow(window_); }

void TestHost::Proc(NP_HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context) {
    auto& self = *static_cast<TestHost*>(context);
    void* block = reinterpret_cast<void*>(lParam);
    HostEvent event;
    event.message = msg;
    event.size = static_cast<uint32_t>(wParam);
    switch (msg) {
        case WM_NTS_SESSION_CONNECTED:
        case WM_NTS_SESSION_CLOSED: {
            const auto* b = static_cast<const SessionEventBlock*>(block);
            // wParam carries the block's byte size; a mismatch means sender and test disagree on
            // the structure's layout.
            EXPECT_EQ(wParam, sizeof *b);
            CopySessionFields(*b, event);
            event.sessionCount = b->nSessionCount;
            break;
        }
        case WM_NTS_RECV_DATA: {
            const auto* b = static_cast<const RecvDataEventBlock*>(block);
            EXPECT_EQ(wParam, sizeof *b);
            CopySessionFields(*b, event);
            event.dataLength = b->nDataLength;
            event.dataKey = Units(b->szDataKey, NERLO_DATA_KEY_UNITS);
            break;
        }
        // This block names no session, so the address, port and key of the event keep their
        // initial values.
        case WM_NTS_SOCKET_ERROR: {
            const auto* b = static_cast<const SocketErrorEventBlock*>(block);
            EXPECT_EQ(wParam, sizeof *b);
            event.hServer = b->hServer;
            event.svrName = Units(b->szSvrName, NERLO_SVR_NAME_UNITS);
            event.errorCode = b->nErrorCode;
            event.errorText = Units(b->szErrorText, NERLO_ERROR_TEXT_UNITS);
            event.sessionCount = b->nSessionCount;
            break;
        }
        default:
            ADD_FAILURE() << "unexpected message " << msg;
    }
    // Freed only after decoding, because b points into the block; the event holds its own copies
    // of the strings and outlives it.
    np_FreeBlock(block);
    self.events_.push_back(std::move(event));
}

std::vector<HostEvent> TestHost::EventsOf(uint32_t message) const {
    std::vector<HostEvent> out;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
                 [&](const HostEvent& e) { return e.message == message; });
    return out;
}

std::vector<uint32_t> TestHost::Messages() const {
    std::vector<uint32_t> out;
    for (const auto& e : events_) out.push_back(e.message);
    return out;
}

bool TestHost::PumpUntil(const std::function<bool()>& done) {
    // The condition is tested before each round, so one that already holds returns without
    // pumping. The limit is 500 rounds, not a clock time: rounds that find messages at once use it
    // up faster than idle ones.
    for (int i = 0; i < 500 && !done(); ++i) np_PumpMessages(10);
    // Asked once more because the last round may have brought the awaited event.
    return done();
}

void TestHost::Settle() {
    // A round that dispatches nothing ends the loop; the cap of 100 stops it when messages keep
    // coming.
    for (int i = 0; i < 100 && np_PumpMessages(0) > 0; ++i) {
    }
}

bool TestHost::WaitFor(uint32_t message, size_t count) {
    // Events recorded before the call count too, so waiting for a second connection needs a count
    // of 2, not 1.
    return PumpUntil([&] { return EventsOf(message).size() >= count; });
}

bool TestHost::WaitForSession(uint32_t message, uint64_t socketKey) {
    // Matches on the session key, so events of other sessions arriving in between do not end the
    // wait.
    return PumpUntil([&] { return !SessionEvents(message, socketKey).empty(); });
}

std::vector<HostEvent> TestHost::SessionEvents(uint32_t message, uint64_t socketKey) const {
    std::vector<HostEvent> out;
    // EventsOf returns a new vector, which the range loop keeps alive to its end; the results are
    // copies and stay valid while more events arrive.
    for (const auto& e : EventsOf(message)) {
        if (e.socketKey == socketKey) out.push_back(e);
    }
    return out;
}

Client::Client(uint32_t port, int receiveBuffer) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    // Has to come before the connect, as the handshake settles the window scale from the receive
    // buffer. With a small buffer, a client that does not read makes the server's sends back up
    // sooner.
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    int on = 1;
    // Turns off Nagle's algorithm, so small sends go out at once instead of waiting for earlier
    // data to be acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Reads give up after 5 seconds without data, so a silent server leads to a failed check
    // rather than a hanging test.
    timeval wait{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address = Loopback(port);
    // A refused connect is reported but does not stop the constructor; the test goes on with an
    // unconnected socket.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
}

Client::~Client() { Close(); }

void Client::Send(const std::string& bytes) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the failure shows up as an
    // assertion. A partial send fails it as well.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::string Client::Read(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd_, out.data() + got, n - got, 0);
        // End of stream, timeout and error all end the loop alike; the caller sees only a string
        // shorter than n.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

bool Client::SeesEndOfStream() {
    char byte = 0;
    // Only a zero result is the orderly end. A timeout or reset gives -1, and pending data gives 1
    // and loses that byte.
    return recv(fd_, &byte, 1, 0) == 0;
}

uint32_t Client::LocalPort() const {
    sockaddr_in name{};
    socklen_t length = sizeof name;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&name), &length);
    return ntohs(name.sin_port);
}

void Client::Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close harmless, as when the destructor follows Close or Reset.
    fd_ = -1;
}

void Client::Reset() {
    // A zero linger time makes close drop unsent data and send a reset, which the peer meets as a
    // connection error instead of an end of stream.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

uint32_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 makes the system pick an unused port, which getsockname then writes back
    // into the same structure.
    sockaddr_in address = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is released here so that the server under test can bind it; nothing reserves it in
    // between.
    close(fd);
    return ntohs(address.sin_port);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerlo-tcp-XXXXXX").string();
    // mkdtemp fills in the X characters within the string's own buffer and returns a pointer to
    // it, so path_ must copy it before pattern goes away.
    path_ = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload reports a failed removal without throwing, which matters inside a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::u16string TempDir::Path16() const { return AsciiToUtf16(path_); }

std::string TempDir::LogText() const {
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Two bytes make one unit, so 5 bytes give 2 units and the odd last byte is ignored.
        std::u16string units(bytes.size() / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
        // The byte order mark is removed per file; otherwise it would sit in the middle of the
        // joined text.
        if (!units.empty() && units[0] == u'\xFEFF') units.erase(0, 1);
        text += Utf16ToUtf8(units);
    }
    return text;
}

int64_t LineTimeMs(const std::string& line) {
    // "YYYY/MM/DD=hh:mm:ss.mmm ..."
    if (line.size() < 23 || line[10] != '=') return -1;
    auto number = [&](size_t at, size_t digits) { return std::stoll(line.substr(at, digits)); };
    // The fields have fixed positions, hours at 11 through milliseconds at 20. The last moment of
    // a day, 23:59:59.999, gives 86399999; the date is ignored, so differences across midnight
    // come out negative.
    return ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
}

std::string FindLine(const std::string& log, const std::string& text) {
    std::istringstream lines(log);
    // Lines are split at LF, so a result from CR LF text keeps its CR; the time stamp stays in
    // front, ready for LineTimeMs.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) return line;
    }
    return {};
}

}  // namespace nerlo::test
