// The lane engine for CPUs with AVX2: word k of eight messages in one ymm
// register, message i in lane i, and up to four such sets of eight taken
// step by step in turn, so that while one set's step waits on its last, the
// others run. Without vpternlogd and vprold, the round functions take two
// or three operations and the rotation three; as in the portable compress,
// what does not need b is done first.
#include "cpu/clear_registers.h"
#include "cpu/intrinsics.h"
#include "digest/lanes.h"
#include "digest/lanes_rounds.h"

#define ACCTOKEN_LANES_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace acctoken {
namespace {

using Vec = __m256i;
constexpr std::size_t lanes = 8;

// Pins v as it stands in its register: the compiler must not move the
// additions of x and t after the round function, onto the chain.
ACCTOKEN_LANES_AVX2 inline void pin(Vec& v) {
    asm("" : "+x"(v));
}

ACCTOKEN_LANES_AVX2 inline Vec add(Vec a, Vec b) {
    return _mm256_add_epi32(a, b);
}

template <int s>
ACCTOKEN_LANES_AVX2 inline Vec rotl(Vec v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, s), _mm256_srli_epi32(v, 32 - s));
}

// Word k of a block, one for the messages of each set.
template <int sets>
struct Word {
    Vec of[sets];
};

// The words of a block of the messages of each set, as the transposition
// left them: word k of set n in place of the 32 bytes at 32 (k / 8) of row
// 8n + k % 8 that held half of that block, rows row_size bytes apart. Read
// from there at each step, as operands.
template <int sets, std::size_t row_size>
struct BlockWords {
    const unsigned char* block;  // the first row's bytes of the block
    ACCTOKEN_LANES_AVX2 Word<sets> operator[](int k) const {
        // Hidden from the compiler: it would otherwise load each word once
        // for the four rounds that use it and spill the words to the stack,
        // copying the messages there.
        const unsigned char* from = block;
        asm volatile("" : "+r"(from));
        Word<sets> word;
        for (int n = 0; n < sets; ++n) {
            const std::size_t row =
                lanes * static_cast<std::size_t>(n) + static_cast<std::size_t>(k % 8);
            word.of[n] = _mm256_load_si256(reinterpret_cast<const Vec*>(
                from + row * row_size + 32 * static_cast<std::size_t>(k / 8)));
        }
        return word;
    }
};

// a + x + t, before b is known.
template <int sets>
ACCTOKEN_LANES_AVX2 inline Vec start(const Vec (&a)[sets], const Word<sets>& x, int n,
                                     std::uint32_t t) {
    Vec sum = add(a[n], add(x.of[n], _mm256_set1_epi32(static_cast<int>(t))));
    pin(sum);
    return sum;
}

// F(b, c, d) = (b & c) | (~b & d) = ((c ^ d) & b) ^ d.
template <int s, int sets>
ACCTOKEN_LANES_AVX2 inline void step_f(Vec (&a)[sets], const Vec (&b)[sets], const Vec (&c)[sets],
                                       const Vec (&d)[sets], const Word<sets>& x, std::uint32_t t) {
    for (int n = 0; n < sets; ++n) {
        const Vec f = _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(c[n], d[n]), b[n]), d[n]);
        a[n] = add(rotl<s>(add(start(a, x, n, t), f)), b[n]);
    }
}

// G(b, c, d) = (b & d) | (c & ~d): the halves share no bit, so the one
// without b is added first.
template <int s, int sets>
ACCTOKEN_LANES_AVX2 inline void step_g(Vec (&a)[sets], const Vec (&b)[sets], const Vec (&c)[sets],
                                       const Vec (&d)[sets], const Word<sets>& x, std::uint32_t t) {
    for (int n = 0; n < sets; ++n) {
        Vec sum = add(start(a, x, n, t), _mm256_andnot_si256(d[n], c[n]));
        pin(sum);
        a[n] = add(rotl<s>(add(sum, _mm256_and_si256(d[n], b[n]))), b[n]);
    }
}

// H(b, c, d) = b ^ c ^ d, with c ^ d formed before b is known.
template <int s, int sets>
ACCTOKEN_LANES_AVX2 inline void step_h(Vec (&a)[sets], const Vec (&b)[sets], const Vec (&c)[sets],
                                       const Vec (&d)[sets], const Word<sets>& x, std::uint32_t t) {
    for (int n = 0; n < sets; ++n) {
        const Vec h = _mm256_xor_si256(_mm256_xor_si256(c[n], d[n]), b[n]);
        a[n] = add(rotl<s>(add(start(a, x, n, t), h)), b[n]);
    }
}

// I(b, c, d) = c ^ (b | ~d).
template <int s, int sets>
ACCTOKEN_LANES_AVX2 inline void step_i(Vec (&a)[sets], const Vec (&b)[sets], const Vec (&c)[sets],
                                       const Vec (&d)[sets], const Word<sets>& x, std::uint32_t t) {
    for (int n = 0; n < sets; ++n) {
        const Vec not_d = _mm256_xor_si256(d[n], _mm256_set1_epi32(-1));
        const Vec i = _mm256_xor_si256(c[n], _mm256_or_si256(b[n], not_d));
        a[n] = add(rotl<s>(add(start(a, x, n, t), i)), b[n]);
    }
}

// A step of round r (0 to 3: F, G, H, I).
template <int r, int s, int sets>
ACCTOKEN_LANES_AVX2 inline void step(Vec (&a)[sets], const Vec (&b)[sets], const Vec (&c)[sets],
                                     const Vec (&d)[sets], const Word<sets>& x, std::uint32_t t) {
    if constexpr (r == 0) {
        step_f<s, sets>(a, b, c, d, x, t);
    } else if constexpr (r == 1) {
        step_g<s, sets>(a, b, c, d, x, t);
    } else if constexpr (r == 2) {
        step_h<s, sets>(a, b, c, d, x, t);
    } else {
        step_i<s, sets>(a, b, c, d, x, t);
    }
}

// Round r of every set, as a loop of four steps: written out, the 64 steps
// of four sets take 16 KiB of code, which the instruction cache does not
// keep beside the rest of acctoken-batch's loop.
template <int r, int sets, std::size_t row_size>
ACCTOKEN_LANES_AVX2 inline void round(Vec (&a)[sets], Vec (&b)[sets], Vec (&c)[sets],
                                      Vec (&d)[sets], const BlockWords<sets, row_size>& x) {
    const int* const words = round_words[r];
    const std::uint32_t* const constants = round_constants[r];
#pragma GCC unroll 1
    for (int i = 0; i < 16; i += 4) {
        step<r, round_shifts[r][0], sets>(a, b, c, d, x[words[i]], constants[i]);
        step<r, round_shifts[r][1], sets>(d, a, b, c, x[words[i + 1]], constants[i + 1]);
        step<r, round_shifts[r][2], sets>(c, d, a, b, x[words[i + 2]], constants[i + 2]);
        step<r, round_shifts[r][3], sets>(b, c, d, a, x[words[i + 3]], constants[i + 3]);
    }
}

// The block compression of RFC 1321 in every lane of every set: x[k] holds
// word k of the block of each message.
template <int sets, std::size_t row_size>
ACCTOKEN_LANES_AVX2 void compress(Vec (&chain)[4][sets], const BlockWords<sets, row_size>& x) {
    Vec a[sets];
    Vec b[sets];
    Vec c[sets];
    Vec d[sets];
    for (int n = 0; n < sets; ++n) {
        a[n] = chain[0][n];
        b[n] = chain[1][n];
        c[n] = chain[2][n];
        d[n] = chain[3][n];
    }

    round<0, sets, row_size>(a, b, c, d, x);
    round<1, sets, row_size>(a, b, c, d, x);
    round<2, sets, row_size>(a, b, c, d, x);
    round<3, sets, row_size>(a, b, c, d, x);
    for (int n = 0; n < sets; ++n) {
        chain[0][n] = add(chain[0][n], a[n]);
        chain[1][n] = add(chain[1][n], b[n]);
        chain[2][n] = add(chain[2][n], c[n]);
        chain[3][n] = add(chain[3][n], d[n]);
    }
}

// Eight rows of eight words turned into eight columns: out[k] holds word k
// of each row.
ACCTOKEN_LANES_AVX2 inline void transpose(const Vec (&rows)[lanes], Vec (&out)[lanes]) {
    Vec pairs[lanes];
#pragma GCC unroll 16
    for (std::size_t p = 0; p < lanes; p += 2) {
        pairs[p] = _mm256_unpacklo_epi32(rows[p], rows[p + 1]);
        pairs[p + 1] = _mm256_unpackhi_epi32(rows[p], rows[p + 1]);
    }
    // 128-bit half L of quads[4q + j] holds word 4L + j of rows 4q to 4q + 3.
    Vec quads[lanes];
#pragma GCC unroll 16
    for (std::size_t q = 0; q < lanes; q += 4) {
        quads[q] = _mm256_unpacklo_epi64(pairs[q], pairs[q + 2]);
        quads[q + 1] = _mm256_unpackhi_epi64(pairs[q], pairs[q + 2]);
        quads[q + 2] = _mm256_unpacklo_epi64(pairs[q + 1], pairs[q + 3]);
        quads[q + 3] = _mm256_unpackhi_epi64(pairs[q + 1], pairs[q + 3]);
    }
#pragma GCC unroll 16
    for (std::size_t j = 0; j < 4; ++j) {
        out[j] = _mm256_permute2x128_si256(quads[j], quads[4 + j], 0x20);
        out[4 + j] = _mm256_permute2x128_si256(quads[j], quads[4 + j], 0x31);
    }
}

// The lengths of the eight messages from first on, of count in all: zero
// past the last.
ACCTOKEN_LANES_AVX2 inline Vec lengths_from(const std::uint32_t* lengths, std::size_t count,
                                            std::size_t first) {
    const Vec valid =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count > first ? count - first : 0)),
                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    return _mm256_maskload_epi32(reinterpret_cast<const int*>(lengths + first), valid);
}

// All ones for the messages of the lengths whose last block, the one that
// ends with the bit length, is block.
ACCTOKEN_LANES_AVX2 inline Vec last_block_is(Vec lengths, int block) {
    return _mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_add_epi32(lengths, _mm256_set1_epi32(8)), 6),
                              _mm256_set1_epi32(block));
}

// Block number block of the eight messages from first on, rows row_size
// bytes apart from rows_at on and lengths_at long, turned into its
// words in lanes, written where BlockWords reads them: over the block in
// their rows, which are all read first. Two 8 x 8 transposes of their
// words, then the padding that md5_end adds, in all eight lanes at once:
// 0x80 after the message's last byte, and its bit length in the last 8
// bytes of its last block. The loops here and in transpose are unrolled
// whole at every optimisation level: the arrays then live in registers,
// where in memory they would copy the messages onto the stack.
template <std::size_t row_size>
ACCTOKEN_LANES_AVX2 void transpose_block(unsigned char* rows_at, const std::uint32_t* lengths_at,
                                         std::size_t count, std::size_t first, int block) {
    Vec x[16];
#pragma GCC unroll 16
    for (int half = 0; half < 2; ++half) {
        Vec rows[lanes];
#pragma GCC unroll 16
        for (std::size_t m = 0; m < lanes; ++m) {
            rows[m] = _mm256_load_si256(reinterpret_cast<const Vec*>(
                rows_at + (first + m) * row_size + 64 * block + 32 * half));
        }
        Vec words[lanes];
        transpose(rows, words);
#pragma GCC unroll 16
        for (std::size_t k = 0; k < lanes; ++k) {
            x[8 * half + static_cast<int>(k)] = words[k];
        }
    }

    const Vec lengths = lengths_from(lengths_at, count, first);
    // The byte after the message, from this block's start: the word it is
    // in, and where in it.
    const Vec end = _mm256_sub_epi32(lengths, _mm256_set1_epi32(64 * block));
    const Vec end_here = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), end),
                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(64), end));
    const Vec end_word = _mm256_srai_epi32(end, 2);
    const Vec end_byte = _mm256_and_si256(
        end_here,
        _mm256_sllv_epi32(_mm256_set1_epi32(0x80),
                          _mm256_slli_epi32(_mm256_and_si256(end, _mm256_set1_epi32(3)), 3)));
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        const Vec here = _mm256_cmpeq_epi32(end_word, _mm256_set1_epi32(k));
        x[k] = _mm256_or_si256(x[k], _mm256_and_si256(here, end_byte));
    }
    const Vec last_here = last_block_is(lengths, block);
    x[14] = _mm256_blendv_epi8(x[14], _mm256_slli_epi32(lengths, 3), last_here);
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        _mm256_store_si256(
            reinterpret_cast<Vec*>(rows_at + (first + static_cast<std::size_t>(k % 8)) * row_size +
                                   64 * block + 32 * (k / 8)),
            x[k]);
    }
}

// A set's chain as eight digests of 16 bytes from digests[first] on: of the
// messages whose word in which is all ones.
ACCTOKEN_LANES_AVX2 inline void store_digests(const Vec (&chain)[4], std::size_t first,
                                              const Vec which,
                                              unsigned char (&digests)[lane_messages_most][16]) {
    const Vec ab_low = _mm256_unpacklo_epi32(chain[0], chain[1]);
    const Vec ab_high = _mm256_unpackhi_epi32(chain[0], chain[1]);
    const Vec cd_low = _mm256_unpacklo_epi32(chain[2], chain[3]);
    const Vec cd_high = _mm256_unpackhi_epi32(chain[2], chain[3]);
    // Half L of by_message[j]: the digest of message 4L + j.
    const Vec by_message[4] = {
        _mm256_unpacklo_epi64(ab_low, cd_low), _mm256_unpackhi_epi64(ab_low, cd_low),
        _mm256_unpacklo_epi64(ab_high, cd_high), _mm256_unpackhi_epi64(ab_high, cd_high)};
    const Vec by_pair[4] = {
        _mm256_permute2x128_si256(by_message[0], by_message[1], 0x20),  // messages 0 and 1
        _mm256_permute2x128_si256(by_message[2], by_message[3], 0x20),  // 2 and 3
        _mm256_permute2x128_si256(by_message[0], by_message[1], 0x31),  // 4 and 5
        _mm256_permute2x128_si256(by_message[2], by_message[3], 0x31),  // 6 and 7
    };
    for (int pair = 0; pair < 4; ++pair) {
        // The words of the pair's two messages, to the four words of each
        // digest.
        const Vec words = _mm256_permutevar8x32_epi32(
            which, _mm256_setr_epi32(2 * pair, 2 * pair, 2 * pair, 2 * pair, 2 * pair + 1,
                                     2 * pair + 1, 2 * pair + 1, 2 * pair + 1));
        _mm256_maskstore_epi32(
            reinterpret_cast<int*>(digests[first + 2 * static_cast<std::size_t>(pair)]), words,
            by_pair[pair]);
    }
}

// Every message of the call in sets of eight, rows row_size bytes apart,
// block by block as far as the longest takes: each digest is written after
// its message's last block.
template <int sets, std::size_t row_size>
ACCTOKEN_LANES_AVX2 void digest_sets(unsigned char* rows, const std::uint32_t* lengths,
                                     std::size_t count,
                                     unsigned char (&digests)[lane_messages_most][16]) {
    Vec chain[4][sets];
    const std::uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (int w = 0; w < 4; ++w) {
        for (int n = 0; n < sets; ++n) {
            chain[w][n] = _mm256_set1_epi32(static_cast<int>(initial[w]));
        }
    }
    const int blocks = static_cast<int>(lane_blocks(lengths, count));
    for (int block = 0; block < blocks; ++block) {
        for (int n = 0; n < sets; ++n) {
            transpose_block<row_size>(rows, lengths, count, lanes * static_cast<std::size_t>(n),
                                      block);
        }
        compress<sets>(chain, BlockWords<sets, row_size>{rows + 64 * block});
        for (int n = 0; n < sets; ++n) {
            const std::size_t first = lanes * static_cast<std::size_t>(n);
            const Vec words[4] = {chain[0][n], chain[1][n], chain[2][n], chain[3][n]};
            store_digests(words, first, last_block_is(lengths_from(lengths, count, first), block),
                          digests);
        }
    }
}

// As few sets as the messages fill: a short group costs no more than its
// own messages.
template <std::size_t row_size>
ACCTOKEN_LANES_AVX2 void digest_rows(unsigned char* rows, const std::uint32_t* lengths,
                                     std::size_t count,
                                     unsigned char (&digests)[lane_messages_most][16]) {
    if (count > 3 * lanes) {
        digest_sets<4, row_size>(rows, lengths, count, digests);
    } else if (count > 2 * lanes) {
        digest_sets<3, row_size>(rows, lengths, count, digests);
    } else if (count > lanes) {
        digest_sets<2, row_size>(rows, lengths, count, digests);
    } else {
        digest_sets<1, row_size>(rows, lengths, count, digests);
    }
}

}  // namespace

ACCTOKEN_LANES_AVX2 Md5Lanes
md5_digest_lanes_avx2(LaneMessages& messages, unsigned char (&digests)[lane_messages_most][16]) {
    digest_rows<lane_row_size>(messages.rows[0], messages.lengths, messages.count, digests);
    clear_ymm_registers();  // nothing of the messages may stay in a register
    return Md5Lanes::avx2;
}

ACCTOKEN_LANES_AVX2 Md5Lanes md5_digest_lanes_avx2(
    LongLaneMessages& messages, unsigned char (&digests)[lane_messages_most][16]) {
    digest_rows<lane_long_row_size>(messages.rows[0], messages.lengths, messages.count, digests);
    clear_ymm_registers();
    return Md5Lanes::avx2;
}

}  // namespace acctoken
