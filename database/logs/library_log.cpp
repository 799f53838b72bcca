#include "database/logs/library_log.h"

#include "database/library_app.h"
#include "database/logs/db_log_file.h"

namespace nerlo {

namespace {

constexpr char kLibraryLogStem[] = "OmrikDBInterfaceLog0";

}  // namespace

std::string GetLibraryLogFolder() {
    CNerloBrowserDBInterfaceApp* pApp = CNerloBrowserDBInterfaceApp::Get();
    if (!pApp) return {};
    // An unknown host folder leaves "/Log" at the root, as the folder text says.
    const std::string strFolder = pApp->GetHostProcessDir() + "/Log";
    CreateLogDirectory(strFolder);
    return strFolder + "/";
}

std::string GetLibraryLogFilePath() {
    const std::string strFolder = GetLibraryLogFolder();
    return strFolder.empty() ? std::string() : LogFilePathOn(strFolder, kLibraryLogStem, DBLogLocalTime());
}

void WriteLibraryLog(std::u16string_view strMessage) {
    try {
        const std::string strFolder = GetLibraryLogFolder();
        if (!strFolder.empty()) WriteDBLogLine(strFolder, kLibraryLogStem, strMessage);
    } catch (...) {
        // Logging never fails towards the caller.
    }
}

}  // namespace nerlo
