// Runs a program (a host program, a client, a browser) as a child process with
// its stdout and stderr on pipes; a name without a '/' is looked up on PATH.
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

// A program left running: its stdout is read line by line (ReadLine) or both
// outputs are collected while the test pumps the loop (Poll); the destructor
// stops it if it still runs.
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

    // Collects what both outputs hold now without waiting; true once the program
    // exited and both outputs ended.
    bool Poll();
    // What Poll collected: stdout, then stderr.
    std::string Output() const { return buffered_ + err_; }
    // The exit code once Poll saw the exit (128 + signal number when killed), else -1.
    int ExitCode() const { return exitCode_; }

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string buffered_;
    std::string err_;
    int exitCode_ = -1;
};

// Runs a program to its end while pumping this thread's platform loop (for a
// client of a server on this thread); gives up after limitMs.
ProgramResult RunProgramWhilePumping(const std::vector<std::string>& argv, int limitMs = 60000);

}  // namespace nerlo::test
