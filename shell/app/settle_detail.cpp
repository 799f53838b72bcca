/*
 * Builds the JSON texts that settle a page's asynchronous call, all opened by one shared head that
 * carries the call id.
 */
#include "shell/app/settle_detail.h"

#include "platform/text/utf.h"
#include "shell/app/event_detail.h"

namespace nerlo::shell {
namespace {

// Leaves the object open: the caller adds one member and the closing brace.
std::u16string Head(int64_t callId) {
    return u"{\"settle\":" + AsciiToUtf16(std::to_string(callId));
}

}  // namespace

std::u16string ValueJson(const wire::Value& value) {
    switch (value.kind) {
        case wire::Value::Kind::Integer:
            return AsciiToUtf16(std::to_string(value.integer));
        case wire::Value::Kind::Text: {
            std::u16string json;
            AppendJsonString(json, value.text);
            return json;
        }
        case wire::Value::Kind::Null:
            break;
    }
    return u"null";
}

// valueJson goes in unescaped, so it must already be JSON, as ValueJson returns it: id 7 with null
// gives {"settle":7,"value":null}. SettleFailed takes plain text instead and quotes it itself.
std::u16string Settled(int64_t callId, std::u16string_view valueJson) {
    std::u16string json = Head(callId);
    json += u",\"value\":";
    json += valueJson;
    json += u'}';
    return json;
}

std::u16string SettleFailed(int64_t callId, std::u16string_view reason) {
    std::u16string json = Head(callId);
    json += u",\"error\":";
    AppendJsonString(json, reason);
    json += u'}';
    return json;
}

}  // namespace nerlo::shell
