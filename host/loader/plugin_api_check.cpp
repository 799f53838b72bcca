// The typed tables must match the public declarations exactly: a return type
// narrower or wider than the export's would read garbage through dlsym.
#include <type_traits>

#include "loader/plugin_api.h"
#include "nerlo/tcp_server.h"

namespace nerlo::host {
namespace {

// std::is_same_v allows no conversion: a changed parameter width, a missing const or a different
// return type makes the value false and stops the build at the assertion that uses it.
template <typename Member, typename Declared>
constexpr bool kSame = std::is_same_v<Member, Declared>;

// The left side is the pointer type the table declares for its member, the right side the type of
// the exported function's address. Both stand unevaluated inside decltype, so no TcpApi object is
// needed and nothing is called. An entry added to TcpApi is checked only once it has its own line
// here.
static_assert(kSame<decltype(TcpApi::Init), decltype(&nts_InitNerloTcpSvr)>);
static_assert(kSame<decltype(TcpApi::Destroy), decltype(&nts_Destroy)>);
static_assert(kSame<decltype(TcpApi::Start), decltype(&nts_StartNerloTcpSvr)>);
static_assert(kSame<decltype(TcpApi::Stop), decltype(&nts_StopNerloTcpSvr)>);
static_assert(kSame<decltype(TcpApi::SendData), decltype(&nts_SendData)>);
static_assert(kSame<decltype(TcpApi::SendDataByKey), decltype(&nts_SendDataByKey)>);
static_assert(kSame<decltype(TcpApi::GetData), decltype(&nts_GetData)>);
static_assert(kSame<decltype(TcpApi::CloseSession), decltype(&nts_CloseSession)>);
static_assert(kSame<decltype(TcpApi::CloseSessionByKey), decltype(&nts_CloseSessionByKey)>);
static_assert(kSame<decltype(TcpApi::IsConnected), decltype(&nts_IsConnected)>);
static_assert(kSame<decltype(TcpApi::IsConnectedByKey), decltype(&nts_IsConnectedByKey)>);
static_assert(kSame<decltype(TcpApi::SetSendTimeout), decltype(&nts_SetSendTimeout)>);
static_assert(kSame<decltype(TcpApi::SetUtf8Flag), decltype(&nts_SetUtf8Flag)>);
static_assert(kSame<decltype(TcpApi::SetLogFlag), decltype(&nts_SetLogFlag)>);
static_assert(kSame<decltype(TcpApi::GetSessionCount), decltype(&nts_GetSessionCount)>);
static_assert(kSame<decltype(TcpApi::SetBindPortNo), decltype(&nts_SetBindPortNo)>);

}  // namespace
}  // namespace nerlo::host
