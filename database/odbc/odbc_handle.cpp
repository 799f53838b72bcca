/*
 * Holds one ODBC handle in step with the driver manager: Allocate begins with Free, and Free nulls
 * the handle, so a second Free returns at once.
 */
#include "database/odbc/odbc_handle.h"

namespace nerlo {

SQLRETURN OdbcHandle::Allocate(SQLHANDLE hParent) {
    Free();
    SQLHANDLE hHandle = SQL_NULL_HANDLE;
    SQLRETURN nRetCode = SQLAllocHandle(handleType_, hParent, &hHandle);
    if (nRetCode == SQL_SUCCESS || nRetCode == SQL_SUCCESS_WITH_INFO) handle_ = hHandle;
    return nRetCode;
}

void OdbcHandle::Free() {
    if (handle_ == SQL_NULL_HANDLE) return;
    // SQLFreeHandle refuses a connection that is still open.
    if (handleType_ == SQL_HANDLE_DBC) SQLDisconnect(handle_);
    SQLFreeHandle(handleType_, handle_);
    handle_ = SQL_NULL_HANDLE;
}

}  // namespace nerlo
