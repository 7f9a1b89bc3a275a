// <immintrin.h> for the vector code, and what more than one file of it
// needs. GCC 12's AVX-512 headers start some intrinsics from a placeholder
// initialised from itself, which its uninitialised-value warnings take for
// a fault once inlined: they are silenced for the header's own lines only.
#ifndef ACCTOKEN_CPU_INTRINSICS_H
#define ACCTOKEN_CPU_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

namespace acctoken {

// Byte j holds j.
__attribute__((target("avx512f,avx512bw"))) inline __m512i byte_numbers() {
    return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                           45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28,
                           27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                           9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
}

}  // namespace acctoken

#endif
