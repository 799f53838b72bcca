// The HTTP upgrade decision, apart from collecting the request bytes: the
// header lines of one request in, the 101 upgrade or the 400 refusal out.
//
//   const UpgradeDecision decision = DecideUpgrade(ParseHeaderFields(pHeaderBlock));
//   send(decision.response);  // then, when decision.upgrade, the frame phase
#pragma once

#include <string>
#include <vector>

namespace nerlo {

// The 400 reply; the connection stays in the HTTP phase.
// Kept as is: "Reqeust" in the reason phrase, as clients have always been sent it.
inline constexpr char kHandshakeRefusal[] = "HTTP/1.1 400 Bad Reqeust\r\nSec-WebSocket-Version: 13\r\n\r\n";

struct HeaderField {
    std::u16string name;
    std::u16string value;
};

// The "name: value" lines of a NUL-terminated header block read in the narrow
// code page, split at every CR LF pair, in order; name and value are trimmed of
// white space, lines without a colon (the request line) are skipped.
std::vector<HeaderField> ParseHeaderFields(const char* pHeaderBlock);

struct UpgradeDecision {
    // The Sec-WebSocket-Version value (names compared without regard to ASCII
    // case, the last line of a name wins); empty when absent.
    std::u16string version;
    // The version is exactly "13": a 101 with the Sec-WebSocket-Accept value of
    // the request's key (the GUID's value for an absent key); else the 400 refusal.
    bool upgrade;
    std::string response;
};

UpgradeDecision DecideUpgrade(const std::vector<HeaderField>& fields);

}  // namespace nerlo
