// The built plug-in as a host loads it: the sixteen exports resolve by name,
// internal code stays hidden, and a message makes the whole trip through it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "nerlo/tcp_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/tcp_server/tcp_client.h"

namespace {

using nerlo::test::Client;
using nerlo::test::TempDir;
using nerlo::test::TestHost;

// Holds the library loaded for its own lifetime; function pointers got from it must not be used
// after it is gone. RTLD_NOW makes an unresolved function fail the load itself, and RTLD_LOCAL
// keeps the exports out of the global scope, so the tests reach them through this handle.
class Plugin {
  public:
    Plugin() : handle_(dlopen(NERLO_TCP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin() {
        if (handle_) dlclose(handle_);
    }
    bool Loaded() const { return handle_ != nullptr; }
    void* Symbol(const char* name) const { return dlsym(handle_, name); }
    // Function is a function type, taken by decltype from the public header. The cast checks
    // nothing: the header and the built library have to agree on the signature.
    template <class Function>
    Function* Get(const char* name) const {
        return reinterpret_cast<Function*>(Symbol(name));
    }

  private:
    void* handle_;
};

TEST(TcpPlugin, ExportsTheSixteenFunctionsAndNothingOfItsInside) {
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << dlerror();
    for (const char* name : {"nts_InitNerloTcpSvr", "nts_Destroy", "nts_StartNerloTcpSvr", "nts_StopNerloTcpSvr",
                             "nts_SendData", "nts_SendDataByKey", "nts_GetData", "nts_CloseSession",
                             "nts_CloseSessionByKey", "nts_IsConnected", "nts_IsConnectedByKey", "nts_SetSendTimeout",
                             "nts_SetUtf8Flag", "nts_SetLogFlag", "nts_GetSessionCount", "nts_SetBindPortNo"}) {
        EXPECT_NE(plugin.Symbol(name), nullptr) << name;
    }
    // nerlo::ReadLengthValue(std::string_view) and the session factory.
    EXPECT_EQ(plugin.Symbol("_ZN5nerlo15ReadLengthValueESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
    EXPECT_EQ(plugin.Symbol("_ZN5nerlo14MakeTcpSessionERNS_14CNTcpSvrSocketE"), nullptr);
}

TEST(TcpPlugin, MessageRoundTripThroughTheLoadedLibrary) {
    // Declared first and so destroyed last: the library stays loaded until the client, the log
    // folder and the host window are gone.
    Plugin plugin;
    ASSERT_TRUE(plugin.Loaded()) << dlerror();
    auto* init = plugin.Get<decltype(nts_InitNerloTcpSvr)>("nts_InitNerloTcpSvr");
    auto* start = plugin.Get<decltype(nts_StartNerloTcpSvr)>("nts_StartNerloTcpSvr");
    auto* sendByKey = plugin.Get<decltype(nts_SendDataByKey)>("nts_SendDataByKey");
    auto* getData = plugin.Get<decltype(nts_GetData)>("nts_GetData");
    auto* destroy = plugin.Get<decltype(nts_Destroy)>("nts_Destroy");
    // Checked before the first call, since a name that did not resolve is a null pointer here.
    ASSERT_TRUE(init && start && sendByKey && getData && destroy);
    EXPECT_EQ(destroy(nullptr), -9);

    TestHost host;
    TempDir logs;
    const std::u16string dir = logs.Path16();
    const uint32_t port = nerlo::test::FreePort();
    // Width 4 with inclusion flag 1, so the fields count themselves: "0009hello" is 4 + 5 and the
    // reply "0006ok" is 4 + 2.
    void* server =
        init(u"plugin", host.Window(), static_cast<int32_t>(port), 1000, 1, 4, 1, 1, dir.c_str(), u"tcp", u"INFO", 0);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(start(server, 0), 0);
    Client client(port);
    ASSERT_TRUE(host.WaitFor(WM_NTS_SESSION_CONNECTED));
    client.Send("0009hello");
    ASSERT_TRUE(host.WaitFor(WM_NTS_RECV_DATA));
    NP_BSTR text = getData(server, host.EventsOf(WM_NTS_RECV_DATA).front().dataKey.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, np_SysStringLen(text)), u"hello");
    // The text belongs to the caller, who has to free it with the platform's string function.
    np_SysFreeString(text);
    EXPECT_EQ(sendByKey(server, host.EventsOf(WM_NTS_SESSION_CONNECTED).front().socketKey, u"ok"), 0);
    EXPECT_EQ(client.Read(6), "0006ok");
    // The session is still open at this point; destroying the server must close it, which the
    // client sees as the end of its stream.
    EXPECT_EQ(destroy(server), 0);
    EXPECT_TRUE(client.SeesEndOfStream());
}

}  // namespace
