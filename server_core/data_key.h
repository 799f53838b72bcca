// Data keys: the names under which received messages wait for GetData.
#pragma once

#include <string>

#include "platform/support/system.h"

namespace nerlo {

// The 32-character form "%.8X%.4X%.4X" then the eight last bytes as "%.2X".
std::u16string FormatDataKey(const Guid& guid);

}  // namespace nerlo
