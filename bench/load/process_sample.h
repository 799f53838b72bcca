// CPU time and resident memory of another process, read from /proc.
#pragma once

namespace nerlo::bench {

struct ProcessSample {
    bool valid = false;
    double cpuSeconds = 0;  // user + system, all threads
    long rssKb = 0;
};

ProcessSample SampleProcess(int pid);

}  // namespace nerlo::bench
