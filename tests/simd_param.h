// Runs a test suite once with each vector level, none included: TEST_P
// suites derive from WithEachSimdLevel and are instantiated with
// ACCTOKEN_INSTANTIATE_FOR_EACH_SIMD_LEVEL. A level that this build or CPU
// cannot run is skipped; Cpu.EachLevelRunsWhereItCan fails if that happens
// where it can.
#ifndef ACCTOKEN_TESTS_SIMD_PARAM_H
#define ACCTOKEN_TESTS_SIMD_PARAM_H

#include <gtest/gtest.h>

#include <ostream>

#include "cpu/cpu.h"

namespace acctoken {

inline const char* name_of(SimdLevel level) {
    switch (level) {
        case SimdLevel::avx512:
            return "avx512";
        case SimdLevel::avx2:
            return "avx2";
        case SimdLevel::none:
            break;
    }
    return "none";
}

// For gtest's test names and messages.
inline void PrintTo(SimdLevel level, std::ostream* out) {
    *out << name_of(level);
}

class WithEachSimdLevel : public ::testing::TestWithParam<SimdLevel> {
  protected:
    void SetUp() override {
        if (!use_simd_level(GetParam())) {
            GTEST_SKIP() << "this build or CPU has no " << name_of(GetParam()) << " code";
        }
    }
    void TearDown() override { use_simd_level(chosen); }

  private:
    const SimdLevel chosen = simd_level_in_use();
};

#define ACCTOKEN_INSTANTIATE_FOR_EACH_SIMD_LEVEL(suite)                                      \
    INSTANTIATE_TEST_SUITE_P(                                                                \
        Simd, suite, ::testing::Values(SimdLevel::avx512, SimdLevel::avx2, SimdLevel::none), \
        [](const ::testing::TestParamInfo<SimdLevel>& level) { return name_of(level.param); })

}  // namespace acctoken

#endif
