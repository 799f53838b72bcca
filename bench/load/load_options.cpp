/*
 * Turns the command line into a LoadOptions that the rest of the program can use without checking
 * ranges again. ParseLoadOptions walks the words once, and Number, Numbers and Seconds convert the
 * numeric values and throw std::invalid_argument, naming the option, when one does not fit. What
 * depends on several options, such as the thread count, is settled after the loop, so the order of
 * the options does not matter for it.
 */
#include "bench/load/load_options.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace nerlo::bench {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header is what lets main link to it.
const char* const kLoadUsage =
    "usage: bench_load --ws|--tcp --port P[,P...] [options]\n"
    "  --mode echo|idle|churn   (default echo)\n"
    "  --conns N --size BYTES --inflight K --seconds S --warmup S --threads T\n"
    "  --width W                TCP length field digits (default 8)\n"
    "  --connect-timeout MS     a connection not ready by then is a connect error (default 3000)\n"
    "  --connect-concurrency N  connects pending at once per thread (default: all)\n"
    "  --server-pid PID[,PID]   sample the servers' CPU time and resident memory (summed)\n"
    "  --during CMD             run CMD over the measured window; the window ends with it\n"
    "  --strict                 fail on any connect error or dropped session\n";

namespace {

long Number(std::string_view name, const char* text, long low, long high) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Rejects text without digits, trailing characters as in 80x, and values out of range. On
    // overflow strtol returns the largest or smallest long, which the range test catches as well.
    // The callers' narrowing casts rely on these bounds.
    if (end == text || *end != '\0' || value < low || value > high)
        throw std::invalid_argument(std::string(name) + " takes a number from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    return value;
}

double Seconds(std::string_view name, const char* text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // Fractions such as 0.5 are accepted, and so are both ends, 0 and 3600.
    if (end == text || *end != '\0' || value < 0 || value > 3600)
        throw std::invalid_argument(std::string(name) + " takes seconds");
    return value;
}

// A comma-separated list of numbers from low to high.
std::vector<long> Numbers(std::string_view name, const std::string& text, long low, long high) {
    std::vector<long> numbers;
    size_t start = 0;
    // The test is <= so that an empty last element is still looked at: in "8001," start becomes 5,
    // the length, and Number throws on the empty text. For "8001,8002" start goes 0, 5, 10 and the
    // loop ends. The list returned is therefore never empty.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        numbers.push_back(Number(name, text.substr(start, comma - start).c_str(), low, high));
        start = comma + 1;
    }
    return numbers;
}

}  // namespace

LoadOptions ParseLoadOptions(int argc, char** argv) {
    LoadOptions options;
    bool protocolGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        // Takes the next word and moves i past it, so it must be called just once per option. The
        // word is taken as it is, even if it looks like an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw std::invalid_argument(std::string(word) + " needs a value");
            return argv[++i];
        };
        if (word == "--ws" || word == "--tcp") {
            options.protocol = word == "--ws" ? Protocol::kWebSocket : Protocol::kTcp;
            protocolGiven = true;
        } else if (word == "--mode") {
            std::string_view mode = value();
            if (mode == "echo")
                options.mode = Mode::kEcho;
            else if (mode == "idle")
                options.mode = Mode::kIdle;
            else if (mode == "churn")
                options.mode = Mode::kChurn;
            else
                throw std::invalid_argument("--mode takes echo, idle or churn");
        } else if (word == "--host") {
            options.host = value();
        } else if (word == "--port") {
            // Ports and server pids are appended, so a repeated option adds to the list; other
            // options keep the last value given.
            for (long port : Numbers(word, value(), 1, 65535)) options.ports.push_back(static_cast<uint16_t>(port));
        } else if (word == "--conns") {
            options.connections = static_cast<int>(Number(word, value(), 1, 1000000));
        } else if (word == "--size") {
            options.size = static_cast<size_t>(Number(word, value(), 1, 1 << 30));
        } else if (word == "--inflight") {
            options.inFlight = static_cast<int>(Number(word, value(), 1, 4096));
        } else if (word == "--seconds") {
            options.seconds = Seconds(word, value());
        } else if (word == "--warmup") {
            options.warmup = Seconds(word, value());
        } else if (word == "--threads") {
            options.threads = static_cast<int>(Number(word, value(), 1, 256));
        } else if (word == "--width") {
            options.width = static_cast<int>(Number(word, value(), 1, 31));
        } else if (word == "--connect-timeout") {
            options.connectTimeoutMs = static_cast<int>(Number(word, value(), 1, 600000));
        } else if (word == "--connect-concurrency") {
            // Zero is allowed here: it means no limit when connections are held, and the default
            // number of slots in churn mode.
            options.connectConcurrency = static_cast<int>(Number(word, value(), 0, 1000000));
        } else if (word == "--server-pid") {
            for (long pid : Numbers(word, value(), 1, 1 << 30)) options.serverPids.push_back(static_cast<int>(pid));
        } else if (word == "--during") {
            options.during = value();
        } else if (word == "--strict") {
            options.strict = true;
        } else {
            throw std::invalid_argument("unknown option " + std::string(word));
        }
    }
    if (!protocolGiven) throw std::invalid_argument("give --ws or --tcp");
    if (options.ports.empty()) throw std::invalid_argument("give --port");
    // With no --threads, 2 connections get 2 threads and 100 get 4. The next line cuts a larger
    // request, 8 threads for 3 connections becoming 3, so that no worker starts without a
    // connection.
    if (options.threads == 0) options.threads = options.connections < 4 ? options.connections : 4;
    if (options.threads > options.connections) options.threads = options.connections;
    return options;
}

}  // namespace nerlo::bench
