// Runs a host program as a child process with its output on pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nerlo::test {

struct ProgramResult {
    int exitCode = -1;  // 128 + signal number when killed by a signal
    std::string out;
    std::string err;
};

// Runs to the end; stdin is /dev/null.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// A program left running: its stdout is read line by line, its stderr collected at the end.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next stdout line without its '\n'; false at end of output.
    bool ReadLine(std::string& line);
    // Reads lines until one contains text; false when the output ends first.
    bool WaitForLine(const std::string& text, std::string* line = nullptr);
    // Sends SIGTERM (when still running) and waits; the result holds the rest of the output.
    ProgramResult Stop();

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string buffered_;
};

}  // namespace nerlo::test
