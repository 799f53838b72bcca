// The database library's reading of result values as text, against a driver
// whose every answer comes from the input: any column types (with the NUMBER
// type-name rule), any detected database kind (with its integer rules), and for
// each SQLGetData any return code, any indicator (NULL, no total, lying
// lengths) and any bytes, in any driver character set. Values are read in any
// column order, some twice. A BIT value must read as TRUE, FALSE or nothing.
#include <stdlib.h>

#include <string>

#include "database/odbc/odbc_connection.h"
#include "database/odbc/odbc_value.h"
#include "fuzz/scripted_driver.h"

using namespace nerlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider script(data, size);
    nerlo::fuzzing::ScriptDriver(&script);
    static const char* const kCharsets[] = {"UTF-8", "CP949", "ISO-8859-1", "UTF-16LE"};
    setenv("NERLO_DB_CHARSET", kCharsets[script.ConsumeIntegralInRange(0, 3)], 1);

    COmrikODBC db(nullptr);
    db.SetDisplayAlert(0);
    try {
        if (db.Connect(u"DRIVER={scripted}", u"fuzz") != 1) return 0;
        db.SetDetectedDBKind(script.ConsumeIntegralInRange(0, 9));
        if (db.ExecuteDirect(u"SELECT *") != 1) return 0;
    } catch (const CDBException&) {
        return 0;
    }
    for (int rows = 0; rows < 16 && SQL_SUCCEEDED(db.RecordFetch()); ++rows) {
        for (int reads = script.ConsumeIntegralInRange(0, 8); reads > 0; --reads) {
            const int32_t column = script.ConsumeIntegralInRange<int32_t>(-1, db.GetFieldCount());
            std::u16string value = u"stale";
            db.GetFieldValue(column, value);
            const FieldInfo* field = db.GetFieldInfoAt(column);
            if (field == nullptr && !value.empty()) abort();
            const bool integerRule =
                (db.GetConnectInfo().m_nDBKind == kDBKindAccess && field && field->m_nSQLType == SQL_INTEGER) ||
                (db.GetConnectInfo().m_nDBKind == kDBKindSQLServer && field && field->m_nSQLType == SQL_NUMERIC);
            if (field && !integerRule && SQLTypeToCType(field->m_nSQLType) == SQL_C_BIT && !value.empty() &&
                value != u"TRUE" && value != u"FALSE")
                abort();
        }
    }
    return 0;
}
