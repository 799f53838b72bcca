// The received-data store of one control object: each received message waits
// in TranMap under its fresh data key until the host fetches it once with
// GetData. m_csTranMap guards the map; it is never held together with the
// registry's lock. Every line goes to the control object's log once it has one.
//
//   std::u16string key;
//   if (store.StoreData(u"HandleRecvDataEvent", length, data, key) == 0) { ... post key ... }
//   NP_BSTR text = store.GetData(pDataKey, wireTextIsUtf8);   // caller owns the string
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nerlo/platform.h"
#include "server_core/log_writer.h"
#include "server_core/stored_message.h"

namespace nerlo {

class ReceivedDataStore {
  public:
    // log is the owner's log slot, empty until Init made the log object.
    explicit ReceivedDataStore(const std::unique_ptr<CMyLog>& log) : log_(log) {}

    // What StoreData gives.
    enum StoreResult : int32_t {
        kStored = 0,
        kStoreNoRecord = -2,   // no memory for the record
        kStoreNotCopied = -3,  // the bytes could not be copied: data absent, a negative length or no memory
    };

    // Copies one message under a fresh data key (key gets it): a StoreResult.
    // operation prefixes the lines. A stored record keeps mark.
    int32_t StoreData(const char16_t* operation, int32_t length, const void* data, std::u16string& key,
                      UnfetchedMessages::Mark mark = {});
    // The same without a copy: the record takes message (length bytes and a NUL
    // byte after them); kStoreNotCopied when it is empty.
    int32_t StoreData(const char16_t* operation, int32_t length, HeapBlock message, std::u16string& key,
                      UnfetchedMessages::Mark mark = {});
    // The stored message decoded to UTF-16 (UTF-8 or the ANSI code page, up to
    // its first NUL byte) and removed, or an empty string for an unknown key;
    // null only when memory runs out. The caller frees it with np_SysFreeString.
    NP_BSTR GetData(const char16_t* pDataKey, bool utf8);
    // Records waiting.
    int32_t Count();
    // Deletes every record left, with the teardown lines under operation.
    void DiscardAll(const char16_t* operation);

  private:
    // The steps and lines of both StoreData forms; fill(record) puts the bytes in.
    template <class Fill>
    int32_t Store(const char16_t* operation, std::u16string& key, UnfetchedMessages::Mark mark, Fill fill);

    template <class... Args>
    void WriteLog(int32_t level, const char16_t* format, const Args&... args) {
        if (log_) log_->WriteLog(level, format, args...);
    }

    // Transparent, so that GetData looks a key up as given, without copying it first.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::u16string_view key) const noexcept { return std::hash<std::u16string_view>{}(key); }
    };

    const std::unique_ptr<CMyLog>& log_;
    // A hash map, as the store was made: records are found by key only, in no order.
    std::unordered_map<std::u16string, std::unique_ptr<CNTcpCommData>, KeyHash, std::equal_to<>> TranMap;
    std::mutex m_csTranMap;
};

}  // namespace nerlo
