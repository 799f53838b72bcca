// Base64Encode: the base64 text of RFC 4648 section 4, padded, without line breaks.
#pragma once

#include <cstdint>
#include <string>

namespace nerlo {

std::string Base64Encode(const uint8_t* bytes, uint32_t length);

}  // namespace nerlo
