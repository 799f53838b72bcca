/*
 * Shows a text through npx_Alert under a fixed caption.
 */
#include "database/odbc/odbc_alert.h"

#include <string>

#include "platform/runtime/npx.h"

void ShowDatabaseAlert(std::u16string_view strText, uint32_t nIconType) {
    // A view need not end in a null character; the copy does.
    const std::u16string text(strText);
    npx_Alert(text.c_str(), u"NerloDatabase", nIconType);
}
