// CPU time and resident memory of another process, read from /proc.
#pragma once

#include <vector>

namespace nerlo::bench {

struct ProcessSample {
    bool valid = false;
    double cpuSeconds = 0;  // user + system, all threads
    long rssKb = 0;
};

ProcessSample SampleProcess(int pid);
// The sum over the processes; valid only when every one could be read.
ProcessSample SampleProcesses(const std::vector<int>& pids);

}  // namespace nerlo::bench
