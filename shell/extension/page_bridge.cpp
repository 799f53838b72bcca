/*
 * Gives a page's scripts their native functions and carries calls between them and the shell.
 * OnNewDocument opens a connection for each main-frame document, and Install puts checking
 * functions into a separate script world and plain native functions into the page's. A synchronous
 * call goes from Forward through a check function to CallExport, which blocks for the reply; an
 * asynchronous one goes through InvokeForward and Invoke and is settled by an event. Forget ends a
 * document's bridge by raising generation_, which makes tagged functions still held by old scripts
 * throw. Events are handed to the page by DispatchEvents.
 */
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
#include "shell/extension/page_hooks.h"

namespace nerlo::shell {
namespace {

// The one bridge of this web process; the native functions reach it here.
PageBridge* g_bridge = nullptr;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// A text argument from the bridge's world: a string, or the code units the
// prelude made of a string that is not well-formed; null and undefined are no text.
bool TextOf(JSCValue* value, std::u16string& text) {
    // On false, text keeps what it held, so callers must look at the result or start with an empty
    // text.
    if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return false;
    if (jsc_value_is_typed_array(value) && jsc_value_typed_array_get_type(value) == JSC_TYPED_ARRAY_UINT16) {
        gsize length = 0;
        const auto* units = static_cast<const char16_t*>(jsc_value_typed_array_get_data(value, &length));
        text.assign(units, length);
        return true;
    }
    // The string belongs to the caller and is freed with g_free. A failed conversion counts as an
    // empty text, not as no text.
    std::unique_ptr<char, GFree> utf8(jsc_value_to_string(value));
    text = utf8 ? Utf8ToUtf16(utf8.get()) : std::u16string();
    return true;
}

// A number argument as a 64-bit integer: truncated, NaN as 0, clamped at the ends.
int64_t IntegerOf(JSCValue* value) {
    const double number = jsc_value_to_double(value);
    if (std::isnan(number)) return 0;
    // Casting a double outside the 64-bit range is undefined, so both ends are cut a little inside
    // it (the true limit is about 9.223e18). Within them 3.9 becomes 3 and -3.9 becomes -3.
    if (number >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (number <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

// Every high surrogate must be followed by a low one. D83D DE00 passes and the second unit is
// skipped; D83D before 0041, D83D at the end, or DE00 on its own fails.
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
    // UTF-8 has no form for a lone surrogate, so such a text travels as a Uint16Array, the same
    // form TextOf accepts in the other direction.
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
            // Window arguments get no entry, so positions in the list count what the page passes:
            // Window, Text, Handle gives ["text","handle"].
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

// The value is borrowed from args; null means the page passed fewer arguments.
JSCValue* Arg(GPtrArray* args, guint i) {
    return i < args->len ? static_cast<JSCValue*>(args->pdata[i]) : nullptr;
}

// The checked arguments of export info from position first of args on.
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

// A window.nerlo function knows its export and the document it was made for.
constexpr unsigned kTagIndexBits = 16;
// An index that needed more than 16 bits would spill into the generation.
static_assert(kExportCount < (1u << kTagIndexBits));
// The generation sits above the low 16 bits and the index in them: generation 3 and index 5 give 3
// * 65536 + 5 = 196613. Forward takes them apart again.
gpointer ForwardTag(uint64_t generation, size_t index) {
    return GSIZE_TO_POINTER((generation << kTagIndexBits) | index);
}

}  // namespace

// The named script world gives the checking functions globals of their own, apart from the page's.
// g_bridge is needed because tagged callbacks receive a number instead of the object.
PageBridge::PageBridge() : world_(webkit_script_world_new_with_name("nerlo-bridge")) {
    g_bridge = this;
}

// Forget must run while the object is whole: the GLib sources it removes hold a pointer to it.
PageBridge::~PageBridge() {
    Forget();
    g_bridge = nullptr;
}

// Ends the current document's bridge and may be called when there is none. The sources go first
// because they would call back into this object, and the raised generation makes each tag handed
// out so far stale. endReason_ is left alone, so a caller can say why the bridge ended.
void PageBridge::Forget() {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    if (idle_) g_source_remove(idle_);
    idle_ = 0;
    ++generation_;
    checks_.clear();
    invokeChecks_.clear();
    dispatch_.reset();
    raise_.reset();
    toText_.reset();
    toNumber_.reset();
    connection_.Close();
}

void PageBridge::OnFrameDocument(JSCContext* context, const char* uri) {
    // Without an open connection there is no bridge to end.
    if (!connection_.IsOpen()) return;
    // about:blank holds only what the page's own scripts write into it.
    if (g_strcmp0(uri, "about:blank") == 0) return;
    // Reading top.document throws for a frame of another origin, so true means that the frame's
    // scripts can reach the page's objects, and with them window.nerlo.
    constexpr const char* kScriptsTop =
        "(() => { try { return top.document !== null; } catch (e) { return false; } })()";
    JSCValue* reaches = jsc_context_evaluate(context, kScriptsTop, -1);
    const bool sameOrigin = jsc_value_to_boolean(reaches);
    g_object_unref(reaches);
    // The probe must leave no exception behind on the frame's context.
    jsc_context_clear_exception(context);
    if (!sameOrigin) return;
    // Functions the page still holds now carry an old generation, and they throw the reason set
    // below.
    Forget();
    endReason_ = std::string("nerlo: the bridge of this page ended when a frame of its own origin opened (") +
                 (uri ? uri : "") +
                 "); frames reach window.nerlo only then, so give them the sandbox attribute without allow-same-origin";
}

// Makes a socket pair, sends one end to the view and blocks for up to kAdmitWaitMs until the shell
// answers on the other. If it refuses, stays silent or the pair cannot be made, nothing is
// installed and the page runs without the bridge.
void PageBridge::OnNewDocument(WebKitWebPage* page, WebKitFrame* frame, JSCContext* pageContext) {
    const char* uri = webkit_frame_get_uri(frame);
    // The document before is gone, and its connection with it: the shell ended
    // its instances when the view committed this one.
    Forget();
    endReason_.clear();
    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of programs this process may start, where a copy would hold
    // the connection open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    // The shell's end goes to the web view, which decides from its own committed
    // URI; only WebKit's channel of this page carries it, so no other process and
    // no document of another page can hand the shell a connection.
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[1], 1);  // takes the descriptor
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(wire::kBridgeMessage, g_variant_new_string(uri ? uri : ""), fds);
    g_object_unref(fds);
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    // Has to follow the message, since the shell can answer only once it holds its end. On failure
    // Open has already closed the descriptor.
    const auto flags = connection_.Open(pair[0], kAdmitWaitMs);
    if (!flags) return;
    // Watched only from here on, because Open reads the socket itself while it waits.
    watch_ = g_unix_fd_add(connection_.Fd(), G_IO_IN, &PageBridge::OnReadable, this);
    JSCContext* bridgeContext = webkit_frame_get_js_context_for_script_world(frame, world_.get());
    Install(pageContext, bridgeContext, *flags);
    g_object_unref(bridgeContext);
}

// Builds the checking side in the bridge's own world. Evaluating the prelude yields a function;
// called with the native functions, the export names, the signatures and the size limit, it
// returns an object with the arrays sync and async. Both are ordered like kExports. On false no
// check function has been stored, and Install gives up.
bool PageBridge::InstallChecks(JSCContext* bridgeContext) {
    GPtrArray* calls = g_ptr_array_new_with_free_func(g_object_unref);
    GPtrArray* names = g_ptr_array_new_with_free_func(g_object_unref);
    for (size_t i = 0; i < kExportCount; ++i) {
        const std::string name(kExports[i].name);
        g_ptr_array_add(
            calls, jsc_value_new_function_variadic(bridgeContext, name.c_str(), G_CALLBACK(&PageBridge::CallExport),
                                                   GSIZE_TO_POINTER(i), nullptr, JSC_TYPE_VALUE));
        g_ptr_array_add(names, jsc_value_new_string(bridgeContext, name.c_str()));
    }
    const Value callArray(jsc_value_new_array_from_garray(bridgeContext, calls));
    const Value nameArray(jsc_value_new_array_from_garray(bridgeContext, names));
    // The script arrays keep the values alive, so the native lists can go.
    g_ptr_array_unref(calls);
    g_ptr_array_unref(names);
    const Value invoke(jsc_value_new_function_variadic(bridgeContext, "invoke", G_CALLBACK(&PageBridge::Invoke),
                                                       nullptr, nullptr, JSC_TYPE_VALUE));
    const Value signatures(jsc_value_new_from_json(bridgeContext, SignaturesJson().c_str()));
    const Value maxPayload(jsc_value_new_number(bridgeContext, wire::kMaxPayload));
    const Value installer(jsc_context_evaluate(bridgeContext, kBridgePrelude, -1));
    // A prelude that fails to evaluate does not yield a function; Install then logs the exception.
    if (!jsc_value_is_function(installer.get())) return false;
    const Value made(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, callArray.get(), JSC_TYPE_VALUE,
                                             invoke.get(), JSC_TYPE_VALUE, nameArray.get(), JSC_TYPE_VALUE,
                                             signatures.get(), JSC_TYPE_VALUE, maxPayload.get(), G_TYPE_NONE));
    if (!made || !jsc_value_is_object(made.get())) return false;
    const Value sync(jsc_value_object_get_property(made.get(), "sync"));
    const Value async(jsc_value_object_get_property(made.get(), "async"));
    if (!jsc_value_is_array(sync.get()) || !jsc_value_is_array(async.get())) return false;
    // An export's index in kExports is also its index in both lists; Forward and InvokeForward
    // depend on that.
    for (size_t i = 0; i < kExportCount; ++i) {
        checks_.emplace_back(jsc_value_object_get_property_at_index(sync.get(), i));
        invokeChecks_.emplace_back(jsc_value_object_get_property_at_index(async.get(), i));
    }
    return true;
}

// Sets up the bridge's world first and the page's only if that worked, so the page never gets
// functions without checks behind them.
void PageBridge::Install(JSCContext* pageContext, JSCContext* bridgeContext, int64_t flags) {
    const bool checked = InstallChecks(bridgeContext);
    // Cleared as well as logged, because Forward and InvokeForward take an exception on this
    // context for the outcome of their own call.
    if (JSCException* exception = jsc_context_get_exception(bridgeContext)) {
        g_warning("nerlo bridge: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(bridgeContext);
    }
    if (!checked) {
        // Closes the connection too, so a half-made bridge does not stay open.
        Forget();
        return;
    }
    // In the page's world only native functions: no script of the bridge's
    // world, and none of its objects, can be reached from there.
    GPtrArray* forwards = g_ptr_array_new_with_free_func(g_object_unref);
    GPtrArray* names = g_ptr_array_new_with_free_func(g_object_unref);
    for (size_t i = 0; i < kExportCount; ++i) {
        const std::string name(kExports[i].name);
        g_ptr_array_add(forwards,
                        jsc_value_new_function_variadic(pageContext, name.c_str(), G_CALLBACK(&PageBridge::Forward),
                                                        ForwardTag(generation_, i), nullptr, JSC_TYPE_VALUE));
        g_ptr_array_add(names, jsc_value_new_string(pageContext, name.c_str()));
    }
    const Value forwardArray(jsc_value_new_array_from_garray(pageContext, forwards));
    const Value nameArray(jsc_value_new_array_from_garray(pageContext, names));
    g_ptr_array_unref(forwards);
    g_ptr_array_unref(names);
    const Value natives(jsc_value_new_object(pageContext, nullptr, nullptr));
    // These three get the object itself instead of a tag. They send notices without an answer, and
    // on a closed connection Post sends nothing.
    auto set = [&](const char* name, GCallback callback) {
        const Value function(
            jsc_value_new_function_variadic(pageContext, name, callback, this, nullptr, JSC_TYPE_VALUE));
        jsc_value_object_set_property(natives.get(), name, function.get());
    };
    set("log", G_CALLBACK(&PageBridge::Log));
    set("exit", G_CALLBACK(&PageBridge::Exit));
    set("attach", G_CALLBACK(&PageBridge::Attach));
    // These reach the plug-ins or the shell's window: refused for an earlier document, as the exports are.
    auto setTagged = [&](const char* name, GCallback callback) {
        // Only the generation in this tag is used, by Current, so the index part is 0.
        const Value function(jsc_value_new_function_variadic(pageContext, name, callback, ForwardTag(generation_, 0),
                                                             nullptr, JSC_TYPE_VALUE));
        jsc_value_object_set_property(natives.get(), name, function.get());
    };
    setTagged("invoke", G_CALLBACK(&PageBridge::InvokeForward));
    setTagged("fetchRows", G_CALLBACK(&PageBridge::FetchRows));
    setTagged("screenshot", G_CALLBACK(&PageBridge::Screenshot));
    setTagged("args", G_CALLBACK(&PageBridge::Args));
    const Value flagValue(jsc_value_new_number(pageContext, static_cast<double>(flags)));
    const Value installer(jsc_context_evaluate(pageContext, kPageHooks, -1));
    // If the hooks cannot be made, dispatch_, raise_, toText_ and toNumber_ stay null: Forward
    // then refuses every call and DispatchEvents drops its events.
    if (jsc_value_is_function(installer.get())) {
        const Value hooks(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, forwardArray.get(), JSC_TYPE_VALUE,
                                                  nameArray.get(), JSC_TYPE_VALUE, natives.get(), JSC_TYPE_VALUE,
                                                  flagValue.get(), G_TYPE_NONE));
        if (hooks && jsc_value_is_object(hooks.get())) {
            dispatch_.reset(jsc_value_object_get_property(hooks.get(), "dispatch"));
            raise_.reset(jsc_value_object_get_property(hooks.get(), "raise"));
            toText_.reset(jsc_value_object_get_property(hooks.get(), "text"));
            toNumber_.reset(jsc_value_object_get_property(hooks.get(), "number"));
        }
    }
    if (JSCException* exception = jsc_context_get_exception(pageContext)) {
        g_warning("nerlo bridge: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(pageContext);
    }
}

// Runs when the page calls an export. It turns the arguments into primitives, hands them to the
// export's check function in the bridge's world and returns that function's result. Errors go back
// as exceptions on the page's context, where a callback sets the exception and returns undefined.
JSCValue* PageBridge::Forward(GPtrArray* args, gpointer tag) {
    PageBridge* self = g_bridge;
    JSCContext* context = jsc_context_get_current();
    const auto packed = static_cast<uint64_t>(GPOINTER_TO_SIZE(tag));
    // Undoes ForwardTag: 196613 >> 16 is generation 3, and its low 16 bits are index 5.
    const uint64_t generation = packed >> kTagIndexBits;
    const size_t exportIndex = packed & ((1u << kTagIndexBits) - 1);
    auto ended = [&]() -> JSCValue* {
        jsc_context_throw(context,
                          self->endReason_.empty() ? "nerlo: the shell does not answer" : self->endReason_.c_str());
        return jsc_value_new_undefined(context);
    };
    if (generation != self->generation_ || !self->toText_) return ended();
    std::vector<Value> values;
    // On false the page's own exception is still on the context and reaches the caller unchanged.
    if (!self->PrimitiveArguments(context, kExports[exportIndex], args, 0, values))
        return jsc_value_new_undefined(context);
    // A conversion may have ended the document's bridge (a frame it opened).
    if (generation != self->generation_) return ended();
    // Forget empties checks_, so a reference held here keeps the function alive for as long as the
    // call runs.
    const Value check(JSC_VALUE(g_object_ref(self->checks_[exportIndex].get())));
    std::vector<JSCValue*> raw(values.size());
    // Borrowed pointers: values must outlive the call.
    for (size_t i = 0; i < values.size(); ++i) raw[i] = values[i].get();
    Value result(jsc_value_function_callv(check.get(), static_cast<guint>(raw.size()), raw.data()));
    JSCContext* bridgeContext = jsc_value_get_context(check.get());
    // An exception in the bridge's world does not pass to the page by itself; it is raised there
    // anew.
    if (jsc_context_get_exception(bridgeContext)) {
        self->RaiseInPage(bridgeContext);
        return jsc_value_new_undefined(context);
    }
    // The prelude returns primitives only; anything else would be an object of its world.
    if (!result || jsc_value_is_object(result.get())) return jsc_value_new_undefined(context);
    // The caller of a native function takes over one reference, so it is released here rather than
    // dropped.
    return result.release();
}

// Fills values with one primitive for each argument the export takes from the page, starting at
// position first of args. Missing ones become undefined and surplus ones are ignored. False means
// a conversion threw, and the exception stays on context for the page.
bool PageBridge::PrimitiveArguments(JSCContext* context, const ExportInfo& info, GPtrArray* args, guint first,
                                    std::vector<Value>& values) {
    // Objects become primitives here, in the page's world, by its own String or
    // Number: a valueOf or toString of the page runs (and throws, or calls nerlo)
    // as the page's code, and only primitives cross into the bridge's world.
    guint page = first;
    for (size_t i = 0; i < info.argCount; ++i) {
        if (info.args[i] == ArgKind::Window) continue;
        JSCValue* value = Arg(args, page++);
        if (!value) {
            values.emplace_back(jsc_value_new_undefined(context));
        } else if (jsc_value_is_object(value)) {
            // Handles and integers both go through the number conversion; only texts use the
            // other.
            JSCValue* convert = info.args[i] == ArgKind::Text ? toText_.get() : toNumber_.get();
            values.emplace_back(jsc_value_function_call(convert, JSC_TYPE_VALUE, value, G_TYPE_NONE));
            // Stops at the first failure, so that no more of the page's code runs with an
            // exception pending.
            if (jsc_context_get_exception(context)) return false;
        } else {
            // values drops a reference for each entry when it goes, while args keeps its own, so
            // one is added.
            values.emplace_back(JSC_VALUE(g_object_ref(value)));
        }
    }
    return true;
}

// Returns the bridge if the tag belongs to the present document and the connection is open.
// Otherwise it leaves an exception on context and returns null, and the callers have only to
// return.
PageBridge* PageBridge::Current(JSCContext* context, gpointer tag) {
    PageBridge* self = g_bridge;
    const auto generation = static_cast<uint64_t>(GPOINTER_TO_SIZE(tag)) >> kTagIndexBits;
    if (generation == self->generation_ && self->connection_.IsOpen()) return self;
    jsc_context_throw(context,
                      self->endReason_.empty() ? "nerlo: the shell does not answer" : self->endReason_.c_str());
    return nullptr;
}

// The asynchronous counterpart of Forward. Its check function returns no result to the page; the
// outcome arrives later as an event that names the call id.
JSCValue* PageBridge::InvokeForward(GPtrArray* args, gpointer tag) {
    JSCContext* context = jsc_context_get_current();
    PageBridge* self = Current(context, tag);
    if (!self || !self->toText_) return jsc_value_new_undefined(context);
    // [call id, export index, the page's arguments]: the prelude checks them as for a call.
    const int64_t id = Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0;
    // A missing index becomes -1 and is turned away by the range check.
    const int64_t index = Arg(args, 1) ? IntegerOf(Arg(args, 1)) : -1;
    if (index < 0 || static_cast<size_t>(index) >= kExportCount) return jsc_value_new_undefined(context);
    std::vector<Value> values;
    // The check function takes the id and then the page's arguments. The index is not passed on,
    // since it already chose the function; the arguments begin at position 2 of args.
    values.emplace_back(jsc_value_new_number(context, static_cast<double>(id)));
    if (!self->PrimitiveArguments(context, kExports[index], args, 2, values)) return jsc_value_new_undefined(context);
    // Asked again because a conversion runs page code, which can lead to Forget; invokeChecks_
    // would then be empty and indexing it invalid.
    if (!Current(context, tag)) return jsc_value_new_undefined(context);
    const Value check(JSC_VALUE(g_object_ref(self->invokeChecks_[static_cast<size_t>(index)].get())));
    std::vector<JSCValue*> raw(values.size());
    for (size_t i = 0; i < values.size(); ++i) raw[i] = values[i].get();
    const Value done(jsc_value_function_callv(check.get(), static_cast<guint>(raw.size()), raw.data()));
    JSCContext* bridgeContext = jsc_value_get_context(check.get());
    if (jsc_context_get_exception(bridgeContext)) self->RaiseInPage(bridgeContext);
    return jsc_value_new_undefined(context);
}

// Called from the bridge's world with the call id, the export index and the arguments. It writes
// the frame, sends it and returns without waiting.
JSCValue* PageBridge::Invoke(GPtrArray* args, gpointer) {
    PageBridge* self = g_bridge;
    JSCContext* context = jsc_context_get_current();
    if (!Arg(args, 0) || !Arg(args, 1)) return jsc_value_new_undefined(context);
    // A negative index turns into a huge unsigned number, so the one comparison below refuses it
    // as well.
    const auto index = static_cast<size_t>(IntegerOf(Arg(args, 1)));
    if (index >= kExportCount) return jsc_value_new_undefined(context);
    std::string frame;
    wire::FrameWriter writer(frame, wire::Op::Invoke);
    writer.U16(static_cast<uint16_t>(index)).Int(IntegerOf(Arg(args, 0)));
    WriteArguments(writer, kExports[index], args, 2);
    writer.Finish();
    // The limit counts the payload without its four length bytes. Refusing here costs the page one
    // call, whereas NextFrame would report such a frame as TooLarge on the receiving side.
    if (frame.size() - 4 > wire::kMaxPayload) {
        jsc_context_throw_with_name(context, "RangeError", "nerlo: the arguments are too large for one call");
        return jsc_value_new_undefined(context);
    }
    self->PostCall(context, frame);
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::FetchRows(GPtrArray* args, gpointer tag) {
    JSCContext* context = jsc_context_get_current();
    if (PageBridge* self = Current(context, tag)) {
        std::string frame;
        // The values must come in the order and kinds ValuesFit asks for, here call id and handle.
        // A missing argument is sent as 0, so the frame keeps its shape.
        wire::FrameWriter(frame, wire::Op::FetchRows)
            .Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0)
            .Int(Arg(args, 1) ? IntegerOf(Arg(args, 1)) : 0)
            .Finish();
        self->PostCall(context, frame);
    }
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::Screenshot(GPtrArray* args, gpointer tag) {
    JSCContext* context = jsc_context_get_current();
    if (PageBridge* self = Current(context, tag)) {
        // Stays empty if the page names no file, because the frame needs a Text and a Null would
        // not decode.
        std::u16string file;
        if (JSCValue* value = Arg(args, 1)) TextOf(value, file);
        std::string frame;
        wire::FrameWriter(frame, wire::Op::Screenshot)
            .Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0)
            .Text(file)
            .Finish();
        self->PostCall(context, frame);
    }
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::Args(GPtrArray*, gpointer tag) {
    JSCContext* context = jsc_context_get_current();
    PageBridge* self = Current(context, tag);
    if (!self) return jsc_value_new_undefined(context);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Args).Finish();
    // Unlike its neighbours this blocks until the shell replies.
    const auto reply = self->connection_.Call(frame);
    // Events read during the wait have left the socket, so the watch may not fire for them; they
    // need a dispatch of their own.
    if (!self->connection_.Events().empty()) self->ScheduleDispatch();
    if (!reply || reply->value.kind != wire::Value::Kind::Text) {
        jsc_context_throw(context, "nerlo: the shell does not answer");
        return jsc_value_new_undefined(context);
    }
    return TextValue(context, reply->value.text);
}

void PageBridge::PostCall(JSCContext* context, const std::string& frame) {
    // The call goes out now; its outcome comes back as an event that settles its promise.
    if (!connection_.Post(frame))
        jsc_context_throw(context, endReason_.empty() ? "nerlo: the shell does not answer" : endReason_.c_str());
}

// Carries an exception from the bridge's world to the page by name and message only, so no object
// of that world crosses over.
void PageBridge::RaiseInPage(JSCContext* bridgeContext) {
    JSCException* exception = jsc_context_get_exception(bridgeContext);
    // Name and message are copied before the clear below, since the strings belong to the
    // exception.
    const std::string name = jsc_exception_get_name(exception) ? jsc_exception_get_name(exception) : "Error";
    const std::string message = jsc_exception_get_message(exception) ? jsc_exception_get_message(exception) : "";
    jsc_context_clear_exception(bridgeContext);
    // The raiser's exception is left on the page's context, which throws it when the call returns.
    const Value raised(jsc_value_function_call(raise_.get(), G_TYPE_STRING, name.c_str(), G_TYPE_STRING,
                                               message.c_str(), G_TYPE_NONE));
}

// The native end of a synchronous call, reached through the check functions. index is the bare
// export index and not a tag, because Forward has already compared the generation.
JSCValue* PageBridge::CallExport(GPtrArray* args, gpointer index) {
    JSCContext* context = jsc_context_get_current();
    PageBridge* self = g_bridge;
    const size_t exportIndex = GPOINTER_TO_SIZE(index);
    const ExportInfo& info = kExports[exportIndex];
    std::string frame;
    wire::FrameWriter writer(frame, wire::Op::Call);
    writer.U16(static_cast<uint16_t>(exportIndex));
    WriteArguments(writer, info, args, 0);
    writer.Finish();
    if (frame.size() - 4 > wire::kMaxPayload) {
        jsc_context_throw_with_name(context, "RangeError", "nerlo: the arguments are too large for one call");
        return jsc_value_new_undefined(context);
    }
    // Blocks the page's script until a Reply or Fault arrives or the connection breaks.
    const auto reply = self->connection_.Call(frame);
    if (!self->connection_.Events().empty()) self->ScheduleDispatch();
    if (!reply) {
        jsc_context_throw(context,
                          self->endReason_.empty() ? "nerlo: the shell does not answer" : self->endReason_.c_str());
        return jsc_value_new_undefined(context);
    }
    // A refusal by the shell becomes an exception with the shell's reason; the connection stays
    // usable.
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
    // A Null reply reads as undefined for an export without a result and as null for one that has
    // a result to give.
    return info.result == ResultKind::Void ? jsc_value_new_undefined(context) : jsc_value_new_null(context);
}

JSCValue* PageBridge::Log(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    JSCContext* context = jsc_context_get_current();
    std::u16string line;
    if (JSCValue* text = Arg(args, 1)) TextOf(text, line);
    // A line longer than this is cut, so that no console line can break the bridge.
    constexpr size_t kLongestLine = size_t{1} << 20;
    // The limit is 1048576 units, or 2 MiB on the wire. A cut through a surrogate pair does no
    // harm to the frame, which carries single units.
    if (line.size() > kLongestLine) line.resize(kLongestLine);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Console).Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0).Text(line).Finish();
    // The result is ignored: a lost log line must not throw into the page.
    self->connection_.Post(frame);
    return jsc_value_new_undefined(context);
}

JSCValue* PageBridge::Exit(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    std::string frame;
    wire::FrameWriter(frame, wire::Op::Exit).Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0).Finish();
    // Only a notice is sent; the script goes on until the shell acts on it.
    self->connection_.Post(frame);
    return jsc_value_new_undefined(jsc_context_get_current());
}

JSCValue* PageBridge::Attach(GPtrArray* args, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    std::string frame;
    // Handle first, then flag, as the AttachData operation lays them down.
    wire::FrameWriter(frame, wire::Op::AttachData)
        .Int(Arg(args, 0) ? IntegerOf(Arg(args, 0)) : 0)
        .Int(Arg(args, 1) ? IntegerOf(Arg(args, 1)) : 0)
        .Finish();
    self->connection_.Post(frame);
    return jsc_value_new_undefined(jsc_context_get_current());
}

// Called by the main loop when the socket has data or was closed. Events already queued are still
// delivered when the connection has just ended.
gboolean PageBridge::OnReadable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<PageBridge*>(data);
    self->connection_.ReadAvailable();
    self->DispatchEvents();
    if (!self->connection_.IsOpen()) {
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first; otherwise
        // Forget would try to remove it again.
        self->watch_ = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Delivers queued events from the main loop and not at once, because the page's script is still
// inside the call that read them. One pending idle source is enough, since DispatchEvents empties
// the whole queue.
void PageBridge::ScheduleDispatch() {
    if (idle_) return;
    idle_ = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<PageBridge*>(data);
            // Cleared before dispatching, so that a handler whose call queues more events can
            // schedule another round, and Forget does not remove the source that is running.
            self->idle_ = 0;
            self->DispatchEvents();
            return G_SOURCE_REMOVE;
        },
        this);
}

void PageBridge::DispatchEvents() {
    auto& events = connection_.Events();
    // Both conditions are read anew each round, because a handler can end the bridge or make a
    // call that queues further events.
    while (!events.empty() && dispatch_) {
        const std::string json = Utf16ToUtf8(events.front());
        // Taken off before the handler runs, so a nested dispatch cannot deliver the same event
        // twice.
        events.pop_front();
        // A handler may navigate, which drops dispatch_: this call keeps its own reference.
        const Value dispatch(JSC_VALUE(g_object_ref(dispatch_.get())));
        const Value done(jsc_value_function_call(dispatch.get(), G_TYPE_STRING, json.c_str(), G_TYPE_NONE));
        JSCContext* context = jsc_value_get_context(dispatch.get());
        // A handler that throws does not stop the events after it: the error goes to the shell as
        // a console line and is cleared for the next round.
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
    }
    // What is left here had no dispatch function to go to, and is dropped rather than kept for a
    // later document.
    events.clear();
}

}  // namespace nerlo::shell
