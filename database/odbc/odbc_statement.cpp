// COmrikODBC: direct and prepared execution, large text parameters, the field list
// and the cursor.
#include "database/odbc/odbc_connection.h"

#include <sqlucode.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "database/odbc/odbc_text.h"
#include "database/odbc/odbc_value.h"

namespace nerlo {

namespace {

// Folds only ASCII a-z, whatever the locale. The size test comes first because std::equal takes no
// end for b.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

// The digits and the minus sign are ASCII, so each char widens to one char16_t.
std::u16string DecimalText(long long nValue) {
    const std::string text = std::to_string(nValue);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// Gives each execution a fresh statement handle, so no cursor, binding or prepared text of the
// previous one survives. Callers stop on 0.
int COmrikODBC::ReplaceStatement() {
    m_strLastError.clear();
    // After a rejected statement closed the connection, say so instead of asking a null handle why.
    if (!m_hDbc) return NotConnected(u"ReplaceStatement");
    m_hStmt.Free();
    if (OdbcSucceeded(m_hStmt.Allocate(m_hDbc.Get()))) return 1;
    // The diagnostic is read from the connection handle, so it is reported before Disconnect.
    ReportSQLError(SQL_HANDLE_DBC, m_hDbc.Get(), u"SQLAllocHandle(hstmt) failed\n\n");
    Disconnect();
    return 0;
}

void COmrikODBC::ThrowStatementError(SQLRETURN nRetCode) {
    // The text is fetched first because the ODBC calls below replace the statement's diagnostic
    // records. Resetting the parameters also drops the pointers to ExecutePrepared's local cells
    // before the throw destroys them.
    CDBException error(nRetCode, GetSQLErrorText(SQL_HANDLE_STMT, m_hStmt.Get()));
    SQLFreeStmt(m_hStmt.Get(), SQL_RESET_PARAMS);
    CloseCursor();
    throw error;
}

// Returns 0 when no statement could be allocated, throws CDBException when the execution fails and
// returns 1 otherwise. SQL_NO_DATA passes as success: an UPDATE or DELETE matched no row.
int COmrikODBC::ExecuteDirect(const std::u16string& strSQL) {
    if (ReplaceStatement() == 0) return 0;
    const SQLRETURN nRetCode = SQLExecDirectW(m_hStmt.Get(), ToSqlWide(strSQL), SQL_NTS);
    if (!OdbcSucceeded(nRetCode) && nRetCode != SQL_NO_DATA) ThrowStatementError(nRetCode);
    // Looked up once per execution, so GetFieldValue need not query the environment for each
    // value.
    driverCharset_ = DriverCharset();
    utf8Charset_ = IsUtf8CharsetName(driverCharset_.c_str());

    SQLLEN nRowCount = 0;
    SQLRowCount(m_hStmt.Get(), &nRowCount);
    // Keeps the low 32 bits: a driver's -1 for an unknown count stays -1, and 4294967297 would
    // become 1.
    m_nRecordCount = static_cast<int32_t>(static_cast<uint32_t>(nRowCount));
    ClearFieldInfo();
    SQLSMALLINT nColumns = 0;
    SQLNumResultCols(m_hStmt.Get(), &nColumns);
    m_nFieldCount = nColumns;
    // A statement without a result set. CloseCursor is not used here because it would zero the
    // record count just stored.
    if (m_nFieldCount == 0) {
        SQLCloseCursor(m_hStmt.Get());
        SQLFreeStmt(m_hStmt.Get(), SQL_UNBIND);
        return 1;
    }
    DescribeColumns();
    return 1;
}

// Builds one FieldInfo per distinct column name. A column that cannot be described, has no name or
// repeats an earlier name is skipped but still counted in m_nFieldCount: two columns both named ID
// give a count of 2 and one entry.
void COmrikODBC::DescribeColumns() {
    for (SQLSMALLINT nColumn = 1; nColumn <= m_nFieldCount; ++nColumn) {
        std::array<SQLWCHAR, 255> name{};
        SQLSMALLINT nNameLength = 0;
        SQLSMALLINT nDataType = 0;
        SQLULEN nColumnSize = 0;
        SQLSMALLINT nDecimalDigits = 0;
        if (!OdbcSucceeded(SQLDescribeColW(m_hStmt.Get(), static_cast<SQLUSMALLINT>(nColumn), name.data(),
                                           static_cast<SQLSMALLINT>(name.size()), &nNameLength, &nDataType,
                                           &nColumnSize, &nDecimalDigits, nullptr))) {
            continue;
        }
        std::u16string strName = FromSqlWide(name.data(), name.size());
        if (strName.empty() || m_FieldMap.Lookup(strName) != nullptr) continue;

        std::array<SQLWCHAR, 128> typeName{};  // BufferLength 255 bytes
        SQLSMALLINT nTypeNameLength = 0;
        std::u16string strTypeName;
        if (OdbcSucceeded(SQLColAttributeW(m_hStmt.Get(), static_cast<SQLUSMALLINT>(nColumn), SQL_DESC_TYPE_NAME,
                                           typeName.data(), 255, &nTypeNameLength, nullptr))) {
            strTypeName = FromSqlWide(typeName.data(), typeName.size());
        }
        // Makes FetchTypeOf choose SQL_C_CHAR, so a NUMBER column that the driver describes as a
        // double still arrives as digits, without binary rounding.
        if (EqualsIgnoringCase(strTypeName, u"NUMBER")) nDataType = SQL_NUMERIC;

        auto field = std::make_unique<FieldInfo>(static_cast<int32_t>(static_cast<uint32_t>(nColumnSize)), nDataType,
                                                 std::move(strTypeName), strName);
        SQLLEN nUnsigned = SQL_FALSE;
        // ODBC reports SQL_TRUE for non-numeric columns too; that does no harm, since
        // UnsignedCType changes only the short and long types. If the call fails, the column
        // counts as signed.
        if (OdbcSucceeded(SQLColAttributeW(m_hStmt.Get(), static_cast<SQLUSMALLINT>(nColumn), SQL_DESC_UNSIGNED,
                                           nullptr, 0, nullptr, &nUnsigned))) {
            field->isUnsigned_ = nUnsigned == SQL_TRUE;
        }
        field->fetchType_ = FetchTypeOf(nDataType, field->isUnsigned_);
        // The map stores a plain pointer and fieldStore_ owns the object. When Add refuses the
        // entry, the field is destroyed at the end of this pass.
        if (m_FieldMap.Add(strName, field.get()) >= 0) fieldStore_.push_back(std::move(field));
    }
}

// Runs a statement whose parameters are all long texts sent during execution. Prepare, bind and
// send failures are reported and return 0, while a failed execution throws. The cursor is closed
// on either way out, so no rows can be fetched afterwards.
int COmrikODBC::ExecutePrepared(const std::u16string& strSQL, const CLOBDataList& arrCLOBData) {
    if (ReplaceStatement() == 0) return 0;
    if (!OdbcSucceeded(SQLPrepareW(m_hStmt.Get(), ToSqlWide(strSQL), SQL_NTS))) {
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLPrepare failed\n\n");
        CloseCursor();
        return 0;
    }
    // One length/indicator cell per parameter, alive until the execution has ended.
    std::vector<SQLLEN> cells(arrCLOBData.size());
    for (std::size_t i = 0; i < arrCLOBData.size(); ++i) {
        // Two bytes per UTF-16 unit: a text of 5 units gives 10 bytes, and the macro encodes that
        // as -110. The driver keeps the address of the cell, so the vector must not grow after
        // this.
        const SQLLEN nBytes = static_cast<SQLLEN>(2 * arrCLOBData[i].size());
        cells[i] = SQL_LEN_DATA_AT_EXEC(nBytes);
        // The parameter number itself is the token SQLParamData hands back.
        const SQLRETURN nRetCode = SQLBindParameter(m_hStmt.Get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                                    SQL_C_WCHAR, SQL_LONGVARCHAR, static_cast<SQLULEN>(nBytes), 0,
                                                    reinterpret_cast<SQLPOINTER>(i + 1), 0, &cells[i]);
        if (!OdbcSucceeded(nRetCode)) {
            ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLBindParameter failed\n\n");
            CloseCursor();
            return 0;
        }
    }
    const SQLRETURN nRetCode = SQLExecDirectW(m_hStmt.Get(), ToSqlWide(strSQL), SQL_NTS);
    if (!OdbcSucceeded(nRetCode) && nRetCode != SQL_NEED_DATA && nRetCode != SQL_NO_DATA) {
        ThrowStatementError(nRetCode);
    }
    // Without need-data the statement has run (it has no markers): that is success.
    const int nResult = nRetCode == SQL_NEED_DATA ? PutCLOBData(arrCLOBData) : 1;
    // The statement may still be waiting for data, and in that state ODBC rejects the two cleanup
    // calls below until it is cancelled.
    if (nResult == 0) SQLCancel(m_hStmt.Get());
    SQLFreeStmt(m_hStmt.Get(), SQL_RESET_PARAMS);  // the cells go away with this call
    CloseCursor();
    return nResult;
}

// SQLParamData names the parameter wanted next, SQLPutData sends its whole text, and the following
// SQLParamData either asks for another or completes the execution. Returning 0 leaves cancelling
// to ExecutePrepared.
int COmrikODBC::PutCLOBData(const CLOBDataList& arrCLOBData) {
    if (arrCLOBData.empty()) return 1;
    m_strLastError.clear();
    // An UPDATE or DELETE that touches no row ends with SQL_NO_DATA: that is success.
    auto finished = [](SQLRETURN nRetCode) { return OdbcSucceeded(nRetCode) || nRetCode == SQL_NO_DATA; };
    SQLPOINTER pToken = nullptr;
    SQLRETURN nRetCode = SQLParamData(m_hStmt.Get(), &pToken);
    if (nRetCode != SQL_NEED_DATA) {
        if (finished(nRetCode)) return 1;
        ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLParamData failed\n\n");
        return 0;
    }
    const auto nCount = static_cast<long long>(arrCLOBData.size());
    while (nRetCode == SQL_NEED_DATA) {
        const auto nToken = static_cast<long long>(reinterpret_cast<intptr_t>(pToken));
        // Tokens count from 1, so token 1 selects arrCLOBData[0]. The range is checked before the
        // token is used as an index.
        const long long k = nToken - 1;
        if (k < 0 || k >= nCount) {
            m_strLastError = u"Clob data Index error";
            ShowError(
                u"- OmrikODBC Error\r\n\r\n"
                u"SQLParamData의 ParameterID오류입니다. 관리자에게 문의하세요.\r\n"
                u"Clob Data갯수 : " +
                DecimalText(nCount) +
                u"\r\n"
                u"Clob ParamID  : " +
                DecimalText(nToken) + u"\r\n");
            return 0;
        }
        const std::u16string& strText = arrCLOBData[static_cast<std::size_t>(k)];
        if (!OdbcSucceeded(SQLPutData(m_hStmt.Get(), const_cast<char16_t*>(strText.data()),
                                      static_cast<SQLLEN>(2 * strText.size())))) {
            ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLPutData failed\n\n");
            return 0;
        }
        nRetCode = SQLParamData(m_hStmt.Get(), &pToken);
        // The statement really runs in the SQLParamData call after the last text, so its own
        // errors and SQL_NO_DATA appear here.
        if (finished(nRetCode)) return 1;
        if (nRetCode != SQL_NEED_DATA) {
            ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"SQLParamData failed\n\n");
            return 0;
        }
    }
    return 1;
}

// SQL_NO_DATA marks the end of the rows and is returned without a report; other failures are
// reported and their code handed back.
SQLRETURN COmrikODBC::RecordFetch() {
    if (!m_hStmt) {
        NotConnected(u"RecordFetch");
        return SQL_ERROR;
    }
    const SQLRETURN nRetCode = SQLFetch(m_hStmt.Get());
    if (OdbcSucceeded(nRetCode) || nRetCode == SQL_NO_DATA) return nRetCode;
    ReportSQLError(SQL_HANDLE_STMT, m_hStmt.Get(), u"<OmrikODBC::RecordFetch>\r\n\r\n");
    return nRetCode;
}

// Keeps the statement handle but drops its results. With the field count at 0, GetFieldValue
// rejects every index. The codes are ignored, since closing when no cursor is open is merely an
// ODBC error.
void COmrikODBC::CloseCursor() {
    if (!m_hStmt) return;
    SQLCloseCursor(m_hStmt.Get());
    SQLFreeStmt(m_hStmt.Get(), SQL_UNBIND);
    m_nRecordCount = 0;
    m_nFieldCount = 0;
    ClearFieldInfo();
}

void COmrikODBC::ClearFieldInfo() {
    // Emptied first, because its pointers refer to objects that fieldStore_ destroys.
    m_FieldMap.RemoveAll();
    fieldStore_.clear();
}

}  // namespace nerlo
