/*
 * Starts programs with their stdout and stderr on pipes and gathers the output and exit code.
 * RunProgram and Stop drain both pipes before they wait, because a child blocked on a full pipe
 * would never exit. ReadLine and Poll both fill buffered_, and Stop moves what is left there into
 * its result. After a start, a pid_ of -1 means the child has been reaped, and a descriptor of -1
 * means that pipe is closed.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "tests/support/pump.h"

namespace nerlo::test {
namespace {

pid_t Spawn(const std::vector<std::string>& argv, int& outFd, int& errFd) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy
    // of a write end would hold back the end of output. The copies made by dup2 do not inherit the
    // flag, so the child keeps 0, 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The parent has to give up its write ends, or its reads would never see the end of the
    // output.
    close(out[1]);
    close(err[1]);
    outFd = out[0];
    errFd = err[0];
    return pid;
}

// Reads both pipes to their end (a pipe given as -1 is already at its end).
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = (outFd >= 0 ? 1 : 0) + (errFd >= 0 ? 1 : 0);
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll ignores negative descriptors and leaves their revents at 0, so setting fd to -1
            // retires a pipe. A hangup also gets past this test, and read then returns the
            // remaining data or 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a child ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
}

// Reads what fd holds now into sink; closes it and sets it to -1 at its end.
void ReadAvailable(int& fd, std::string& sink) {
    while (fd >= 0) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            sink.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    int outFd = -1;
    int errFd = -1;
    pid_t pid = Spawn(argv, outFd, errFd);
    ProgramResult result;
    Drain(outFd, errFd, result.out, result.err);
    close(outFd);
    close(errFd);
    result.exitCode = WaitExit(pid);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    pid_ = Spawn(argv, outFd_, errFd_);
}

ChildProcess::~ChildProcess() {
    // Stop also closes the pipes. The two closes below matter when Poll has already reaped the
    // child but a pipe is still open.
    if (pid_ > 0) Stop();
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool ChildProcess::ReadLine(std::string& line) {
    for (;;) {
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        ssize_t n = read(outFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A last line without '\n' is not returned; it stays in buffered_.
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

bool ChildProcess::WaitForLine(const std::string& text, std::string* line) {
    std::string read;
    while (ReadLine(read)) {
        if (read.find(text) != std::string::npos) {
            if (line) *line = read;
            return true;
        }
    }
    return false;
}

ProgramResult ChildProcess::Stop() {
    ProgramResult result;
    if (pid_ <= 0) return result;
    kill(pid_, SIGTERM);
    // What was read earlier goes in first, so the drained remainder follows it in the order the
    // child wrote it.
    result.out = std::move(buffered_);
    result.err = std::move(err_);
    Drain(outFd_, errFd_, result.out, result.err);
    close(outFd_);
    close(errFd_);
    outFd_ = errFd_ = -1;
    result.exitCode = WaitExit(pid_);
    pid_ = -1;
    return result;
}

bool ChildProcess::Poll() {
    ReadAvailable(outFd_, buffered_);
    ReadAvailable(errFd_, err_);
    if (pid_ > 0) {
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs, so pid_ is kept and the next
        // call asks again.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = ExitCodeOf(status);
            pid_ = -1;
        }
    }
    // The exit alone is not enough, since the pipes may still hold output or be kept open by a
    // process the child started.
    return pid_ <= 0 && outFd_ < 0 && errFd_ < 0;
}

ProgramResult RunProgramWhilePumping(const std::vector<std::string>& argv, int limitMs) {
    ChildProcess child(argv);
    // When the limit passes first, the exit code stays -1 and the destructor of child stops the
    // program.
    PumpUntil([&] { return child.Poll(); }, std::chrono::milliseconds(limitMs));
    // Output() already joins stdout and stderr, so both arrive in out and err stays empty.
    return {.exitCode = child.ExitCode(), .out = child.Output(), .err = {}};
}

}  // namespace nerlo::test
