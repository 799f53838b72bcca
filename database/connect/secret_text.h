// Text that holds a secret (a password, a connection string): every heap block
// it used is cleared before it goes back to the heap, so no freed block keeps it.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <string>

namespace nerlo {

template <class T>
struct ClearingAllocator {
    using value_type = T;

    ClearingAllocator() = default;
    template <class U>
    explicit ClearingAllocator(const ClearingAllocator<U>&) {}

    T* allocate(std::size_t nCount) { return std::allocator<T>().allocate(nCount); }
    void deallocate(T* pBlock, std::size_t nCount) {
        explicit_bzero(pBlock, nCount * sizeof(T));
        std::allocator<T>().deallocate(pBlock, nCount);
    }
    friend bool operator==(const ClearingAllocator&, const ClearingAllocator&) { return true; }
};

using SecretText = std::basic_string<char16_t, std::char_traits<char16_t>, ClearingAllocator<char16_t>>;

}  // namespace nerlo
