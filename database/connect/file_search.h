// Whether a file search for a path finds anything: '*' and '?' in the last
// component of the path match like the platform's file search.
#pragma once

#include <string>

namespace nerlo {

bool FileSearchFindsEntry(const std::string& strPath);

}  // namespace nerlo
