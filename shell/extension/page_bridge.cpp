#include "shell/extension/page_bridge.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/text/utf.h"
#include "shell/bridge/exports.h"
#include "shell/extension/bridge_prelude.h"

namespace nerlo::shell {
namespace {

// The one bridge of this web process; the native functions reach it here.
PageBridge* g_bridge = nullptr;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// A page's text argument: a string, or the code units the prelude made of a
// string that is not well-formed; null and undefined are no text.
bool TextOf(JSCValue* value, std::u16string& text) {
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return false;
    if (jsc_value_is_typed_array(value) && jsc_value_typed_array_get_type(value) == JSC_TYPED_ARRAY_UINT16) {
        gsize length = 0;
        const auto* units = static_cast<const char16_t*>(jsc_value_typed_array_get_data(value, &length));
        text.assign(units, length);
        return true;
    }
    std::unique_ptr<char, GFree> utf8(jsc_value_to_string(value));
    text = utf8 ? Utf8ToUtf16(utf8.get()) : std::u16string();
    return true;
}

// A number argument as a 64-bit integer: truncated, NaN as 0, clamped at the ends.
int64_t IntegerOf(JSCValue* value) {
    const double number = jsc_value_to_double(value);
    if (std::isnan(number)) return 0;
    if (number >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (number <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

bool IsWellFormed(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0xD800 || unit > 0xDFFF) continue;
        if (unit > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
        ++i;
    }
    return true;
}

// A text for the page: a string when it converts exactly, else its code units.
JSCValue* TextValue(JSCContext* context, std::u16string_view text) {
    if (IsWellFormed(text)) return jsc_value_new_string(context, Utf16ToUtf8(text).c_str());
    JSCValue* units = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT16, text.size());
    gsize length = 0;
    std::memcpy(jsc_value_typed_array_get_data(units, &length), text.data(), text.size() * 2);
    return units;
}

// For each export, the kind of every argument a page gives: "text", "handle",
// or [min, max, C type] of an integer.
std::string SignaturesJson() {
    std::string json = "[";
    for (size_t i = 0; i < kExportCount; ++i) {
        const ExportInfo& info = kExports[i];
        json += i ? ",[" : "[";
        bool first = true;
        for (size_t a = 0; a < info.argCount; ++a) {
            if (info.args[a] == ArgKind::Window) continue;
            if (!first) json += ',';
            first = false;
            if (info.args[a] == ArgKind::Text) {
                json += "\"text\"";
            } else if (info.args[a] == ArgKind::Handle) {
                json += "\"handle\"";
            } else {
                const IntRange& range = info.ranges[a];
                json += "[" + std::to_string(static_cast<int64_t>(range.min)) + "," +
                        std::to_string(static_cast<int64_t>(range.max)) + ",\"" + std::string(range.type) + "\"]";
            }
        }
        json += ']';
    }
    return json + "]";
}

JSCValue* Arg(GPtrArray* args, guint i) {
    return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr;
}

// The page's arguments of export info, from position first of args on.
void WriteArguments(wire::FrameWriter& writer, const ExportInfo& info, GPtrArray* args, guint first) {
    std::u16string text;
    guint page = first;
    for (size_t i = 0; i < info.argCount; ++i) {
        if (info.args[i] == ArgKind::Window) continue;
        JSCValue* value = Arg(args, page++);
        if (info.args[i] == ArgKind::Text) {
            if (value && TextOf(value, text))
                writer.Text(text);
            else
                writer.Null();
        } else {
            writer.Int(value ? IntegerOf(value) : 0);
        }
    }
}

// False, with the page's exception or a RangeError thrown, when the call's frame cannot go.
bool ArgumentsFit(JSCContext* context, const std::string& frame) {
    if (jsc_context_get_exception(context)) return false;
    if (frame.size() - 4 > wire::kMaxPayload) {
        jsc_context_throw_with_name(context, "RangeError", "nerlo: the arguments are too large for one call");
        return false;
    }
    return true;
}

}  // namespace

PageBridge::PageBridge() {
    g_bridge = this;
}

PageBridge::~PageBridge() {
    Forget();
    g_bridge = nullptr;
}

void PageBridge::Forget() {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (idle_) g_source_remove(idle_);
    idle_ = 0;
    if (dispatch_) g_object_unref(dispatch_);
    dispatch_ = nullptr;
    connection_.Close();
}

void PageBridge::OnFrameDocument(JSCContext* context, const char* uri) {
    if (!connection_.IsOpen()) return;
    // about:blank holds only what the page's own scripts write into it.
    if (g_strcmp0(uri, "about:blank") == 0) return;
    constexpr const char* kScriptsTop =
        "(() => { try { return top.document !== null; } catch (e) { return false; } })()";
    JSCValue* reaches = jsc_context_evaluate(context, kScriptsTop, -1);
    const bool sameOrigin = jsc_value_to_boolean(reaches);
    g_object_unref(reaches);
    jsc_context_clear_exception(context);
    if (!sameOrigin) return;
    Forget();
    endReason_ = std::string("nerlo: the bridge of this page ended when a frame of its own origin opened (") +
                 (uri ? uri : "") +
                 "); frames reach window.nerlo only then, so give them the sandbox attribute without allow-same-origin";
}

void PageBridge::OnNewDocument(WebKitWebPage* page, JSCContext* context, const char* uri) {
    // The document before is gone, and its connection with it: the shell ended
    // its instances when the view committed this one.
    Forget();
    endReason_.clear();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    // The shell's end goes to the web view, which decides from its own committed
    // URI; only WebKit's channel of this page carries it, so no other process and
    // no document of another page can hand the shell a connection.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[1], 1);  // takes the descriptor
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(wire::kBridgeMessage, g_variant_new_string(uri ? uri : ""), fds);
    g_object_unref(fds);
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    const auto flags = connection_.Open(pair[0], kAdmitWaitMs);
    if (!flags) return;
    watch_ = g_unix_fd_add(connection_.Fd(), G_IO_IN, &PageBridge::OnReadable, this);
    Install(context, *flags);
}

void PageBridge::Install(JSCContext* context, int64_t flags) {
    JSCValue* natives = jsc_value_new_object(context, nullptr, nullptr);
    GPtrArray* calls = g_ptr_array_new_with_free_func(g_object_unref);
    GPtrArray* names = g_ptr_array_new_with_free_func(g_object_unref);
    for (size_t i = 0; i < kExportCount; ++i) {
        const std::string name(kExports[i].name);
        g_ptr_array_add(calls,
                        jsc_value_new_function_variadic(context, name.c_str(), G_CALLBACK(&PageBridge::CallExport),
                                                        GSIZE_TO_POINTER(i), nullptr, JSC_TYPE_VALUE));
        g_ptr_array_add(names, jsc_value_new_string(context, name.c_str()));
    }
    auto set = [&](const char* name, JSCValue* property) {
        jsc_value_object_set_property(natives, name, property);
        g_object_unref(property);
    };
    set("calls", jsc_value_new_array_from_garray(context, calls));
    set("log",
        jsc_value_new_function_variadic(context, "log", G_CALLBACK(&PageBridge::Log), this, nullptr, JSC_TYPE_VALUE));
    set("exit",
        jsc_value_new_function_variadic(context, "exit", G_CALLBACK(&PageBridge::Exit), this, nullptr, JSC_TYPE_VALUE));
    set("attach", jsc_value_new_function_variadic(context, "attach", G_CALLBACK(&PageBridge::Attach), this, nullptr,
                                                  JSC_TYPE_VALUE));
    set("invoke", jsc_value_new_function_variadic(context, "invoke", G_CALLBACK(&PageBridge::Invoke), this, nullptr,
                                                  JSC_TYPE_VALUE));
    set("fetchRows", jsc_value_new_function_variadic(context, "fetchRows", G_CALLBACK(&PageBridge::FetchRows), this,
                                                     nullptr, JSC_TYPE_VALUE));
    set("screenshot", jsc_value_new_function_variadic(context, "screenshot", G_CALLBACK(&PageBridge::Screenshot), this,
                                                      nullptr, JSC_TYPE_VALUE));
    set("args",
        jsc_value_new_function_variadic(context, "args", G_CALLBACK(&PageBridge::Args), this, nullptr, JSC_TYPE_VALUE));
    JSCValue* nameArray = jsc_value_new_array_from_garray(context, names);
    JSCValue* signatures = jsc_value_new_from_json(context, SignaturesJson().c_str());
    JSCValue* flagValue = jsc_value_new_number(context, static_cast<double>(flags));
    JSCValue* maxPayload = jsc_value_new_number(context, wire::kMaxPayload);
    JSCValue* installer = jsc_context_evaluate(context, kBridgePrelude, -1);
    if (jsc_value_is_function(installer)) {
        dispatch_ =
            jsc_value_function_call(installer, JSC_TYPE_VALUE, natives, JSC_TYPE_VALUE, nameArray, JSC_TYPE_VALUE,
                                    signatures, JSC_TYPE_VALUE, flagValue, JSC_TYPE_VALUE, maxPayload, G_TYPE_NONE);
    }
    g_object_unref(signatures);
    g_object_unref(flagValue);
    g_object_unref(maxPayload);
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("nerlo bridge: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    g_object_unref(installer);
    g_object_unref(nameArray);
    g_object_unref(natives);
    g_ptr_array_unref(calls);
    g_ptr_array_unref(names);
}

JSCValue* PageBridge::CallExport(GPtrArray* args, gpointer index) {
    JSCContext* context = jsc_context_get_current();
    PageBridge* self = g_bridge;
    const size_t exportIndex = GPOINTER_TO_SIZE(index);
    const ExportInfo& info = kExports[exportIndex];
    // A frame of its own: a call made while the arguments are read (a page's
    // valueOf) must not write into this one.
    std::string frame;
    wire::FrameWriter writer(frame, wire::Op::Call);
    writer.U16(static_cast<uint16_t>(exportIndex));
    WriteArguments(writer, info, args, 0);
    writer.Finish();
    if (!ArgumentsFit(context, frame)) return jsc_value_new_undefined(context);
    const auto reply = self->connection_.Call(frame);
    if (!self->connection_.Events().empty()) self->ScheduleDispatch();
    if (!reply) {
        jsc_context_throw(context,
                          self->endReason_.empty() ? "nerlo: the shell does not answer" : self->endReason_.c_str());
        return jsc_value_new_undefined(context);
    }
    if (reply->op == wire::Op::Fault) {
        jsc_context_throw(context, ("nerlo: " + Utf16ToUtf8(reply->value.text)).c_str());
        return jsc_value_new_undefined(context);
    }
    switch (reply->value.kind) {
        case wire::Value::Kind::Integer:
            return jsc_value_new_number(context, static_cast<double>(reply->value.integer));
        case wire::Value::Kind::Text:
            return TextValue(context, reply->value.text);
        case wire::Value::Kind::Null:
            break;
    }
    return info.result == ResultKind::Void ? jsc_value_new_undefined(context) : jsc_value_new_null(context);
}

JSCValue* PageBridge::Invoke(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    JSCContext* context = jsc_context_get_current();
    const auto exportIndex = static_cast<size_t>(Arg(args, 1) ? IntegerOf(Arg(args, 1)) : 0);
    if (exportIndex >= kExportCount) return jsc_value_new_undefined(context);
    std::string frame;
    wire::FrameWriter writer(frame, wire::Op::Invoke);
    writer.U16(static_cast<uint16_t>(exportIndex)).Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0);
    WriteArguments(writer, kExports[exportIndex], args, 2);
    writer.Finish();
    if (ArgumentsFit(context, frame)) self->Post(context, frame);
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::FetchRows(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    JSCContext* context = jsc_context_get_current();
    std::string frame;
    wire::FrameWriter(frame, wire::Op::FetchRows)
        .Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0)
        .Int(Arg(args, 1) ? IntegerOf(Arg(args, 1)) : 0)
        .Finish();
    self->Post(context, frame);
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::Screenshot(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    JSCContext* context = jsc_context_get_current();
    std::u16string file;
    if (JSCValue* value = Arg(args, 1)) TextOf(value, file);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Screenshot).Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0).Text(file).Finish();
    self->Post(context, frame);
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::Args(GPtrArray*, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    JSCContext* context = jsc_context_get_current();
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Args).Finish();
    const auto reply = self->connection_.Call(frame);
    if (!self->connection_.Events().empty()) self->ScheduleDispatch();
    if (!reply || reply->value.kind != wire::Value::Kind::Text) {
        jsc_context_throw(context,
                          self->endReason_.empty() ? "nerlo: the shell does not answer" : self->endReason_.c_str());
        return jsc_value_new_undefined(context);
    }
    return TextValue(context, reply->value.text);
}

void PageBridge::Post(JSCContext* context, const std::string& frame) {
    // The promise's call goes out now; its outcome comes back as an event.
    if (!connection_.Post(frame))
        jsc_context_throw(context, endReason_.empty() ? "nerlo: the shell does not answer" : endReason_.c_str());
}

JSCValue* PageBridge::Log(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    JSCContext* context = jsc_context_get_current();
    std::u16string line;
    if (JSCValue* text = Arg(args, 1)) TextOf(text, line);
    // A line longer than this is cut, so that no console line can break the bridge.
    constexpr size_t kLongestLine = size_t{1} << 20;
    if (line.size() > kLongestLine) line.resize(kLongestLine);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Console).Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0).Text(line).Finish();
    self->connection_.Post(frame);
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::Exit(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Exit).Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0).Finish();
    self->connection_.Post(frame);
    return jsc_value_new_undefined(jsc_context_get_current());
}

JSCValue* PageBridge::Attach(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::AttachData)
        .Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0)
        .Int(Arg(args, 1) ? IntegerOf(Arg(args, 1)) : 0)
        .Finish();
    self->connection_.Post(frame);
    return jsc_value_new_undefined(jsc_context_get_current());
}

gboolean PageBridge::OnReadable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    self->connection_.ReadAvailable();
    self->DispatchEvents();
    if (!self->connection_.IsOpen()) {
        self->watch_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void PageBridge::ScheduleDispatch() {
    if (idle_) return;
    idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<PageBridge*>(data);
            self->idle_ = 0;
            self->DispatchEvents();
            return G_SOURCE_REMOVE;
        },
        this);
}

void PageBridge::DispatchEvents() {
    auto& events = connection_.Events();
    while (!events.empty() && dispatch_) {
        const std::string json = Utf16ToUtf8(events.front());
        events.pop_front();
        JSCValue* dispatch = dispatch_;
        g_object_ref(dispatch);
        JSCValue* done = jsc_value_function_call(dispatch, G_TYPE_STRING, json.c_str(), G_TYPE_NONE);
        if (done) g_object_unref(done);
        JSCContext* context = jsc_value_get_context(dispatch);
        if (JSCException* exception = jsc_context_get_exception(context)) {
            std::string frame;
            wire::FrameWriter(frame, wire::Op::Console)
                .Int(3)
                .Text(Utf8ToUtf16(std::string("uncaught in nerlo-event handler: ") +
                                  jsc_exception_get_message(exception)))
                .Finish();
            connection_.Post(frame);
            jsc_context_clear_exception(context);
        }
        g_object_unref(dispatch);
    }
    events.clear();
}

}  // namespace nerlo::shell
