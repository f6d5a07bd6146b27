#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

// Asks for huge pages (2 MiB on x86-64) under a large buffer not yet
// touched, where the kernel gives them only on request (transparent huge
// pages set to "madvise"): one fault per 2 MiB instead of one per 4 KiB,
// which took about a quarter of the time of reading a 100 MB text. Nothing
// changes for a text under 8 MB, nor where the advice is refused; see
// safeReplacement.cpp for what the two large-text advices save together,
// measured with bench/conversion/endToEnd.sh.
inline void adviseLargePages(void* buffer, std::size_t size) noexcept
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t hugePage = std::uintptr_t {2} << 20;
    if (size < 4 * hugePage)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + size) & ~(hugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)size;
#endif
}
