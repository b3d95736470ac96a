#include "AllocationCounting.h"

#include "support/ReplacedNewAndDelete.h"

#include <atomic>
#include <cstdlib>

// The toolkit's containers allocate through the C library (malloc and realloc), not through new.
// Where the C library lets a program put its own allocation functions in their place (glibc, when no
// sanitizer has put its own there), those are counted too, and new is counted through them.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define ZK_SANITIZED_ALLOCATIONS 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define ZK_SANITIZED_ALLOCATIONS 1
#endif
#if defined(__GLIBC__) && ! defined(ZK_SANITIZED_ALLOCATIONS)
 #define ZK_COUNT_C_ALLOCATIONS 1
#else
 #define ZK_COUNT_C_ALLOCATIONS 0
#endif

namespace
{
thread_local bool countAllocations = false;
std::atomic<int> allocationCount { 0 };

void noteAllocation() noexcept
{
    if (countAllocations)
        ++allocationCount;
}
} // namespace

namespace enginetest
{
AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    countAllocations = true;
}

AllocationCounter::~AllocationCounter()
{
    countAllocations = false;
}

int AllocationCounter::count() const
{
    return allocationCount.load();
}
} // namespace enginetest

#if ZK_COUNT_C_ALLOCATIONS
extern "C"
{
void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* p, std::size_t size);
void* __libc_memalign (std::size_t alignment, std::size_t size);

void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}
}
#endif

// Without the C library's functions counted, each new is.
void zktest::noteNewAllocation() noexcept
{
    if (! ZK_COUNT_C_ALLOCATIONS)
        noteAllocation();
}
