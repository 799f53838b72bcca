#include "platform/support/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace nerlo {

bool AppendFile::Open(const std::string& path) {
    Close();
    do {
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (m_fd < 0 && errno == EINTR);
    return m_fd >= 0;
}

void AppendFile::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

int64_t AppendFile::Write(const void* data, size_t size) {
    if (m_fd < 0) return -1;
    ssize_t written;
    // A signal before any byte went out leaves nothing written: try again.
    do {
        written = ::write(m_fd, data, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

}  // namespace nerlo
