// Command line of the load generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nerlo::bench {

enum class Protocol { kWebSocket, kTcp };

// echo: messages back and forth; idle: sessions opened and held; churn: sessions
// opened and closed one after the other.
enum class Mode { kEcho, kIdle, kChurn };

struct LoadOptions {
    Protocol protocol = Protocol::kWebSocket;
    Mode mode = Mode::kEcho;
    std::string host = "127.0.0.1";
    std::vector<uint16_t> ports;  // connection i goes to ports[i % size]
    int connections = 1;
    size_t size = 16;
    int inFlight = 1;
    double seconds = 2.0;
    double warmup = 0.3;
    int threads = 0;  // 0: one per connection, at most four
    int width = 8;    // digits of the TCP length field
    int connectTimeoutMs = 3000;
    int connectConcurrency = 0;   // connects pending at once per thread; 0: all at once
    std::vector<int> serverPids;  // sampled for CPU time and resident memory, summed
    std::string during;           // shell command run over the measured window, which ends with it
    bool strict = false;          // any failed connection or dropped session fails the run
};

// Throws std::invalid_argument with a message for the user.
LoadOptions ParseLoadOptions(int argc, char** argv);

extern const char* const kLoadUsage;

}  // namespace nerlo::bench
