// Small helpers of the COmrikODBC tests: captured alerts, a recording owner,
// UTF-8 views of UTF-16 texts.
#pragma once

#include <string>
#include <vector>

#include "database/odbc/odbc_connection.h"
#include "nerlo/platform.h"

namespace nerlo::test {

struct CapturedAlert {
    std::u16string strText;
    std::u16string strCaption;
    uint32_t nIconType;
};

// Collects the alerts shown while it lives (the platform's alert handler).
class AlertRecorder {
  public:
    AlertRecorder();
    ~AlertRecorder();
    AlertRecorder(const AlertRecorder&) = delete;
    AlertRecorder& operator=(const AlertRecorder&) = delete;

    std::vector<CapturedAlert> m_arrAlerts;
};

// Owner that keeps every instance log line.
class RecordingOwner : public COmrikODBCOwner {
  public:
    void WriteInstanceLog(std::u16string_view strMessage) override { m_arrLines.emplace_back(strMessage); }
    std::vector<std::u16string> m_arrLines;
};

std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view utf8);

// The text of a value of the current row.
std::u16string FieldValue(COmrikODBC& odbc, int32_t nFieldIndex);

}  // namespace nerlo::test
