#include "platform/support/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nerlo {

bool AppendFile::Open(const std::string& path) {
    Close();
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
}

void AppendFile::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

int64_t AppendFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return -1;
    ssize_t written;
    // A signal before any byte went out leaves nothing written: try again.
    do {
        written = ::write(fd_, data, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

}  // namespace nerlo
