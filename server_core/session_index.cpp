/*
 * Finds sessions by key or by remote address and port, through two maps of plain pointers that own
 * nothing. A session must therefore be removed before it is destroyed, and its address must not
 * change meanwhile, because the address map's keys view the text held by a session.
 */
#include "server_core/session_index.h"

#include <algorithm>

#include "server_core/base_session.h"

namespace nerlo {

void SessionIndex::Add(CNTcpCltSocket& session) {
    byKey_[session.SocketKey()] = &session;
    byAddress_[{session.RemoteIpAddr(), session.RemotePortNo()}].push_back(&session);
    session.CountWhileOpen(&openCount_);
}

void SessionIndex::Remove(CNTcpCltSocket& session) {
    session.CountWhileOpen(nullptr);
    byKey_.erase(session.SocketKey());
    auto found = byAddress_.find({session.RemoteIpAddr(), session.RemotePortNo()});
    if (found == byAddress_.end()) return;
    std::vector<CNTcpCltSocket*>& sessions = found->second;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), &session), sessions.end());
    if (sessions.empty()) {
        byAddress_.erase(found);
    } else if (found->first.address.data() == session.RemoteIpAddr().data()) {
        // The key viewed the address of the session going away: view the next one's.
        auto node = byAddress_.extract(found);
        // Extracting the node lets the key be changed without copying the list; the text is equal,
        // so lookups still find it.
        node.key().address = node.mapped().front()->RemoteIpAddr();
        byAddress_.insert(std::move(node));
    }
}

void SessionIndex::Clear() {
    // Unhooks the sessions from openCount_ first, while the map still reaches them.
    for (auto& [key, session] : byKey_) session->CountWhileOpen(nullptr);
    byKey_.clear();
    byAddress_.clear();
}

CNTcpCltSocket* SessionIndex::ByKey(uint64_t key) const {
    auto found = byKey_.find(key);
    return found == byKey_.end() ? nullptr : found->second;
}

CNTcpCltSocket* SessionIndex::ByAddress(std::u16string_view address, uint32_t port) const {
    auto found = byAddress_.find({address, port});
    if (found == byAddress_.end()) return nullptr;
    const std::vector<CNTcpCltSocket*>& sessions = found->second;
    // Several sessions can share an address: the earliest added open one wins, otherwise the
    // earliest added.
    auto open = std::find_if(sessions.begin(), sessions.end(), [](const CNTcpCltSocket* s) { return s->IsOpen(); });
    return open != sessions.end() ? *open : sessions.front();
}

}  // namespace nerlo
