// Owns one ODBC handle (environment, connection or statement) and frees it.
#pragma once

#include <sql.h>

namespace nerlo {

class OdbcHandle {
  public:
    explicit OdbcHandle(SQLSMALLINT nHandleType) : handleType_(nHandleType) {}
    ~OdbcHandle() { Free(); }
    OdbcHandle(const OdbcHandle&) = delete;
    OdbcHandle& operator=(const OdbcHandle&) = delete;

    // Frees a held handle first; on failure nothing is held. Returns the ODBC code.
    SQLRETURN Allocate(SQLHANDLE hParent);
    // SQLFreeHandle when a handle is held (a connection is disconnected first); code ignored.
    void Free();

    SQLHANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

  private:
    SQLSMALLINT handleType_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

}  // namespace nerlo
