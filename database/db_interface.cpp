/*
 * Carries the host's calls to one COmrikODBC connection and turns its results and exceptions into
 * 1 or 0, with alerts for failures. Connect finds a driver, closes the old connection, assembles
 * the string and opens the new one; ExecuteSQL then sends statements with the queued large texts,
 * and FetchRecord moves through the rows that ReturnFieldValue reads. Texts for the host share one
 * buffer, so a returned pointer holds only until the next such call. The log folder is independent
 * of the connection and survives a disconnect.
 */
#include "database/db_interface.h"

#include <array>

#include "database/connect/driver_discovery.h"
#include "database/connect/file_search.h"
#include "database/logs/db_log_file.h"
#include "database/wait_cursor.h"
#include "platform/support/system.h"
#include "platform/text/utf.h"

namespace nerlo {

namespace {

constexpr char16_t kNoDriverText[] =
    u"해당 데이터베이스의 ODBC드라이버를 찾을 수 없습니다. ODBC드라이버 설치후 다시 연결하여 주십시요.";
constexpr char16_t kNoMdbPathText[] = u"연결하려는 MDB파일 경로를 알 수 없습니다.";
constexpr char16_t kNoMdbFileText[] = u"연결하려는 MDB파일이 존재하지 않습니다.";
constexpr char16_t kOpenFailedText[] =
    u"데이터베이스 Open중 에러가 발생하여 프로그램을 기동할수 없습니다.\r\n잠시후에 다시 기동하여 주십시요";
constexpr char16_t kOpenErrorPrefix[] = u"데이터베이스 Open Error : ";
constexpr size_t kErrorTextCapacity = 1024;

}  // namespace

CNerloBrowserDBIF::CNerloBrowserDBIF(std::u16string_view strDBIFName, NP_HWND hNotifyWnd)
    : m_strDBIFName(strDBIFName), m_hNotifyWnd(hNotifyWnd), m_pODBC(std::make_unique<COmrikODBC>(this)) {}

CNerloBrowserDBIF::~CNerloBrowserDBIF() {
    // m_strLogFolder is declared after m_pODBC and would be destroyed before it. Closing and
    // freeing the connection here keeps this object whole for a call back to WriteInstanceLog.
    Disconnect();
    m_pODBC.reset();
}

int CNerloBrowserDBIF::CheckAccessFile(const std::u16string& strDatabase) {
    if (strDatabase.empty()) {
        ShowDatabaseAlert(kNoMdbPathText, NP_ICON_ERROR);
        return 0;
    }
    if (!FileSearchFindsEntry(Utf16ToUtf8(strDatabase))) {
        ShowDatabaseAlert(kNoMdbFileText, NP_ICON_ERROR);
        return 0;
    }
    return 1;
}

int CNerloBrowserDBIF::Connect(const ConnectValues& values) {
    const std::u16string strDriver = FindODBCDriver(values.nDBKind);
    if (strDriver.empty()) {
        ShowDatabaseAlert(kNoDriverText, NP_ICON_ERROR);
        return 0;
    }
    // Done only after a driver was found, so a missing driver leaves the open connection alone; a
    // missing Access file does not. Large texts queued before this point are dropped.
    Disconnect();
    if (values.nDBKind == kRequestAccess && !CheckAccessFile(values.strDatabase)) return 0;
    // Grown as SecretText, so a heap block outgrown by the appends is cleared when freed.
    SecretText strConnect = BuildConnectionString(values, strDriver);
    strConnect += LoginTimeoutAttribute(values.nDBKind, LoginTimeoutSeconds());
    strConnect += DriverOptionAttributes();

    int nResult = 0;
    try {
        CWaitCursor cursor;
        nResult = m_pODBC->Connect(strConnect, values.strDatabase);
    } catch (const CDBException& error) {
        if (m_pODBC->GetDisplayAlert() != 0) {
            // Zero-filled, so the text reads as empty should nothing be written.
            std::array<char16_t, kErrorTextCapacity> buffer{};
            error.GetErrorMessage(buffer.data(), buffer.size());
            ShowDatabaseAlert(kOpenErrorPrefix + std::u16string(buffer.data()), NP_ICON_ERROR);
        }
        return 0;
    }
    if (nResult != 1) ShowDatabaseAlert(kOpenFailedText, NP_ICON_ERROR);
    return nResult == 1 ? 1 : 0;
}

void CNerloBrowserDBIF::Disconnect() {
    // Also after the connection died: its handles are freed, not left behind.
    m_pODBC->Disconnect();
    m_arrCLOBData.clear();
}

int CNerloBrowserDBIF::ExecuteSQL(const std::u16string& strSQL) {
    if (strSQL.empty()) {
        m_pODBC->SetLastError(kEmptyStatementText);
        return 0;
    }
    try {
        CWaitCursor cursor;
        const int nResult =
            m_arrCLOBData.empty() ? m_pODBC->ExecuteDirect(strSQL) : m_pODBC->ExecutePrepared(strSQL, m_arrCLOBData);
        // A result other than 1 keeps the queue for another try; a CDBException empties it through
        // Disconnect.
        if (nResult != 1) return 0;
        m_arrCLOBData.clear();
        return 1;
    } catch (const CDBException& error) {
        Disconnect();
        if (m_pODBC->GetDisplayAlert() != 0) error.ReportError();
        return 0;
    }
}

void CNerloBrowserDBIF::SetLogPath(std::u16string_view strLogFolder) {
    m_strLogFolder = strLogFolder;
    if (m_strLogFolder.empty()) return;
    if (m_strLogFolder.front() != u'/') {
        // With the program in /opt/host, "logs" becomes "/opt/host/logs" here and
        // "/opt/host/logs/" below; the log file name is later appended without a separator.
        m_strLogFolder = Utf8ToUtf16(ExecutableDir()) + u"/" + m_strLogFolder;
    }
    if (m_strLogFolder.back() != u'/') m_strLogFolder += u'/';
}

void CNerloBrowserDBIF::WriteInstanceLog(std::u16string_view strMessage) {
    if (m_strLogFolder.empty()) return;
    try {
        const std::string strFolder = Utf16ToUtf8(m_strLogFolder);
        // Repeated for every line, so a folder removed meanwhile is made again.
        CreateLogDirectory(strFolder);
        WriteDBLogLine(strFolder, "OmrikDBInterface0", strMessage);
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

int16_t CNerloBrowserDBIF::FetchRecord() {
    return OdbcSucceeded(m_pODBC->RecordFetch()) ? 1 : 0;
}

const char16_t* CNerloBrowserDBIF::ReturnFieldValue(int32_t nFieldIndex) {
    // Read straight into the returned text, whose buffer serves call after call.
    returnText_.clear();
    if (nFieldIndex >= 0 && nFieldIndex < m_pODBC->GetFieldCount()) m_pODBC->GetFieldValue(nFieldIndex, returnText_);
    if (returnText_.empty() || (returnText_.front() != u' ' && returnText_.back() != u' ')) {
        return returnText_.c_str();  // nothing to trim, the usual case
    }
    const size_t nFirst = returnText_.find_first_not_of(u' ');
    if (nFirst == std::u16string::npos) {
        returnText_.clear();
    } else {
        // "  ab " has nFirst 2 and its last non-space at 3: cutting from 4 leaves "  ab", then
        // dropping 2 leaves "ab".
        returnText_.erase(returnText_.find_last_not_of(u' ') + 1);
        returnText_.erase(0, nFirst);
    }
    return returnText_.c_str();
}

std::u16string CNerloBrowserDBIF::GetResultFieldName(int32_t nPosition) const {
    const FieldInfo* pField = m_pODBC->GetFieldInfoAt(nPosition);
    return pField ? pField->m_strFieldName : std::u16string();
}

const char16_t* CNerloBrowserDBIF::ReturnText(std::u16string_view strText) {
    returnText_.assign(strText);  // the buffer is reused from call to call
    return returnText_.c_str();
}

}  // namespace nerlo
