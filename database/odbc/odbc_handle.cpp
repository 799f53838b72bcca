/*
 * Ties an ODBC handle to an object that replaces and frees it.
 */
#include "database/odbc/odbc_handle.h"

SQLRETURN OdbcHandle::Allocate(SQLHANDLE hParent) {
    Free();
    SQLHANDLE hHandle = SQL_NULL_HANDLE;
    SQLRETURN nRetCode = SQLAllocHandle(handle_type_, hParent, &hHandle);
    if (nRetCode == SQL_SUCCESS || nRetCode == SQL_SUCCESS_WITH_INFO) handle_ = hHandle;
    return nRetCode;
}

void OdbcHandle::Free() {
    if (handle_ == SQL_NULL_HANDLE) return;
    // ODBC refuses to free a connection handle while it is still connected.
    if (handle_type_ == SQL_HANDLE_DBC) SQLDisconnect(handle_);
    SQLFreeHandle(handle_type_, handle_);
    handle_ = SQL_NULL_HANDLE;
}
