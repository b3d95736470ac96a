#include "AllocationCounting.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#if defined(_WIN32)
 #include <malloc.h>
#endif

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

// Every form of new and delete is replaced, so that no allocation escapes the count and every block
// goes back the way it came: with the sanitizers, a block of their own new handed to free is a report.
void* operator new (std::size_t size)
{
    if (! ZK_COUNT_C_ALLOCATIONS)
        noteAllocation();

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

namespace
{
// Windows' C library has no aligned_alloc: its aligned blocks are made and freed by calls of their own.
void* allocateAligned (std::size_t align, std::size_t size) noexcept
{
#if defined(_WIN32)
    return _aligned_malloc (size, align);
#else
    // aligned_alloc takes only sizes that are multiples of the alignment.
    return std::aligned_alloc (align, (size + align - 1) / align * align);
#endif
}

void freeAligned (void* p) noexcept
{
#if defined(_WIN32)
    _aligned_free (p);
#else
    std::free (p);
#endif
}
} // namespace

void* operator new (std::size_t size, std::align_val_t alignment)
{
    if (! ZK_COUNT_C_ALLOCATIONS)
        noteAllocation();

    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    if (auto* p = allocateAligned (align, std::max (size, (std::size_t) 1)))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return operator new (size, alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return operator new (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return operator new (size); } catch (...) { return nullptr; }
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return operator new (size, alignment); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try { return operator new (size, alignment); } catch (...) { return nullptr; }
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { freeAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { freeAligned (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeAligned (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeAligned (p); }
