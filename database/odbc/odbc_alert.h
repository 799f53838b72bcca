// The library's message boxes: modal alerts through the platform's alert handler.
#pragma once

#include <cstdint>
#include <string_view>

#include "nerlo/platform.h"

// Shows strText with the icon (NP_ICON_ERROR, NP_ICON_WARNING) and the library's caption.
void ShowDatabaseAlert(std::u16string_view strText, uint32_t nIconType);
