// Field list of a result: FieldInfo records found both by column name and by
// the position in which their names were added. Keys compare exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nerlo {

class FieldInfo;

class COmrikMapStringToOb {
  public:
    struct Entry {
        int32_t nPosition;
        FieldInfo* pObject;  // the caller's, never deleted here
    };

    COmrikMapStringToOb() = default;
    virtual ~COmrikMapStringToOb();
    COmrikMapStringToOb(const COmrikMapStringToOb&) = delete;
    COmrikMapStringToOb& operator=(const COmrikMapStringToOb&) = delete;

    // Position of the new key (0-based); -1 for an empty or existing key, or
    // when no further position can be given (the reason goes to the library log).
    int32_t Add(const std::u16string& strKey, FieldInfo* pObject);
    // The entry of a key, or null.
    const Entry* Lookup(const std::u16string& strKey) const;
    // The object at a position, or null outside 0 to count - 1 (kept by position
    // too, so that this costs no lookup of the key).
    FieldInfo* GetAt(int32_t nPosition) const {
        if (nPosition < 0 || nPosition >= GetCount()) return nullptr;
        return objects_[static_cast<size_t>(nPosition)];
    }
    int32_t GetCount() const { return static_cast<int32_t>(keys_.size()); }
    // Forgets every key; the objects are untouched.
    void RemoveAll();

  private:
    std::vector<std::u16string> keys_;
    std::vector<FieldInfo*> objects_;  // the entry's object of each key, by position
    std::unordered_map<std::u16string, Entry> index_;
};

}  // namespace nerlo
