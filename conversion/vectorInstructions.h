#pragma once

// The conversion has AVX-512 paths (64 bytes at a time) beside its plain
// ones, which give the same results a byte or a character at a time.

// Whether this processor has every AVX-512 instruction those paths use.
bool processorHasVectorInstructions() noexcept;

// Whether the AVX-512 paths run: the processor has them, and no test asked
// for the plain paths.
bool useVectorInstructions() noexcept;

// For tests: with false, the plain paths run, as on a processor without
// AVX-512. Process-wide; true by default.
void allowVectorInstructions(bool allowed) noexcept;
