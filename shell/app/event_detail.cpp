/*
 * Turns one server event into a JSON object for the page. EventDetail finds out which kind of
 * event it holds and writes the common header first, then the session's fields where the event has
 * a session, then the fields of that kind. Everything goes through one DetailWriter, which places
 * the commas and hands its text over at the end. Names and texts pass through AppendJsonString, so
 * no value can break the JSON around it.
 */
#include "shell/app/event_detail.h"

#include <type_traits>

#include "nerlo/server_events.h"
#include "platform/text/utf.h"

namespace nerlo::shell {
namespace {

// Builds one flat object from left to right. Names are not checked for duplicates, and Done moves
// the buffer out, so it has to be the last call.
class DetailWriter {
  public:
    DetailWriter() { out_ = u"{"; }
    // The callers cast to exactly long long or unsigned long long, because an int or a uint32_t
    // would fit both overloads equally well and not compile.
    DetailWriter& Number(std::u16string_view name, long long value) {
        Name(name);
        out_ += AsciiToUtf16(std::to_string(value));
        return *this;
    }
    // Keeps values above the signed range positive, such as a socket key with its top bit set.
    DetailWriter& Number(std::u16string_view name, unsigned long long value) {
        Name(name);
        out_ += AsciiToUtf16(std::to_string(value));
        return *this;
    }
    DetailWriter& Text(std::u16string_view name, std::u16string_view value) {
        Name(name);
        AppendJsonString(out_, value);
        return *this;
    }
    std::u16string Done() {
        out_ += u'}';
        return std::move(out_);
    }

  private:
    void Name(std::u16string_view name) {
        // A size of 1 means that only the opening brace is there, so the first member gets no
        // comma.
        if (out_.size() > 1) out_ += u',';
        AppendJsonString(out_, name);
        out_ += u':';
    }
    std::u16string out_;
};

void Header(DetailWriter& w, uint32_t message, std::u16string_view name, host::Service service, int64_t handle) {
    w.Number(u"message", static_cast<long long>(message))
        .Text(u"name", name)
        .Text(u"library", service == host::Service::WebSocket ? u"nws" : u"nts")
        .Number(u"handle", static_cast<long long>(handle));
}

void Session(DetailWriter& w, const host::SessionInfo& s) {
    w.Text(u"szSvrName", s.serverName)
        .Text(u"szRemoteIpAddr", s.remoteIpAddr)
        .Number(u"nRemotePortNo", static_cast<unsigned long long>(s.remotePortNo))
        .Number(u"nSocketKey", static_cast<unsigned long long>(s.socketKey));
}

}  // namespace

void AppendJsonString(std::u16string& out, std::u16string_view text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out += u'"';
    for (char16_t unit : text) {
        if (unit == u'"' || unit == u'\\') {
            out += u'\\';
            out += unit;
        } else if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF) || unit == 0x2028 || unit == 0x2029) {
            // Control characters may not stand raw in JSON, and U+2028 and U+2029 end a line in
            // older JavaScript. A surrogate is escaped by itself, paired or not.
            out += u"\\u";
            // Four hex digits, highest first: 0x2028 is shifted by 12, 8, 4 and 0 and gives 2, 0,
            // 2, 8.
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
        } else {
            out += unit;
        }
    }
    out += u'"';
}

std::optional<std::u16string> EventDetail(const host::ServerEvent& event, int64_t handle, const std::u16string* data,
                                          const std::u16string* origin) {
    using host::Service;
    DetailWriter w;
    if (const auto* e = std::get_if<host::SessionConnected>(&event)) {
        const bool ws = e->session.service == Service::WebSocket;
        Header(w, ws ? WM_NWS_SESSION_CONNECTED : WM_NTS_SESSION_CONNECTED, u"connected", e->session.service, handle);
        Session(w, e->session);
        w.Number(u"nSessionCount", static_cast<long long>(e->sessionCount));
        // A null pointer leaves the member out, while an empty text is written as "", so the page
        // can tell the two apart.
        if (origin) w.Text(u"origin", *origin);
    } else if (const auto* e = std::get_if<host::SessionClosed>(&event)) {
        const bool ws = e->session.service == Service::WebSocket;
        Header(w, ws ? WM_NWS_SESSION_CLOSED : WM_NTS_SESSION_CLOSED, u"closed", e->session.service, handle);
        Session(w, e->session);
        w.Number(u"nSessionCount", static_cast<long long>(e->sessionCount));
    } else if (const auto* e = std::get_if<host::DataReceived>(&event)) {
        const bool ws = e->session.service == Service::WebSocket;
        Header(w, ws ? WM_NWS_RECV_DATA : WM_NTS_RECV_DATA, u"data", e->session.service, handle);
        Session(w, e->session);
        w.Number(u"nDataLength", static_cast<long long>(e->dataLength)).Text(u"szDataKey", e->dataKey);
        if (data) w.Text(u"data", *data);
    } else if (const auto* e = std::get_if<host::SocketError>(&event)) {
        // This event is read without a session, so the library is fixed to TCP here and no session
        // fields follow.
        Header(w, WM_NTS_SOCKET_ERROR, u"error", Service::Tcp, handle);
        w.Text(u"szSvrName", e->serverName)
            .Number(u"nErrorCode", static_cast<long long>(e->errorCode))
            .Text(u"szErrorText", e->errorText)
            .Number(u"nSessionCount", static_cast<long long>(e->sessionCount));
    } else {
        return std::nullopt;
    }
    return w.Done();
}

}  // namespace nerlo::shell
