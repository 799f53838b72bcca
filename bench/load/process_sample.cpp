#include "bench/load/process_sample.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace nerlo::bench {

ProcessSample SampleProcess(int pid) {
    ProcessSample sample;
    if (pid <= 0) return sample;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream statFile(folder + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return sample;
    // After the name: state is field 3, utime field 14 and stime field 15.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) sample.rssKb = std::stol(line.substr(6));
    sample.valid = true;
    return sample;
}

ProcessSample SampleProcesses(const std::vector<int>& pids) {
    ProcessSample total;
    total.valid = !pids.empty();
    for (int pid : pids) {
        const ProcessSample one = SampleProcess(pid);
        total.valid = total.valid && one.valid;
        total.cpuSeconds += one.cpuSeconds;
        total.rssKb += one.rssKb;
    }
    return total;
}

}  // namespace nerlo::bench
