// A file opened for appending whose every Write is one write() call, so that a
// line never reaches the file in pieces: writers in other processes sharing
// the file append between whole writes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nerlo {

class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens path for appending, creating it (mode 0644 before the umask) when
    // it does not exist; an open file is closed first. False when it cannot.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Bytes the one write() took (fewer than size on a full disk or at the
    // file-size limit), or -1 when it failed.
    int64_t Write(const void* data, size_t size);

  private:
    int fd_ = -1;
};

}  // namespace nerlo
