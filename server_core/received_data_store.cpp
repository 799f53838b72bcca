/*
 * Keeps received messages in TranMap until they are fetched by key or discarded. Both StoreData
 * forms pass through Store, which makes the key, fills a record and only then publishes it under
 * m_csTranMap. GetData takes the record out under the same lock and decodes it afterwards, so
 * filling and decoding do not block other callers.
 */
#include "server_core/received_data_store.h"

#include <cstdint>
#include <new>
#include <string_view>

#include "platform/runtime/npx.h"
#include "platform/support/system.h"
#include "platform/text/code_page.h"
#include "platform/text/utf.h"
#include "server_core/data_key.h"

namespace nerlo {
namespace {

// A text decoded for the host straight into its string, sized a unit per byte
// (never fewer units than that are needed) and cut to what the text took.
NP_BSTR Utf8ToString(std::string_view bytes) {
    // The three UTF-8 bytes of a euro sign become one unit, so a string of three is cut to one.
    // Pure ASCII fills every unit and is returned without the cut.
    const auto length = static_cast<uint32_t>(bytes.size());
    NP_BSTR text = npx_SysAllocStringUnfilled(length);
    if (!text) return nullptr;
    const auto units = static_cast<uint32_t>(DecodeUtf8(bytes, text) - text);
    return units == length ? text : npx_SysTruncateString(text, units);
}

NP_BSTR AnsiToString(std::string_view bytes) {
    const std::u16string text = AnsiToUtf16(bytes);
    return np_SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace

template <class Fill>
int32_t ReceivedDataStore::Store(const char16_t* operation, std::u16string& key, UnfetchedMessages::Mark mark,
                                 Fill fill) {
    const char16_t* op = operation;
    // The key is set before anything can fail, so the caller receives one even when the result is
    // an error; only kStored means that it can be fetched.
    key = FormatDataKey(NewGuid());
    WriteLog(kLogDebug, u"%s> Data Key = %s", op, key);
    std::unique_ptr<CNTcpCommData> record(new (std::nothrow) CNTcpCommData);
    if (!record) {
        WriteLog(kLogError, u"%s> Can't Create CNTcpCommData Object", op);
        return kStoreNoRecord;
    }
    WriteLog(kLogDebug, u"%s> Create CNTcpCommData Object", op);
    if (!fill(*record)) {
        WriteLog(kLogDebug, u"%s> Can't Set Data To CNTcpCommData Object, RetVal = %d", op, -1);
        return kStoreNotCopied;
    }
    // The mark is handed over only once the bytes are in, and before the record enters the map,
    // where another thread could fetch it at once.
    record->CountIn(std::move(mark));
    WriteLog(kLogDebug, u"%s> Set Data To CNTcpCommData Object", op);
    WriteLog(kLogDebug, u"%s> Add CNTcpCommData Object To TranMap", op);
    std::lock_guard lock(m_csTranMap);
    TranMap[key] = std::move(record);
    return kStored;
}

int32_t ReceivedDataStore::StoreData(const char16_t* operation, int32_t length, const void* data, std::u16string& key,
                                     UnfetchedMessages::Mark mark) {
    return Store(operation, key, std::move(mark), [&](CNTcpCommData& record) { return record.SetData(data, length); });
}

int32_t ReceivedDataStore::StoreData(const char16_t* operation, int32_t length, HeapBlock message, std::u16string& key,
                                     UnfetchedMessages::Mark mark) {
    return Store(operation, key, std::move(mark),
                 [&](CNTcpCommData& record) { return record.TakeData(std::move(message), length); });
}

NP_BSTR ReceivedDataStore::GetData(const char16_t* pDataKey, bool utf8) {
    const std::u16string_view key = Utf16View(pDataKey);
    WriteLog(kLogInfo, u"GetData> pDataKey = %s", key);
    std::unique_ptr<CNTcpCommData> record;
    {
        // Finding and erasing share one lock, so of two callers with the same key only one gets
        // the message; the other gets the empty string.
        std::lock_guard lock(m_csTranMap);
        auto found = TranMap.find(key);
        if (found != TranMap.end()) {
            WriteLog(kLogError, u"GetData> Remove Data From TranMap For pDataKey = %s", key);
            record = std::move(found->second);
            TranMap.erase(found);
        }
    }
    if (!record) {
        WriteLog(kLogError, u"GetData> Can't Find Data For pDataKey = %s", key);
        return np_SysAllocStringLen(nullptr, 0);
    }
    // TextBytes reads from the record, which therefore has to live until the decoding is done.
    const NP_BSTR text = utf8 ? Utf8ToString(record->TextBytes()) : AnsiToString(record->TextBytes());
    WriteLog(kLogError, u"GetData> Delete Data Object For pDataKey = %s", key);
    record.reset();
    return text;
}

int32_t ReceivedDataStore::Count() {
    std::lock_guard lock(m_csTranMap);
    return static_cast<int32_t>(TranMap.size());
}

// The lock is held to the end, so nobody can find the emptied records that the loop leaves in the
// map until clear removes them. The count line is written even when nothing is left.
void ReceivedDataStore::DiscardAll(const char16_t* operation) {
    const char16_t* op = operation;
    std::lock_guard lock(m_csTranMap);
    WriteLog(kLogInfo, u"%s> Remain DataMap Count = %d", op, static_cast<int32_t>(TranMap.size()));
    if (TranMap.empty()) return;
    for (auto& [key, record] : TranMap) {
        // Kept as is: "Detele", the spelling that existing log readers match.
        WriteLog(kLogInfo, u"%s> Detele Data Object For Key = %s", op, key);
        record.reset();
    }
    WriteLog(kLogInfo, u"%s> Remove All TranMap Information", op);
    TranMap.clear();
}

}  // namespace nerlo
