// COmrikODBC: connection, connection information, transactions and diagnostics.
#include "database/odbc/odbc_connection.h"

#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "database/odbc/odbc_text.h"

namespace nerlo {

namespace {

// Substrings of the lower-cased DBMS name, in the order they are searched.
constexpr std::pair<std::u16string_view, int32_t> kDBKindNames[] = {
    {u"oracle", kDBKindOracle},   {u"tibero", kDBKindTibero},        {u"postgresql", kDBKindPostgreSQL},
    {u"db2", kDBKindDB2},         {u"altibase", kDBKindAltibase},    {u"mysql", kDBKindMySQL},
    {u"mariadb", kDBKindMariaDB}, {u"sql server", kDBKindSQLServer}, {u"mssql", kDBKindSQLServer},
    {u"access", kDBKindAccess},
};

// Each information item is read into a zeroed buffer of 1024 bytes.
using InfoBuffer = std::array<SQLWCHAR, 512>;
constexpr SQLSMALLINT kInfoBufferBytes = sizeof(InfoBuffer);

}  // namespace

int32_t DetectDBKind(std::u16string_view strDBMSName) {
    std::u16string lower(strDBMSName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; });
    for (const auto& [name, nKind] : kDBKindNames) {
        if (lower.find(name) != std::u16string::npos) return nKind;
    }
    return kDBKindUnknown;
}

uint32_t LoginTimeoutSeconds() {
    constexpr uint32_t kDefaultSeconds = 30;
    const char* pText = std::getenv("NERLO_DB_LOGIN_TIMEOUT");
    if (pText == nullptr || *pText == '\0') return kDefaultSeconds;
    uint32_t nSeconds = 0;
    const auto [pEnd, error] = std::from_chars(pText, pText + std::strlen(pText), nSeconds);
    return error == std::errc() && *pEnd == '\0' ? nSeconds : kDefaultSeconds;
}

COmrikODBC::COmrikODBC(COmrikODBCOwner* pOwner) : m_pOwner(pOwner) {}

COmrikODBC::~COmrikODBC() {
    Disconnect();
}

void COmrikODBC::WriteLog(std::u16string_view strMessage) {
    if (m_pOwner != nullptr) m_pOwner->WriteInstanceLog(strMessage);
}

void COmrikODBC::ShowError(std::u16string_view strText) {
    if (m_nDisplayAlert != 0) ShowDatabaseAlert(strText, NP_ICON_ERROR);
}

int COmrikODBC::Connect(std::u16string_view strConnect, const std::u16string& strDatabase) {
    m_strLastError.clear();
    if (!m_hEnv) {
        WriteLog(u"COmrikODBC::Connect> SQLAllocHandle");
        if (!OdbcSucceeded(m_hEnv.Allocate(SQL_NULL_HANDLE))) {
            m_strLastError = u"SQLAllocHandle Failed";
            ShowError(m_strLastError);
            return 0;
        }
        WriteLog(u"COmrikODBC::Connect> SQLSetEnvAttr - ODBC_VERSION");
        if (!OdbcSucceeded(SQLSetEnvAttr(m_hEnv.Get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER))) {
            m_strLastError = u"SQLSetEnvAttr Failed";
            ShowError(m_strLastError);
            return 0;
        }
    }
    WriteLog(u"COmrikODBC::Connect> SQLAllocHandle - SQL_HANDLE_DBC");
    m_hStmt.Free();                 // a statement of an earlier connection goes before its connection
    m_hDbc.Allocate(m_hEnv.Get());  // a failure shows up as a failed connect
    // A server that accepts but never answers must not hold the thread for ever.
    SQLSetConnectAttrW(m_hDbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(LoginTimeoutSeconds())), 0);

    // The call takes the length in 16 bits, and a longer string would reach the
    // driver cut short (also when passed NUL-terminated): it is refused instead,
    // with the diagnostic of a length the call cannot take.
    const bool bLengthFits = strConnect.size() <= static_cast<size_t>(std::numeric_limits<SQLSMALLINT>::max());
    const SQLRETURN nRetCode = bLengthFits ? SQLDriverConnectW(m_hDbc.Get(), nullptr, SqlWideData(strConnect),
                                                               static_cast<SQLSMALLINT>(strConnect.size()), nullptr, 0,
                                                               nullptr, SQL_DRIVER_NOPROMPT)
                                           : SQL_ERROR;
    if (!OdbcSucceeded(nRetCode)) {
        WriteLog(u"COmrikODBC::Connect> Fail");
        CDBException error(nRetCode, bLengthFits ? GetSQLErrorText(SQL_HANDLE_DBC, m_hDbc.Get())
                                                 : SetLastErrorFrom({u"HY090", u"Invalid string or buffer length"}));
        Disconnect();
        throw error;
    }
    WriteLog(u"COmrikODBC::Connect> Success");

    if (!OdbcSucceeded(m_hStmt.Allocate(m_hDbc.Get()))) {
        ReportSQLError(SQL_HANDLE_DBC, m_hDbc.Get(), u"COmrikODBC::Connect> SQLAllocHandle fail");
        return 0;
    }
    ReadConnectInfo();
    if (m_ConnectInfo.m_strDatabaseName.empty()) m_ConnectInfo.m_strDatabaseName = strDatabase;
    WriteLog(u"COmrikODBC::Connect> Complete");
    return 1;
}

int COmrikODBC::ReadConnectInfo() {
    if (!m_hDbc) return 0;
    if (!m_hStmt) {
        WriteLog(u"COmrikODBC::ReadConnectInfo> SQLAllocHandle - SQL_HANDLE_STMT");
        if (!OdbcSucceeded(m_hStmt.Allocate(m_hDbc.Get()))) {
            WriteLog(u"COmrikODBC::ReadConnectInfo> SQLAllocHandle - fail");
            ReportSQLError(SQL_HANDLE_DBC, m_hDbc.Get(),
                           u"COmrikODBC::ReadConnectInfo> SQLAllocHandle(hstmt) failed\n\n");
            CloseCursor();
            return 0;
        }
    }
    m_ConnectInfo.Reset();

    enum class Source { kInfo, kAttr };
    struct Item {
        std::u16string_view strCall;
        Source source;
        SQLUSMALLINT nCode;
        std::u16string ConnectInfo::*pField;
    };
    static const Item kItems[] = {
        {u"SQLGetInfo(SQL_USER_NAME)", Source::kInfo, SQL_USER_NAME, &ConnectInfo::m_strUserName},
        {u"SQLGetInfo(SQL_DBMS_NAME)", Source::kInfo, SQL_DBMS_NAME, &ConnectInfo::m_strDBMSName},
        {u"SQLGetInfo(SQL_DBMS_VER)", Source::kInfo, SQL_DBMS_VER, &ConnectInfo::m_strDBMSVer},
        {u"SQLGetInfo(SQL_SERVER_NAME)", Source::kInfo, SQL_SERVER_NAME, &ConnectInfo::m_strServerName},
        {u"SQLGetConnectAttr(SQL_ATTR_CURRENT_CATALOG)", Source::kAttr, SQL_ATTR_CURRENT_CATALOG,
         &ConnectInfo::m_strCatalog},
        {u"SQLGetInfo(SQL_DATABASE_NAME)", Source::kInfo, SQL_DATABASE_NAME, &ConnectInfo::m_strDatabaseName},
        {u"SQLGetInfo(SQL_DATA_SOURCE_NAME)", Source::kInfo, SQL_DATA_SOURCE_NAME, &ConnectInfo::m_strDataSourceName},
        {u"SQLGetInfo(SQL_DRIVER_NAME)", Source::kInfo, SQL_DRIVER_NAME, &ConnectInfo::m_strDriverName},
        {u"SQLGetInfo(SQL_DRIVER_VER)", Source::kInfo, SQL_DRIVER_VER, &ConnectInfo::m_strDriverVer},
        {u"SQLGetInfo(SQL_DRIVER_ODBC_VER)", Source::kInfo, SQL_DRIVER_ODBC_VER, &ConnectInfo::m_strDriverODBCVer},
        {u"SQLGetInfo(SQL_ODBC_VER)", Source::kInfo, SQL_ODBC_VER, &ConnectInfo::m_strODBCVer},
    };
    const std::u16string strLogPrefix = u"COmrikODBC::ReadConnectInfo> ";
    for (const Item& item : kItems) {
        WriteLog(strLogPrefix + std::u16string(item.strCall));
        InfoBuffer buffer{};
        SQLRETURN nRetCode;
        SQLINTEGER nAttrLength = 0;
        SQLSMALLINT nInfoLength = 0;
        if (item.source == Source::kAttr) {
            nRetCode = SQLGetConnectAttrW(m_hDbc.Get(), item.nCode, buffer.data(), kInfoBufferBytes, &nAttrLength);
        } else {
            nRetCode = SQLGetInfoW(m_hDbc.Get(), item.nCode, buffer.data(), kInfoBufferBytes, &nInfoLength);
        }
        if (!OdbcSucceeded(nRetCode)) {
            WriteLog(strLogPrefix + std::u16string(item.strCall) + u" - fail");
            m_ConnectInfo.Reset();
            return 0;
        }
        const bool bDatabaseName = item.pField == &ConnectInfo::m_strDatabaseName;
        if (!bDatabaseName || nInfoLength > 0) m_ConnectInfo.*item.pField = FromSqlWide(buffer.data(), buffer.size());
        if (bDatabaseName) {
            WriteLog(strLogPrefix + u"SQLGetInfo(SQL_DATABASE_NAME) - (" + m_ConnectInfo.m_strDatabaseName + u")");
        }
    }
    m_ConnectInfo.m_nDBKind = DetectDBKind(m_ConnectInfo.m_strDBMSName);
    WriteLog(u"COmrikODBC::ReadConnectInfo> Complete");
    return 1;
}

void COmrikODBC::Disconnect() {
    if (m_hStmt) {
        SQLCloseCursor(m_hStmt.Get());
        SQLFreeStmt(m_hStmt.Get(), SQL_UNBIND);
        m_nRecordCount = 0;
        m_nFieldCount = 0;
        ClearFieldInfo();
        m_hStmt.Free();
    }
    m_hDbc.Free();  // disconnects first
    m_hEnv.Free();
    m_ConnectInfo.Reset();
}

int COmrikODBC::IsConnected() {
    if (!m_hDbc) return 0;
    if (m_ConnectInfo.m_nDBKind == kDBKindAccess) return 1;
    SQLUINTEGER nDead = SQL_CD_FALSE;
    const SQLRETURN nRetCode = SQLGetConnectAttrW(m_hDbc.Get(), SQL_ATTR_CONNECTION_DEAD, &nDead, 0, nullptr);
    return OdbcSucceeded(nRetCode) && nDead == SQL_CD_FALSE ? 1 : 0;
}

int COmrikODBC::NotConnected(std::u16string_view strOperation) {
    m_strLastError = m_hDbc ? kDeadConnectionText : kNotConnectedText;
    WriteLog(u"COmrikODBC::" + std::u16string(strOperation) + u"> " + m_strLastError);
    return 0;
}

int COmrikODBC::EndTransaction(SQLSMALLINT nCompletionType, std::u16string_view strOperation,
                               std::u16string_view strPrefix) {
    if (IsConnected() == 0 || !m_hDbc) return NotConnected(strOperation);
    if (OdbcSucceeded(SQLEndTran(SQL_HANDLE_DBC, m_hDbc.Get(), nCompletionType))) return 1;
    ReportSQLError(SQL_HANDLE_DBC, m_hDbc.Get(), strPrefix);
    return 0;
}

int COmrikODBC::CommitSQL() {
    return EndTransaction(SQL_COMMIT, u"CommitSQL", u"<OmrikODBC::CommitSQL>\r\n\r\n");
}

int COmrikODBC::RollbackSQL() {
    return EndTransaction(SQL_ROLLBACK, u"RollbackSQL", u"<OmrikODBC::RollbackSQL>\r\n\r\n");
}

int COmrikODBC::SetAutoCommit(int nAutoCommit) {
    if (IsConnected() == 0 || !m_hDbc) return NotConnected(u"SetAutoCommit");
    const SQLULEN nValue = nAutoCommit != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (OdbcSucceeded(SQLSetConnectAttrW(m_hDbc.Get(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(nValue), 0))) {
        return 1;
    }
    ReportSQLError(SQL_HANDLE_DBC, m_hDbc.Get(), u"<OmrikODBC::RollbackSQL>\r\n\r\n");
    return 0;
}

int COmrikODBC::GetAutoCommit() {
    if (IsConnected() == 0 || !m_hDbc) return NotConnected(u"GetAutoCommit");
    SQLUINTEGER nValue = 0;
    if (OdbcSucceeded(SQLGetConnectAttrW(m_hDbc.Get(), SQL_ATTR_AUTOCOMMIT, &nValue, 0, nullptr))) {
        return nValue == 1 ? 1 : 0;
    }
    WriteLog(u"COmrikODBC::ReadConnectInfo> SQLGetConnectAttr(SQL_ATTR_AUTOCOMMIT) - fail");
    ReportSQLError(SQL_HANDLE_DBC, m_hDbc.Get(), u"<OmrikODBC::GetAutoCommit>\r\n\r\n");
    return 0;
}

std::u16string COmrikODBC::GetSQLErrorText(SQLSMALLINT nHandleType, SQLHANDLE hHandle) {
    m_strLastError.clear();
    const std::optional<OdbcDiagRecord> record = ReadFirstDiagRecord(nHandleType, hHandle);
    if (record) return SetLastErrorFrom(*record);
    // A failure still says that it failed; no alert is shown for it.
    m_strLastError = kNoDiagnosticText;
    return std::u16string();
}

std::u16string COmrikODBC::SetLastErrorFrom(const OdbcDiagRecord& record) {
    m_strLastError = record.strMessage + u" (" + record.strState + u")";
    return u"SQLSTATE : " + record.strState + u"\r\n진단정보 : " + record.strMessage + u"\r\n";
}

void COmrikODBC::ReportSQLError(SQLSMALLINT nHandleType, SQLHANDLE hHandle, std::u16string_view strPrefix) {
    const std::u16string strAlert = GetSQLErrorText(nHandleType, hHandle);
    if (!strAlert.empty()) ShowError(std::u16string(strPrefix) + strAlert);
}

}  // namespace nerlo
