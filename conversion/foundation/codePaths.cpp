/*
 * Holds one process-wide flag; relaxed ordering suffices since no other data is published with it.
 */
#include "codePaths.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

namespace {

std::atomic<bool> plain {false};

} // namespace

void usePlainCodePaths(bool asked) noexcept
{
    plain.store(asked, std::memory_order_relaxed);
}

bool plainCodePaths() noexcept
{
    return plain.load(std::memory_order_relaxed);
}

bool plainCodePathsAskedByEnvironment() noexcept
{
    const char* asked = std::getenv("TEXTE_VERS_PDB_PLAIN");
    // Only the exact value "1" asks; unset, empty or "yes" do not.
    return asked != nullptr && std::string_view(asked) == "1";
}
