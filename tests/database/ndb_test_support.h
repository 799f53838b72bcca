// Helpers of the tests that drive the ndb_ export table: the driver list they
// register (the real drivers plus aliases under the names other kinds search
// for), a recorder of the busy-cursor hook, and handle ownership.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nerlo/database.h"
#include "tests/database/odbc_test_drivers.h"

namespace nerlo::test {

// The standard drivers, MariaDB's also as a MySQL driver (kind 0), and an Access
// driver (kind 7, whose template names that driver) whose file is missing, so
// that a connect past the file checks ends in the driver manager's refusal.
inline std::vector<OdbcDriverEntry> ExportTestDrivers() {
    std::vector<OdbcDriverEntry> arrDrivers = StandardDrivers();
    arrDrivers.push_back({"MySQL ODBC 8.0 Unicode Driver", kMariaDBDriverFile});
    arrDrivers.push_back({"Microsoft Access Driver (*.mdb, *.accdb)", "/nonexistent/libaccessodbc.so"});
    return arrDrivers;
}

// Records the busy-cursor switches made while it lives.
class BusyRecorder {
  public:
    BusyRecorder() { np_SetBusyCursorHandler(&BusyRecorder::Record, this); }
    ~BusyRecorder() { np_SetBusyCursorHandler(nullptr, nullptr); }
    BusyRecorder(const BusyRecorder&) = delete;
    BusyRecorder& operator=(const BusyRecorder&) = delete;

    std::vector<int> m_arrSwitches;

  private:
    static void Record(int nBusy, void* pContext) {
        static_cast<BusyRecorder*>(pContext)->m_arrSwitches.push_back(nBusy);
    }
};

struct HandleDeleter {
    void operator()(NDB_INTERFACE_* hDB) const { ndb_Destroy(hDB); }
};
using UniqueHandle = std::unique_ptr<NDB_INTERFACE_, HandleDeleter>;

inline UniqueHandle NewHandle(const char16_t* pName = u"test") {
    return UniqueHandle(ndb_InitNerloDBInterface(pName, 0));
}

// A returned text as UTF-16, "(null)" for a null pointer.
inline std::u16string Text(const NP_WCHAR* pText) {
    return pText ? std::u16string(pText) : u"(null)";
}

}  // namespace nerlo::test
