// The busy (wait) cursor for the life of a scope, through the host's hook.
#pragma once

#include "platform/runtime/npx.h"

namespace nerlo {

class CWaitCursor {
  public:
    CWaitCursor() { npx_SetBusyCursor(1); }
    ~CWaitCursor() { npx_SetBusyCursor(0); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

}  // namespace nerlo
