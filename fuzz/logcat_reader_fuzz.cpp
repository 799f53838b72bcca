// nerlo-logcat's reader on arbitrary file contents cut into arbitrary pieces.
// However the bytes are cut, it must give the same lines as when the whole file
// comes in one piece, and decide the same encoding.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/logs/log_reader.h"

namespace {

void Append(std::vector<std::string>& all, std::vector<std::string> lines) {
    for (std::string& line : lines) all.push_back(std::move(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<size_t> cuts;
    for (int n = in.ConsumeIntegralInRange(0, 16); n > 0; --n)
        cuts.push_back(in.ConsumeIntegralInRange<size_t>(0, 300));
    const std::string file = in.ConsumeRemainingBytesAsString();

    nerlo::logcat::LogReader whole;
    std::vector<std::string> expected = whole.Feed(file);
    Append(expected, whole.Finish());

    nerlo::logcat::LogReader pieces;
    std::vector<std::string> lines;
    std::string_view rest = file;
    for (size_t i = 0; !rest.empty(); ++i) {
        size_t n = cuts.empty() ? 1 : cuts[i % cuts.size()];
        if (n == 0) {
            Append(lines, pieces.Feed({}));  // an empty read, then one byte
            n = 1;
        }
        n = std::min(n, rest.size());
        Append(lines, pieces.Feed(rest.substr(0, n)));
        rest.remove_prefix(n);
    }
    Append(lines, pieces.Finish());

    if (lines != expected || pieces.Encoding() != whole.Encoding()) std::abort();
    return 0;
}
