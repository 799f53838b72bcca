/*
 * Finds objects both by key and by insertion order: a vector holds the keys in order, and a map
 * gives each key its position and object pointer. Add fills the two together; GetAt goes from
 * position to key to map entry.
 */
#include "database/odbc/omrik_map_string_to_ob.h"

#include <limits>
#include <new>

#include "database/logs/library_log.h"

COmrikMapStringToOb::~COmrikMapStringToOb() {
    RemoveAll();
}

int32_t COmrikMapStringToOb::Add(const std::u16string& strKey, FieldInfo* pObject) {
    if (strKey.empty()) {
        WriteLibraryLog(u"COmrikMapStringToOb::Add> Key is empty");
        return -1;
    }
    // A duplicate is refused, so the first object stays under its key and positions already handed
    // out keep their meaning.
    if (m_mapIndex.contains(strKey)) {
        WriteLibraryLog(u"COmrikMapStringToOb::Add> Key exist");
        return -1;
    }
    // A key is only listed together with its entry, so the two never disagree.
    const size_t nPosition = m_arrKeys.size();
    try {
        // Keeps the position and the count after adding within int32_t: the last position accepted
        // is 2147483646. The throw joins the out-of-memory path, which returns -1.
        if (nPosition >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
        m_arrKeys.push_back(strKey);
        try {
            m_mapIndex.emplace(strKey, Entry{static_cast<int32_t>(nPosition), pObject});
        } catch (...) {
            m_arrKeys.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        WriteLibraryLog(u"COmrikMapStringToOb::Add> CStringArray add fail");
        return -1;
    }
    return static_cast<int32_t>(nPosition);
}

const COmrikMapStringToOb::Entry* COmrikMapStringToOb::Lookup(const std::u16string& strKey) const {
    auto it = m_mapIndex.find(strKey);
    return it == m_mapIndex.end() ? nullptr : &it->second;
}

FieldInfo* COmrikMapStringToOb::GetAt(int32_t nPosition) const {
    // Tested while still signed, since the cast below would turn -1 into a huge index.
    if (nPosition < 0 || nPosition >= GetCount()) return nullptr;
    const Entry* pEntry = Lookup(m_arrKeys[static_cast<size_t>(nPosition)]);
    return pEntry ? pEntry->pObject : nullptr;
}

void COmrikMapStringToOb::RemoveAll() {
    m_mapIndex.clear();
    std::vector<std::u16string>().swap(m_arrKeys);  // capacity released too
}
