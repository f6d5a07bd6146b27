/*
 * Decides whether the AVX-512 paths run: a processor check made once, joined with a process-wide
 * switch for tests; relaxed atomics suffice because the flag guards no other data.
 */
#include "conversion/vectorInstructions.h"

#include <atomic>

namespace {

std::atomic<bool> allowed {true};

} // namespace

bool processorHasVectorInstructions() noexcept
{
#if defined(__x86_64__)
    // Checked on the first call only.
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                            __builtin_cpu_supports("bmi2");
    return has;
#else
    return false;
#endif
}

bool useVectorInstructions() noexcept
{
    return allowed.load(std::memory_order_relaxed) && processorHasVectorInstructions();
}

void allowVectorInstructions(bool permitted) noexcept
{
    allowed.store(permitted, std::memory_order_relaxed);
}
