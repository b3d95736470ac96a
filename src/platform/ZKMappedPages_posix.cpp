#include "platform/ZKMappedPages.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

void ZKMappedPages::release (const void* start, std::size_t bytes) noexcept
{
    static const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);

    if (start == nullptr || page == 0)
        return;

    const auto from = ((std::uintptr_t) start + page - 1) / page * page;
    const auto to = ((std::uintptr_t) start + bytes) / page * page;

    // A failure leaves the pages resident, which is only what they were before.
    if (to > from)
        madvise ((void*) from, (std::size_t) (to - from), MADV_DONTNEED);
}
