// The check of many stored tokens, as an audit of a store makes it: each
// as compare_token (token/verify.h) judges it, in the vector code of a
// level the CPU runs.
#ifndef ACCTOKEN_TOKEN_VERIFY_LANES_H
#define ACCTOKEN_TOKEN_VERIFY_LANES_H

#include <cstddef>

#include "cpu/cpu.h"
#include "token/verify.h"

namespace acctoken {

// compare_token's verdict, in the code of level (none: compare_token
// itself), which must be one that simd_level_in_use allows.
Verdict compare_token_lanes(SimdLevel level, const char (&derived)[65], const char* stored,
                            std::size_t stored_length);

}  // namespace acctoken

#endif
