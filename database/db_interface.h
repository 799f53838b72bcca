// The database interface object behind one handle of the export table: its
// connection, the queued large texts, the text last returned and the instance log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "database/connect/connection_string.h"
#include "database/odbc/odbc_connection.h"
#include "nerlo/platform.h"

namespace nerlo {

class CNerloBrowserDBIF : public COmrikODBCOwner {
  public:
    CNerloBrowserDBIF(std::u16string_view strDBIFName, NP_HWND hNotifyWnd);
    virtual ~CNerloBrowserDBIF();
    CNerloBrowserDBIF(const CNerloBrowserDBIF&) = delete;
    CNerloBrowserDBIF& operator=(const CNerloBrowserDBIF&) = delete;

    // Finds the kind's driver and connects; 1 connected, 0 not (reported by alerts).
    int Connect(const ConnectValues& values);
    // Closes the connection and drops the queued large texts.
    void Disconnect();
    // 1 executed; 0 not. A statement the driver rejects closes the connection.
    int ExecuteSQL(const std::u16string& strSQL);

    // The folder of the instance log: relative texts lie below the host program's
    // folder; empty turns the log off.
    void SetLogPath(std::u16string_view strLogFolder);
    void WriteInstanceLog(std::u16string_view strMessage) override;

    // What the exports read and set of the connection and its result.
    int32_t GetResultFieldCount() const { return m_pODBC->GetFieldCount(); }
    int32_t GetResultRecordCount() const { return m_pODBC->GetRecordCount(); }
    // 1 a row is current, 0 no further row or the fetch failed.
    int16_t FetchRecord();
    // The value at nFieldIndex of the current row, trimmed of spaces at both
    // ends; empty outside 0 to field count - 1. Kept like ReturnText's texts.
    const char16_t* ReturnFieldValue(int32_t nFieldIndex);
    // The column name at nPosition of the field list; empty outside it.
    std::u16string GetResultFieldName(int32_t nPosition) const;
    int IsConnected() { return m_pODBC->IsConnected(); }
    int Commit() { return m_pODBC->CommitSQL(); }
    int Rollback() { return m_pODBC->RollbackSQL(); }
    int SetAutoCommit(int nAutoCommit) { return m_pODBC->SetAutoCommit(nAutoCommit); }
    int GetAutoCommit() { return m_pODBC->GetAutoCommit(); }
    const std::u16string& GetLastError() const { return m_pODBC->GetLastError(); }
    int32_t GetDisplayAlert() const { return m_pODBC->GetDisplayAlert(); }
    void SetDisplayAlert(int32_t nDisplayAlert) { m_pODBC->SetDisplayAlert(nDisplayAlert); }

    // The queued large texts, sent with the next statement.
    void AddCLOBData(std::u16string strCLOBData) { m_arrCLOBData.push_back(std::move(strCLOBData)); }
    void RemoveAllCLOBData() { m_arrCLOBData.clear(); }

    // The connection itself, for what the exports do not reach.
    const COmrikODBC& ODBC() const { return *m_pODBC; }

    // Keeps a text for the host until the next text-returning call.
    const char16_t* ReturnText(std::u16string_view strText);

  private:
    // 0 after an alert when the Access database file is missing.
    int CheckAccessFile(const std::u16string& strDatabase);

    std::u16string m_strDBIFName;           // kept, not used further
    [[maybe_unused]] NP_HWND m_hNotifyWnd;  // kept, not used further
    std::unique_ptr<COmrikODBC> m_pODBC;
    CLOBDataList m_arrCLOBData;
    std::u16string m_strLogFolder;  // ends with '/' when set
    std::u16string returnText_;
};

}  // namespace nerlo
