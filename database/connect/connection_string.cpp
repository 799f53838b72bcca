#include "database/connect/connection_string.h"

#include "platform/text/utf.h"

namespace {

std::u16string Braced(std::u16string_view strValue) {
    std::u16string strQuoted = u"{";
    for (char16_t ch : strValue) {
        strQuoted += ch;
        if (ch == u'}') strQuoted += u'}';
    }
    strQuoted += u'}';
    return strQuoted;
}

std::u16string PortText(int32_t nPortNo) {
    return nerlo::AsciiToUtf16(std::to_string(nPortNo));
}

// Appends "KEY=value;" with the value quoted as needed.
void AppendAttribute(std::u16string& strConnect, std::u16string_view strKey, std::u16string_view strValue) {
    strConnect += strKey;
    strConnect += u'=';
    strConnect += QuoteConnectionValue(strValue);
    strConnect += u';';
}

}  // namespace

std::u16string QuoteConnectionValue(std::u16string_view strValue) {
    const bool bNeedsBraces = strValue.find_first_of(u";{}") != std::u16string_view::npos ||
                              (!strValue.empty() && (strValue.front() == u' ' || strValue.back() == u' '));
    return bNeedsBraces ? Braced(strValue) : std::u16string(strValue);
}

std::u16string BuildConnectionString(const ConnectValues& values, std::u16string_view strDriver) {
    if (values.nDBKind == kRequestAccess) {
        std::u16string strConnect = u"Driver={Microsoft Access Driver (*.mdb, *.accdb)};DSN='';";
        AppendAttribute(strConnect, u"DBQ", values.strDatabase);
        AppendAttribute(strConnect, u"UID", values.strUserID);
        AppendAttribute(strConnect, u"PWD", values.strPassword);
        return strConnect;
    }
    // The driver name is always braced; a '}' inside it is doubled like any other.
    std::u16string strConnect = u"DRIVER=" + Braced(strDriver) + u";";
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
