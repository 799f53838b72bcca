// Result sets as aligned text tables.
#pragma once

#include <string>
#include <vector>

namespace nerlo::host {

// Columns padded to their widest cell (in characters), joined by " | ", with a
// rule under the names. Cells are UTF-8.
std::string FormatTable(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& rows);

}  // namespace nerlo::host
