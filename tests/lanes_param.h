// Runs a test suite once with each lane engine, none included: TEST_P
// suites derive from WithEachLanes and are instantiated with
// ACCTOKEN_INSTANTIATE_FOR_EACH_LANES. An engine that this build or CPU
// cannot run is skipped; Md5Lanes.EachEngineRunsWhereItCan fails if that
// happens where it can.
#ifndef ACCTOKEN_TESTS_LANES_PARAM_H
#define ACCTOKEN_TESTS_LANES_PARAM_H

#include <gtest/gtest.h>

#include <ostream>

#include "digest/lanes.h"

namespace acctoken {

inline const char* name_of(Md5Lanes lanes) {
    switch (lanes) {
        case Md5Lanes::avx512:
            return "avx512";
        case Md5Lanes::avx2:
            return "avx2";
        case Md5Lanes::none:
            break;
    }
    return "none";
}

// For gtest's test names and messages.
inline void PrintTo(Md5Lanes lanes, std::ostream* out) {
    *out << name_of(lanes);
}

class WithEachLanes : public ::testing::TestWithParam<Md5Lanes> {
  protected:
    void SetUp() override {
        if (!md5_use_lanes(GetParam())) {
            GTEST_SKIP() << "this build or CPU has no " << name_of(GetParam()) << " engine";
        }
    }
    void TearDown() override { md5_use_lanes(chosen); }

  private:
    const Md5Lanes chosen = md5_lanes_in_use();
};

#define ACCTOKEN_INSTANTIATE_FOR_EACH_LANES(suite)                                         \
    INSTANTIATE_TEST_SUITE_P(                                                              \
        Lanes, suite, ::testing::Values(Md5Lanes::avx512, Md5Lanes::avx2, Md5Lanes::none), \
        [](const ::testing::TestParamInfo<Md5Lanes>& lanes) { return name_of(lanes.param); })

}  // namespace acctoken

#endif
