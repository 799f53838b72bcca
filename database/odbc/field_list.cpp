#include "database/odbc/field_list.h"

#include <limits>
#include <new>

#include "database/logs/library_log.h"

namespace nerlo {

COmrikMapStringToOb::~COmrikMapStringToOb() {
    RemoveAll();
}

int32_t COmrikMapStringToOb::Add(const std::u16string& strKey, FieldInfo* pObject) {
    if (strKey.empty()) {
        WriteLibraryLog(u"COmrikMapStringToOb::Add> Key is empty");
        return -1;
    }
    if (index_.contains(strKey)) {
        WriteLibraryLog(u"COmrikMapStringToOb::Add> Key exist");
        return -1;
    }
    // A key is only listed together with its entry, so the two never disagree.
    const size_t nPosition = keys_.size();
    try {
        if (nPosition >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
        objects_.reserve(nPosition + 1);
        keys_.push_back(strKey);
        try {
            index_.emplace(strKey, Entry{static_cast<int32_t>(nPosition), pObject});
        } catch (...) {
            keys_.pop_back();
            throw;
        }
        objects_.push_back(pObject);  // cannot throw: reserved
    } catch (const std::bad_alloc&) {
        WriteLibraryLog(u"COmrikMapStringToOb::Add> CStringArray add fail");
        return -1;
    }
    return static_cast<int32_t>(nPosition);
}

const COmrikMapStringToOb::Entry* COmrikMapStringToOb::Lookup(const std::u16string& strKey) const {
    auto it = index_.find(strKey);
    return it == index_.end() ? nullptr : &it->second;
}

void COmrikMapStringToOb::RemoveAll() {
    index_.clear();
    std::vector<std::u16string>().swap(keys_);  // capacity released too
    std::vector<FieldInfo*>().swap(objects_);
}

}  // namespace nerlo
