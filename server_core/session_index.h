// The registry's index: sessions by key and by remote address and port, and
// the number of open ones, kept beside the list in acceptance order so that
// lookups and the count cost the same for 10 sessions as for 10,000. Each
// answer equals the walk of the list: by address the first open match in
// acceptance order, else the first match.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nerlo {

class CNTcpCltSocket;

class SessionIndex {
  public:
    SessionIndex() = default;
    SessionIndex(const SessionIndex&) = delete;
    SessionIndex& operator=(const SessionIndex&) = delete;

    // A session appended at the tail of the list (its address and port are set);
    // while it stays open it is counted, and its close takes it out of the count.
    void Add(CNTcpCltSocket& session);
    // A session about to be deleted.
    void Remove(CNTcpCltSocket& session);
    void Clear();

    CNTcpCltSocket* ByKey(uint64_t key) const;
    CNTcpCltSocket* ByAddress(std::u16string_view address, uint32_t port) const;
    int32_t OpenCount() const { return openCount_.load(std::memory_order_relaxed); }

  private:
    struct Address {
        std::u16string_view address;
        uint32_t port;
        bool operator==(const Address&) const = default;
    };
    struct AddressHash {
        size_t operator()(const Address& a) const {
            return std::hash<std::u16string_view>()(a.address) ^ (static_cast<size_t>(a.port) * 0x9E3779B97F4A7C15ull);
        }
    };

    std::unordered_map<uint64_t, CNTcpCltSocket*> byKey_;
    // Each key views the address of the first session in its list.
    std::unordered_map<Address, std::vector<CNTcpCltSocket*>, AddressHash> byAddress_;
    std::atomic<int32_t> openCount_{0};
};

}  // namespace nerlo
