#pragma once

#include "conversion/vectorInstructions.h"

#include <gtest/gtest.h>

// Runs a test on the conversion's AVX-512 paths and on its plain ones:
// TEST_P(SomethingOnBothPaths, ...) with a fixture derived from this one and
// INSTANTIATE_BOTH_PATHS(SomethingOnBothPaths). On a processor without
// AVX-512 the vector run skips, saying so.
enum class ConversionPath { vector, plain };

class BothConversionPaths : public testing::TestWithParam<ConversionPath> {
protected:
    void SetUp() override
    {
        if (GetParam() == ConversionPath::vector && !processorHasVectorInstructions())
            GTEST_SKIP() << "this processor lacks the AVX-512 instructions of the vector paths";
        allowVectorInstructions(GetParam() == ConversionPath::vector);
    }
    void TearDown() override { allowVectorInstructions(true); }
};

#define INSTANTIATE_BOTH_PATHS(Fixture)                                                                         \
    INSTANTIATE_TEST_SUITE_P(, Fixture, testing::Values(ConversionPath::vector, ConversionPath::plain),         \
                             [](const testing::TestParamInfo<ConversionPath>& info) {                           \
                                 return info.param == ConversionPath::vector ? "Vector" : "Plain";              \
                             })
