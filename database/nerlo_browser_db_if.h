// The database interface object behind one handle of the export table: its
// connection, the queued large texts, the text last returned and the instance log.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "database/connect/connection_string.h"
#include "database/odbc/omrik_odbc.h"
#include "nerlo/platform.h"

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

    // Keeps a text for the host until the next text-returning call.
    const char16_t* ReturnText(std::u16string strText);

    std::u16string m_strDBIFName;  // kept, not used further
    NP_HWND m_hNotifyWnd;          // kept, not used further
    std::unique_ptr<COmrikODBC> m_pODBC;
    CLOBDataList m_arrCLOBData;
    std::u16string m_strLogFolder;  // ends with '/' when set

  private:
    // 0 after an alert when the Access database file is missing.
    int CheckAccessFile(const std::u16string& strDatabase);

    std::u16string m_strReturnText;
};
