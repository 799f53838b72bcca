// The library's gateway to the ODBC driver manager: one connection with its
// statement, the description of the current result and the diagnostics.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/odbc/field_info.h"
#include "database/odbc/field_list.h"
#include "database/odbc/odbc_error.h"
#include "database/odbc/odbc_handle.h"
#include "database/odbc/odbc_text.h"

namespace nerlo {

// What COmrikODBC needs of the object that owns it: the instance log.
// CNerloBrowserDBIF implements it.
class COmrikODBCOwner {
  public:
    virtual void WriteInstanceLog(std::u16string_view strMessage) = 0;

  protected:
    ~COmrikODBCOwner() = default;
};

// Detected database kind, from the DBMS product name.
enum DetectedDBKind : int32_t {
    kDBKindUnknown = 0,
    kDBKindMySQL = 1,
    kDBKindSQLServer = 2,
    kDBKindDB2 = 3,
    kDBKindOracle = 4,
    kDBKindTibero = 5,
    kDBKindAltibase = 6,
    kDBKindPostgreSQL = 7,
    kDBKindMariaDB = 8,
    kDBKindAccess = 9,
};

// Kind named by a DBMS product name; kDBKindUnknown when nothing matches.
int32_t DetectDBKind(std::u16string_view strDBMSName);

struct ConnectInfo {
    int32_t m_nDBKind = kDBKindUnknown;
    std::u16string m_strCatalog;
    std::u16string m_strServerName;
    std::u16string m_strDatabaseName;
    std::u16string m_strUserName;
    std::u16string m_strDBMSName;
    std::u16string m_strDBMSVer;
    std::u16string m_strDataSourceName;
    std::u16string m_strDriverName;
    std::u16string m_strDriverVer;
    std::u16string m_strDriverODBCVer;
    std::u16string m_strODBCVer;

    void Reset() { *this = ConnectInfo{}; }
};

// The last error of a call that reached no driver, or one that gave no reason,
// in the form of the drivers' own texts ("message (SQLSTATE)").
inline constexpr char16_t kNotConnectedText[] = u"not connected (08003)";
inline constexpr char16_t kDeadConnectionText[] = u"the connection to the server is lost (08S01)";
inline constexpr char16_t kNoDiagnosticText[] = u"the driver gave no diagnostic record (HY000)";
inline constexpr char16_t kEmptyStatementText[] = u"the statement is empty (42000)";

// Seconds a connect may wait for the server (SQL_ATTR_LOGIN_TIMEOUT):
// $NERLO_DB_LOGIN_TIMEOUT when it is a number of seconds (0: no limit), else 30.
uint32_t LoginTimeoutSeconds();

// Large text parameters, one per parameter marker in statement order.
using CLOBDataList = std::vector<std::u16string>;

class COmrikODBC {
  public:
    // pOwner receives the instance log; null writes none.
    explicit COmrikODBC(COmrikODBCOwner* pOwner);
    ~COmrikODBC();
    COmrikODBC(const COmrikODBC&) = delete;
    COmrikODBC& operator=(const COmrikODBC&) = delete;

    // Connection (1 connected, 0 failed). Throws CDBException when the driver
    // refuses the connection string; every handle is freed by then.
    int Connect(std::u16string_view strConnect, const std::u16string& strDatabase);
    int ReadConnectInfo();
    void Disconnect();
    int IsConnected();

    // Transactions: 1 done; 0 not connected or failed.
    int CommitSQL();
    int RollbackSQL();
    int SetAutoCommit(int nAutoCommit);
    int GetAutoCommit();

    // First diagnostic record of the handle into m_strLastError ("message (state)",
    // kNoDiagnosticText when there is none). Returns the alert text, empty without a record.
    std::u16string GetSQLErrorText(SQLSMALLINT nHandleType, SQLHANDLE hHandle);
    // GetSQLErrorText, and an error alert "prefix + alert text" when the flag is on.
    void ReportSQLError(SQLSMALLINT nHandleType, SQLHANDLE hHandle, std::u16string_view strPrefix);

    // Statements: 1 executed; 0 failed. Throws CDBException when the driver
    // rejects the statement. Each starts with an empty last error, so that after
    // the last row it is still empty and a failed fetch is told by its text.
    int ExecuteDirect(const std::u16string& strSQL);
    int ExecutePrepared(const std::u16string& strSQL, const CLOBDataList& arrCLOBData);
    // Sends the data-at-execution parameters; 1 all sent, 0 failed.
    int PutCLOBData(const CLOBDataList& arrCLOBData);

    // Result: SQLFetch's code (SQL_NO_DATA after the last row, the last error
    // unchanged); SQL_ERROR without a statement, kNotConnectedText then.
    SQLRETURN RecordFetch();
    // Text of column nFieldIndex (0-based) of the current row; empty when there is none.
    std::u16string& GetFieldValue(int32_t nFieldIndex, std::u16string& strValue);
    void CloseCursor();
    void ClearFieldInfo();

    // The FieldInfo at a position of the field list, or null.
    const FieldInfo* GetFieldInfoAt(int32_t nPosition) const { return m_FieldMap.GetAt(nPosition); }

    // Nonzero: errors are also shown in message boxes.
    int32_t GetDisplayAlert() const { return m_nDisplayAlert; }
    void SetDisplayAlert(int32_t nDisplayAlert) { m_nDisplayAlert = nDisplayAlert; }
    const std::u16string& GetLastError() const { return m_strLastError; }
    void SetLastError(std::u16string strLastError) { m_strLastError = std::move(strLastError); }
    const ConnectInfo& GetConnectInfo() const { return m_ConnectInfo; }
    // Replaces the detected kind, for a driver whose product name does not tell it.
    void SetDetectedDBKind(int32_t nDBKind) { m_ConnectInfo.m_nDBKind = nDBKind; }
    // Row count and column count of the last direct execution.
    int32_t GetRecordCount() const { return m_nRecordCount; }
    int16_t GetFieldCount() const { return m_nFieldCount; }
    const COmrikMapStringToOb& GetFieldMap() const { return m_FieldMap; }
    const OdbcHandle& GetEnvHandle() const { return m_hEnv; }
    const OdbcHandle& GetDbcHandle() const { return m_hDbc; }
    const OdbcHandle& GetStmtHandle() const { return m_hStmt; }

  private:
    void WriteLog(std::u16string_view strMessage);
    // m_strLastError from a diagnostic record; returns its alert text.
    std::u16string SetLastErrorFrom(const OdbcDiagRecord& record);
    // Error alert of the text when the display-alert flag is on.
    void ShowError(std::u16string_view strText);
    // 0, with kNotConnectedText or kDeadConnectionText as the last error and in the log.
    int NotConnected(std::u16string_view strOperation);
    int EndTransaction(SQLSMALLINT nCompletionType, std::u16string_view strOperation, std::u16string_view strPrefix);
    // Frees the statement (cursor left as it is) and allocates a new one; 0 after
    // a failure, which closes the connection.
    int ReplaceStatement();
    // The database error of a rejected statement: its text, the cursor closed.
    [[noreturn]] void ThrowStatementError(SQLRETURN nRetCode);
    void DescribeColumns();
    // The readers append the value's text to strOut (empty on entry); nothing for no value.
    void ReadFixedValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, std::u16string& strOut);
    void ReadVariableValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, SQLSMALLINT nSQLType, std::u16string& strOut);
    void ReadBinaryValue(SQLUSMALLINT nColumn, std::u16string& strOut);
    void GetLongFieldValue(SQLUSMALLINT nColumn, SQLSMALLINT nCType, std::string_view strFirst, std::u16string& strOut);
    void ReadTimestampAsText(SQLUSMALLINT nColumn, std::u16string& strOut);

    COmrikODBCOwner* m_pOwner;
    int32_t m_nDisplayAlert = 1;
    OdbcHandle m_hEnv{SQL_HANDLE_ENV};
    OdbcHandle m_hDbc{SQL_HANDLE_DBC};
    OdbcHandle m_hStmt{SQL_HANDLE_STMT};
    ConnectInfo m_ConnectInfo;
    int32_t m_nRecordCount = 0;
    int16_t m_nFieldCount = 0;
    COmrikMapStringToOb m_FieldMap;  // FieldInfo records by column name, not owning
    std::u16string m_strLastError;
    std::vector<std::unique_ptr<FieldInfo>> fieldStore_;  // owns what m_FieldMap points to
    // The character set of SQL_C_CHAR data, read at each direct execution.
    std::string driverCharset_ = DriverCharset();
    bool utf8Charset_ = IsUtf8CharsetName(driverCharset_.c_str());
};

}  // namespace nerlo
