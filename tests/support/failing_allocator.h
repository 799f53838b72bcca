// A failing allocator for the test programs that link nerlo_failing_allocator:
// their calls (and those of the server code linked into them) to malloc,
// calloc, realloc, the nothrow forms of new and np_AllocBlock are wrapped at link time,
// so that a test can make one chosen request fail as a system out of memory would.
//
//   FailingAllocation refuse(Allocation::Calloc, 101);  // the next calloc of 101 bytes gives null
//   ...                                                  // refuse.Refused() == 1 once it happened
#pragma once

#include <cstddef>

namespace nerlo::test {

enum class Allocation { Malloc, Calloc, Realloc, NewNothrow, NewArrayNothrow, EventBlock };

// While it lives, the requests of `kind` for exactly `bytes` bytes fail (with
// errno ENOMEM) once `skip` of them were served, `times` of them; every other
// request is served. One at a time.
class FailingAllocation {
  public:
    FailingAllocation(Allocation kind, size_t bytes, int skip = 0, int times = 1);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // How many requests were refused so far.
    int Refused() const;
};

}  // namespace nerlo::test
