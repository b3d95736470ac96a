#include "platform/ZKMappedPages.h"

#include "foundation/ZKWindowsApi.h"

#include <cstdint>

void ZKMappedPages::release (const void* start, std::size_t bytes) noexcept
{
    SYSTEM_INFO info {};
    ::GetSystemInfo (&info);
    const auto page = (std::uintptr_t) info.dwPageSize;

    if (start == nullptr || page == 0)
        return;

    const auto from = ((std::uintptr_t) start + page - 1) / page * page;
    const auto to = ((std::uintptr_t) start + bytes) / page * page;

    // Unlocking pages that were never locked takes them out of the process's working set (the call
    // reports that they were not locked, which is expected here).
    if (to > from)
        ::VirtualUnlock ((void*) from, (SIZE_T) (to - from));
}
