// Finding the installed ODBC driver of a requested database kind in the driver
// manager's list of installed drivers.
#pragma once

#include <cstdint>
#include <string>

namespace nerlo {

// The first installed driver (in the driver manager's order) whose name, trimmed
// and upper-cased, starts with the kind's prefix; for Oracle, failing that, the
// first whose name contains ORACLE. Empty text when none matches, for a kind
// outside 0 to 7 (the list is then not read) and when the list cannot be read
// (written to the library log).
std::u16string FindODBCDriver(int16_t nDBKind);

}  // namespace nerlo
