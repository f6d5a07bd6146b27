#pragma once

// Whether the stages take their plain code paths rather than those written
// for vector units (simdjson's best kernel, SSE2 scans). Each main() sets it
// from TEXTE_VERS_PDB_PLAIN=1, so that both ways can be measured and tested
// on any processor; the stages only read it.
void usePlainCodePaths(bool plain) noexcept;
bool plainCodePaths() noexcept;

// What TEXTE_VERS_PDB_PLAIN asks, for the mains to pass on.
bool plainCodePathsAskedByEnvironment() noexcept;
