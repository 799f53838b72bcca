// nerlo-logcat: prints server and database log files as UTF-8 text.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/logs/log_reader.h"
#include "host/common/arguments.h"
#include "host/logcat/level_filter.h"
#include "nerlo/version.h"

namespace {

using nerlo::host::Arguments;
using nerlo::host::UsageError;
using nerlo::logcat::LevelFilter;
using nerlo::logcat::LogReader;

constexpr const char* kUsage =
    "usage: nerlo-logcat FILE... [--follow] [--level LEVEL]\n"
    "Prints Nerlo log files as UTF-8 text: server logs (UTF-16LE, plain or encoded)\n"
    "and database logs (ANSI code page), detected from each file's first bytes.\n"
    "  -f, --follow       keep printing what is appended (a file started afresh is read anew)\n"
    "  --level LEVEL      only server log lines at LEVEL or above: DEBUG, INFO, WARN, ERROR, FATAL\n"
    "  -V, --version      print the version\n"
    "  -h, --help         print this help\n";

struct Options {
    std::vector<std::string> files;
    bool follow = false;
    // 1 is DEBUG, the lowest level that --level accepts.
    int minimumLevel = 1;
};

// Options and file names may come in any order, and a repeated --level replaces the earlier one.
// Mistakes are thrown as UsageError, which main turns into exit status 2.
Options ParseOptions(int argc, char** argv) {
    Options options;
    Arguments args(argc, argv, 1);
    while (!args.Done()) {
        std::string word = args.Take();
        if (word == "--help" || word == "-h") {
            // Leaves at once, so help works without a file name; a mistake in an earlier word is
            // still reported first.
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (word == "--version" || word == "-V") {
            std::puts("nerlo-logcat " NERLO_VERSION_STRING);
            std::exit(0);
        } else if (word == "--follow" || word == "-f") {
            options.follow = true;
        } else if (word == "--level") {
            std::string name = args.Value(word);
            std::optional<int> level = nerlo::logcat::ParseLevelName(name);
            if (!level) throw UsageError("--level takes DEBUG, INFO, WARN, ERROR or FATAL, not '" + name + "'");
            options.minimumLevel = *level;
        } else if (word.size() > 1 && word[0] == '-') {
            nerlo::host::UnknownOption(word);
        } else {
            // A lone "-" also lands here, since the option test asks for more than one character,
            // and is taken as a file name.
            options.files.push_back(word);
        }
    }
    if (options.files.empty()) throw UsageError("no log file given (see --help)");
    return options;
}

// One log file read from where the last read stopped.
class LogFile {
  public:
    LogFile(std::string path, int minimumLevel) : path_(std::move(path)), minimumLevel_(minimumLevel) {}

    const std::string& Path() const { return path_; }

    // kRead also covers a file with nothing new. kCannotRead covers a missing file, a folder and
    // one that cannot be opened.
    enum class ReadResult { kRead, kCannotRead, kNotALog };

    // Reads what was appended since the last call a piece at a time, handing the
    // lines each piece completes to print, so that a large file is never held whole.
    // A file that does not begin as our logs do is not printed at all.
    template <typename Print>
    ReadResult ReadNewLines(const Print& print) {
        struct stat info {};
        // Folders are ruled out here because stat succeeds on them and opening one for reading may
        // succeed too.
        if (::stat(path_.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return ReadResult::kCannotRead;
        // The size is fixed for this call, so a busy writer cannot keep the loop running; what is
        // appended meanwhile waits for the next call.
        auto size = static_cast<uintmax_t>(info.st_size);
        // The writer started the file afresh: in place (shorter) or as a new file.
        if (size < offset_ || info.st_ino != inode_ || info.st_dev != device_) Restart();
        // Remembered so that the next call can tell a replaced file from a grown one, even when
        // the new file is already longer than the old offset.
        inode_ = info.st_ino;
        device_ = info.st_dev;
        if (size == offset_) return ReadResult::kRead;
        std::ifstream in(path_, std::ios::binary);
        if (!in) return ReadResult::kCannotRead;
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string bytes(kPieceBytes, '\0');
        while (offset_ < size) {
            // The last piece is cut to what is left: with 2,621,440 new bytes the reads ask for
            // 1,048,576, 1,048,576 and 524,288.
            in.read(bytes.data(), static_cast<std::streamsize>(std::min<uintmax_t>(kPieceBytes, size - offset_)));
            auto got = static_cast<size_t>(in.gcount());
            // The file can shrink between stat and the read. Without this exit the offset would
            // stop moving and the loop would never end.
            if (got == 0) break;
            // Tested only at the very start of the file. On refusal the offset stays 0, so a later
            // call would test the beginning again.
            if (offset_ == 0 && !nerlo::logcat::LooksLikeLogStart(
                                    std::string_view(bytes.data(), got).substr(0, nerlo::logcat::kLogStartBytes)))
                return ReadResult::kNotALog;
            offset_ += got;
            std::vector<std::string> lines;
            // A piece may end in the middle of a line; reader_ lives on between pieces and calls
            // so that the rest can complete it.
            Keep(reader_.Feed(std::string_view(bytes.data(), got)), lines);
            print(lines);
        }
        return ReadResult::kRead;
    }

    // Gives out what the reader still holds, such as a last line without a line end. Run calls it
    // only when not following, because a followed file may still complete that line.
    void Finish(std::vector<std::string>& out) { Keep(reader_.Finish(), out); }

  private:
    static constexpr size_t kPieceBytes = 1 << 20;

    // Reader and filter start over together with the offset: an unfinished line, or the verdict
    // that lines without a level inherit, must not carry over from the old content.
    void Restart() {
        offset_ = 0;
        reader_ = LogReader();
        filter_ = LevelFilter(minimumLevel_);
    }
    // Lines must come in file order, each once, since the filter lets a line without a level
    // follow the one before it.
    void Keep(std::vector<std::string> lines, std::vector<std::string>& out) {
        for (std::string& line : lines)
            if (filter_.Passes(line)) out.push_back(std::move(line));
    }

    std::string path_;
    int minimumLevel_;
    uintmax_t offset_ = 0;
    ino_t inode_ = 0;
    dev_t device_ = 0;
    LogReader reader_;
    // Initialised from minimumLevel_, which must therefore stay declared above it.
    LevelFilter filter_{minimumLevel_};
};

// Prints lines, with a "==> FILE <==" header whenever the file changes and more than one is shown.
class Printer {
  public:
    explicit Printer(bool headers) : headers_(headers) {}
    void Print(const LogFile& file, const std::vector<std::string>& lines) {
        // Returns before the header, so a file with nothing to show neither prints one nor counts
        // as the last file shown.
        if (lines.empty()) return;
        // Files are told apart by address, so the same path given twice counts as two files.
        if (headers_ && last_ != &file) {
            std::cout << (last_ ? "\n" : "") << "==> " << file.Path() << " <==\n";
            last_ = &file;
        }
        for (const std::string& line : lines) std::cout << line << '\n';
        // Output to a pipe is buffered; without the flush, followed lines could appear long after
        // they were written.
        std::cout.flush();
    }

  private:
    bool headers_;
    const LogFile* last_ = nullptr;
};

// Reads each file once, then either returns the status or polls for as long as the process lives.
// One bad file sets status 1 but does not stop the others.
int Run(const Options& options) {
    std::vector<LogFile> files;
    // The vector is filled completely before any address is taken: followed and the printer keep
    // pointers to its elements, which growth would invalidate.
    for (const std::string& path : options.files) files.emplace_back(path, options.minimumLevel);
    Printer printer(files.size() > 1);
    std::vector<LogFile*> followed;  // a file that is no log is not read again
    int status = 0;
    for (LogFile& file : files) {
        auto print = [&](const std::vector<std::string>& lines) { printer.Print(file, lines); };
        const LogFile::ReadResult result = file.ReadNewLines(print);
        if (result == LogFile::ReadResult::kNotALog) {
            std::cerr << "nerlo-logcat: " << file.Path()
                      << " is not a Nerlo log (its first bytes are neither a server log's nor a database log's)\n";
            status = 1;
            continue;
        }
        // Added before the kCannotRead test, so with --follow a file that is missing now is tried
        // again and printed once it appears.
        followed.push_back(&file);
        if (result == LogFile::ReadResult::kCannotRead) {
            std::error_code error;
            // The error_code overload does not throw when the path does not exist; it just yields
            // false.
            bool folder = std::filesystem::is_directory(file.Path(), error);
            std::cerr << "nerlo-logcat: cannot read " << file.Path()
                      << (folder ? " (a folder: name the log files in it)" : "") << '\n';
            status = 1;
            continue;
        }
        if (!options.follow) {
            std::vector<std::string> rest;
            file.Finish(rest);
            print(rest);
        }
    }
    if (!options.follow) return status;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Results are ignored here, so a file that vanishes for a while brings no message on each
        // round.
        for (LogFile* file : followed)
            file->ReadNewLines([&](const std::vector<std::string>& lines) { printer.Print(*file, lines); });
    }
}

}  // namespace

// Exit status: 0 when every file was read, 1 when a file was unreadable or no log or another error
// occurred, 2 for a mistake on the command line.
int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv));
    } catch (const UsageError& error) {
        std::cerr << "nerlo-logcat: " << error.what() << '\n';
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "nerlo-logcat: " << error.what() << '\n';
        return 1;
    }
}
