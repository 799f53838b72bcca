#include "database/logs/library_log.h"

#include "database/logs/db_log_file.h"
#include "database/nerlo_browser_db_interface_app.h"

std::string GetLibraryLogFilePath() {
    CNerloBrowserDBInterfaceApp* pApp = CNerloBrowserDBInterfaceApp::Get();
    if (!pApp) return {};
    // An unknown host folder leaves "/Log" at the root, as the folder text says.
    const std::string strFolder = pApp->GetHostProcessDir() + "/Log";
    CreateLogDirectory(strFolder);
    return LogFilePathForToday(strFolder + "/", "OmrikDBInterfaceLog0");
}

void WriteLibraryLog(std::u16string_view strMessage) {
    try {
        const std::string strPath = GetLibraryLogFilePath();
        if (!strPath.empty()) AppendDBLogLine(strPath, strMessage);
    } catch (...) {
        // Logging never fails towards the caller.
    }
}
