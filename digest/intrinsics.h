// <immintrin.h> for the vector code. GCC 12's AVX-512 headers start some
// intrinsics from a placeholder initialised from itself, which its
// uninitialised-value warnings take for a fault once inlined: they are
// silenced for the header's own lines only.
#ifndef ACCTOKEN_DIGEST_INTRINSICS_H
#define ACCTOKEN_DIGEST_INTRINSICS_H

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#endif
