#include "database/odbc/odbc_handle.h"

SQLRETURN OdbcHandle::Allocate(SQLHANDLE hParent) {
    Free();
    SQLHANDLE hHandle = SQL_NULL_HANDLE;
    SQLRETURN nRetCode = SQLAllocHandle(m_nHandleType, hParent, &hHandle);
    if (nRetCode == SQL_SUCCESS || nRetCode == SQL_SUCCESS_WITH_INFO) m_hHandle = hHandle;
    return nRetCode;
}

void OdbcHandle::Free() {
    if (m_hHandle == SQL_NULL_HANDLE) return;
    if (m_nHandleType == SQL_HANDLE_DBC) SQLDisconnect(m_hHandle);
    SQLFreeHandle(m_nHandleType, m_hHandle);
    m_hHandle = SQL_NULL_HANDLE;
}
