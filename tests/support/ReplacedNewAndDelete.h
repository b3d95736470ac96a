#pragma once

// Every form of new and delete (plain, nothrow, aligned, sized, and each for arrays), replaced so that
// no allocation escapes a test's count and every block goes back the way it came: with the
// sanitizers, a block of their own new handed to free is a report. Each new first calls
// zktest::noteNewAllocation(), which the test executable defines. Included by exactly one source file
// of a test executable: the definitions replace the C++ library's for the whole executable.
#include <algorithm>
#include <cstdlib>
#include <new>
#if defined(_WIN32)
 #include <malloc.h>
#endif

namespace zktest
{
void noteNewAllocation() noexcept;

namespace replaced
{
// Windows' C library has no aligned_alloc: its aligned blocks are made and freed by calls of their own.
inline void* allocateAligned (std::size_t align, std::size_t size) noexcept
{
#if defined(_WIN32)
    return _aligned_malloc (size, align);
#else
    // aligned_alloc takes only sizes that are multiples of the alignment.
    return std::aligned_alloc (align, (size + align - 1) / align * align);
#endif
}

inline void freeAligned (void* p) noexcept
{
#if defined(_WIN32)
    _aligned_free (p);
#else
    std::free (p);
#endif
}
} // namespace replaced
} // namespace zktest

void* operator new (std::size_t size)
{
    zktest::noteNewAllocation();

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    zktest::noteNewAllocation();

    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    if (auto* p = zktest::replaced::allocateAligned (align, std::max (size, (std::size_t) 1)))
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
void operator delete (void* p, std::align_val_t) noexcept { zktest::replaced::freeAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { zktest::replaced::freeAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { zktest::replaced::freeAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { zktest::replaced::freeAligned (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { zktest::replaced::freeAligned (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { zktest::replaced::freeAligned (p); }
