#pragma once

#include "codePaths.h"

#include <gtest/gtest.h>

#include <ostream>

// Runs a test with simdjson's best UTF-8 check for this processor and with
// its plain one: TEST_P(SomethingWithBothChecks, ...) with a fixture derived
// from this one and INSTANTIATE_BOTH_UTF8_CHECKS(SomethingWithBothChecks).
enum class Utf8Check { best, plain };

class BothUtf8Checks : public testing::TestWithParam<Utf8Check> {
protected:
    void SetUp() override { usePlainCodePaths(GetParam() == Utf8Check::plain); }
    void TearDown() override { usePlainCodePaths(false); }
};

#define INSTANTIATE_BOTH_UTF8_CHECKS(Fixture)                                                                   \
    INSTANTIATE_TEST_SUITE_P(, Fixture, testing::Values(Utf8Check::best, Utf8Check::plain),                     \
                             [](const testing::TestParamInfo<Utf8Check>& info) {                                \
                                 return info.param == Utf8Check::best ? "Best" : "Plain";                       \
                             })

inline void PrintTo(Utf8Check check, std::ostream* out)
{
    *out << (check == Utf8Check::best ? "best" : "plain");
}
