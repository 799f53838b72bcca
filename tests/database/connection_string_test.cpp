// Connection strings of every template, and the quoting of host values that
// could otherwise add or change attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "database/connect/connection_string.h"
#include "platform/text/utf.h"

namespace {

using namespace nerlo;

// One database kind and the complete string expected for it, so that order and separators are
// checked along with the values.
struct TemplateCase {
    int16_t nDBKind;
    const char16_t* pExpected;
};

// All kinds get the same values, so the differences come from the templates alone. Oracle takes
// strDbq and leaves the database and server out, SQL Server joins server and port as "db01, 1433",
// and Access puts the database into DBQ and has no place for server or port.
TEST(ConnectionString, EveryKindFillsItsTemplate) {
    ConnectValues values;
    values.strDatabase = u"sales";
    values.strDbq = u"ORCL";
    values.strServer = u"db01";
    values.nPortNo = 1433;
    values.strUserID = u"app";
    values.strPassword = u"pw";
    const TemplateCase cases[] = {
        {kRequestMySQL, u"DRIVER={D};SERVER=db01;PORT=1433;DATABASE=sales;UID=app;PWD=pw;"},
        {kRequestOracle, u"DRIVER={D};DBQ=ORCL;PORT=1433;UID=app;PWD=pw;"},
        {kRequestDB2, u"DRIVER={D};HOSTNAME=db01;PORT=1433;DBALIAS=sales;UID=app;PWD=pw;"},
        {kRequestTibero, u"DRIVER={D};SERVER=db01;PORT=1433;DATABASE=sales;UID=app;PWD=pw;"},
        {kRequestSQLServer, u"DRIVER={D};SERVER=db01, 1433;DATABASE=sales;UID=app;PWD=pw;"},
        {kRequestPostgreSQL, u"DRIVER={D};SERVER=db01;PORT=1433;DATABASE=sales;UID=app;PWD=pw;"},
        {kRequestMariaDB, u"DRIVER={D};SERVER=db01;PORT=1433;DATABASE=sales;UID=app;PWD=pw;"},
        {kRequestAccess, u"Driver={Microsoft Access Driver (*.mdb, *.accdb)};DSN='';DBQ=sales;UID=app;PWD=pw;"},
    };
    for (const TemplateCase& c : cases) {
        values.nDBKind = c.nDBKind;
        EXPECT_EQ(BuildConnectionString(values, u"D"), c.pExpected) << c.nDBKind;
    }
}

// Braces are put around a value that holds a semicolon or a brace, or that starts or ends with a
// space. Inside them only the closing brace is doubled: a}b becomes {a}}b}, while { becomes {{}.
// An equals sign, an inner space or a leading tab needs no braces, and an empty value stays empty.
TEST(ConnectionString, ValuesThatCouldEndOrOpenAnAttributeAreBraced) {
    struct Case {
        const char16_t* pValue;
        const char16_t* pQuoted;
    };
    const Case cases[] = {
        {u"", u""},
        {u"plain", u"plain"},
        {u"in side", u"in side"},
        {u"a=b", u"a=b"},
        {u"\uD55C\uAE00", u"\uD55C\uAE00"},
        {u"p;w", u"{p;w}"},
        {u"x;UID=root", u"{x;UID=root}"},
        {u"{braced}", u"{{braced}}}"},
        {u"a}b", u"{a}}b}"},
        {u"}", u"{}}}"},
        {u"{", u"{{}"},
        {u" lead", u"{ lead}"},
        {u"trail ", u"{trail }"},
        {u" ", u"{ }"},
        {u"\ttab", u"\ttab"},
        {u"s;p{a}c e ", u"{s;p{a}}c e }"},
    };
    for (const Case& c : cases) EXPECT_EQ(QuoteConnectionValue(c.pValue), c.pQuoted) << nerlo::Utf16ToUtf8(c.pValue);
}

// Runs one set of awkward values through the templates, to show that each place quotes its own
// value. The port is a number and goes in as it is, even as -1.
TEST(ConnectionString, EveryHostValueIsQuotedInItsPlace) {
    ConnectValues values;
    values.strDatabase = u"d;b";
    values.strDbq = u"q}q";
    values.strServer = u"h;st";
    values.nPortNo = -1;
    values.strUserID = u" u";
    values.strPassword = u"p;{w} ";
    values.nDBKind = kRequestMariaDB;
    EXPECT_EQ(BuildConnectionString(values, u"MariaDB Unicode"),
              u"DRIVER={MariaDB Unicode};SERVER={h;st};PORT=-1;DATABASE={d;b};UID={ u};PWD={p;{w}} };");
    values.nDBKind = kRequestOracle;
    // The driver name is quoted by the same rule, so its closing brace is doubled.
    EXPECT_EQ(BuildConnectionString(values, u"Ora}cle"),
              u"DRIVER={Ora}}cle};DBQ={q}}q};PORT=-1;UID={ u};PWD={p;{w}} };");
    values.nDBKind = kRequestSQLServer;
    // Server and port are joined first and quoted as one value; braces around the server alone
    // would leave ", -1" outside them.
    EXPECT_EQ(BuildConnectionString(values, u"SQL Server"),
              u"DRIVER={SQL Server};SERVER={h;st, -1};DATABASE={d;b};UID={ u};PWD={p;{w}} };");
    values.nDBKind = kRequestDB2;
    EXPECT_EQ(BuildConnectionString(values, u"IBM DB2 ODBC DRIVER"),
              u"DRIVER={IBM DB2 ODBC DRIVER};HOSTNAME={h;st};PORT=-1;DBALIAS={d;b};UID={ u};PWD={p;{w}} };");
    values.nDBKind = kRequestAccess;
    // The Access template names its driver itself, so the name passed here must not show up.
    EXPECT_EQ(BuildConnectionString(values, u"unused"),
              u"Driver={Microsoft Access Driver (*.mdb, *.accdb)};DSN='';DBQ={d;b};UID={ u};PWD={p;{w}} };");
    // The PostgreSQL driver keeps braces in SERVER, DATABASE and UID: such values
    // go into pqopt in the client library's quoting ('\'' and '\\' escaped).
    values.nDBKind = kRequestPostgreSQL;
    EXPECT_EQ(BuildConnectionString(values, u"PostgreSQL Unicode"),
              u"DRIVER={PostgreSQL Unicode};PORT=-1;PWD={p;{w}} };pqopt={host='h;st' dbname='d;b' user=' u'};");
    // The choice is made for each value: a plain database returns to its own DATABASE attribute,
    // while server and user stay in pqopt.
    values.strDatabase = u"plain";
    // Two layers of quoting meet here. The client library's layer turns o'd\d} into o\'d\\d}, then
    // the braces around the whole pqopt value double the closing brace.
    values.strUserID = u"o'd\\d}";
    EXPECT_EQ(BuildConnectionString(values, u"PostgreSQL Unicode"),
              u"DRIVER={PostgreSQL Unicode};PORT=-1;DATABASE=plain;PWD={p;{w}} };"
              u"pqopt={host='h;st' user='o\\'d\\\\d}}'};");
}

// The connect limit travels in the string only for the MariaDB driver's kinds.
TEST(ConnectionString, LoginTimeOutAttributeForTheDriversThatTakeIt) {
    EXPECT_EQ(LoginTimeoutAttribute(kRequestMariaDB, 30), u"CONN_TIMEOUT=30;");
    EXPECT_EQ(LoginTimeoutAttribute(kRequestMySQL, 5), u"CONN_TIMEOUT=5;");
    // A limit of zero gives no attribute at all, not CONN_TIMEOUT=0.
    EXPECT_EQ(LoginTimeoutAttribute(kRequestMariaDB, 0), u"");
    EXPECT_EQ(LoginTimeoutAttribute(kRequestPostgreSQL, 30), u"");
}

// A semicolon is added only where the text lacks one, so other attributes can follow directly. An
// unset and an empty variable both give nothing, not a lone semicolon.
TEST(ConnectionString, DriverOptionsComeFromTheEnvironmentEndingInASemicolon) {
    const struct {
        const char* pValue;  // null: unset
        const char16_t* pAttributes;
    } cases[] = {
        {nullptr, u""},
        {"", u""},
        {"UseDeclareFetch=1;Fetch=10000", u"UseDeclareFetch=1;Fetch=10000;"},
        {"NO_CACHE=1;", u"NO_CACHE=1;"},
    };
    for (const auto& c : cases) {
        // Null has to take the other branch, since setenv needs a real string.
        if (c.pValue) {
            setenv("NERLO_DB_DRIVER_OPTIONS", c.pValue, 1);
        } else {
            unsetenv("NERLO_DB_DRIVER_OPTIONS");
        }
        EXPECT_EQ(DriverOptionAttributes(), c.pAttributes) << (c.pValue ? c.pValue : "(unset)");
    }
    // The last case leaves the variable set, and later tests in the same process would find its
    // options in their environment.
    unsetenv("NERLO_DB_DRIVER_OPTIONS");
}

}  // namespace
