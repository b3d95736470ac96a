#include "AllocationCounting.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countAllocations = false;
std::atomic<int> allocationCount { 0 };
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

void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationCount;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
