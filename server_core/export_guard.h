// The steps the export tables of both server plug-ins share: nothing is thrown
// across an export, a null handle gives the export's neutral result, log lines
// go to the instance's log when it has one, and a session is looked up by
// address or by key with the export's own ERROR line when none is found.
//
//   using Exports = ExportGuard<CNerloTcpSvr, CNTcpCltSocket>;
//   return Exports::Create(pSvrName, hNotifyWnd, &MakeTcpSession, [&](CNerloTcpSvr& svr) { return svr.Init...(...); });
//   return Exports::OnServer<uint16_t>(hServer, 0, [&](CNerloTcpSvr& svr) { return svr.Start(nPort); });
//   return Exports::OnSessionAt(hServer, ip, port, u"SendData> Can't Find Client Socket, IP = %s, Port = %d",
//                               kNoSession, [&](CNerloTcpSvr& svr, CNTcpCltSocket& session) -> uint16_t { ... });
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "nerlo/server_results.h"
#include "platform/support/handle_exports.h"
#include "server_core/control_object.h"
#include "server_core/log_writer.h"

namespace nerlo {

// Result codes the exports of both libraries share (kDestroyNullHandle is every library's).
inline constexpr uint16_t kInvalidPeer = NERLO_BAD_PEER;             // absent or empty address, or a port below 1
inline constexpr uint16_t kNoSession = NERLO_SEND_NO_SESSION;        // a send found no session
inline constexpr uint16_t kCloseNoSession = NERLO_CLOSE_NO_SESSION;  // a close found no session

// Writes to the instance's log when it has one.
template <class... Args>
void WriteLog(CNerloSvrCtrl& svr, int32_t level, const char16_t* format, const Args&... args) {
    if (CMyLog* log = svr.Log()) log->WriteLog(level, format, args...);
}

// A peer an export may act on: a present, non-empty address and a port of 1 or more.
inline bool IsValidPeer(const char16_t* pRemoteIpAddr, int32_t nRemotePortNo) {
    return pRemoteIpAddr != nullptr && pRemoteIpAddr[0] != u'\0' && nRemotePortNo >= 1;
}

// The export steps of one library: Server is its control object, Session the
// class its session factory makes (so every registered session is one).
template <class Server, class Session>
struct ExportGuard {
    using Handles = HandleExports<Server, void*, &CNerloSvrCtrl::FromHandle<Server>>;

    // body on the control object behind hServer; neutral for a null handle and
    // for anything thrown inside.
    template <class Result, class Body>
    static Result OnServer(void* hServer, Result neutral, Body body) {
        return Handles::template On<Result>(hServer, neutral, body);
    }

    // Init: a new instance, as the handle, once init(svr) gave 0; nullptr when
    // init failed (the instance is deleted) or anything threw.
    template <class Init>
    static void* Create(const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory, Init init) {
        return Guarded<void*>(nullptr, [&]() -> void* {
            auto svr = std::make_unique<Server>(pSvrName, hNotifyWnd, std::move(factory));
            if (init(*svr) != kInitDone) return nullptr;
            return CNerloSvrCtrl::ToHandle(svr.release());
        });
    }

    // kDestroyNullHandle for a null handle, else deletes the instance: 0.
    static int32_t Destroy(void* hServer) { return Handles::Destroy(hServer); }

    // The session at this address and port, or nullptr after the ERROR line
    // notFound ("...IP = %s, Port = %d"). Whether an absent address is asked of
    // the registry (which then writes its own line too) is the library's profile.
    static Session* FindByAddress(Server& svr, const char16_t* pRemoteIpAddr, int32_t nRemotePortNo,
                                  const char16_t* notFound) {
        const bool ask = pRemoteIpAddr != nullptr || svr.Profile().absentAddressAsksRegistry;
        auto* session =
            ask ? static_cast<Session*>(svr.ServerSocket()->GetTcpCltSocket(pRemoteIpAddr, nRemotePortNo)) : nullptr;
        if (session == nullptr) WriteLog(svr, kLogError, notFound, pRemoteIpAddr, nRemotePortNo);
        return session;
    }

    // The session with this key, or nullptr after the ERROR line notFound ("...nSocketKey = %I64u").
    static Session* FindByKey(Server& svr, uint64_t nSocketKey, const char16_t* notFound) {
        auto* session = static_cast<Session*>(svr.ServerSocket()->GetTcpCltSocketByKey(nSocketKey));
        if (session == nullptr) WriteLog(svr, kLogError, notFound, nSocketKey);
        return session;
    }

    // The checks of an export that acts on one session found by address: 0 for
    // a null handle, kNotInitialised before Init, kInvalidPeer for a bad address
    // or port, notFoundCode after the notFound line when no session has them;
    // otherwise what act(svr, session) returns.
    template <class Act>
    static uint16_t OnSessionAt(void* hServer, const char16_t* pRemoteIpAddr, int32_t nRemotePortNo,
                                const char16_t* notFound, uint16_t notFoundCode, Act act) {
        return OnServer<uint16_t>(hServer, 0, [&](Server& svr) -> uint16_t {
            if (svr.InitFlag() == 0) return kNotInitialised;
            if (!IsValidPeer(pRemoteIpAddr, nRemotePortNo)) return kInvalidPeer;
            Session* session = FindByAddress(svr, pRemoteIpAddr, nRemotePortNo, notFound);
            return session ? act(svr, *session) : notFoundCode;
        });
    }

    // The same for a session found by key; notInitialisedLine, when given, is
    // the ERROR line written before kNotInitialised.
    template <class Act>
    static uint16_t OnSessionWithKey(void* hServer, uint64_t nSocketKey, const char16_t* notFound,
                                     uint16_t notFoundCode, Act act, const char16_t* notInitialisedLine = nullptr) {
        return OnServer<uint16_t>(hServer, 0, [&](Server& svr) -> uint16_t {
            if (svr.InitFlag() == 0) {
                if (notInitialisedLine != nullptr) WriteLog(svr, kLogError, notInitialisedLine);
                return kNotInitialised;
            }
            Session* session = FindByKey(svr, nSocketKey, notFound);
            return session ? act(svr, *session) : notFoundCode;
        });
    }

    // SendDataByKey's send on the session it found: the session's result, after
    // an ERROR line with the session's address when that is not 0.
    static int32_t SendByKey(Server& svr, Session& session, const char16_t* pSendData, uint64_t nSocketKey) {
        const int32_t result = session.SendData(pSendData);
        if (result != 0) {
            WriteLog(svr, kLogError, u"SendDataByKey> SendData() RetVal = %d, IP = %s, Port = %d, nSocketKey = %I64u",
                     result, session.RemoteIpAddr(), session.RemotePortNo(), nSocketKey);
        }
        return result;
    }

    // IsConnected: the connect flag of the session find(svr) gives; 0 for a null
    // handle, before Init (no code 9) and when find gives none.
    template <class Find>
    static uint16_t ConnectFlag(void* hServer, Find find) {
        return OnServer<uint16_t>(hServer, 0, [&](Server& svr) -> uint16_t {
            if (svr.InitFlag() == 0) return 0;
            Session* session = find(svr);
            return session ? static_cast<uint16_t>(session->ConnectFlag()) : 0;
        });
    }
    // By address, which is not checked beforehand.
    static uint16_t IsConnected(void* hServer, const char16_t* pRemoteIpAddr, int32_t nRemotePortNo) {
        return ConnectFlag(hServer, [&](Server& svr) {
            return FindByAddress(svr, pRemoteIpAddr, nRemotePortNo,
                                 u"IsConnected> Can't Find Client Socket, IP = %s, Port = %d");
        });
    }
    static uint16_t IsConnectedByKey(void* hServer, uint64_t nSocketKey) {
        return ConnectFlag(hServer, [&](Server& svr) {
            return FindByKey(svr, nSocketKey, u"IsConnected> Can't Find Client Socket, nSocketKey = %I64u");
        });
    }
};

}  // namespace nerlo
