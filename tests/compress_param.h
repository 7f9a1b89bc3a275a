// Runs a test suite once with each MD5 compress that the build and CPU
// have: TEST_P suites derive from WithEachCompress and are instantiated with
// ACCTOKEN_INSTANTIATE_FOR_EACH_COMPRESS.
#ifndef ACCTOKEN_TESTS_COMPRESS_PARAM_H
#define ACCTOKEN_TESTS_COMPRESS_PARAM_H

#include <gtest/gtest.h>

#include <ostream>

#include "digest/compress.h"

namespace acctoken {

inline const char* name_of(Md5Compress compress) {
    return compress == Md5Compress::portable ? "portable" : "avx512vl";
}

// For gtest's test names and messages.
inline void PrintTo(Md5Compress compress, std::ostream* out) {
    *out << name_of(compress);
}

class WithEachCompress : public ::testing::TestWithParam<Md5Compress> {
  protected:
    void SetUp() override {
        if (!md5_use_compress(GetParam())) {
            GTEST_SKIP() << "this build or CPU has no " << name_of(GetParam()) << " compress";
        }
    }
    void TearDown() override { md5_use_compress(chosen); }

  private:
    const Md5Compress chosen = md5_compress_in_use();
};

#define ACCTOKEN_INSTANTIATE_FOR_EACH_COMPRESS(suite)                                         \
    INSTANTIATE_TEST_SUITE_P(Compress, suite,                                                 \
                             ::testing::Values(Md5Compress::portable, Md5Compress::avx512vl), \
                             [](const ::testing::TestParamInfo<Md5Compress>& compress) {      \
                                 return name_of(compress.param);                              \
                             })

}  // namespace acctoken

#endif
