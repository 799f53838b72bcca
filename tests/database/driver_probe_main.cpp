// Prints the driver found for each requested kind given on the command line, one
// line each, so that tests can run discovery against a driver list of their own
// (the driver manager reads its list once per process).
#include <cstdio>
#include <cstdlib>

#include "database/connect/driver_discovery.h"
#include "platform/text/utf.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const auto nKind = static_cast<int16_t>(std::atoi(argv[i]));
        std::printf("%s\n", nerlo::Utf16ToUtf8(nerlo::FindODBCDriver(nKind)).c_str());
    }
    return 0;
}
