#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "text/utf.h"

namespace nerlo::test {

HostWindow::HostWindow() : hwnd_(np_CreateWindow(&HostWindow::Proc, this)) {}

HostWindow::~HostWindow() { np_DestroyWindow(hwnd_); }

void HostWindow::Proc(NP_HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam, void* context) {
    auto* self = static_cast<HostWindow*>(context);
    auto* block = reinterpret_cast<unsigned char*>(lParam);
    HostMessage received{msg, wParam, {}};
    if (block) received.block.assign(block, block + wParam);
    np_FreeBlock(block);
    self->messages_.push_back(std::move(received));
}

size_t HostWindow::Count(uint32_t message) const {
    size_t count = 0;
    for (const HostMessage& m : messages_) count += m.message == message ? 1 : 0;
    return count;
}

void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) np_PumpMessages(10);
}

void PumpBriefly() {
    for (int i = 0; i < 5; ++i) np_PumpMessages(0);
}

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

std::string ReadText(const std::vector<unsigned char>& block, size_t offset, size_t units) {
    std::u16string text;
    for (size_t i = 0; i < units; ++i) {
        auto unit = static_cast<char16_t>(block.at(offset + 2 * i) | (block.at(offset + 2 * i + 1) << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return Utf16ToUtf8(text);
}

bool TailIsZero(const std::vector<unsigned char>& block, size_t offset, size_t units) {
    size_t i = 0;
    while (i < units && (block.at(offset + 2 * i) | block.at(offset + 2 * i + 1)) != 0) ++i;
    if (i == units) return false;  // no terminator at all
    for (size_t byte = offset + 2 * i; byte < offset + 2 * units; ++byte) {
        if (block.at(byte) != 0) return false;
    }
    return true;
}

Client::Client(uint32_t port, const char* host, uint32_t localPort) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (localPort != 0) {
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(localPort));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    sockaddr_in name{};
    socklen_t length = sizeof name;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&name), &length);
    localPort_ = ntohs(name.sin_port);
}

Client::~Client() { Close(); }

void Client::Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

void Client::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void Client::Reset() {
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

std::string Client::ReadUntilClosed() {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) data.append(buffer, static_cast<size_t>(n));
    return data;
}

uint32_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void CountingSession::OnReceive(int) {
    char buffer[4096];
    int n = Receive(buffer, sizeof buffer);
    if (n <= 0) return;
    receivedBytes_ += static_cast<size_t>(n);
    line_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = line_.find('\n')) != std::string::npos) {
        std::string message = line_.substr(0, end);
        line_.erase(0, end + 1);
        m_pSvr->HandleRecvDataEvent(m_strRemoteIpAddr, m_nRemotePortNo, *this, static_cast<int32_t>(message.size()),
                                    message.data());
    }
}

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
    const uint32_t real = npx_GetTickCount();
    npx_SetTickOffsetForTesting(static_cast<int64_t>(tick) - static_cast<int64_t>(real));
}

TempDir::TempDir() {
    char pattern[] = "/tmp/nerlo_core_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
}

TempDir::~TempDir() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::u16string TempDir::path16() const { return Utf8ToUtf16(path_); }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadLogText(const std::string& path, bool encoded, bool* hadBom) {
    std::string bytes = ReadFileBytes(path);
    if (encoded) {
        for (char& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c));
    }
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    const bool bom = !text.empty() && text.front() == u'\uFEFF';
    if (hadBom) *hadBom = bom;
    if (bom) text.erase(0, 1);
    return Utf16ToUtf8(text);
}

std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        std::string line = text.substr(start, end - start);
        // "2026/12/17=10:00:00.000 " is 24 characters.
        if (line.size() >= 24 && line[4] == '/' && line[10] == '=') line.erase(0, 24);
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

}  // namespace nerlo::test

namespace nerlo::test {

std::vector<std::string> LogLinesIn(const std::string& dir) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.path().extension() == ".log") return LogLines(ReadLogText(entry.path().string(), false));
    }
    return {};
}

const char* LibraryName(Library library) { return library == Library::WebSocket ? "WebSocket" : "Tcp"; }

TestServer::TestServer(Library library, TestServerOptions options) : library_(library), port_(FreePort()) {
    const NP_HWND hwnd = options.withWindow ? host_.hwnd() : 0;
    SessionFactory factory = [made = sessionsMade_](CNTcpSvrSocket& listener) {
        ++*made;
        return std::make_unique<CountingSession>(listener);
    };
    const std::u16string logPath = dir_.path16();
    if (library == Library::WebSocket) {
        auto svr = std::make_unique<CNerloWebSockSvr>(options.name.c_str(), hwnd, factory);
        initResult_ = svr->InitNerloWebSockSvr(static_cast<int32_t>(port_), options.sendTimeout, options.logFlag,
                                               logPath.c_str(), u"svr", options.logLevel, 0);
        svr_ = std::move(svr);
    } else {
        auto svr = std::make_unique<CNerloTcpSvr>(options.name.c_str(), hwnd, factory);
        initResult_ = svr->InitNerloTcpSvr(static_cast<int32_t>(port_), options.sendTimeout, 4, options.utf8Flag, 0,
                                           options.logFlag, logPath.c_str(), u"svr", options.logLevel, 0);
        svr_ = std::move(svr);
    }
}

TestServer::~TestServer() {
    svr_.reset();
    PumpBriefly();  // drop what is still queued for the window
}

std::unique_ptr<Client> TestServer::Connect(const char* host, uint32_t localPort) {
    const int before = *sessionsMade_;
    auto client = std::make_unique<Client>(port_, host, localPort);
    EXPECT_TRUE(client->connected());
    // The accept registers the session in the same notification that made it.
    PumpUntil([&] { return *sessionsMade_ > before; });
    return client;
}

CountingSession* TestServer::SessionOf(const Client& client) {
    return static_cast<CountingSession*>(
        listener().GetTcpCltSocket(u"127.0.0.1", static_cast<int32_t>(client.localPort())));
}

std::vector<std::vector<unsigned char>> TestServer::Blocks(uint32_t message) const {
    std::vector<std::vector<unsigned char>> blocks;
    for (const HostMessage& m : host_.messages()) {
        if (m.message == message) blocks.push_back(m.block);
    }
    return blocks;
}

}  // namespace nerlo::test
