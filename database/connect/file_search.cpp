/*
 * Answers whether a path names something on disk, with wildcards honoured only after the last '/'.
 * FileSearchFindsEntry asks the file system directly for a plain path and otherwise walks the one
 * folder, testing names with MatchesWildcard until one fits. File system errors are not thrown;
 * they end the search.
 */
#include "database/connect/file_search.h"

#include <filesystem>
#include <string_view>

namespace nerlo {

namespace fs = std::filesystem;

namespace {

// '*' matches any run of characters, '?' any one character.
bool MatchesWildcard(std::string_view strName, std::string_view strPattern) {
    size_t nName = 0;
    size_t nPattern = 0;
    size_t nStarPattern = std::string_view::npos;  // the pattern's last '*'
    size_t nStarName = 0;                          // where that star's run began in the name
    while (nName < strName.size()) {
        if (nPattern < strPattern.size() && (strPattern[nPattern] == '?' || strPattern[nPattern] == strName[nName])) {
            ++nName;
            ++nPattern;
        } else if (nPattern < strPattern.size() && strPattern[nPattern] == '*') {
            nStarPattern = nPattern++;
            nStarName = nName;
        } else if (nStarPattern != std::string_view::npos) {
            // Lets the last star take one more character and retries behind it. "aab" against
            // "*ab": the star first takes nothing, 'b' fails on the second 'a', then the star
            // takes one 'a' and the rest fits.
            nPattern = nStarPattern + 1;
            nName = ++nStarName;
        } else {
            return false;
        }
    }
    while (nPattern < strPattern.size() && strPattern[nPattern] == '*') ++nPattern;
    return nPattern == strPattern.size();
}

}  // namespace

bool FileSearchFindsEntry(const std::string& strPath) {
    if (strPath.empty()) return false;
    const size_t nSlash = strPath.rfind('/');
    const std::string strPattern = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    std::error_code ec;
    if (strPattern.find_first_of("*?") == std::string::npos) return fs::exists(strPath, ec);
    const fs::path folder = nSlash == std::string::npos ? fs::path(".") : fs::path(strPath.substr(0, nSlash + 1));
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (MatchesWildcard(it->path().filename().string(), strPattern)) return true;
    }
    return false;
}

}  // namespace nerlo
