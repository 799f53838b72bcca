// The address the listeners of a thread bind to, chosen by the host (all local
// addresses unless it says otherwise).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "platform/runtime/npx.h"

namespace {

thread_local uint32_t t_bindAddress = htonl(INADDR_ANY);

}  // namespace

extern "C" {

int np_SetBindAddress(const NP_WCHAR* address) {
    if (!address || !*address) {
        t_bindAddress = htonl(INADDR_ANY);
        return 1;
    }
    std::string text;
    for (const NP_WCHAR* unit = address; *unit; ++unit) {
        if (*unit > 0x7F) return 0;  // a dotted IPv4 address is ASCII
        text.push_back(static_cast<char>(*unit));
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return 0;
    t_bindAddress = parsed.s_addr;
    return 1;
}

uint32_t npx_GetBindAddress(void) {
    return t_bindAddress;
}

}  // extern "C"
