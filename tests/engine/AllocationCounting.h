#pragma once

// Counts the allocations made by the thread that asks for it, so a test can tell whether the audio path
// allocates. The whole test executable allocates through the counting operator new and, with glibc and
// no sanitizer, through counting malloc, calloc, realloc and aligned_alloc (the toolkit's containers'
// storage).
namespace enginetest
{
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();

    // Allocations of the counting thread since the counter was made.
    int count() const;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};
} // namespace enginetest
