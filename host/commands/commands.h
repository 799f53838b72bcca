// The nerlo-host commands. Each reads its own options (UsageError on a mistake)
// and returns the exit status; other failures are thrown as std::runtime_error.
#pragma once

#include "host/common/arguments.h"

namespace nerlo::host {

int RunEcho(Arguments& args);
int RunDemo(Arguments& args);
int RunSql(Arguments& args);

}  // namespace nerlo::host
