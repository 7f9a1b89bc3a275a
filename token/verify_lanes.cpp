// The check of a stored token in vector registers, for an audit of many:
// the same reads, answers and absence of branches as compare_token's
// words, 32 or 64 characters to a compare.
#include "token/verify_lanes.h"

#include "token/verdict.h"
#if ACCTOKEN_VECTOR
#include "cpu/intrinsics.h"
#endif

namespace acctoken {
namespace {

#if ACCTOKEN_VECTOR
// One load takes in the whole token, before anything is known of stored: compared_with has already
// put 64 readable bytes in the place of a null or wrong-sized value. verdict_of is still given the
// original pointer and length, which decide the answer in those cases.
__attribute__((target("avx512f,avx512bw"))) Verdict compare_avx512(const char (&derived)[65],
                                                                   const char* stored,
                                                                   std::size_t stored_length) {
    const __m512i against = _mm512_loadu_si512(compared_with(stored, stored_length));
    const __m512i made = _mm512_loadu_si512(derived);
    const __mmask64 differ = _mm512_cmpneq_epi8_mask(against, made);
    // The subtraction wraps modulo 256, so one unsigned bound tests both ends of the range: '9'
    // gives 9 and passes, ':' gives 10 and fails, and '/' wraps to 255 and fails.
    const __mmask64 digit = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(against, _mm512_set1_epi8('0')),
                                                   _mm512_set1_epi8(10));
    const __mmask64 letter = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(against, _mm512_set1_epi8('a')),
                                                    _mm512_set1_epi8(6));
    const std::uint64_t outside = ~_cvtmask64_u64(_kor_mask64(digit, letter));
    return verdict_of(stored, stored_length, _cvtmask64_u64(differ) != 0, outside != 0);
}

// Unsigned x < bound, by the byte: x equals min(x, bound - 1).
__attribute__((target("avx2"))) __m256i below(__m256i x, char bound) {
    // With bound 10, 9 stays 9 and is equal, while 10 is cut to 9 and is not. AVX2 compares bytes
    // for order as signed only, hence the detour; a bound of 0 would wrap and let every byte pass.
    return _mm256_cmpeq_epi8(x, _mm256_min_epu8(x, _mm256_set1_epi8(static_cast<char>(bound - 1))));
}

__attribute__((target("avx2"))) Verdict compare_avx2(const char (&derived)[65], const char* stored,
                                                     std::size_t stored_length) {
    const unsigned char* const against = compared_with(stored, stored_length);
    __m256i differ = _mm256_setzero_si256();
    // Starts as all ones because each half is ANDed in: one bad character in either half leaves a
    // zero byte that later steps cannot undo.
    __m256i inside = _mm256_set1_epi8(-1);
    for (int half = 0; half < 2; ++half) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(against) + half);
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(derived) + half);
        differ = _mm256_or_si256(differ, _mm256_xor_si256(s, d));
        const __m256i digit = below(_mm256_sub_epi8(s, _mm256_set1_epi8('0')), 10);
        const __m256i letter = below(_mm256_sub_epi8(s, _mm256_set1_epi8('a')), 6);
        inside = _mm256_and_si256(inside, _mm256_or_si256(digit, letter));
    }
    const auto differs = static_cast<std::uint32_t>(_mm256_testz_si256(differ, differ) == 0);
    // Each byte of inside is 0xff or 0, so the 32 top bits read as -1 exactly when every character
    // passed.
    const auto outside = static_cast<std::uint32_t>(_mm256_movemask_epi8(inside) != -1);
    return verdict_of(stored, stored_length, differs, outside);
}
#endif

}  // namespace

Verdict compare_token_lanes(SimdLevel level, const char (&derived)[65], const char* stored,
                            std::size_t stored_length) {
#if ACCTOKEN_VECTOR
    // The level is taken on trust: running a branch the CPU lacks would stop on an illegal
    // instruction.
    if (level == SimdLevel::avx512) {
        return compare_avx512(derived, stored, stored_length);
    }
    if (level == SimdLevel::avx2) {
        return compare_avx2(derived, stored, stored_length);
    }
#else
    (void)level;
#endif
    // Reached for a level without vector code here, and for every level when ACCTOKEN_VECTOR is
    // off.
    return compare_token(derived, stored, stored_length);
}

}  // namespace acctoken
