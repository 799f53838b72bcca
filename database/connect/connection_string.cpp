#include "database/connect/connection_string.h"

#include <cstdlib>

#include "platform/text/utf.h"

namespace nerlo {

namespace {

bool NeedsBraces(std::u16string_view strValue) {
    return strValue.find_first_of(u";{}") != std::u16string_view::npos ||
           (!strValue.empty() && (strValue.front() == u' ' || strValue.back() == u' '));
}

// Appends the value in braces with every '}' inside doubled.
template <class Text>
void AppendBraced(Text& strOut, std::u16string_view strValue) {
    strOut += u'{';
    for (char16_t ch : strValue) {
        strOut += ch;
        if (ch == u'}') strOut += u'}';
    }
    strOut += u'}';
}

// Appends the value, braced when it needs it.
template <class Text>
void AppendQuoted(Text& strOut, std::u16string_view strValue) {
    if (NeedsBraces(strValue)) {
        AppendBraced(strOut, strValue);
    } else {
        strOut += strValue;
    }
}

std::u16string PortText(int32_t nPortNo) {
    return AsciiToUtf16(std::to_string(nPortNo));
}

// Appends "KEY=value;" with the value quoted as needed.
void AppendAttribute(SecretText& strConnect, std::u16string_view strKey, std::u16string_view strValue) {
    strConnect += strKey;
    strConnect += u'=';
    AppendQuoted(strConnect, strValue);
    strConnect += u';';
}

// Appends " key='value'" in the quoting of the PostgreSQL client library.
void AppendClientOption(std::u16string& strOptions, std::u16string_view strKey, std::u16string_view strValue) {
    if (!strOptions.empty()) strOptions += u' ';
    strOptions += strKey;
    strOptions += u"='";
    for (char16_t ch : strValue) {
        if (ch == u'\'' || ch == u'\\') strOptions += u'\\';
        strOptions += ch;
    }
    strOptions += u'\'';
}

// The server template for the PostgreSQL driver, which takes braces in SERVER,
// DATABASE and UID as part of the value: a value that needs them goes instead
// into the driver's pqopt attribute, in the client library's own quoting, and
// its key is left out (the driver refuses both).
SecretText BuildPostgreSQLString(SecretText strConnect, const ConnectValues& values) {
    std::u16string strOptions;
    auto attribute = [&](std::u16string_view strKey, std::u16string_view strOption, std::u16string_view strValue) {
        if (NeedsBraces(strValue)) {
            AppendClientOption(strOptions, strOption, strValue);
        } else {
            AppendAttribute(strConnect, strKey, strValue);
        }
    };
    attribute(u"SERVER", u"host", values.strServer);
    AppendAttribute(strConnect, u"PORT", PortText(values.nPortNo));
    attribute(u"DATABASE", u"dbname", values.strDatabase);
    attribute(u"UID", u"user", values.strUserID);
    AppendAttribute(strConnect, u"PWD", values.strPassword);
    if (!strOptions.empty()) {
        strConnect += u"pqopt=";
        AppendBraced(strConnect, strOptions);
        strConnect += u';';
    }
    return strConnect;
}

}  // namespace

std::u16string LoginTimeoutAttribute(int16_t nDBKind, uint32_t nSeconds) {
    if ((nDBKind != kRequestMariaDB && nDBKind != kRequestMySQL) || nSeconds == 0) return {};
    return u"CONN_TIMEOUT=" + AsciiToUtf16(std::to_string(nSeconds)) + u";";
}

std::u16string DriverOptionAttributes() {
    const char* pText = std::getenv("NERLO_DB_DRIVER_OPTIONS");
    if (pText == nullptr || *pText == '\0') return {};
    std::u16string strOptions = Utf8ToUtf16(pText);
    if (strOptions.back() != u';') strOptions += u';';
    return strOptions;
}

std::u16string QuoteConnectionValue(std::u16string_view strValue) {
    std::u16string strQuoted;
    AppendQuoted(strQuoted, strValue);
    return strQuoted;
}

SecretText BuildConnectionString(const ConnectValues& values, std::u16string_view strDriver) {
    // Room for every value, so that growing never leaves a copy behind.
    const std::size_t nRoom = 128 + strDriver.size() +
                              2 * (values.strDatabase.size() + values.strDbq.size() + values.strServer.size() +
                                   values.strUserID.size() + values.strPassword.size());
    SecretText strConnect;
    strConnect.reserve(nRoom);
    if (values.nDBKind == kRequestAccess) {
        strConnect = u"Driver={Microsoft Access Driver (*.mdb, *.accdb)};DSN='';";
        AppendAttribute(strConnect, u"DBQ", values.strDatabase);
        AppendAttribute(strConnect, u"UID", values.strUserID);
        AppendAttribute(strConnect, u"PWD", values.strPassword);
        return strConnect;
    }
    // The driver name is always braced; a '}' inside it is doubled like any other.
    strConnect = u"DRIVER=";
    AppendBraced(strConnect, strDriver);
    strConnect += u';';
    switch (values.nDBKind) {
        case kRequestOracle:
            AppendAttribute(strConnect, u"DBQ", values.strDbq);
            AppendAttribute(strConnect, u"PORT", PortText(values.nPortNo));
            break;
        case kRequestSQLServer:
            // Host and port form one value; quoting it whole keeps the pair intact.
            AppendAttribute(strConnect, u"SERVER", values.strServer + u", " + PortText(values.nPortNo));
            AppendAttribute(strConnect, u"DATABASE", values.strDatabase);
            break;
        case kRequestDB2:
            AppendAttribute(strConnect, u"HOSTNAME", values.strServer);
            AppendAttribute(strConnect, u"PORT", PortText(values.nPortNo));
            AppendAttribute(strConnect, u"DBALIAS", values.strDatabase);
            break;
        case kRequestPostgreSQL:
            return BuildPostgreSQLString(std::move(strConnect), values);
        default:
            AppendAttribute(strConnect, u"SERVER", values.strServer);
            AppendAttribute(strConnect, u"PORT", PortText(values.nPortNo));
            AppendAttribute(strConnect, u"DATABASE", values.strDatabase);
            break;
    }
    AppendAttribute(strConnect, u"UID", values.strUserID);
    AppendAttribute(strConnect, u"PWD", values.strPassword);
    return strConnect;
}

}  // namespace nerlo
