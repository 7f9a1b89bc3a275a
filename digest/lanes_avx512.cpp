// The lane engine for CPUs with AVX-512: word k of sixteen messages in one
// zmm register, message i in lane i, and up to six such sets of sixteen
// taken step by step in turn. Each step is four operations along the chain,
// as in the single-stream AVX-512VL compress (vpternlogd for the round
// function, vprold for the rotation), and on Zen 5 each of them takes two
// cycles: while one set's step waits on its last, the others run. Six sets
// digest 12% more messages a second there than four, and still fit the 32
// registers: their 24 words of state, and a sum for each.
#include "cpu/clear_registers.h"
#include "cpu/intrinsics.h"
#include "digest/lanes.h"
#include "digest/lanes_rounds.h"

#define ACCTOKEN_LANES_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,bmi,bmi2")))

namespace acctoken {
namespace {

using Vec = __m512i;
constexpr std::size_t lanes = 16;

// Pins v as it stands in its register: the compiler must not move the
// additions of x and t after the round function, onto the chain.
ACCTOKEN_LANES_AVX512 inline void pin(Vec& v) {
    asm("" : "+v"(v));
}

// One word of every message of the sets.
template <int sets>
using Words = Vec[sets];

// Word k of a block, one for the messages of each set.
template <int sets>
struct Word {
    Vec of[sets];
};

// The words of a block of the messages of each set, as the transposition
// left them: word k of set n in place of the 64 bytes of row 16n + k that
// held that block, rows row_size bytes apart. Read from there at each
// step, as operands.
template <int sets, std::size_t row_size>
struct BlockWords {
    const unsigned char* block;  // the first row's bytes of the block
    ACCTOKEN_LANES_AVX512 Word<sets> operator[](int k) const {
        // Hidden from the compiler: it would otherwise load each word once
        // for the four rounds that use it and spill the 64 words to the
        // stack, copying the messages there.
        const unsigned char* from = block;
        asm volatile("" : "+r"(from));
        Word<sets> word;
        for (int n = 0; n < sets; ++n) {
            word.of[n] = _mm512_load_si512(
                from +
                (lanes * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)) * row_size);
        }
        return word;
    }
};

// One step of every set: a = b + ((a + f(b, c, d) + x + t) <<< s), f given
// as vpternlogd's truth table (bit (b << 2 | c << 1 | d) is f(b, c, d)).
template <int table, int s, int sets>
ACCTOKEN_LANES_AVX512 inline void step(Words<sets>& a, const Words<sets>& b, const Words<sets>& c,
                                       const Words<sets>& d, const Word<sets>& x, std::uint32_t t) {
    for (int n = 0; n < sets; ++n) {
        Vec sum = _mm512_add_epi32(
            a[n], _mm512_add_epi32(x.of[n], _mm512_set1_epi32(static_cast<int>(t))));
        pin(sum);
        sum = _mm512_add_epi32(sum, _mm512_ternarylogic_epi32(b[n], c[n], d[n], table));
        a[n] = _mm512_add_epi32(_mm512_rol_epi32(sum, s), b[n]);
    }
}

// The round functions F, G, H and I as vpternlogd's truth tables:
// (b & c) | (~b & d), (b & d) | (c & ~d), b ^ c ^ d and c ^ (b | ~d).
constexpr int round_functions[4] = {0xca, 0xe4, 0x96, 0x39};

// Round r of every set. Its sixteen steps run as a loop of four: the 64
// steps of six sets written out take 19 KiB of code, which the instruction
// cache does not keep beside the rest of acctoken-batch's loop, and every
// group fetched it anew. As loops the compress takes 7 KiB, and
// acctoken-batch makes 5% more tokens a second.
template <int r, int sets, std::size_t row_size>
ACCTOKEN_LANES_AVX512 inline void round(Words<sets>& a, Words<sets>& b, Words<sets>& c,
                                        Words<sets>& d, const BlockWords<sets, row_size>& x) {
    constexpr int table = round_functions[r];
    const int* const words = round_words[r];
    const std::uint32_t* const constants = round_constants[r];
#pragma GCC unroll 1
    for (int i = 0; i < 16; i += 4) {
        step<table, round_shifts[r][0], sets>(a, b, c, d, x[words[i]], constants[i]);
        step<table, round_shifts[r][1], sets>(d, a, b, c, x[words[i + 1]], constants[i + 1]);
        step<table, round_shifts[r][2], sets>(c, d, a, b, x[words[i + 2]], constants[i + 2]);
        step<table, round_shifts[r][3], sets>(b, c, d, a, x[words[i + 3]], constants[i + 3]);
    }
}

// The block compression of RFC 1321 in every lane of every set: word k of
// the block of each message is read from x.
template <int sets, std::size_t row_size>
ACCTOKEN_LANES_AVX512 void compress(Vec (&chain)[4][sets], const BlockWords<sets, row_size>& x) {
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
        chain[0][n] = _mm512_add_epi32(chain[0][n], a[n]);
        chain[1][n] = _mm512_add_epi32(chain[1][n], b[n]);
        chain[2][n] = _mm512_add_epi32(chain[2][n], c[n]);
        chain[3][n] = _mm512_add_epi32(chain[3][n], d[n]);
    }
}

// Four rows of 128-bit pieces turned into four columns: out[m] holds piece
// m of in[0], in[1], in[2] and in[3].
ACCTOKEN_LANES_AVX512 inline void transpose_pieces(const Vec (&in)[4], Vec (&out)[4]) {
    const Vec low01 = _mm512_shuffle_i32x4(in[0], in[1], 0x44);   // in0.0 in0.1 in1.0 in1.1
    const Vec high01 = _mm512_shuffle_i32x4(in[0], in[1], 0xee);  // in0.2 in0.3 in1.2 in1.3
    const Vec low23 = _mm512_shuffle_i32x4(in[2], in[3], 0x44);
    const Vec high23 = _mm512_shuffle_i32x4(in[2], in[3], 0xee);
    out[0] = _mm512_shuffle_i32x4(low01, low23, 0x88);
    out[1] = _mm512_shuffle_i32x4(low01, low23, 0xdd);
    out[2] = _mm512_shuffle_i32x4(high01, high23, 0x88);
    out[3] = _mm512_shuffle_i32x4(high01, high23, 0xdd);
}

// The lengths of the sixteen messages from first on, of count in all: zero
// past the last.
ACCTOKEN_LANES_AVX512 inline Vec lengths_from(const std::uint32_t* lengths, std::size_t count,
                                              std::size_t first) {
    const __mmask16 valid = static_cast<__mmask16>(
        _bzhi_u32(0xffff, static_cast<unsigned>(count > first ? count - first : 0)));
    return _mm512_maskz_loadu_epi32(valid, lengths + first);
}

// The messages of the lengths whose last block, the one that ends with the
// bit length, is block: the padding's 0x80 and 8 bytes fit after them.
ACCTOKEN_LANES_AVX512 inline __mmask16 last_block_is(Vec lengths, int block) {
    return _mm512_cmpeq_epi32_mask(
        _mm512_srli_epi32(_mm512_add_epi32(lengths, _mm512_set1_epi32(8)), 6),
        _mm512_set1_epi32(block));
}

// Block number block of the sixteen messages from first on, rows row_size
// bytes apart from rows on and lengths bytes long, turned into
// its words in lanes, written where BlockWords reads them: over the block
// in their rows, which are all read first. A 16 x 16 transpose of their
// words, then the padding that md5_end adds, in all sixteen lanes at once:
// 0x80 after the message's last byte, and its bit length in the last 8
// bytes of its last block. The loops are unrolled whole at every
// optimisation level: the arrays then live in registers, where in memory
// they would copy the messages onto the stack.
template <std::size_t row_size>
ACCTOKEN_LANES_AVX512 void transpose_block(unsigned char* rows_at, const std::uint32_t* lengths_at,
                                           std::size_t count, std::size_t first, int block) {
    Vec x[16];
    Vec rows[lanes];
#pragma GCC unroll 16
    for (std::size_t m = 0; m < lanes; ++m) {
        rows[m] = _mm512_load_si512(rows_at + (first + m) * row_size + 64 * block);
    }
    // Pairs of rows, then fours: lane L of quads[4q + j] holds word 4L + j
    // of rows 4q to 4q + 3.
    Vec pairs[lanes];
#pragma GCC unroll 16
    for (std::size_t p = 0; p < lanes; p += 2) {
        pairs[p] = _mm512_unpacklo_epi32(rows[p], rows[p + 1]);
        pairs[p + 1] = _mm512_unpackhi_epi32(rows[p], rows[p + 1]);
    }
    Vec quads[lanes];
#pragma GCC unroll 16
    for (std::size_t q = 0; q < lanes; q += 4) {
        quads[q] = _mm512_unpacklo_epi64(pairs[q], pairs[q + 2]);
        quads[q + 1] = _mm512_unpackhi_epi64(pairs[q], pairs[q + 2]);
        quads[q + 2] = _mm512_unpacklo_epi64(pairs[q + 1], pairs[q + 3]);
        quads[q + 3] = _mm512_unpackhi_epi64(pairs[q + 1], pairs[q + 3]);
    }
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j) {
        // Then the 128-bit pieces: word 4L + j of all sixteen.
        const Vec in[4] = {quads[j], quads[4 + j], quads[8 + j], quads[12 + j]};
        Vec out[4];
        transpose_pieces(in, out);
#pragma GCC unroll 16
        for (int piece = 0; piece < 4; ++piece) {
            x[4 * piece + j] = out[piece];
        }
    }

    const Vec lengths = lengths_from(lengths_at, count, first);
    // The byte after the message, from this block's start: the word it is
    // in, and where in it.
    const Vec end = _mm512_sub_epi32(lengths, _mm512_set1_epi32(64 * block));
    const __mmask16 end_here = _mm512_cmplt_epu32_mask(end, _mm512_set1_epi32(64));
    const Vec end_word = _mm512_srli_epi32(end, 2);
    const Vec end_byte = _mm512_sllv_epi32(
        _mm512_set1_epi32(0x80), _mm512_slli_epi32(_mm512_and_si512(end, _mm512_set1_epi32(3)), 3));
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        const __mmask16 here =
            _mm512_mask_cmpeq_epi32_mask(end_here, end_word, _mm512_set1_epi32(k));
        x[k] = _mm512_mask_or_epi32(x[k], here, x[k], end_byte);
    }
    const __mmask16 last_here = last_block_is(lengths, block);
    x[14] = _mm512_mask_mov_epi32(x[14], last_here, _mm512_slli_epi32(lengths, 3));
#pragma GCC unroll 16
    for (std::size_t k = 0; k < 16; ++k) {
        _mm512_store_si512(rows_at + (first + k) * row_size + 64 * block, x[k]);
    }
}

// The digest words of sixteen messages, a set's chain, as sixteen digests
// of 16 bytes from digests[first] on: of the messages whose bit is set in
// which.
ACCTOKEN_LANES_AVX512 inline void store_digests(const Vec (&chain)[4], std::size_t first,
                                                __mmask16 which,
                                                unsigned char (&digests)[lane_messages_most][16]) {
    const Vec ab_low = _mm512_unpacklo_epi32(chain[0], chain[1]);
    const Vec ab_high = _mm512_unpackhi_epi32(chain[0], chain[1]);
    const Vec cd_low = _mm512_unpacklo_epi32(chain[2], chain[3]);
    const Vec cd_high = _mm512_unpackhi_epi32(chain[2], chain[3]);
    // Piece L of by_message[j]: the digest of message 4L + j.
    const Vec by_message[4] = {
        _mm512_unpacklo_epi64(ab_low, cd_low), _mm512_unpackhi_epi64(ab_low, cd_low),
        _mm512_unpacklo_epi64(ab_high, cd_high), _mm512_unpackhi_epi64(ab_high, cd_high)};
    Vec fours[4];
    transpose_pieces(by_message, fours);
    for (std::size_t q = 0; q < 4; ++q) {
        // A message's bit, to each of the four words of its digest.
        const auto words = static_cast<__mmask16>(
            _pdep_u32(static_cast<unsigned>(which >> (4 * q)) & 0xf, 0x1111) * 0xf);
        _mm512_mask_storeu_epi32(digests[first + 4 * q], words, fours[q]);
    }
}

// Every message of the call in sets of sixteen, rows row_size bytes apart,
// block by block as far as the longest takes: each digest is written after
// its message's last block.
template <int sets, std::size_t row_size>
ACCTOKEN_LANES_AVX512 void digest_sets(unsigned char* rows, const std::uint32_t* lengths,
                                       std::size_t count,
                                       unsigned char (&digests)[lane_messages_most][16]) {
    Vec chain[4][sets];
    const std::uint32_t initial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (int w = 0; w < 4; ++w) {
        for (int n = 0; n < sets; ++n) {
            chain[w][n] = _mm512_set1_epi32(static_cast<int>(initial[w]));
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
ACCTOKEN_LANES_AVX512 void digest_rows(unsigned char* rows, const std::uint32_t* lengths,
                                       std::size_t count,
                                       unsigned char (&digests)[lane_messages_most][16]) {
    if (count > 5 * lanes) {
        digest_sets<6, row_size>(rows, lengths, count, digests);
    } else if (count > 4 * lanes) {
        digest_sets<5, row_size>(rows, lengths, count, digests);
    } else if (count > 3 * lanes) {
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

ACCTOKEN_LANES_AVX512 Md5Lanes
md5_digest_lanes_avx512(LaneMessages& messages, unsigned char (&digests)[lane_messages_most][16]) {
    digest_rows<lane_row_size>(messages.rows[0], messages.lengths, messages.count, digests);
    clear_zmm_registers();  // nothing of the messages may stay in a register
    return Md5Lanes::avx512;
}

ACCTOKEN_LANES_AVX512 Md5Lanes md5_digest_lanes_avx512(
    LongLaneMessages& messages, unsigned char (&digests)[lane_messages_most][16]) {
    digest_rows<lane_long_row_size>(messages.rows[0], messages.lengths, messages.count, digests);
    clear_zmm_registers();
    return Md5Lanes::avx512;
}

}  // namespace acctoken
