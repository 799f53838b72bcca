// CNerloSvrCtrl: the control object of one server instance, shared by both
// libraries (CNerloWebSockSvr and CNerloTcpSvr derive from it and add their Init
// body and own settings). It owns the log, the listening socket with its session
// registry and the received-data store (TranMap); the host holds it as the
// opaque handle between Init and Destroy.
//
//   auto svr = std::make_unique<CNerloWebSockSvr>(pSvrName, hNotifyWnd, &MakeWebSockSession);
//   if (svr->InitNerloWebSockSvr(...) != 0) return nullptr;     // failed Init: no handle
//   return CNerloSvrCtrl::ToHandle(svr.release());
//   ...
//   auto* svr = CNerloSvrCtrl::FromHandle<CNerloWebSockSvr>(handle);
//   svr->Start(nBindPortNo);                   // 9 when not initialised
//   svr->HandleRecvDataEvent(ip, port, session, length, bytes);  // from the session
//   NP_BSTR text = svr->GetData(pDataKey);     // caller owns the string
//   delete svr;                                // Destroy
//
// Events are posted to the host window only while it exists (np_IsWindow); each
// block is built whole, then handed over with np_PostBlock (freed by the
// platform when the post fails). The three locks: the registry's (re-entrant),
// m_csTranMap, and the log's, always taken last; the first two are never held together.
//
// Start-up of a library: there is no socket layer to prepare on this platform
// (sockets need no process-wide set-up and sends never raise SIGPIPE), so the
// libraries' start-up step has nothing that can fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nerlo/platform.h"
#include "nerlo/server_results.h"
#include "server_core/listener.h"
#include "server_core/log_writer.h"
#include "server_core/received_data_store.h"
#include "server_core/server_profile.h"
#include "server_core/session_owner.h"

namespace nerlo {

// Status result of an export on a handle whose Init body has not run.
inline constexpr uint16_t kNotInitialised = NERLO_NOT_INITIALISED;

// What the libraries' Init bodies give; the export hands out no handle for any but kInitDone.
enum InitResult : int16_t {
    kInitDone = 0,
    kInitRepeated = 1,        // the instance was initialised before
    kInitBadPort = 2,         // a port below 1
    kInitBadLengthField = 3,  // a length-field width below 1 (TCP)
};

class CNerloSvrCtrl : public SessionOwner {
  public:
    CNerloSvrCtrl(const ServerProfile& profile, const char16_t* pSvrName, NP_HWND hNotifyWnd, SessionFactory factory);
    // Logs and deletes unfetched records, deletes the listening socket (sessions
    // closed without events), then the log.
    virtual ~CNerloSvrCtrl();
    CNerloSvrCtrl(const CNerloSvrCtrl&) = delete;
    CNerloSvrCtrl& operator=(const CNerloSvrCtrl&) = delete;

    // The opaque handle of the exports and of every event block.
    static void* ToHandle(CNerloSvrCtrl* svr) { return svr; }
    template <class T>
    static T* FromHandle(void* handle) {
        return static_cast<T*>(static_cast<CNerloSvrCtrl*>(handle));
    }
    uint64_t HandleValue() const { return reinterpret_cast<uintptr_t>(this); }

    // StartServerSocket's result, or kNotInitialised.
    uint16_t Start(int32_t nBindPortNo);
    // 0, or 9 when not initialised.
    uint16_t Stop(int16_t nCloseSessionFlag, int16_t nFireEventFlag);
    // 1 (nothing changed) for a value below 1, else 0. Logged at ERROR as given.
    uint16_t SetSendTimeout(int32_t nSendTimeout);
    // 9 without a log object; logs the value, then sets it. 0.
    uint16_t SetLogFlag(int16_t nLogFlag);
    // 9 when not initialised, 2 for a port below 1, else 0 (applies at the next start).
    uint16_t SetBindPortNo(int32_t nBindPortNo);
    // Open sessions; 0 before Init.
    int32_t GetSessionCount();

    // SessionOwner: the host events (a fresh data key can always be made here).
    void HandleSessionConnectedEvent(CNTcpCltSocket& session) override;
    void HandleSessionClosedEvent(CNTcpCltSocket& session) override;
    int32_t HandleRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo, CNTcpCltSocket& session,
                                int32_t length, const void* data) override;
    int32_t HandleRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo, CNTcpCltSocket& session,
                                int32_t length, HeapBlock message) override;
    void FireSocketError(int32_t nErrorCode, std::u16string_view text) override;
    // The received-data store's GetData with this library's wire encoding.
    NP_BSTR GetData(const char16_t* pDataKey) { return TranMap.GetData(pDataKey, WireTextIsUtf8()); }

    // UTF-8 unless the library says otherwise (the TCP library: its UTF-8 flag).
    bool WireTextIsUtf8() const override { return true; }

    const ServerProfile& Profile() const override { return profile_; }
    const std::u16string& SvrName() const { return m_strSvrName; }
    NP_HWND NotifyWnd() const { return m_hNotifyWnd; }
    int32_t InitFlag() const { return m_nInitFlag; }
    int32_t SendTimeout() const override { return m_nSendTimeout; }
    CNTcpSvrSocket* ServerSocket() const { return m_pNTcpServerSock.get(); }
    CMyLog* Log() const { return m_pMyLog.get(); }
    // Records waiting in TranMap.
    int32_t StoredDataCount() { return TranMap.Count(); }

  protected:
    // Init steps shared by both bodies: the flag, the log, the log flag, the
    // listening socket and the send time-out. false when already initialised.
    bool InitCommon(int32_t nSendTimeout, int16_t nLogFlag, const char16_t* pLogPath, const char16_t* pLogFileName,
                    const char16_t* pLogLevel, int16_t nLogEncodeFlag);

    // Writes to the log when there is one.
    template <class... Args>
    void WriteLog(int32_t level, const char16_t* format, const Args&... args) {
        if (m_pMyLog) m_pMyLog->WriteLog(level, format, args...);
    }

  private:
    void PostSessionEvent(uint32_t message, const CNTcpCltSocket& session);
    // After a message was stored under key: the FireRecvData line and the data event.
    void PostRecvDataEvent(const std::u16string& pRemoteIpAddr, uint32_t nRemotePortNo, const CNTcpCltSocket& session,
                           int32_t length, const std::u16string& key);
    bool HasNotifyWindow() const;

    const ServerProfile& profile_;
    std::u16string m_strSvrName;
    NP_HWND m_hNotifyWnd;
    std::unique_ptr<CNTcpSvrSocket> m_pNTcpServerSock;
    std::unique_ptr<CMyLog> m_pMyLog;
    ReceivedDataStore TranMap{m_pMyLog};
    int32_t m_nInitFlag = 0;
    int32_t m_nSendTimeout = kDefaultSendTimeoutMs;
    SessionFactory sessionFactory_;
};

}  // namespace nerlo
