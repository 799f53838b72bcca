// An ODBC driver manager stand-in for the database fuzz target: the ODBC calls
// of the database code resolve to it (the target does not link the real driver
// manager), and what the "driver" answers comes from the fuzz input: column
// count and types, fetch results, and for every SQLGetData its return code,
// its indicator and the bytes written. Calls the target does not script fail.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

namespace nerlo::fuzzing {

// The input the calls read their answers from until it runs out; exhausted,
// SQLFetch and SQLGetData give SQL_NO_DATA so that every loop ends.
void ScriptDriver(FuzzedDataProvider* script);

}  // namespace nerlo::fuzzing
