// ODBC connection strings of the requested database kinds, built from the
// host's connection values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/connect/secret_text.h"

namespace nerlo {

// Requested database kinds, as the host numbers them.
enum RequestedDBKind : int16_t {
    kRequestMySQL = 0,
    kRequestOracle = 1,
    kRequestDB2 = 2,
    kRequestTibero = 3,
    kRequestSQLServer = 4,
    kRequestPostgreSQL = 5,
    kRequestMariaDB = 6,
    kRequestAccess = 7,
};

struct ConnectValues {
    int16_t nDBKind = kRequestMySQL;
    std::u16string strDatabase;
    std::u16string strDbq;
    std::u16string strServer;
    int32_t nPortNo = 0;
    std::u16string strUserID;
    SecretText strPassword;
};

// The value itself when it holds no ';', '{' or '}' and no space at either end;
// otherwise the value in braces with every '}' doubled, so that it stays one
// attribute value whatever it contains.
std::u16string QuoteConnectionValue(std::u16string_view strValue);

// The connection string of values.nDBKind (0 to 7) for the driver strDriver
// (not used by kind 7, whose template names its driver).
// The attribute that limits the connect to nSeconds for the drivers that take
// it from the string rather than from SQL_ATTR_LOGIN_TIMEOUT (the MariaDB
// driver, also registered for MySQL): "CONN_TIMEOUT=n;", else empty.
std::u16string LoginTimeoutAttribute(int16_t nDBKind, uint32_t nSeconds);

// Driver settings the templates have no place for, such as fetching a result in
// pieces: the attributes of $NERLO_DB_DRIVER_OPTIONS ("Key=Value;..."), given for
// every connection after the template's own, with a closing ';' added when it
// lacks one. Empty when the variable is unset or empty.
std::u16string DriverOptionAttributes();

// The string holds the password: it is a SecretText.
SecretText BuildConnectionString(const ConnectValues& values, std::u16string_view strDriver);

}  // namespace nerlo
