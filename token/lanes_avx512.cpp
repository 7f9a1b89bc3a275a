// The token lanes' own vector code for the AVX-512 engine: each record's
// joined text put together in 64-byte registers, without a branch on
// whether its identifier is a home one, and both hexadecimal passes of a
// token in one register by VBMI's byte selects.
#include <algorithm>

#include "digest/clear_registers.h"
#include "digest/intrinsics.h"
#include "token/lanes_group.h"

#define ACCTOKEN_TOKENS_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi,bmi2")))

namespace acctoken {
namespace {

using Vec = __m512i;

// The first count bytes at bytes (count at most 64), zeros after them; no
// byte past them is read.
ACCTOKEN_TOKENS_AVX512 inline Vec load_first(const char* bytes, std::size_t count) {
    return _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, static_cast<unsigned>(count)), bytes);
}

// 'A' to 'Z' become 'a' to 'z'; every other byte stays.
ACCTOKEN_TOKENS_AVX512 inline Vec lower_ascii(Vec bytes) {
    const __mmask64 upper =
        _mm512_cmplt_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8('A')), _mm512_set1_epi8(26));
    return _mm512_mask_add_epi8(bytes, upper, bytes, _mm512_set1_epi8(32));
}

ACCTOKEN_TOKENS_AVX512 inline void store(unsigned char* at, Vec bytes) {
    _mm512_storeu_si512(at, bytes);
}

}  // namespace

ACCTOKEN_TOKENS_AVX512 bool take_avx512(TokenLanes& lanes, const char* identifier,
                                        std::size_t identifier_length, bool home,
                                        const char* phrase, std::size_t phrase_length,
                                        char* token) {
    // The identifier's first 128 bytes: a home one is kept up to its first
    // '@', and only an '@' among them can leave it short enough.
    const std::size_t identifier_first = std::min<std::size_t>(identifier_length, 64);
    const Vec identifier_low = load_first(identifier, identifier_first);
    const Vec identifier_high =
        load_first(identifier + identifier_first,
                   std::min<std::size_t>(identifier_length, 128) - identifier_first);
    const __mmask64 at_low = _mm512_cmpeq_epi8_mask(identifier_low, _mm512_set1_epi8('@'));
    const __mmask64 at_high = _mm512_cmpeq_epi8_mask(identifier_high, _mm512_set1_epi8('@'));
    const std::size_t first_at = at_low != 0 ? _tzcnt_u64(at_low) : 64 + _tzcnt_u64(at_high);
    const std::size_t kept = home ? first_at : identifier_length;
    const std::size_t length = phrase_length + kept;
    if (length > lane_message_longest) {
        return false;
    }

    // The phrase, then the identifier lower-cased right after it; what
    // follows the kept bytes in the row is past the message.
    const std::size_t phrase_first = std::min<std::size_t>(phrase_length, 64);
    TokenGroup& group = group_of(lanes, length);
    unsigned char* const row = group.messages.rows[group.messages.count];
    store(row, load_first(phrase, phrase_first));
    store(row + 64, load_first(phrase + phrase_first, phrase_length - phrase_first));
    store(row + phrase_length, lower_ascii(identifier_low));
    store(row + phrase_length + 64, lower_ascii(identifier_high));
    join_group(lanes, group, length, token);
    return true;
}

// Each digest byte gives four characters: the pairs of its high and its low
// nibble, and the pair of a nibble is "3" and the digit for 0 to 9, "6" and
// '1' to '6' for 10 to 15 (the codes of '0'-'9' and 'a'-'f' in hexadecimal).
ACCTOKEN_TOKENS_AVX512 void hex_avx512(TokenGroup& group) {
    // A 64-bit lane holds two digest bytes; its eight characters take, in
    // order, bits 4-7 twice, 0-3 twice, 12-15 twice and 8-11 twice.
    const Vec nibble_at = _mm512_set1_epi64(0x08080c0c00000404);
    const Vec first_of_pair = _mm512_broadcast_i32x4(_mm_setr_epi8(
        '3', '3', '3', '3', '3', '3', '3', '3', '3', '3', '6', '6', '6', '6', '6', '6'));
    const Vec second_of_pair = _mm512_broadcast_i32x4(_mm_setr_epi8(
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '1', '2', '3', '4', '5', '6'));
    const __mmask64 second_bytes = 0xaaaaaaaaaaaaaaaa;
    for (std::size_t m = 0; m < group.messages.count; ++m) {
        const Vec two_bytes_a_lane = _mm512_cvtepu16_epi64(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.digests[m])));
        const Vec nibbles = _mm512_and_si512(
            _mm512_multishift_epi64_epi8(nibble_at, two_bytes_a_lane), _mm512_set1_epi8(0x0f));
        const Vec pairs = _mm512_mask_shuffle_epi8(_mm512_shuffle_epi8(first_of_pair, nibbles),
                                                   second_bytes, second_of_pair, nibbles);
        _mm512_storeu_si512(group.tokens[m], pairs);
    }
    clear_zmm_registers();  // nothing of the digests may stay in a register
}

}  // namespace acctoken
