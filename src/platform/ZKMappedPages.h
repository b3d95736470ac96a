#pragma once

#include <cstddef>

// The pages of a read-only file mapping that have just been read can be handed back: they stay in the
// system's file cache, and reading them again maps them again from there, but meanwhile they do not
// count as the process's resident memory. Only whole pages inside the range are handed back. Enters
// the kernel: never on the audio thread.
namespace ZKMappedPages
{
void release (const void* start, std::size_t bytes) noexcept;
}
