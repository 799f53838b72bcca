// The server core's log writer alone: lines per second through CMyLog at INFO
// (a line as the session code writes it: a method name, the peer's address
// and port and two numbers), against the baseline of writing a line of the
// same length with one write(2) each, the least a writer that loses nothing
// on a crash can do. Both write to files in the same fresh folder.
//   bench_log_writer [LINES]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "server_core/log_writer.h"
#include "tests/support/temp_dir.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uintmax_t FolderBytes(const std::string& folder) {
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 200000;
    if (lines <= 0) {
        std::fputs("usage: bench_log_writer [LINES]\n", stderr);
        return 64;
    }
    nerlo::test::TempDir folder;
    const std::string oursFolder = folder.Path() + "/ours";
    std::filesystem::create_directories(oursFolder);
    const std::u16string address = u"127.0.0.1";

    double oursSeconds = 0;
    {
        nerlo::CMyLog log;
        const std::u16string path(oursFolder.begin(), oursFolder.end());
        log.ConfigureLog(path.c_str(), u"bench", u"INFO", 0);
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < lines; ++i)
            log.WriteLog(
                nerlo::kLogInfo,
                u"RecvWebSockHeaderPart> (%s:%d) m_nWebSockHeaderBufferPos = %d, m_nWebSockHeaderBufferSize = %d",
                address, 50000 + static_cast<int>(i % 1000), static_cast<int>(i % 14), 14);
        oursSeconds = SecondsSince(start);
    }
    const uintmax_t bytes = FolderBytes(oursFolder);
    const size_t lineBytes = static_cast<size_t>(bytes / static_cast<uintmax_t>(lines));

    const std::string line(lineBytes, 'x');
    const int fd = open((folder.Path() + "/baseline.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lines; ++i)
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    const double baselineSeconds = SecondsSince(start);
    close(fd);

    const double ours = static_cast<double>(lines) / oursSeconds;
    const double baseline = static_cast<double>(lines) / baselineSeconds;
    std::printf("log_writer lines=%ld bytes_per_line=%zu lines_per_s=%.0f baseline_lines_per_s=%.0f ratio=%.2f\n",
                lines, lineBytes, ours, baseline, ours / baseline);
    return 0;
}
